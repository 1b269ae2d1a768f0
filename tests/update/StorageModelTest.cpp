// What was stored stays stored: programs over one channel's files, driven by
// steps drawn from a seed, checked after every step against a model of what
// the user and the feed did.
//
// The actors are those of a device: the main program (the process's channel
// set, whose channel the feed and script jobs update over a loopback server),
// the Today item (a read-only channel set) and a second program (a channel set
// of its own), each with its own channel object and read states. Between
// their steps the files are removed, cut short or damaged from outside, the
// disk fills or a write fails, another thread holds the channel's mutex past
// its time-out, and programs are killed.
//
// The model is the test's own: which articles are live or deleted, read or
// unread, what each program changed and has not stored yet, and whether the
// stored articles are known to be lost. After each step a fresh read-only
// reader reads a copy of the files and the model decides whether what it
// finds is allowed; the first step that breaks a rule fails the run, and the
// steps are then shortened (steps dropped while the same rule still breaks),
// so the case can become a plain test.
//
// Environment: ORV_MODEL_SEED (the first seed), ORV_MODEL_RUNS (how many
// seeds), ORV_MODEL_STEPS (steps in each run). Without them a fixed set of
// seeds runs. A failure prints ORV_MODEL_CASE=seed:i,j,... which runs just
// those steps of that seed with a trace of the model after each
// (ORV_MODEL_LOG=1 adds the program's debug log). ORV_MODEL_TRACE traces
// every run; ORV_MODEL_WATCH / ORV_MODEL_IGNORE ("rule|rule") count only, or
// pass over, the rules named as a failure prints them (to look past a known
// fault); ORV_MODEL_SHORTEN and ORV_MODEL_SHORTEN_SECONDS bound the
// shortening (4 failures, 45 s by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/DebugLog.h"
#include "core/FileUtils.h"
#include "core/Md5.h"
#include "core/Synchronized.h"
#include "core/VORegistry.h"
#include "database/Channel.h"
#include "database/ChannelMutexTimeout.h"
#include "database/ChannelSet.h"
#include "database/ChannelsFilter.h"
#include "database/DataBank.h"
#include "database/GlobalOptions.h"
#include "database/HeadersFile.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"
#include "tests/database/HeldMutex.h"
#include "tests/update/ChannelTestSupport.h"
#include "tests/update/InetTestSupport.h"
#include "tools/loopback/HttpTestServer.h"
#include "update/feed/RSSChannelJob.h"
#include "update/script/ChannelJob.h"

namespace {

namespace fs = std::filesystem;
using orvtest::HttpRequest;
using orvtest::HttpResponse;

// ---- The items a feed may list -----------------------------------------------------

constexpr int kItems = 16;
constexpr char16_t kChannelName[] = u"Model";
// How long every wait for the channel's mutex lasts: another thread holding
// it makes each wait fail this quickly.
constexpr plat::DWORD kMutexTimeoutMs = 5;

std::string ItemGuid(int i) { return "item-" + std::to_string(i); }
std::u16string ItemBody(int i) { return plat::Utf8ToUtf16("Body of item " + std::to_string(i)); }
const std::map<std::u16string, int>& ItemsByKey() {
  static const std::map<std::u16string, int> keys = [] {
    std::map<std::u16string, int> out;
    for (int i = 0; i < kItems; ++i) out[GetMd5Hex(plat::Utf8ToUtf16(ItemGuid(i)))] = i;
    return out;
  }();
  return keys;
}
std::u16string ItemKey(int i) { return GetMd5Hex(plat::Utf8ToUtf16(ItemGuid(i))); }

// The items a feed lists, newest (highest) first.
std::vector<int> Listed(int lo, int hi) {
  std::vector<int> out;
  for (int i = hi - 1; i >= lo; --i) out.push_back(i);
  return out;
}

std::string FeedBody(const std::vector<int>& items) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Model</title>\n";
  for (int i : items) {
    xml += "<item><title>Item " + std::to_string(i) + "</title><guid>" + ItemGuid(i) +
           "</guid><description>Body of item " + std::to_string(i) + "</description></item>\n";
  }
  return xml + "</channel></rss>\n";
}

// Where a feed is cut inside its k-th item (from 0): the items before it are whole.
std::size_t FeedCut(const std::string& body, const std::vector<int>& items, std::size_t k) {
  const std::size_t at = body.find("<description>Body of item " + std::to_string(items[k]));
  return at + 20;
}

std::string PageBody(const std::vector<int>& items) {
  std::string html = "<html><head><title>Model</title></head><body>\n";
  for (int i : items) {
    html += "<div class=\"item\"><span class=\"id\">" + ItemGuid(i) + "</span><a href=\"/" + ItemGuid(i) + "\">Item " +
            std::to_string(i) + "</a><p class=\"text\">Body of item " + std::to_string(i) + "</p></div>\n";
  }
  return html + "</body></html>\n";
}

// Where a page is cut before its k-th item: the items before it are whole.
std::size_t PageCut(const std::string& body, const std::vector<int>& items, std::size_t k) {
  return body.find("<div class=\"item\"><span class=\"id\">" + ItemGuid(items[k]) + "<");
}

std::string ScriptTemplate(const std::string& base) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<template>\n<parse_channel><![CDATA[\n"
         "var d = Document(\"" +
         base +
         "/page.html\");\n"
         "var items = d.getElementsByClassName(\"item\");\n"
         "for (var i = 0; i < items.length; ++i) {\n"
         "  var a = new Article();\n"
         "  a.id = items[i].getElementsByClassName(\"id\")[0].innerText;\n"
         "  a.header = items[i].getElementsByTagName(\"a\")[0].innerText;\n"
         "  a.body = items[i].getElementsByClassName(\"text\")[0].innerText;\n"
         "  a.updated = \"1\";\n"
         "  channel.articles.push(a);\n"
         "}\n"
         "]]></parse_channel>\n<channel><name>News</name></channel>\n</template>\n";
}

// ---- Steps ---------------------------------------------------------------------------

enum Actor { kMain = 0, kToday = 1, kSecond = 2, kActors = 3 };
const char* ActorName(int actor) {
  static const char* const names[] = {"main", "today", "second"};
  return names[actor];
}

enum class Op {
  kAcquire,    // the actor's view takes the channel up (loads it)
  kRelease,    // ... lets it go (the last user saves)
  kSave,       // a save while the view holds it
  kKill,       // the program ends without saving; it starts again
  kDelete,     // the user deletes item a
  kMark,       // the user marks item a read (b = 1) or unread (b = 0)
  kMarkAll,    // "mark all read" over the program's articles
  kDeleteAll,  // "clear": every article deleted
  kNote,       // a property set to "v<a>"
  kOption,     // an option set to a
  kClearData,  // the channel's data cleared (a clean update)
  kUpdate,     // the channel job runs with answer a (Answer), cut at item b
  kServe,      // the feed lists items [a, b)
  kDamage,     // file a (DamagedFile) damaged in way b (Damage) at c percent
  kTodayShow,  // the Today item shows the channel's newest article
  kTouch,      // item a's update ends in the program (its picture arrived): its record changes
};

enum Answer { kWhole = 0, kWholePlain, kCutNoLength, kCutWithLength, kServerError, kAnswers };
const char* AnswerName(int answer) {
  static const char* const names[] = {"whole feed", "whole feed without validators", "feed cut short, no length",
                                      "feed cut short, with its length", "server error"};
  return names[answer];
}

enum DamagedFile { kHeadersFile = 0, kUnreadFile, kDataFile, kIndexFile, kChannelFile, kDamagedFiles };
const char* DamagedFileName(int file) {
  static const char* const names[] = {"headers.bin", "unread.bin", "data.bin", "dataidx.bin", "Model.cnl"};
  return names[file];
}
enum Damage { kRemove = 0, kCutShort, kGarbage, kDamages };

enum class Fault {
  kNone,
  kDiskFull,       // f bytes left
  kFailWrite,      // the f-th write fails
  kFailFlush,      // the f-th flush fails
  kFailRename,     // the f-th rename fails
  kBusy,           // another thread holds the mutex through the step
  kTakenAtServer,  // another thread takes the mutex while the server answers
  kFreedAtServer,  // another thread holds it until the server answers
};

struct Step {
  Op op = Op::kAcquire;
  int actor = kMain;
  int a = 0, b = 0, c = 0;
  Fault fault = Fault::kNone;
  int f = 0;
  int index = 0;  // its place in the seed's steps
};

std::string Describe(const Step& s) {
  std::ostringstream out;
  const std::string who = ActorName(s.actor);
  switch (s.op) {
    case Op::kAcquire:
      out << who << ": acquire";
      break;
    case Op::kRelease:
      out << who << ": release";
      break;
    case Op::kSave:
      out << who << ": save while holding";
      break;
    case Op::kKill:
      out << who << ": killed, started again";
      break;
    case Op::kDelete:
      out << who << ": delete item-" << s.a;
      break;
    case Op::kMark:
      out << who << ": mark item-" << s.a << (s.b ? " read" : " unread");
      break;
    case Op::kMarkAll:
      out << who << ": mark all read";
      break;
    case Op::kDeleteAll:
      out << who << ": delete all articles";
      break;
    case Op::kNote:
      out << who << ": property note = v" << s.a;
      break;
    case Op::kOption:
      out << who << ": option disable-images = " << s.a;
      break;
    case Op::kClearData:
      out << who << ": clear the channel's data";
      break;
    case Op::kUpdate:
      out << who << ": update, " << AnswerName(s.a);
      if (s.a == kCutNoLength || s.a == kCutWithLength) out << " at its item " << s.b;
      break;
    case Op::kServe:
      out << "server: the feed lists items " << s.a << ".." << s.b - 1;
      break;
    case Op::kDamage:
      out << "outside: "
          << (s.b == kRemove     ? "remove "
              : s.b == kCutShort ? "cut short "
                                 : "damage ")
          << DamagedFileName(s.a);
      if (s.b != kRemove) out << " at " << s.c << "%";
      break;
    case Op::kTodayShow:
      out << who << ": shows the newest article";
      break;
    case Op::kTouch:
      out << who << ": item-" << s.a << " updated (its picture arrived)";
      break;
  }
  switch (s.fault) {
    case Fault::kNone:
      break;
    case Fault::kDiskFull:
      out << " [disk full after " << s.f << " bytes]";
      break;
    case Fault::kFailWrite:
      out << " [write " << s.f << " fails]";
      break;
    case Fault::kFailFlush:
      out << " [flush " << s.f << " fails]";
      break;
    case Fault::kFailRename:
      out << " [rename " << s.f << " fails]";
      break;
    case Fault::kBusy:
      out << " [mutex held by another thread]";
      break;
    case Fault::kTakenAtServer:
      out << " [mutex taken by another thread while the server answers]";
      break;
    case Fault::kFreedAtServer:
      out << " [mutex held by another thread until the server answers]";
      break;
  }
  return out.str();
}

std::vector<Step> Generate(std::uint32_t seed, int count) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  std::vector<Step> steps;
  // Every run starts with a channel that holds the feed.
  steps.push_back(Step{Op::kUpdate, kMain, kWhole});
  struct Weighted {
    Op op;
    int weight;
  };
  const Weighted table[] = {
      {Op::kAcquire, 8}, {Op::kRelease, 8}, {Op::kSave, 3},      {Op::kKill, 3},
      {Op::kDelete, 9},  {Op::kMark, 12},   {Op::kMarkAll, 4},   {Op::kDeleteAll, 1},
      {Op::kNote, 3},    {Op::kOption, 2},  {Op::kClearData, 2}, {Op::kUpdate, 20},
      {Op::kServe, 8},   {Op::kDamage, 8},  {Op::kTodayShow, 3}, {Op::kTouch, 5},
  };
  int total = 0;
  for (const Weighted& w : table) total += w.weight;
  while (static_cast<int>(steps.size()) < count) {
    int r = pick(total);
    Op op = table[0].op;
    for (const Weighted& w : table) {
      if (r < w.weight) {
        op = w.op;
        break;
      }
      r -= w.weight;
    }
    Step s;
    s.op = op;
    // Mostly the main program; the Today item only reads.
    const int who = pick(10);
    s.actor = who < 6 ? kMain : who < 8 ? kSecond : kToday;
    switch (op) {
      case Op::kAcquire:
      case Op::kRelease:
      case Op::kKill:
      case Op::kTodayShow:
        if (op == Op::kTodayShow) s.actor = kToday;
        break;
      case Op::kSave:
      case Op::kDelete:
      case Op::kMark:
      case Op::kMarkAll:
      case Op::kDeleteAll:
      case Op::kNote:
      case Op::kOption:
      case Op::kClearData:
      case Op::kTouch:
        if (s.actor == kToday) s.actor = kMain;
        s.a = op == Op::kNote ? pick(100) : op == Op::kOption ? pick(2) : pick(kItems);
        s.b = pick(2);
        break;
      case Op::kUpdate: {
        s.actor = pick(5) == 0 ? kSecond : kMain;
        const int answer = pick(20);
        s.a = answer < 8    ? kWhole
              : answer < 11 ? kWholePlain
              : answer < 15 ? kCutNoLength
              : answer < 18 ? kCutWithLength
                            : kServerError;
        s.b = pick(6);
        break;
      }
      case Op::kServe: {
        s.actor = kMain;
        s.a = pick(kItems - 4);
        s.b = std::min(kItems, s.a + 2 + pick(8));
        break;
      }
      case Op::kDamage:
        s.actor = kMain;
        s.a = pick(10) < 4 ? kHeadersFile : static_cast<int>(kUnreadFile) + pick(kDamagedFiles - 1);
        if (s.a == kChannelFile && pick(2) == 0) s.a = kHeadersFile;  // rarer: it drops the channel from new readers
        s.b = pick(kDamages);
        s.c = 10 + pick(80);
        break;
    }
    // Faults strike the steps that write.
    if (op != Op::kServe && op != Op::kDamage && s.actor != kToday && pick(100) < 22) {
      const int kind = pick(op == Op::kUpdate ? 9 : 7);
      switch (kind) {
        case 0:
          s.fault = Fault::kDiskFull;
          s.f = pick(4) == 0 ? 0 : 1 + pick(3000);
          break;
        case 1:
        case 2:
          s.fault = Fault::kFailWrite;
          s.f = 1 + pick(6);
          break;
        case 3:
          s.fault = Fault::kFailFlush;
          s.f = 1 + pick(4);
          break;
        case 4:
          s.fault = Fault::kFailRename;
          s.f = 1 + pick(4);
          break;
        case 5:
        case 6:
          s.fault = Fault::kBusy;
          break;
        case 7:
          s.fault = Fault::kTakenAtServer;
          break;
        default:
          s.fault = Fault::kFreedAtServer;
          break;
      }
    }
    steps.push_back(s);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i].index = static_cast<int>(i);
  return steps;
}

// ---- The model -------------------------------------------------------------------------

// One article as the model has it.
struct Art {
  bool live = true;
  bool read = false;
  // Its read mark was damaged from outside: either state passes until the
  // user marks it again.
  bool readKnown = true;
  // Its data record was damaged from outside: it may show without its text.
  // kTold: the damage is one a reader can tell (a file cut short or gone),
  // and a whole read by a program that read the files since stores it
  // again; kUntold: garbage inside the record, which tells only when read.
  enum Risk { kSafe = 0, kTold, kUntold } bodyRisk = kSafe;
  // Seen gone while the stored articles are lost: the next whole read that
  // lists it stores it again, as the user left it.
  bool missing = false;
  // May be gone for good: a deleted article a whole read no longer listed
  // (its record may be forgotten), a lost one that the read that healed the
  // channel did not list, a new one of an update that failed (a later save
  // may still store it).
  bool mayGo = false;
  // Stored again by the step's read after it was lost.
  bool restored = false;
  // Its read mark is taken as it is next seen (a read article stored again
  // after its headers and data were both lost: nothing kept its mark).
  bool adoptRead = false;
};

// What the files are to hold.
struct Expected {
  std::map<int, Art> arts;
  // Articles whose records were lost from outside and are gone: another
  // program's copy may bring one back (as it held it), and so may the feed.
  std::set<int> lostForGood;
  std::u16string note;
  bool noteKnown = true;
  int option = 0;
  bool optionKnown = true;
  // What was lost since the last whole read of the feed was stored: the
  // stored articles (their headers removed, cut short or damaged from
  // outside), their data (the data bank's files removed, cut short or of
  // another kind), or everything (the user cleared the data). Each asks the
  // next update to read the feed whole: no 304 or stored digest may stop it.
  enum Loss { kHeaders = 0, kData, kCleared, kLosses };
  bool lost[kLosses] = {};
  // Which programs know of each loss: they read the files since, wrote the
  // damaged file, or cleared the data themselves. A program that loaded the
  // channel before cannot tell until then.
  bool knows[kLosses][kActors] = {};
  bool Knows(int loss, int p) const { return lost[loss] && knows[loss][p]; }
  // The update of program p must read the feed whole.
  bool NeedWhole(int p) const { return Knows(kHeaders, p) || Knows(kData, p) || Knows(kCleared, p); }
  bool AnyLoss() const { return lost[kHeaders] || lost[kData] || lost[kCleared]; }
  // A program that writes knows the articles were lost: the channel must be
  // marked lost while anything is missing.
  bool LostSeen() const { return Knows(kHeaders, kMain) || Knows(kHeaders, kSecond); }
  void Lose(int loss) {
    lost[loss] = true;
    for (bool& k : knows[loss]) k = false;
  }
  void Heal(int loss) {
    lost[loss] = false;
    for (bool& k : knows[loss]) k = false;
  }
  // Program p read every file afresh.
  void ReadAll(int p) {
    for (int loss = 0; loss < kLosses; ++loss) knows[loss][p] = true;
  }
};

// A change a program made and has not stored yet.
struct PendingOp {
  enum Kind { kAdd, kDelete, kMark, kMarkAll, kNote, kOption, kTouch, kForget };
  explicit PendingOp(Kind k, int i = 0) : kind(k), item(i) {}
  Kind kind;
  int item = 0;
  bool read = false;
  // kAdd: a whole read stored the item: a lost one must be back (headers),
  // a lost text too (data).
  bool healArticle = false;
  bool healText = false;
  // kAdd of an update that failed: a later save may or may not store it.
  bool tentative = false;
  std::set<int> items;
  // kMarkAll: articles lost from the files whose unread marks the program
  // kept: whether the command covers them is the program's to say.
  std::set<int> either;
  // kMark, kMarkAll: whether the files held each item read when the mark
  // was given (not there: not known). A mark that waits for its save yields
  // where the files changed the item since (another program's later mark).
  std::map<int, bool> readWhenMarked;
  std::u16string value;
  int option = 0;
};

enum Group { kMarks = 1, kFileProps = 2, kHeaders = 4, kAll = 7 };
int GroupOf(const PendingOp& op) {
  switch (op.kind) {
    case PendingOp::kMark:
    case PendingOp::kMarkAll:
      return kMarks;
    case PendingOp::kNote:
    case PendingOp::kOption:
      return kFileProps;
    default:
      return kHeaders;
  }
}

// Lays a mark given over what the files held of the item then: where they
// changed it since, the later state stands. With two states, a mark of the
// state they held leaves the item as they hold it now, the other sets it.
void ApplyMark(Art& a, const PendingOp& op, int item, bool read) {
  auto then = op.readWhenMarked.find(item);
  if (then != op.readWhenMarked.end()) {
    if (then->second == read) return;
    a.read = read;
    a.readKnown = true;
    return;
  }
  // What they held then is not known: either, unless they hold it so now.
  if (a.readKnown && a.read == read) return;
  a.read = read;
  a.readKnown = false;
}

// Lays one change over the files as they stand: a change of an article the
// files no longer hold is dropped.
void Apply(Expected& e, const PendingOp& op) {
  switch (op.kind) {
    case PendingOp::kAdd: {
      auto it = e.arts.find(op.item);
      if (it == e.arts.end()) {
        // One whose record was lost may come back as new, or as a copy a
        // program held had it (deleted, read): taken as it is next seen.
        if (e.lostForGood.count(op.item) != 0) break;
        Art art;
        art.read = op.read;
        art.mayGo = op.tentative;
        e.arts[op.item] = art;
      } else if (it->second.live) {
        if (it->second.missing) it->second.restored = true;
        if (it->second.missing && it->second.read && it->second.bodyRisk != Art::kSafe) {
          it->second.adoptRead = true;
          it->second.readKnown = false;
        }
        if (op.healArticle) {
          it->second.missing = false;
          it->second.mayGo = false;
        }
        if (op.healText && it->second.bodyRisk == Art::kTold) it->second.bodyRisk = Art::kSafe;
      }
      break;
    }
    case PendingOp::kDelete: {
      auto it = e.arts.find(op.item);
      if (it != e.arts.end() && it->second.live) {
        it->second = Art{};
        it->second.live = false;
        it->second.read = true;
      }
      break;
    }
    case PendingOp::kMark: {
      auto it = e.arts.find(op.item);
      if (it != e.arts.end() && it->second.live) ApplyMark(it->second, op, op.item, op.read);
      break;
    }
    case PendingOp::kMarkAll:
      for (int item : op.items) {
        auto it = e.arts.find(item);
        if (it != e.arts.end() && it->second.live) ApplyMark(it->second, op, item, true);
      }
      for (int item : op.either) {
        auto it = e.arts.find(item);
        if (it != e.arts.end() && it->second.live && op.items.count(item) == 0) it->second.readKnown = false;
      }
      break;
    case PendingOp::kNote:
      e.note = op.value;
      e.noteKnown = true;
      break;
    case PendingOp::kOption:
      e.option = op.option;
      e.optionKnown = true;
      break;
    case PendingOp::kTouch:
      // The record changes; what the model holds of it does not.
      break;
    case PendingOp::kForget:
      // A whole read listed only these: the deleted records of the others
      // may go (a delete the program had not stored yet included).
      for (auto& [item, a] : e.arts) {
        if (!a.live && op.items.count(item) == 0) a.mayGo = true;
      }
      break;
  }
}

// Lays a program's changes of those groups over e, in the order made; the
// others stay pending.
// A tentative new article stays pending until it is seen stored: the
// program keeps it for its next save whatever this one did.
void Commit(Expected& e, std::vector<PendingOp>& pending, int groups) {
  std::vector<PendingOp> left;
  for (const PendingOp& op : pending) {
    if (GroupOf(op) & groups) {
      Apply(e, op);
      if (op.kind == PendingOp::kAdd && op.tentative) left.push_back(op);
    } else {
      left.push_back(op);
    }
  }
  pending.swap(left);
}

// What a fresh reader found.
struct SeenArticle {
  bool deleted = false;
  bool read = false;
  std::u16string body;
};
struct Seen {
  bool channelFileRead = false;  // the channel file as it stands was read
  std::u16string note;
  int option = -1;
  bool lostMark = false;
  bool feedState = false;  // a digest or validators are stored
  std::map<int, SeenArticle> arts;
  std::vector<std::u16string> strangers;
};

std::string ArtText(int item, const Art& a) {
  std::string out = "item-" + std::to_string(item) + (a.live ? " live" : " deleted");
  if (a.live) out += !a.readKnown ? " read?" : a.read ? " read" : " unread";
  if (a.missing) out += " (lost)";
  if (a.mayGo) out += " (may go)";
  if (a.bodyRisk != Art::kSafe) out += " (text at risk)";
  return out;
}

std::string SeenText(int item, const Seen& seen) {
  auto it = seen.arts.find(item);
  if (it == seen.arts.end()) return "item-" + std::to_string(item) + " absent";
  std::string out = "item-" + std::to_string(item) + (it->second.deleted ? " deleted" : " live");
  if (!it->second.deleted) {
    out += it->second.read ? " read" : " unread";
    if (it->second.body != ItemBody(item)) out += " text \"" + plat::Utf16ToUtf8(it->second.body) + "\"";
  }
  return out;
}

// A broken rule: its name (what the shortening keeps) and what was found.
struct Violation {
  std::string rule;
  std::string detail;
};

// Rules the runner passes over (ORV_MODEL_IGNORE, names separated by "|"),
// to look past a known fault for the next one. Nothing is passed over unless
// told.
// ORV_MODEL_WATCH: only those rules count.
bool Ignored(const std::string& rule) {
  auto list = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : "|" + std::string(value) + "|";
  };
  static const std::string ignored = list("ORV_MODEL_IGNORE");
  static const std::string watched = list("ORV_MODEL_WATCH");
  if (!watched.empty() && watched.find("|" + rule + "|") == std::string::npos) return true;
  return !ignored.empty() && ignored.find("|" + rule + "|") != std::string::npos;
}

// Whether what was seen is allowed by e; the first difference otherwise.
std::optional<Violation> Match(const Expected& e, const Seen& seen) {
  for (int item = 0; item < kItems; ++item) {
    auto ei = e.arts.find(item);
    auto si = seen.arts.find(item);
    const std::string both =
        "model: " + (ei == e.arts.end() ? "item-" + std::to_string(item) + " absent" : ArtText(item, ei->second)) +
        "; stored: " + SeenText(item, seen);
    if (ei == e.arts.end()) {
      // A record of a deleted article may come back from a copy a program
      // held: it stays deleted. One lost from outside may come back whole.
      if (si != seen.arts.end() && !si->second.deleted && e.lostForGood.count(item) == 0) {
        return Violation{"an article came back", both};
      }
      continue;
    }
    const Art& a = ei->second;
    const bool present = si != seen.arts.end();
    if (a.live) {
      if (!present || si->second.deleted) {
        if (present && si->second.deleted && !(a.mayGo || e.lost[Expected::kHeaders]))
          return Violation{"a live article was deleted", both};
        if (!present && !(a.mayGo || e.lost[Expected::kHeaders])) return Violation{"an article was lost", both};
        continue;
      }
      // Read marks change only by the user's action. A read article whose
      // headers and data record were both lost leaves no trace of its mark
      // (only unread ids are stored): it may come back unread.
      const bool traceless = (a.missing || a.restored) && a.read && a.bodyRisk != Art::kSafe;
      if (a.readKnown && si->second.read != a.read && !traceless) {
        if (a.missing || a.restored) return Violation{"a restored article lost its read mark", both};
        return Violation{a.read ? "a read article became unread" : "an unread article became read", both};
      }
      if (a.bodyRisk == Art::kSafe && si->second.body != ItemBody(item)) {
        return Violation{"an article lost its text", both};
      }
    } else {
      if (!present) {
        if (!(a.mayGo || e.lost[Expected::kHeaders])) return Violation{"a deleted article's record was dropped", both};
        continue;
      }
      if (!si->second.deleted) return Violation{"a deleted article came back", both};
    }
  }
  if (!seen.strangers.empty()) {
    return Violation{"an article of no item", "id " + plat::Utf16ToUtf8(seen.strangers.front())};
  }
  if (seen.channelFileRead) {
    if (e.noteKnown && seen.note != e.note) {
      return Violation{"a property changed", "model: note \"" + plat::Utf16ToUtf8(e.note) + "\"; stored: \"" +
                                                 plat::Utf16ToUtf8(seen.note) + "\""};
    }
    if (e.optionKnown && seen.option != e.option) {
      return Violation{"an option changed",
                       "model: " + std::to_string(e.option) + "; stored: " + std::to_string(seen.option)};
    }
  }
  return std::nullopt;
}

// Anything the files should hold and do not (allowed only while lost).
bool AnyMissing(const Expected& e, const Seen& seen) {
  for (const auto& [item, a] : e.arts) {
    if (a.mayGo) continue;
    auto si = seen.arts.find(item);
    if (si == seen.arts.end()) return true;
    if (a.live && si->second.deleted) return true;
  }
  return false;
}

// Takes what was seen in where the model allowed either: lost articles,
// forgotten records, tentative ones.
void Settle(Expected& e, const Seen& seen) {
  for (auto it = e.arts.begin(); it != e.arts.end();) {
    auto si = seen.arts.find(it->first);
    const bool present = si != seen.arts.end();
    Art& a = it->second;
    const bool restored = a.restored;
    a.restored = false;
    if (!present && (a.mayGo || !a.live)) {
      // Gone by a loss from outside (not forgotten by a whole read, not a
      // new one of a failed update): it may come back. So may a deleted
      // record a whole read may have forgotten that went while the headers
      // are lost: a copy that kept it brings it back.
      if ((a.live && a.missing) || (!a.live && (!a.mayGo || e.lost[Expected::kHeaders]))) {
        e.lostForGood.insert(it->first);
      }
      it = e.arts.erase(it);
      continue;
    }
    if (a.live && (!present || si->second.deleted)) {
      a.missing = true;
    } else if (a.live && present) {
      // Back without a trace of its read mark: as it came back.
      if ((a.missing || restored) && a.read && a.bodyRisk != Art::kSafe) a.read = si->second.read;
      if (a.adoptRead) {
        a.read = si->second.read;
        a.readKnown = true;
        a.adoptRead = false;
      }
      a.missing = false;
      if (si->second.body == ItemBody(it->first)) a.bodyRisk = Art::kSafe;
      // A new article of a failed update that a later save stored is here
      // to stay (lost from outside later, it is missing like any other).
      a.mayGo = false;
    }
    ++it;
  }
  for (const auto& [item, s] : seen.arts) {
    if (e.arts.count(item) != 0) continue;
    if (s.deleted) {
      Art tomb;
      tomb.live = false;
      tomb.read = true;
      tomb.mayGo = true;
      e.arts[item] = tomb;
    } else if (e.lostForGood.count(item) != 0) {
      // Back from another program's copy: as it is now.
      Art back;
      back.read = s.read;
      if (s.body != ItemBody(item)) back.bodyRisk = Art::kUntold;
      e.arts[item] = back;
    }
    e.lostForGood.erase(item);
  }
}

// A candidate outcome of a step: what the files hold when the step stored
// that much.
struct Candidate {
  std::string name;
  Expected e;
  std::vector<PendingOp> pending;  // the acting program's changes left
  bool stored = false;             // something was stored
  bool own = false;                // what the step reports on was stored
  bool cleared = false;            // the user cleared the channel's data (damaged bytes too)
};

// The channel's data folder was cleared: it holds no read states and no data
// bank, and its headers are gone or hold no article (an empty, whole headers
// file lets another program's save replay over it instead of writing back).
bool FolderCleared(const std::map<std::string, std::string>& files, const Seen& seen) {
  for (const char* name : {"Model/unread.bin", "Model/data.bin", "Model/dataidx.bin"}) {
    if (files.count(name) != 0) return false;
  }
  return files.count("Model/headers.bin") == 0 || seen.arts.empty();
}

std::string Text(const Expected& e) {
  std::string out;
  for (const auto& [item, a] : e.arts) out += " " + ArtText(item, a) + ";";
  static const char* const names[] = {"articles", "data", "cleared"};
  for (int loss = 0; loss < Expected::kLosses; ++loss) {
    if (!e.lost[loss]) continue;
    out += std::string(" [") + names[loss] + " lost, known to:";
    for (int p = 0; p < kActors; ++p) out += e.knows[loss][p] ? std::string(" ") + ActorName(p) : "";
    out += "]";
  }
  return out;
}

// ---- Files -------------------------------------------------------------------------------

using Files = std::map<std::string, std::string>;

void SnapshotInto(const fs::path& root, const fs::path& dir, Files& out) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_directory()) {
      SnapshotInto(root, entry.path(), out);
    } else {
      out[fs::relative(entry.path(), root).string()] = orvtest::ReadHostFile(entry.path().string());
    }
  }
}

Files Snapshot(const std::string& hostRoot) {
  Files out;
  SnapshotInto(hostRoot, hostRoot, out);
  return out;
}

// The items "unread.bin" holds as unread (a count, then 16-byte ids).
std::set<int> UnreadItems(const std::string& bytes) {
  std::set<int> out;
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t at = 4; at + 16 <= bytes.size(); at += 16) {
    std::u16string hex;
    for (std::size_t i = at; i < at + 16; ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      hex += static_cast<char16_t>(kHex[b >> 4]);
      hex += static_cast<char16_t>(kHex[b & 15]);
    }
    auto it = ItemsByKey().find(hex);
    if (it != ItemsByKey().end()) out.insert(it->second);
  }
  return out;
}

// ---- The server ----------------------------------------------------------------------------

struct Answered {
  std::string target;
  bool conditional = false;
  int status = 0;
};

// The feed and page the loopback server answers, as the steps set them.
class ModelServer {
 public:
  ModelServer() {
    server_.Route("/feed", [this](const HttpRequest& r) { return AnswerFeed(r); });
    server_.Route("/page.html", [this](const HttpRequest& r) { return AnswerPage(r); });
  }
  std::string Base() const { return server_.Url(""); }
  std::string FeedUrl() const { return server_.Url("/feed"); }

  void Reset() {
    std::lock_guard<std::mutex> g(lock_);
    lo_ = 0;
    hi_ = 6;
    answer_ = kWhole;
    cut_ = 0;
    answered_.clear();
    onAnswer_ = nullptr;
  }
  void SetWindow(int lo, int hi) {
    std::lock_guard<std::mutex> g(lock_);
    lo_ = lo;
    hi_ = hi;
  }
  std::vector<int> ListedNow() {
    std::lock_guard<std::mutex> g(lock_);
    return Listed(lo_, hi_);
  }
  // The next answers; onAnswer runs in the server's thread before each.
  void SetAnswer(int answer, int cut, std::function<void()> onAnswer) {
    std::lock_guard<std::mutex> g(lock_);
    answer_ = answer;
    cut_ = cut;
    answered_.clear();
    onAnswer_ = std::move(onAnswer);
  }
  std::vector<Answered> TakeAnswered() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Answered> out;
    out.swap(answered_);
    onAnswer_ = nullptr;
    return out;
  }
  // The body a whole answer sends now, and the items before the cut of a cut one.
  std::string WholeFeed() {
    std::lock_guard<std::mutex> g(lock_);
    return FeedBody(Listed(lo_, hi_));
  }
  std::vector<int> BeforeCut() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<int> items = Listed(lo_, hi_);
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(cut_), items.size() - 1);
    return std::vector<int>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(k));
  }

 private:
  std::string ETag() const { return "\"w" + std::to_string(lo_) + "-" + std::to_string(hi_) + "\""; }

  HttpResponse AnswerFeed(const HttpRequest& request) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(lock_);
      hook = onAnswer_;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> g(lock_);
    HttpResponse r;
    Answered a{"/feed", !request.Header("If-None-Match").empty() || !request.Header("If-Modified-Since").empty()};
    const std::vector<int> items = Listed(lo_, hi_);
    r.body = FeedBody(items);
    r.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    if (answer_ != kWholePlain) {
      r.headers.push_back({"ETag", ETag()});
      r.headers.push_back({"Last-Modified", "Wed, 09 Dec 2026 10:00:00 GMT"});
    }
    if (answer_ == kServerError) {
      r.status = 500;
      r.body = "no";
    } else if ((answer_ == kWhole || answer_ == kCutNoLength) && request.Header("If-None-Match") == ETag()) {
      r.status = 304;
      r.body.clear();
      r.sendContentLength = false;
    } else if (answer_ == kCutNoLength || answer_ == kCutWithLength) {
      if (!items.empty()) {
        const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(cut_), items.size() - 1);
        r.closeAfter = FeedCut(r.body, items, k);
        r.sendContentLength = answer_ == kCutWithLength;
      }
    }
    a.status = r.status;
    answered_.push_back(a);
    return r;
  }

  HttpResponse AnswerPage(const HttpRequest& request) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(lock_);
      hook = onAnswer_;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> g(lock_);
    HttpResponse r;
    Answered a{"/page.html", false};
    const std::vector<int> items = Listed(lo_, hi_);
    r.body = PageBody(items);
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    if (answer_ == kServerError) {
      r.status = 500;
      r.body = "no";
    } else if ((answer_ == kCutNoLength || answer_ == kCutWithLength) && !items.empty()) {
      const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(cut_), items.size() - 1);
      r.closeAfter = PageCut(r.body, items, k);
      r.sendContentLength = answer_ == kCutWithLength;
    }
    (void)request;
    a.status = r.status;
    answered_.push_back(a);
    return r;
  }

  orvtest::HttpTestServer server_;
  std::mutex lock_;
  int lo_ = 0, hi_ = 6;
  int answer_ = kWhole;
  int cut_ = 0;
  std::vector<Answered> answered_;
  std::function<void()> onAnswer_;
};

// ---- Faults of one step --------------------------------------------------------------------

// Sets a step's file fault and takes every fault away again, whatever happens.
class FaultScope {
 public:
  FaultScope(const Step& step) {
    switch (step.fault) {
      case Fault::kDiskFull:
        plat::SimulateDiskFull(step.f);
        break;
      case Fault::kFailWrite:
        plat::FailFileOperation(plat::FileOperation::kWrite, step.f);
        break;
      case Fault::kFailFlush:
        plat::FailFileOperation(plat::FileOperation::kFlush, step.f);
        break;
      case Fault::kFailRename:
        plat::FailFileOperation(plat::FileOperation::kRename, step.f);
        break;
      default:
        break;
    }
  }
  ~FaultScope() { Clear(); }
  static void Clear() {
    plat::ResetFileFaults();
    plat::SimulateDiskFull(-1);
    plat::SimulateFlushFailure(-1);
  }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

// Whether the step's fault can have stopped a save: the mutex held when it
// saves, or the failing file operation reached. Called before the fault
// scope ends (it resets the counts).
bool FaultHit(const Step& step) {
  switch (step.fault) {
    case Fault::kBusy:
    case Fault::kTakenAtServer:
      return true;
    case Fault::kDiskFull:
      return plat::CountFileOperations(plat::FileOperation::kWrite) > 0;
    case Fault::kFailWrite:
      return plat::CountFileOperations(plat::FileOperation::kWrite) >= step.f;
    case Fault::kFailFlush:
      return plat::CountFileOperations(plat::FileOperation::kFlush) >= step.f;
    case Fault::kFailRename:
      return plat::CountFileOperations(plat::FileOperation::kRename) >= step.f;
    default:
      return false;
  }
}

// ---- One run -------------------------------------------------------------------------------

struct RunResult {
  bool failed = false;
  std::size_t step = 0;  // the step after which the rule broke
  Violation violation;
};

class World {
 public:
  World(ModelServer& server, CInetSession* session, bool script, int number)
      : server_(server), session_(session), script_(script) {
    content_ = u"\\Model" + plat::Utf8ToUtf16(std::to_string(number));
    look_ = u"\\Look" + plat::Utf8ToUtf16(std::to_string(number));
    contentHost_ = plat::HostPathFromDevicePath(content_);
    lookHost_ = plat::HostPathFromDevicePath(look_);
  }
  ~World() {
    FaultScope::Clear();
    held_.reset();
    for (int p : {kSecond, kToday}) {
      if (sets_[p]) {
        CSyncLock lock(sets_[p].get());
        sets_[p]->RemoveAll();
      }
      sets_[p].reset();
    }
    {
      CSyncLock lock(GetChannelSet());
      GetChannelSet()->RemoveAll();
    }
    std::error_code ec;
    fs::remove_all(contentHost_, ec);
    fs::remove_all(lookHost_, ec);
  }

  // Sets the channel up; false with a message when it could not be.
  bool Start(std::string& why) {
    server_.Reset();
    if (!GetGlobalOptions().SetContentFolder(content_, u"")) return why = "no content folder", false;
    {
      CSyncLock lock(GetChannelSet());
      GetChannelSet()->RemoveAll();
      if (!GetChannelSet()->Open()) return why = "channel set not opened", false;
    }
    std::u16string address;
    if (script_) {
      const std::u16string path = u"\\Templates\\model.xml";
      CreateFolderTree(u"\\Templates");
      orvtest::WriteHostFile(plat::HostPathFromDevicePath(path), ScriptTemplate(server_.Base()));
      address = u"file://" + path + u"?name=News";
    } else {
      address = plat::Utf8ToUtf16(server_.FeedUrl());
    }
    IChannel* channel =
        orvtest::AddUnlimitedChannel(kChannelName, address, script_ ? kChannelTypeScript : kChannelTypeRss);
    if (channel == nullptr) return why = "channel not added", false;
    {
      // The channel's own download options, so what is stored is what reads.
      CSyncLock lock(GetChannelSet());
      channel->GetOptions()->SetUseDefaultDownloadOptions(0);
      channel->GetOptions()->OnChanged();
    }
    firstChannelFile_ = orvtest::ReadHostFile(contentHost_ + "/Model.cnl");
    for (int p : {kSecond, kToday}) OpenSet(p);
    // The model starts from the channel as made.
    Seen seen;
    if (!Observe(seen) || !seen.channelFileRead) return why = "the new channel could not be read", false;
    e_.option = seen.option;
    e_.note = seen.note;
    return true;
  }

  RunResult Run(const std::vector<Step>& steps, std::ostream* trace) {
    RunResult result;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (trace) *trace << "  " << i << ": " << Describe(steps[i]) << "\n";
      stepNote_.clear();
      std::optional<Violation> v = Do(steps[i]);
      if (trace && !stepNote_.empty()) *trace << "     " << stepNote_ << "\n";
      if (trace) *trace << "     model:" << Text(e_) << "\n";
      if (v) {
        result.failed = true;
        result.step = i;
        result.violation = *v;
        return result;
      }
    }
    return result;
  }

 private:
  struct Program {
    int user = 0;  // the view's user token is this field's address
    bool viewHeld = false;
    // Its articles are loaded (its last first use read them, not busy).
    bool loaded = false;
    // Articles lost from the files when it loaded: it may keep their unread
    // marks, and "mark all read" may cover them.
    std::set<int> keptMarks;
    // Live articles its copy holds: what it loaded, what its updates made,
    // less what it deleted since. Written whole over headers lost since,
    // they are back.
    std::set<int> held;
    std::vector<PendingOp> pending;
    // Items the files no longer hold (forgotten, cleared, lost) while the
    // program holds the articles it loaded before: its copy still has them,
    // so its update does not make them again.
    std::set<int> stale;
    // Deleted articles its copy holds, and those of them whose records the
    // files lost from outside since: written whole over lost headers, the
    // copy brings such a record back, over an article made again since.
    std::set<int> tombs;
    std::set<int> lostTombs;
  };

  CChannelSet* SetOf(int p) { return p == kMain ? GetChannelSet() : sets_[p].get(); }
  CChannel* ChannelOf(int p) {
    CChannelSet* set = SetOf(p);
    return set == nullptr ? nullptr : set->FindByNameNoCase(kChannelName);
  }
  void OpenSet(int p) {
    sets_[p] = std::make_unique<CChannelSet>();
    if (p == kToday) sets_[p]->SetReadOnly(1);
    CSyncLock lock(sets_[p].get());
    sets_[p]->Open();
  }

  // ---- Observation ----

  // Reads a copy of the files with a fresh read-only channel set (a copy:
  // nothing the reader does can change them; a channel file that cannot be
  // read is replaced in the copy by the first one, so the articles can be
  // read all the same).
  bool Observe(Seen& seen) {
    std::error_code ec;
    fs::remove_all(lookHost_, ec);
    fs::create_directories(lookHost_);
    fs::copy(contentHost_, lookHost_, fs::copy_options::recursive, ec);
    if (!GetGlobalOptions().SetContentFolder(look_, u"")) return false;
    // A channel file that cannot be read: the first one stands in for it.
    seen.channelFileRead = ReadCopy(seen);
    bool ok = seen.channelFileRead;
    if (!ok) {
      orvtest::WriteHostFile(lookHost_ + "/Model.cnl", firstChannelFile_);
      ok = ReadCopy(seen);
    }
    GetGlobalOptions().SetContentFolder(content_, u"");
    return ok;
  }

  // Reads the copy's channel and articles; false when the channel file
  // cannot be read (the set then has no channel).
  bool ReadCopy(Seen& seen) {
    CChannelSet reader;
    reader.SetReadOnly(1);
    CSyncLock lock(&reader);
    reader.Open();
    CChannel* channel = reader.FindByNameNoCase(kChannelName);
    if (channel == nullptr) return false;
    const CStringToStringMap& properties = channel->GetProperties();
    auto note = properties.find(u"note");
    seen.note = note == properties.end() ? std::u16string() : note->second;
    seen.option = channel->GetOptions()->GetDisableImagesInArticles();
    seen.lostMark = properties.count(kPropArticlesLost) != 0;
    for (const char16_t* key : {kPropFeedDigest, kPropFeedETag, kPropFeedLastModified}) {
      auto it = properties.find(key);
      if (it != properties.end() && !it->second.empty()) seen.feedState = true;
    }
    int user = 0;
    channel->Acquire(&user);
    IArticleSet* set = channel->GetArticleSet();
    for (int i = 0; i < set->GetCount(); ++i) {
      IArticle* article = set->GetAt(i);
      auto key = ItemsByKey().find(article->GetId());
      if (key == ItemsByKey().end()) {
        seen.strangers.push_back(article->GetId());
        continue;
      }
      SeenArticle s;
      s.deleted = article->IsDeleted();
      s.read = channel->IsArticleRead(article);
      CStringToStringMap map;
      channel->GetArticleProperties(article, map);
      s.body = map[u"body"];
      // A record read twice: the first stands, as the set finds it.
      seen.arts.emplace(key->second, s);
    }
    channel->Release(&user, false);
    return true;
  }

  // ---- Steps ----

  // The acting program's user for one step when its view does not hold the
  // channel: as the program's commands do, acquire, act, release.
  struct Use {
    World* world;
    int p;
    CChannel* channel;
    int token = 0;
    bool temporary = false;
    Use(World* w, int program, CChannel* c) : world(w), p(program), channel(c) {
      if (channel == nullptr) return;
      if (!world->programs_[p].viewHeld) {
        temporary = true;
        world->NoteLoad(p);
        channel->Acquire(&token);
      }
    }
    void Done() {
      if (channel != nullptr && temporary) channel->Release(&token, false);
      temporary = false;
    }
  };

  // A program that writes takes the channel up with nobody else using it:
  // it reads the files, so it has seen what was lost.
  void NoteLoad(int p) {
    CChannel* channel = ChannelOf(p);
    if (p == kToday || channel == nullptr || channel->GetUserCount() != 0) return;
    programs_[p].stale.clear();
    // Only the mutex held stops a load from reading the files (a write
    // that fails does not).
    const bool busy = stepFault_ == Fault::kBusy || stepFault_ == Fault::kFreedAtServer;
    programs_[p].loaded = !busy;
    programs_[p].keptMarks.clear();
    programs_[p].held.clear();
    programs_[p].tombs.clear();
    programs_[p].lostTombs.clear();
    for (const auto& [item, a] : e_.arts) {
      if (a.live && a.missing) programs_[p].keptMarks.insert(item);
      if (a.live && !a.missing && !busy) programs_[p].held.insert(item);
      if (!a.live && !busy) programs_[p].tombs.insert(item);
    }
    loadedFresh_ = true;
    if (!busy) e_.ReadAll(p);
  }

  bool IsLiveIn(CChannel* channel, int item) {
    IArticle* article = channel->GetArticleSet()->FindById(ItemKey(item));
    return article != nullptr && !article->IsDeleted();
  }

  // Records a change in the program's pending list (a mark of an article it
  // made and has not stored changes the mark it is to be stored with).
  void AddPending(int p, PendingOp op) {
    std::vector<PendingOp>& pending = programs_[p].pending;
    if (op.kind == PendingOp::kMark || op.kind == PendingOp::kMarkAll) {
      // What the files hold of each item now; a mark still waiting of the
      // same item is replaced by this one.
      const std::set<int> marked = op.kind == PendingOp::kMark ? std::set<int>{op.item} : op.items;
      for (int item : marked) {
        auto it = e_.arts.find(item);
        if (it != e_.arts.end() && it->second.readKnown) op.readWhenMarked[item] = it->second.read;
      }
      std::vector<PendingOp> kept;
      for (PendingOp& other : pending) {
        if (other.kind == PendingOp::kMark && marked.count(other.item) != 0) continue;
        if (other.kind == PendingOp::kMarkAll) {
          for (int item : marked) other.items.erase(item);
        }
        kept.push_back(std::move(other));
      }
      pending.swap(kept);
      for (PendingOp& other : pending) {
        if (other.kind != PendingOp::kAdd) continue;
        if ((op.kind == PendingOp::kMark && other.item == op.item) ||
            (op.kind == PendingOp::kMarkAll && op.items.count(other.item) != 0)) {
          other.read = op.kind == PendingOp::kMarkAll ? true : op.read;
        }
      }
    }
    pending.push_back(std::move(op));
  }

  enum class Report { kNone, kSuccess, kFailure };

  struct Outcome {
    std::vector<Candidate> candidates;  // from nothing stored to everything stored
    int actor = kMain;
    Report report = Report::kNone;
    bool readOnly = false;         // nothing may change a byte
    std::string what;              // what reported
    std::vector<Violation> early;  // rules broken before the files were read
    // Items a successful update that asked for changes only while a loss was
    // known must have left whole: live, with their text.
    std::vector<int> mustHold;
    bool knewHeadersLost = false;
    // A mark that changed what the read marks' file held of its item: the
    // item, and whether the file lists it unread once the mark is stored.
    std::optional<std::pair<int, bool>> markListed;
  };

  Candidate Before(int p, const std::string& name = "nothing stored") {
    Candidate c;
    c.name = name;
    c.e = e_;
    c.pending = programs_[p].pending;
    return c;
  }
  static Candidate Own(Candidate c) {
    c.own = true;
    return c;
  }
  Candidate Committed(const Candidate& from, int groups, const std::string& name) {
    Candidate c = from;
    c.name = name;
    Commit(c.e, c.pending, groups);
    c.stored = true;
    c.own = false;
    return c;
  }

  std::optional<Violation> Do(const Step& step) {
    const Files before = Snapshot(contentHost_);
    // A view that took the channel up while the mutex was held never read
    // the headers in: while it holds the channel, its saves store none of
    // its article changes, as if a fault stopped them.
    const bool unreadView = programs_[step.actor].viewHeld && !programs_[step.actor].loaded &&
                            step.op != Op::kRelease && step.op != Op::kKill && step.op != Op::kAcquire &&
                            step.op != Op::kClearData;
    std::set<int> had;
    for (const auto& [item, a] : e_.arts) had.insert(item);
    Outcome out;
    out.actor = step.actor;
    bool faultHit = false;
    {
      FaultScope faults(step);
      if (step.fault == Fault::kBusy || step.fault == Fault::kFreedAtServer) {
        held_ = std::make_unique<orvtest::HeldMutex>(std::u16string(kChannelMutexPrefix) + kChannelName);
      }
      stepFault_ = step.fault;
      stepBefore_ = &before;
      loadedFresh_ = false;
      Execute(step, out);
      held_.reset();
      stepFault_ = Fault::kNone;
      faultHit = FaultHit(step);
    }
    // The first rule broken (rules the runner was told to pass over are
    // passed over, and the run goes on).
    std::optional<Violation> found;
    auto flag = [&](Violation v) {
      if (!found && !Ignored(v.rule)) found = std::move(v);
    };
    for (const Violation& v : out.early) flag(v);
    const Files after = Snapshot(contentHost_);
    Seen seen;
    if (!Observe(seen)) {
      flag(Violation{"the channel could not be read", "no reader found the channel"});
      return found;
    }

    // While the headers are lost from outside, a program writes the copy it
    // loaded before whole: what the files dropped since may come back.
    std::set<int> staleAnywhere;
    for (const Program& prog : programs_) {
      if (prog.viewHeld) staleAnywhere.insert(prog.stale.begin(), prog.stale.end());
    }
    for (Candidate& c : out.candidates) {
      if (c.e.lost[Expected::kHeaders] || e_.lost[Expected::kHeaders]) {
        for (int item : staleAnywhere) {
          if (c.e.arts.count(item) == 0) c.e.lostForGood.insert(item);
        }
      }
    }
    // So may a deleted record the files lost from outside while the acting
    // program's copy held it, over an article made again since.
    for (Candidate& c : out.candidates) {
      if (!(c.e.lost[Expected::kHeaders] || e_.lost[Expected::kHeaders])) continue;
      for (int item : programs_[out.actor].lostTombs) {
        auto ci = c.e.arts.find(item);
        auto si = seen.arts.find(item);
        if (ci == c.e.arts.end() || !ci->second.live || si == seen.arts.end() || !si->second.deleted) continue;
        ci->second = Art{};
        ci->second.live = false;
        ci->second.read = true;
      }
    }
    // Which outcomes the files match. The step's report picks among them: a
    // success must have stored its own change, a failure must not have; with
    // no report, the outcome that stored the most.
    std::vector<bool> fits(out.candidates.size(), false);
    std::optional<Violation> first;
    std::string others;  // why the other outcomes do not fit either
    for (int i = static_cast<int>(out.candidates.size()) - 1; i >= 0; --i) {
      if (out.candidates[i].cleared && !FolderCleared(after, seen)) continue;
      std::optional<Violation> v = Match(out.candidates[i].e, seen);
      fits[i] = !v;
      if (v && !first) {
        first = v;
      } else if (v) {
        others += "\n  (" + out.candidates[i].name + ": " + v->rule + ", " + v->detail + ")";
      }
    }
    // No file changed, no success reported, and the step's fault stopped a
    // save (the mutex held, a write that failed before anything went in):
    // the program stored nothing, so its changes are still its own to store
    // (where the files cannot tell, as over lost headers, an outcome that
    // stored them would drop them from its pending list). Without such a
    // fault a save that had nothing to write for them (a deletion of an
    // article the files no longer hold) may have let them go.
    // So did one that changed only the channel file while the headers were
    // missing or damaged: any save of the articles writes such headers
    // whole, and they are as they were. Damaged bytes set aside (a
    // ".damaged" copy) hold nothing of the program's changes either.
    const auto notAside = [](const Files& files) {
      Files kept;
      for (const auto& [path, bytes] : files) {
        if (path.find(".damaged") == std::string::npos) kept.emplace(path, bytes);
      }
      return kept;
    };
    const Files beforeKept = notAside(before);
    const Files afterKept = notAside(after);
    const bool onlyChannelFileOverLostHeaders = [&] {
      auto b = beforeKept.find("Model/headers.bin");
      auto a = afterKept.find("Model/headers.bin");
      HeadersRecords records;
      if ((b == beforeKept.end()) != (a == afterKept.end())) return false;
      if (b != beforeKept.end() && (b->second != a->second || CHeadersFile::Split(b->second, records))) return false;
      Files rest = afterKept;
      rest.erase("Model.cnl");
      auto channelFile = beforeKept.find("Model.cnl");
      if (channelFile != beforeKept.end()) rest.insert(*channelFile);
      return rest == beforeKept;
    }();
    if ((beforeKept == afterKept || onlyChannelFileOverLostHeaders) && out.report != Report::kSuccess &&
        (faultHit || unreadView)) {
      bool unstoredFits = false;
      for (std::size_t i = 0; i < out.candidates.size(); ++i) {
        unstoredFits = unstoredFits || (fits[i] && !out.candidates[i].stored);
      }
      for (std::size_t i = 0; i < out.candidates.size() && unstoredFits; ++i) {
        if (out.candidates[i].stored) fits[i] = false;
      }
    }
    // The read marks' file tells whether the step's mark was stored even
    // where a reader cannot (the headers no longer name the item): an
    // outcome that stored it does not fit a file that does not show it.
    if (out.markListed) {
      auto unread = after.find("Model/unread.bin");
      const bool listed =
          unread != after.end() && UnreadItems(unread->second).count(out.markListed->first) != 0;
      for (std::size_t i = 0; i < out.candidates.size() && listed != out.markListed->second; ++i) {
        if (out.candidates[i].stored) fits[i] = false;
      }
    }
    auto lastFitting = [&](int own) {  // own: 1 own change stored, 0 not, -1 either
      for (int i = static_cast<int>(out.candidates.size()) - 1; i >= 0; --i) {
        if (fits[i] && (own < 0 || out.candidates[i].own == (own == 1))) return i;
      }
      return -1;
    };
    bool anyOwn = false;
    for (const Candidate& other : out.candidates) anyOwn = anyOwn || other.own;
    int matched = lastFitting(-1);
    if (matched < 0) {
      first->detail += others + "\n  stored now:";
      for (int item = 0; item < kItems; ++item) {
        if (seen.arts.count(item) != 0) first->detail += " " + SeenText(item, seen) + ";";
      }
      flag(*first);
      // Passed over: the model goes on from what is stored.
      Candidate& last = out.candidates.back();
      Resync(last.e, seen);
      matched = static_cast<int>(out.candidates.size()) - 1;
    } else if (out.report == Report::kSuccess && anyOwn) {
      if (lastFitting(1) >= 0) {
        matched = lastFitting(1);
      } else {
        std::string why;
        for (const Candidate& other : out.candidates) {
          if (!other.own) continue;
          if (std::optional<Violation> v = Match(other.e, seen)) {
            why = "; " + other.name + ": " + v->rule + " (" + v->detail + ")";
          }
        }
        flag(Violation{"success reported but not stored",
                       out.what + " reported success; the files hold " + out.candidates[matched].name + why});
      }
    } else if (out.report == Report::kFailure) {
      if (lastFitting(0) >= 0) {
        matched = lastFitting(0);
      } else {
        flag(Violation{"failure reported but stored",
                       out.what + " reported failure; the files hold " + out.candidates[matched].name});
      }
    }
    // Outcomes that fit alike differ only where the files cannot tell (read
    // marks of articles they do not hold now): those marks are not known.
    for (std::size_t i = 0; i < out.candidates.size(); ++i) {
      if (!fits[i] || static_cast<int>(i) == matched) continue;
      for (auto& [item, a] : out.candidates[matched].e.arts) {
        auto other = out.candidates[i].e.arts.find(item);
        if (a.live && other != out.candidates[i].e.arts.end() && other->second.live && other->second.read != a.read) {
          a.readKnown = false;
        }
      }
    }
    // A channel file that cannot be read (missing, damaged) holds none of
    // the program's property changes: whatever outcome fits, they are still
    // the program's to store.
    if (!seen.channelFileRead && out.candidates[matched].stored) {
      Candidate& m = out.candidates[matched];
      std::vector<PendingOp> left;
      for (const PendingOp& op : m.pending) {
        if (GroupOf(op) != kFileProps) left.push_back(op);
      }
      for (const PendingOp& op : programs_[out.actor].pending) {
        if (GroupOf(op) == kFileProps) left.push_back(op);
      }
      m.pending.swap(left);
      m.e.note = e_.note;
      m.e.noteKnown = e_.noteKnown;
      m.e.option = e_.option;
      m.e.optionKnown = e_.optionKnown;
    }
    const Candidate& c = out.candidates[matched];
    if (out.readOnly && before != after) {
      std::string what = "a file was removed";
      for (const auto& [path, bytes] : after) {
        auto it = before.find(path);
        if (it == before.end()) {
          what = path + " appeared";
          break;
        }
        if (it->second != bytes) {
          what = path + " changed";
          break;
        }
      }
      flag(Violation{"a reader wrote", what});
    }
    // A save that reports failure wrote nothing: the headers and the index
    // as they were (read marks are stored apart, at once; an update's
    // failure is of what it brought: the program's earlier changes may go
    // with its end).
    if (out.report == Report::kFailure && step.op != Op::kUpdate) {
      for (const char* name : {"headers.bin", "dataidx.bin"}) {
        const std::string path = std::string("Model/") + name;
        auto b = before.find(path);
        auto a = after.find(path);
        const bool same = (b == before.end()) == (a == after.end()) && (b == before.end() || b->second == a->second);
        if (!same) {
          flag(Violation{"failure reported but a file changed", out.what + " reported failure; " + path + " changed"});
          break;
        }
      }
    }
    for (int item : out.mustHold) {
      auto ei = c.e.arts.find(item);
      if (ei == c.e.arts.end() || !ei->second.live || ei->second.mayGo || ei->second.bodyRisk == Art::kUntold) continue;
      auto si = seen.arts.find(item);
      const bool there = si != seen.arts.end() && !si->second.deleted;
      // Gone with headers the program did not know were lost: not its to tell.
      if (!there && ei->second.missing && !out.knewHeadersLost) continue;
      if (!there || si->second.body != ItemBody(item)) {
        flag(Violation{"a conditional request while articles are lost",
                       "the update asked for changes only while the program knew of a loss, and " +
                           SeenText(item, seen) + " is still not whole"});
        break;
      }
    }
    if (c.cleared) damaged_.clear();
    if (std::optional<Violation> v = CheckDamaged(after)) flag(*v);

    // Take the matched outcome in.
    e_ = c.e;
    programs_[out.actor].pending = c.pending;
    // A program that wrote the damaged file since has read it.
    bool wroteHeaders = false;
    if (step.actor != kToday && step.op != Op::kDamage) {
      const std::pair<const char*, int> files[] = {{"Model/headers.bin", Expected::kHeaders},
                                                   {"Model/dataidx.bin", Expected::kData}};
      for (const auto& [name, loss] : files) {
        auto b = before.find(name);
        auto a = after.find(name);
        const bool same = (b == before.end()) == (a == after.end()) && (b == before.end() || b->second == a->second);
        if (!same) e_.knows[loss][step.actor] = true;
        if (!same && loss == Expected::kHeaders) wroteHeaders = true;
      }
    }
    // A program that knows of the loss and reads the channel afresh or
    // writes its headers marks it lost first (unless a fault stopped its
    // writes in this step).
    const bool acted = step.fault == Fault::kNone && step.actor != kToday && (wroteHeaders || loadedFresh_);
    if (acted && e_.LostSeen() && seen.channelFileRead && seen.feedState && AnyMissing(e_, seen) && !seen.lostMark) {
      flag(Violation{"articles lost without the mark",
                     "articles are missing and the channel file does not mark them lost"});
    }
    Settle(e_, seen);
    // What the files no longer hold stays in the copies programs loaded
    // before (not in the copy of the program that cleared its data).
    for (int p = kMain; p < kActors; ++p) {
      if (!programs_[p].viewHeld) continue;
      // (A program that forgot a record itself still holds it, forgotten,
      // until it reads the files again.)
      if (p == step.actor && step.op == Op::kClearData) continue;
      for (int item : had) {
        if (e_.arts.count(item) == 0) programs_[p].stale.insert(item);
        if (e_.arts.count(item) == 0 && e_.lostForGood.count(item) != 0 && programs_[p].tombs.count(item) != 0) {
          programs_[p].lostTombs.insert(item);
        }
      }
    }
    for (Program& prog : programs_) {
      std::vector<PendingOp> left;
      for (const PendingOp& op : prog.pending) {
        if (!(op.kind == PendingOp::kAdd && op.tentative && seen.arts.count(op.item) != 0)) left.push_back(op);
      }
      prog.pending.swap(left);
    }
    return found;
  }

  // The model takes what is stored as it is (after a rule the runner was
  // told to pass over broke).
  static void Resync(Expected& e, const Seen& seen) {
    for (auto it = e.arts.begin(); it != e.arts.end();) {
      if (seen.arts.count(it->first) == 0 && !e.lost[Expected::kHeaders]) {
        it = e.arts.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [item, s] : seen.arts) {
      Art& a = e.arts[item];
      a.live = !s.deleted;
      a.read = s.deleted || s.read;
      a.readKnown = true;
      a.missing = false;
      if (a.live && s.body != ItemBody(item)) a.bodyRisk = Art::kUntold;
    }
    if (seen.channelFileRead) {
      e.note = seen.note;
      e.option = seen.option;
    }
  }

  // Damaged bytes are copied aside before anything writes over them.
  std::optional<Violation> CheckDamaged(const Files& after) {
    for (auto it = damaged_.begin(); it != damaged_.end();) {
      auto now = after.find(it->first);
      const bool prefix = it->first == "Model/data.bin";
      const bool kept = now != after.end() && (prefix ? now->second.compare(0, it->second.size(), it->second) == 0
                                                      : now->second == it->second);
      if (kept) {
        ++it;
        continue;
      }
      // A data file's copy may have been taken after records were appended
      // to it: it then begins with the damaged bytes.
      bool copied = false;
      for (const auto& [path, bytes] : after) {
        const bool aside = prefix && path.find(".damaged") != std::string::npos;
        copied = copied || (path != it->first && (aside ? bytes.compare(0, it->second.size(), it->second) == 0
                                                        : bytes == it->second));
      }
      if (!copied) {
        return Violation{"damaged bytes written over without a copy", it->first + " was written over"};
      }
      it = damaged_.erase(it);
    }
    return std::nullopt;
  }

  void Execute(const Step& step, Outcome& out) {
    const int p = step.actor;
    Program& prog = programs_[p];
    CChannel* channel = nullptr;
    {
      CSyncLock lock(SetOf(p));
      channel = ChannelOf(p);
    }
    switch (step.op) {
      case Op::kAcquire: {
        out.readOnly = p == kToday;
        const bool loads = channel != nullptr && !prog.viewHeld;
        if (loads) {
          CSyncLock lock(SetOf(p));
          NoteLoad(p);
          channel->Acquire(&prog.user);
          prog.viewHeld = true;
        }
        out.candidates.push_back(Before(p));
        // A first load may write the channel file (to mark the articles
        // lost), the program's changes of it along. A program that holds
        // the channel already loads nothing and stores nothing.
        if (p != kToday && loads)
          out.candidates.push_back(Committed(out.candidates.back(), kFileProps, "the channel file stored"));
        return;
      }
      case Op::kRelease:
      case Op::kSave: {
        out.readOnly = p == kToday;
        out.candidates.push_back(Before(p));
        if (channel == nullptr || !prog.viewHeld) return;
        if (p != kToday) out.candidates.push_back(Own(Committed(out.candidates.back(), kAll, "every change stored")));
        CSyncLock lock(SetOf(p));
        if (step.op == Op::kRelease) {
          channel->Release(&prog.user, false);
          prog.viewHeld = false;
          prog.loaded = false;
          prog.stale.clear();
          prog.held.clear();
          prog.tombs.clear();
          prog.lostTombs.clear();
        } else {
          int token = 0;
          channel->Acquire(&token);
          channel->Release(&token, true);
        }
        if (p != kToday) {
          out.report = channel->HasUnsavedData() ? Report::kFailure : Report::kSuccess;
          out.what = step.op == Op::kRelease ? "the release" : "the save";
        }
        return;
      }
      case Op::kKill: {
        out.candidates.push_back(Before(p, "nothing stored (killed)"));
        out.candidates.back().pending.clear();
        out.readOnly = true;
        Kill(p);
        return;
      }
      case Op::kDelete:
      case Op::kMark:
      case Op::kMarkAll:
      case Op::kDeleteAll:
      case Op::kTouch: {
        if (channel == nullptr) {
          out.candidates.push_back(Before(p));
          return;
        }
        CSyncLock lock(SetOf(p));
        Use use(this, p, channel);
        bool marked = false;
        if (step.op == Op::kTouch) {
          if (IsLiveIn(channel, step.a)) {
            IArticle* article = channel->GetArticleSet()->FindById(ItemKey(step.a));
            article->SetUpdateState(US_UPDATING);
            article->SetUpdateState(US_UP_TO_DATE);
            AddPending(p, PendingOp(PendingOp::kTouch, step.a));
          }
        } else if (step.op == Op::kDelete) {
          if (IsLiveIn(channel, step.a)) {
            channel->GetArticleSet()->FindById(ItemKey(step.a))->Delete();
            AddPending(p, PendingOp(PendingOp::kDelete, step.a));
            prog.tombs.insert(step.a);
            prog.held.erase(step.a);
          }
        } else if (step.op == Op::kMark) {
          if (IsLiveIn(channel, step.a)) {
            IArticle* article = channel->GetArticleSet()->FindById(ItemKey(step.a));
            if (channel->IsArticleRead(article) != (step.b != 0)) {
              PendingOp op(PendingOp::kMark, step.a);
              op.read = step.b != 0;
              AddPending(p, op);
              auto then = prog.pending.back().readWhenMarked.find(step.a);
              if (then != prog.pending.back().readWhenMarked.end() && then->second != op.read) {
                out.markListed = std::make_pair(step.a, !op.read);
              }
              channel->SetArticleRead(article, step.b != 0);
              marked = true;
            }
          }
        } else if (step.op == Op::kMarkAll) {
          // The ids the program shows when the command is given: its
          // articles, or, when it could not load them, the unread ids it
          // can read then (what the channel list counts).
          PendingOp op(PendingOp::kMarkAll);
          if (!prog.loaded && stepFault_ != Fault::kBusy) {
            auto unread = stepBefore_->find("Model/unread.bin");
            if (unread != stepBefore_->end()) op.items = UnreadItems(unread->second);
          }
          for (const auto& [item, a] : e_.arts) {
            if (a.live && a.missing) op.either.insert(item);
          }
          op.either.insert(prog.keptMarks.begin(), prog.keptMarks.end());
          IArticleSet* set = channel->GetArticleSet();
          for (int i = 0; i < set->GetCount(); ++i) {
            IArticle* article = set->GetAt(i);
            auto key = ItemsByKey().find(article->GetId());
            if (!article->IsDeleted() && key != ItemsByKey().end()) op.items.insert(key->second);
          }
          AddPending(p, op);
          channel->MarkAllRead();
          marked = true;
        } else {
          IArticleSet* set = channel->GetArticleSet();
          for (int i = 0; i < set->GetCount(); ++i) {
            IArticle* article = set->GetAt(i);
            auto key = ItemsByKey().find(article->GetId());
            if (!article->IsDeleted() && key != ItemsByKey().end()) {
              AddPending(p, PendingOp(PendingOp::kDelete, key->second));
              prog.tombs.insert(key->second);
              prog.held.erase(key->second);
            }
          }
          set->DeleteAll();
        }
        out.candidates.push_back(Before(p));
        const Candidate none = out.candidates.back();
        // A use that loads the channel may write the channel file at its
        // load, as a first acquire may (to mark the articles lost), the
        // program's changes of it along.
        const bool loads = use.temporary && p != kToday;
        if (loads) out.candidates.push_back(Committed(none, kFileProps, "the channel file stored at the load"));
        // Marks are written at once.
        if (marked) {
          const Candidate fileStored = out.candidates.back();
          out.candidates.push_back(Committed(none, kMarks, "the marks stored"));
          if (loads) out.candidates.push_back(Committed(fileStored, kMarks, "the channel file and the marks stored"));
        }
        if (use.temporary) {
          out.candidates.push_back(Own(Committed(out.candidates.back(), kAll, "every change stored")));
          use.Done();
          out.report = channel->HasUnsavedData() ? Report::kFailure : Report::kSuccess;
          out.what = "the release after the change";
        }
        return;
      }
      case Op::kNote:
      case Op::kOption: {
        if (channel == nullptr) {
          out.candidates.push_back(Before(p));
          return;
        }
        CSyncLock lock(SetOf(p));
        if (step.op == Op::kNote) {
          PendingOp op(PendingOp::kNote);
          op.value = u"v" + plat::Utf8ToUtf16(std::to_string(step.a));
          AddPending(p, op);
          channel->SetProperty(u"note", op.value);
        } else if (channel->GetOptions()->GetDisableImagesInArticles() != step.a) {
          PendingOp op(PendingOp::kOption);
          op.option = step.a;
          AddPending(p, op);
          channel->GetOptions()->SetDisableImagesInArticles(step.a);
          channel->GetOptions()->OnChanged();
        }
        out.candidates.push_back(Before(p));
        out.candidates.push_back(Own(Committed(out.candidates.back(), kFileProps, "the channel file stored")));
        out.report = channel->IsChannelFileDirty() ? Report::kFailure : Report::kSuccess;
        out.what = "the channel file's save";
        return;
      }
      case Op::kClearData: {
        out.candidates.push_back(Before(p));
        if (channel == nullptr) return;
        // Clearing marks the channel lost in its channel file, which takes
        // the program's changes of it along.
        out.candidates.push_back(Committed(out.candidates.back(), kFileProps, "the channel file stored"));
        Candidate cleared = Before(p, "the data cleared");
        cleared.e.arts.clear();
        cleared.e.lostForGood.clear();
        cleared.e.Heal(Expected::kHeaders);
        cleared.e.Heal(Expected::kData);
        cleared.e.Lose(Expected::kCleared);
        cleared.e.knows[Expected::kCleared][p] = true;
        // What the program had not stored of its articles goes with them.
        std::vector<PendingOp> left;
        for (const PendingOp& op : cleared.pending) {
          if (GroupOf(op) == kFileProps) left.push_back(op);
        }
        cleared.pending = left;
        cleared.stored = true;
        cleared.cleared = true;
        out.candidates.push_back(cleared);
        out.candidates.push_back(Committed(cleared, kFileProps, "the data cleared, the channel file stored"));
        out.candidates.back().cleared = true;
        CSyncLock lock(SetOf(p));
        // A clear that was not done (another program holds the channel)
        // leaves the program's copy as it was, forgotten records and all.
        // Done while the program holds the channel, its set is the emptied
        // one from then on: loaded, whatever its first use found.
        if (channel->ClearData()) {
          prog.stale.clear();
          // No copy from before a clear is written back: every other
          // program drops its copy when it finds the clear, the new
          // articles of its failed updates with it (a mark given them
          // later goes with them, as one given a cleared stored article).
          for (Program& each : programs_) {
            each.held.clear();
            each.tombs.clear();
            each.lostTombs.clear();
            std::erase_if(each.pending,
                          [](const PendingOp& op) { return op.kind == PendingOp::kAdd && op.tentative; });
          }
          if (prog.viewHeld) prog.loaded = true;
        }
        return;
      }
      case Op::kUpdate:
        Update(step, channel, out);
        return;
      case Op::kServe:
        out.candidates.push_back(Before(p));
        server_.SetWindow(step.a, step.b);
        return;
      case Op::kDamage:
        DamageFile(step, out);
        return;
      case Op::kTodayShow: {
        out.candidates.push_back(Before(p));
        out.readOnly = true;
        if (channel == nullptr) return;
        CSyncLock lock(SetOf(p));
        int token = 0;
        channel->Acquire(&token);
        channel->GetUnreadCount();
        IArticleSet* set = channel->GetArticleSet();
        if (set->GetCount() > 0) {
          CStringToStringMap map;
          channel->GetArticleProperties(set->GetAt(set->GetCount() - 1), map);
          channel->IsArticleRead(set->GetAt(set->GetCount() - 1));
        }
        channel->Release(&token, false);
        return;
      }
    }
  }

  void Kill(int p) {
    Program& prog = programs_[p];
    prog.pending.clear();
    prog.viewHeld = false;
    prog.loaded = false;
    prog.stale.clear();
    prog.held.clear();
    prog.tombs.clear();
    prog.lostTombs.clear();
    // Nothing it did not store reaches the files: whatever its end would
    // write is refused.
    plat::SetReadOnlyPath(content_);
    if (p == kMain) {
      CSyncLock lock(GetChannelSet());
      GetChannelSet()->RemoveAll();
    } else {
      sets_[p].reset();
    }
    plat::SetReadOnlyPath(u"");
    if (p == kMain) {
      CSyncLock lock(GetChannelSet());
      GetChannelSet()->Open();
    } else {
      OpenSet(p);
    }
  }

  // Whether a "data.bin" of size bytes misses bytes the bank's index in place
  // names (a record reaching past its end), read as the bank reads it: an
  // index missing, of another kind, cut short or naming no record leaves
  // every byte of "data.bin" unnamed (taken for lost records); an index that
  // tiles "datacomp.bak" (a compaction left to finish) names that file.
  bool IndexNamesBytesPast(std::size_t size) const {
    const std::string folder = contentHost_ + "/Model/";
    if (!fs::exists(folder + "dataidx.bin")) return true;
    const std::string index = orvtest::ReadHostFile(folder + "dataidx.bin");
    auto readInt = [&index](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(index[at + i])) << (8 * i);
      return static_cast<std::int32_t>(v);
    };
    if (index.size() < 8 || readInt(0) != kBankIndexMagic) return true;
    const std::int32_t count = readInt(4);
    if (count < 0 || index.size() < 8 + static_cast<std::size_t>(count) * kBankIndexEntryBytes) return true;
    // A later entry of a key replaces an earlier one; an empty one names nothing.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> named;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::size_t at = 8 + static_cast<std::size_t>(i) * kBankIndexEntryBytes;
      named[index.substr(at, 16)] = {readInt(at + 16), static_cast<std::uint32_t>(readInt(at + 20))};
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> records;
    for (const auto& [key, record] : named) {
      if (record.second != 0) records.push_back(record);
    }
    if (records.empty()) return true;
    if (fs::exists(folder + "datacomp.bak") && !fs::exists(folder + "dataidx.bak")) {
      std::sort(records.begin(), records.end());
      std::int64_t next = 0;
      for (const auto& [offset, length] : records) next = offset == next ? next + length : -1;
      if (next == static_cast<std::int64_t>(fs::file_size(folder + "datacomp.bak"))) return false;
    }
    for (const auto& [offset, length] : records) {
      if (offset < 0 || offset + length > static_cast<std::int64_t>(size)) return true;
    }
    return false;
  }

  void DamageFile(const Step& step, Outcome& out) {
    out.candidates.push_back(Before(step.actor));
    const std::string path =
        step.a == kChannelFile ? contentHost_ + "/Model.cnl" : contentHost_ + "/Model/" + DamagedFileName(step.a);
    if (!fs::exists(path)) return;
    const std::string rel = step.a == kChannelFile ? "Model.cnl" : std::string("Model/") + DamagedFileName(step.a);
    // The test writes over its own damage: nothing of it to keep.
    damaged_.erase(rel);
    std::string bytes = orvtest::ReadHostFile(path);
    if (step.b == kRemove) {
      fs::remove(path);
    } else if (step.b == kCutShort) {
      bytes.resize(bytes.size() * static_cast<std::size_t>(step.c) / 100);
      orvtest::WriteHostFile(path, bytes);
      // A data file cut only in bytes no record lies in (a removed record,
      // records a failed save left unnamed, the old file of a compaction
      // whose index is in place) holds every record it did: nothing was lost
      // and no reader can tell it was cut.
      if (step.a == kDataFile && !bytes.empty() && !IndexNamesBytesPast(bytes.size())) return;
    } else if (step.a == kHeadersFile || step.a == kIndexFile || step.a == kChannelFile) {
      // Of another kind: a damage every reader can tell.
      if (bytes.size() >= 4) bytes.replace(0, 4, "XXXX");
      orvtest::WriteHostFile(path, bytes);
    } else {
      const std::size_t at = bytes.size() * static_cast<std::size_t>(step.c) / 100;
      for (std::size_t i = at; i < std::min(bytes.size(), at + 8); ++i) bytes[i] = static_cast<char>(0xA5);
      orvtest::WriteHostFile(path, bytes);
    }
    // Bytes a reader can tell are damaged are kept: headers and an index of
    // another kind or cut short, a data file cut short (its index then names
    // bytes past its end). Garbage inside a record tells only when it is read.
    const bool tellable =
        step.a == kHeadersFile || step.a == kIndexFile || (step.a == kDataFile && step.b == kCutShort);
    if (step.b != kRemove && !bytes.empty() && tellable) damaged_[rel] = bytes;
    Candidate& c = out.candidates.back();
    switch (step.a) {
      case kHeadersFile:
        c.e.Lose(Expected::kHeaders);
        break;
      case kUnreadFile:
        for (auto& [item, a] : c.e.arts) a.readKnown = false;
        break;
      case kDataFile:
      case kIndexFile:
        for (auto& [item, a] : c.e.arts) {
          if (a.live && a.bodyRisk != Art::kUntold)
            a.bodyRisk = tellable || step.b == kRemove ? Art::kTold : Art::kUntold;
        }
        if (tellable || step.b == kRemove) c.e.Lose(Expected::kData);
        break;
      case kChannelFile:
        c.e.noteKnown = false;
        c.e.optionKnown = false;
        break;
    }
  }

  // The channel job of the program's channel over the loopback server.
  void Update(const Step& step, CChannel* channel, Outcome& out) {
    const int p = step.actor;
    if (channel == nullptr) {
      out.candidates.push_back(Before(p));
      return;
    }
    bool fresh = false;
    {
      CSyncLock lock(SetOf(p));
      fresh = channel->GetUserCount() == 0 && step.fault != Fault::kBusy && step.fault != Fault::kFreedAtServer;
    }
    if (fresh) e_.ReadAll(p);
    if (fresh) loadedFresh_ = true;
    if (channel->GetUserCount() == 0) {
      // The job's use reads the channel afresh.
      programs_[p].stale.clear();
      programs_[p].held.clear();
      programs_[p].tombs.clear();
      programs_[p].lostTombs.clear();
      for (const auto& [item, a] : e_.arts) {
        if (a.live && !a.missing && fresh) programs_[p].held.insert(item);
        if (!a.live && fresh) programs_[p].tombs.insert(item);
      }
    }
    const Candidate none = Before(p);
    out.candidates.push_back(none);
    std::function<void()> onAnswer;
    if (step.fault == Fault::kTakenAtServer) {
      onAnswer = [this] {
        if (!held_) held_ = std::make_unique<orvtest::HeldMutex>(std::u16string(kChannelMutexPrefix) + kChannelName);
      };
    } else if (step.fault == Fault::kFreedAtServer) {
      onAnswer = [this] {
        if (held_) held_->Release();
      };
    }
    const std::vector<int> listed = server_.ListedNow();
    const std::string wholeBody = FeedBody(listed);
    std::vector<int> beforeCut;
    if (!listed.empty()) {
      const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(step.b), listed.size() - 1);
      beforeCut.assign(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(k));
    }
    server_.SetAnswer(step.a, step.b, onAnswer);
    bool succeeded = false;
    if (script_) {
      std::unique_ptr<CChannelJob> job;
      {
        CSyncLock lock(GetChannelSet());
        job = std::make_unique<CChannelJob>(channel);
      }
      job->SetSession(session_);
      job->SetBudget(5000, 8 * 1024 * 1024);
      job->Run();
      job.reset();
      CSyncLock lock(SetOf(p));
      succeeded = channel->GetOwnUpdateState() == US_UP_TO_DATE;
    } else {
      CRSSChannelJob job(channel, 0);
      job.SetSession(session_);
      job.Run();
      succeeded = job.Succeeded();
    }
    const std::vector<Answered> answered = server_.TakeAnswered();
    held_.reset();
    // For the trace: how the server answered and what the job said.
    stepNote_ = std::string("the update ") + (succeeded ? "succeeded" : "failed") + "; the server answered";
    for (const Answered& a : answered) {
      stepNote_ += " " + std::to_string(a.status) + (a.conditional ? " (asked for changes only)" : "");
    }
    out.report = succeeded ? Report::kSuccess : Report::kFailure;
    out.what = "the update";

    // The channel list shows what the update reported: its row, as the
    // program's list of channels builds it.
    {
      CSyncLock lock(SetOf(p));
      CChannelsFilter list(SetOf(p));
      std::int32_t shown = -1;
      for (int i = 0; i < list.GetCount(); ++i) {
        ChannelInfo row;
        if (list.GetEntry(i, row) && row.channel == static_cast<IChannel*>(channel)) shown = row.updateState;
      }
      // Success: up to date, or pictures waiting or failed (not a failed update).
      const bool fits = succeeded ? (shown == US_UP_TO_DATE || shown == US_CHILD_WAITING || shown == US_CHILD_FAILED)
                                  : shown == US_FAILED;
      if (!fits) {
        out.early.push_back(Violation{"the channel list shows another state",
                                      std::string("the update ") + (succeeded ? "succeeded" : "failed") +
                                          "; the channel list shows state " + std::to_string(shown)});
      }
    }
    const bool conditional = !answered.empty() && answered.front().conditional;
    const int status = answered.empty() ? 0 : answered.front().status;
    // Asking for changes only while the program knows of a loss: a break
    // when the update then reports success and what the feed lists is still
    // not all stored (checked once the files are read).
    if (succeeded && e_.NeedWhole(p) && (conditional || status == 304)) {
      // What the answer would have brought: the whole feed, or its items
      // before the cut.
      if (step.a == kWhole || step.a == kWholePlain) out.mustHold = listed;
      if (step.a == kCutNoLength) out.mustHold = beforeCut;
      out.knewHeadersLost = e_.Knows(Expected::kHeaders, p);
    }

    // What the job read: nothing (304, a failure), the items before a cut,
    // or the whole feed (whose unchanged bytes it may leave unparsed).
    const bool read = status == 200 && (step.a == kWhole || step.a == kWholePlain || step.a == kCutNoLength);
    const bool whole = read && (step.a == kWhole || step.a == kWholePlain);
    const std::vector<int> items = whole ? listed : read ? beforeCut : std::vector<int>{};
    out.candidates.push_back(Committed(none, kAll, "the program's earlier changes stored"));
    if (!succeeded) {
      // What it read may still be stored by a later save of the program, and
      // a whole read's forgetting with it.
      for (Candidate& c : out.candidates) {
        for (int item : items) {
          PendingOp add(PendingOp::kAdd, item);
          add.tentative = true;
          c.pending.push_back(add);
        }
        if (whole) {
          ForgettableBesides(c.e, listed);
          PendingOp forget(PendingOp::kForget);
          forget.items.insert(listed.begin(), listed.end());
          c.pending.push_back(forget);
        }
      }
      return;
    }
    // Left unparsed: a 304, or the bytes of the last whole read again.
    const bool mayBeUnparsed = status == 304 || (!script_ && whole && wholeBody == lastWholeBody_ && !e_.NeedWhole(p));
    if (mayBeUnparsed) out.candidates.push_back(Own(Committed(none, kAll, "nothing of the feed stored")));
    // Its copy holds what it read only when it surely made it: a failed
    // update may have made nothing (its headers busy, its copy dropped at
    // another program's clear), and bytes left unparsed make nothing. Not
    // counted, an item may be written back or not. Nor does it make an
    // item its copy holds deleted: the deletion stands there.
    if (programs_[p].viewHeld && !mayBeUnparsed) {
      for (int item : items) {
        if (programs_[p].tombs.count(item) == 0) programs_[p].held.insert(item);
      }
    }
    if (whole) lastWholeBody_ = script_ ? std::string() : wholeBody;
    if (status == 304) return;
    // What the read stored. A whole read heals what the program knew was
    // lost when it began; a program that finds the loss only when it saves
    // (its copy loaded before) may heal it too, or leave it marked.
    const bool knew = e_.Knows(Expected::kHeaders, p);
    // A program whose copy predates a clear may find the clear when its
    // update begins and make anew every item the feed lists: that whole
    // read stores them all and heals the clear, though the program did not
    // know of it.
    for (const int variant : {0, 1, 2}) {
      const bool heals = variant != 0;
      const bool anew = variant == 2;
      if (heals && !whole) break;
      if (heals == false && whole && knew) continue;
      if (anew && !e_.lost[Expected::kCleared]) continue;
      Candidate stored = none;
      stored.name = !whole  ? "the feed's first items stored"
                    : anew  ? "the whole feed stored anew after a clear"
                    : heals ? "the whole feed stored"
                            : "the whole feed stored, the loss left marked";
      for (int item : items) {
        PendingOp add(PendingOp::kAdd, item);
        // A copy loaded before still holds what the files lost since.
        add.tentative = !anew && stored.e.arts.count(item) == 0 && programs_[p].stale.count(item) != 0;
        add.healArticle = heals;
        add.healText = whole && e_.Knows(Expected::kData, p);
        stored.pending.push_back(add);
      }
      if (whole) {
        PendingOp forget(PendingOp::kForget);
        forget.items.insert(listed.begin(), listed.end());
        stored.pending.push_back(forget);
      }
      Commit(stored.e, stored.pending, kAll);
      stored.stored = true;
      stored.own = true;
      if (whole) {
        ForgettableBesides(stored.e, listed);
        // Lost articles the feed no longer lists are gone for good, unless
        // the program's copy held them: written whole, they are back.
        for (auto& [item, a] : stored.e.arts) {
          if (!heals || !a.live || !a.missing || std::find(listed.begin(), listed.end(), item) != listed.end()) {
            continue;
          }
          if (programs_[p].held.count(item) != 0) {
            a.missing = false;
          } else {
            a.mayGo = true;
          }
        }
        if (heals) stored.e.Heal(Expected::kHeaders);
        for (const int loss : {Expected::kData, Expected::kCleared}) {
          if (stored.e.Knows(loss, p) || (loss == Expected::kCleared && anew)) stored.e.Heal(loss);
        }
      }
      out.candidates.push_back(stored);
    }
  }

  // Only a whole read says which deleted articles the feed no longer lists:
  // their records may go; those it lists stay.
  static void ForgettableBesides(Expected& e, const std::vector<int>& listed) {
    for (auto& [item, a] : e.arts) {
      const bool isListed = std::find(listed.begin(), listed.end(), item) != listed.end();
      if (!a.live) a.mayGo = !isListed;
    }
  }

  ModelServer& server_;
  CInetSession* session_;
  bool script_;
  std::u16string content_, look_;
  std::string contentHost_, lookHost_;
  std::string firstChannelFile_;
  std::unique_ptr<CChannelSet> sets_[kActors];
  Program programs_[kActors];
  Expected e_;
  std::unique_ptr<orvtest::HeldMutex> held_;
  Fault stepFault_ = Fault::kNone;
  bool loadedFresh_ = false;           // the step's program read the channel afresh
  const Files* stepBefore_ = nullptr;  // the files as the step found them
  std::string stepNote_;               // what the step's program said, for the trace
  // Damaged bytes the test wrote, by path: copied aside before they go.
  std::map<std::string, std::string> damaged_;
  std::string lastWholeBody_;
};

// ---- The runs ---------------------------------------------------------------------------------

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::atoi(value);
}

class StorageModelTest : public orvtest::InetTest {
 protected:
  void SetUp() override {
    InetTest::SetUp();
    ASSERT_TRUE(ConnectSession());
    GetGlobalOptions().SetRSSReportingAllowed(0);
    SetChannelMutexTimeout(kMutexTimeoutMs);
  }
  void TearDown() override {
    SetChannelMutexTimeout(kDefaultChannelMutexTimeoutMs);
    FaultScope::Clear();
    {
      CSyncLock lock(GetChannelSet());
      GetChannelSet()->RemoveAll();
    }
    InetTest::TearDown();
  }

  // Runs steps in a world of their own; the result of the run.
  RunResult RunSteps(bool script, const std::vector<Step>& steps, std::ostream* trace = nullptr) {
    World world(server_, session_.get(), script, ++worlds_);
    std::string why;
    if (!world.Start(why)) {
      RunResult r;
      r.failed = true;
      r.violation = Violation{"set-up", why};
      return r;
    }
    return world.Run(steps, trace);
  }

  // Drops steps while the same rule still breaks (delta debugging), within
  // a budget of runs.
  std::vector<Step> Shorten(bool script, std::vector<Step> steps, const std::string& rule) {
    steps.resize(std::min(steps.size(), static_cast<std::size_t>(1000)));
    int budget = 300;
    auto fails = [&](const std::vector<Step>& candidate) {
      if (budget-- <= 0 || std::chrono::steady_clock::now() > shortenUntil_) return false;
      RunResult r = RunSteps(script, candidate);
      return r.failed && r.violation.rule == rule;
    };
    std::size_t chunks = 2;
    while (steps.size() >= 2 && budget > 0) {
      const std::size_t size = (steps.size() + chunks - 1) / chunks;
      bool reduced = false;
      for (std::size_t start = 0; start < steps.size() && budget > 0; start += size) {
        std::vector<Step> rest(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(start));
        rest.insert(rest.end(), steps.begin() + static_cast<std::ptrdiff_t>(std::min(steps.size(), start + size)),
                    steps.end());
        if (!rest.empty() && fails(rest)) {
          steps = rest;
          chunks = std::max<std::size_t>(chunks - 1, 2);
          reduced = true;
          break;
        }
      }
      if (!reduced) {
        if (chunks >= steps.size()) break;
        chunks = std::min(steps.size(), chunks * 2);
      }
    }
    // The failing step is last: nothing after it matters.
    RunResult last = RunSteps(script, steps);
    if (last.failed) steps.resize(last.step + 1);
    return steps;
  }

  ModelServer server_;
  int worlds_ = 0;
  // Shortening stops here (ORV_MODEL_SHORTEN_SECONDS after the start), so a
  // failing run stays within the test's time limit.
  std::chrono::steady_clock::time_point shortenUntil_;
};

bool ScriptSeed(std::uint32_t seed) { return seed % 4 == 3; }

// The seeds run by default, and their steps: about a second each under the
// sanitizers. Among them, each of these meets a way the stored channel was
// once lost or changed behind the user's back within its steps: 1 (headers
// removed while loaded, then written in part), 121 (a record another program
// deleted and forgot comes back), 1017 (mark all read given while the channel
// was busy, laid over every article by a later save), 61, 122, 174 (damaged
// headers written over without their copy), 4 (a failed update shown as
// waiting), 12 (a feed cut short ends the lost mark), 7 (a script page cut
// short forgets deleted records), 8 (read marks of lost articles dropped),
// 32 (a data bank cut short while loaded), 5 (a channel kept loaded after a
// failed save undoes what another program stored), 33 (a set-aside copy
// replacing an earlier one), 1435 (a script run failing for good over a
// damaged stored record).
constexpr std::uint32_t kCiSeeds[] = {1,  2,  4,  5,  6,  7,  8,  9,  11,  12,  13,
                                      14, 18, 21, 24, 25, 32, 33, 61, 121, 122, 174, 1017, 1435};
constexpr int kCiSteps = 64;

TEST_F(StorageModelTest, WhatWasStoredStaysStored) {
  // One case: "seed:i,j,k" runs those steps of the seed's (as a failure
  // prints them), with the trace.
  if (const char* only = std::getenv("ORV_MODEL_CASE")) {
    const std::string text = only;
    const std::uint32_t seed = static_cast<std::uint32_t>(std::stoul(text.substr(0, text.find(':'))));
    const std::vector<Step> all = Generate(seed, 1000);
    std::vector<Step> steps;
    std::stringstream list(text.substr(text.find(':') + 1));
    for (std::string n; std::getline(list, n, ',');) steps.push_back(all.at(std::stoul(n)));
    // The product's debug log beside the trace (ORV_MODEL_LOG).
    if (std::getenv("ORV_MODEL_LOG")) {
      CreateFolderTree(GetModuleFolder());
      OpenSettingsKey().SetDWORD(u"DeveloperMode", 1);
    }
    std::ostringstream trace;
    RunResult r = RunSteps(ScriptSeed(seed), steps, &trace);
    std::printf("%s", trace.str().c_str());
    if (std::getenv("ORV_MODEL_LOG")) {
      std::printf("%s",
                  orvtest::ReadHostFile(plat::HostPathFromDevicePath(CDebugLog::GetInstance().GetPath())).c_str());
    }
    EXPECT_FALSE(r.failed) << "after step " << r.step << ": " << r.violation.rule << "\n  " << r.violation.detail;
    return;
  }
  // The seeds: ORV_MODEL_RUNS from ORV_MODEL_SEED when given, else the
  // fixed set, which holds a seed that meets each storage fault this test
  // was written against.
  std::vector<std::uint32_t> seeds;
  if (std::getenv("ORV_MODEL_SEED") != nullptr) {
    const int first = EnvInt("ORV_MODEL_SEED", 1);
    for (int n = 0; n < EnvInt("ORV_MODEL_RUNS", 1); ++n) seeds.push_back(static_cast<std::uint32_t>(first + n));
  } else {
    seeds.assign(std::begin(kCiSeeds), std::end(kCiSeeds));
  }
  const int count = EnvInt("ORV_MODEL_STEPS", kCiSteps);
  const auto started = std::chrono::steady_clock::now();
  shortenUntil_ = started + std::chrono::seconds(EnvInt("ORV_MODEL_SHORTEN_SECONDS", 45));
  int shortened = 0;
  for (const std::uint32_t seed : seeds) {
    const bool script = ScriptSeed(seed);
    const std::vector<Step> steps = Generate(seed, count);
    std::ostringstream trace;
    RunResult r = RunSteps(script, steps, std::getenv("ORV_MODEL_TRACE") ? &trace : nullptr);
    if (std::getenv("ORV_MODEL_TRACE")) std::printf("seed %u:\n%s", seed, trace.str().c_str());
    if (!r.failed) continue;
    std::vector<Step> failing(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(r.step + 1));
    std::string detail = r.violation.detail;
    // Shortening takes a while: the first few failures only (ORV_MODEL_SHORTEN).
    if (shortened < EnvInt("ORV_MODEL_SHORTEN", 4)) {
      ++shortened;
      failing = Shorten(script, failing, r.violation.rule);
      RunResult again = RunSteps(script, failing);
      if (again.failed) detail = again.violation.detail;
    }
    std::ostringstream out;
    std::string indices;
    for (const Step& step : failing) indices += (indices.empty() ? "" : ",") + std::to_string(step.index);
    out << "seed " << seed << " (" << (script ? "script channel" : "feed channel") << "): " << r.violation.rule
        << "\n  " << detail << "\n  after " << failing.size() << " steps (ORV_MODEL_CASE=" << seed << ":" << indices
        << "):\n";
    for (std::size_t i = 0; i < failing.size(); ++i) out << "    " << i << ": " << Describe(failing[i]) << "\n";
    ADD_FAILURE() << out.str();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%zu runs of %d steps in %.1f s\n", seeds.size(), count, seconds);
}

}  // namespace
