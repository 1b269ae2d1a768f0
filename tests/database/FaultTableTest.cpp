// The fault table: every operation that reads or writes a channel's files,
// run over every way those files can fail it: the channel's mutex held by
// another thread past the time-out (from before the operation, while it
// loads, or once it changes something), each file missing, cut short, with a
// bad magic or held open by another program, and each write, flush, rename
// and open for writing failing in turn. After each, the channel is read back
// from disk: an operation that said it failed left what was stored intact
// (and what it held is stored by a later save: the channel's end, its next
// use, or its end after another program wrote the channel meanwhile), one
// that said it succeeded left the whole result.
//
// A row is an Operation of kOperations (what it runs on the opened channel,
// its whole result, what a later save stores of it) or a Fault of Faults()
// (what is damaged or held, and what follows a failed operation).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "database/Article.h"
#include "database/Channel.h"
#include "database/ChannelMutexTimeout.h"
#include "platform/files/Files.h"
#include "tests/database/ChannelFixture.h"
#include "tests/database/HeldMutex.h"
#include "tests/database/HeldOpenFile.h"

namespace {

using namespace orvtest;
namespace fs = std::filesystem;

std::u16string Id(char16_t digit) { return std::u16string(32, digit); }

// What a channel holds, as a fresh reader finds it in the files.
struct Stored {
  bool opened = false;
  std::map<std::u16string, std::u16string> properties;
  std::set<std::u16string> live;     // ids of live articles
  std::set<std::u16string> deleted;  // ids of deleted articles whose record is kept
  std::set<std::u16string> unread;   // ... of the live ones, those unread
  std::map<std::u16string, std::u16string> texts;  // "text" of each live article's record
  std::int32_t pictures = 0;  // the channel's own "no pictures" option (the defaults not used)
  bool operator==(const Stored&) const = default;
};

std::string Describe(const Stored& s) {
  if (!s.opened) return "not opened";
  std::string out = "properties:";
  for (const auto& [k, v] : s.properties) out += " " + plat::Utf16ToUtf8(k) + "=" + plat::Utf16ToUtf8(v);
  out += "; no pictures: " + std::to_string(s.pictures);
  out += "; articles:";
  for (const auto& id : s.live) {
    out += " " + plat::Utf16ToUtf8(id.substr(0, 1)) + (s.unread.count(id) ? "(unread)" : "") + "=" +
           plat::Utf16ToUtf8(s.texts.count(id) ? s.texts.at(id) : u"?");
  }
  out += "; deleted:";
  for (const auto& id : s.deleted) out += " " + plat::Utf16ToUtf8(id.substr(0, 1));
  return out;
}

void PrintTo(const Stored& s, std::ostream* os) { *os << Describe(s); }

// How an operation ended, as it told.
enum class Outcome {
  kDone,     // said it succeeded
  kHeld,     // said it failed, holding its change for a later save
  kRefused,  // said it failed before it changed anything
};

struct Operation {
  const char* name;
  // Runs on an opened channel.
  Outcome (*run)(CChannel& channel);
  // The whole result, from what was stored before.
  void (*result)(Stored& stored);
  // What a later save stores of a failed operation that held its change
  // (null: the whole result).
  void (*later)(Stored& stored);
  // Its only change to the disk removes a file (nothing is left unread, so
  // the read states go): no failing write, flush, rename or open meets it.
  bool onlyRemoves = false;
  // What it held is the new articles of an update that failed: once another
  // program wrote the headers (it may have stored and forgotten them since),
  // the later save drops them.
  bool heldUntilAnotherWrites = false;
};

// Called by each operation once its channel is in use, before it changes
// anything (where a fault that strikes the save only begins).
std::function<void()> g_beforeChange;

void BeforeChange() {
  if (g_beforeChange) g_beforeChange();
}

IArticle* Find(CChannel& channel, char16_t digit) {
  IArticle* article = channel.GetArticleSet()->FindById(Id(digit));
  return article != nullptr && !article->IsDeleted() ? article : nullptr;
}

// Changes an article the user sees, as a view does: acquire, change,
// release (which saves). Refused when the article was not there (the
// channel could not be loaded); held when the release could not store the
// change.
template <typename Change>
Outcome ChangeArticle(CChannel& channel, char16_t digit, Change change) {
  channel.Acquire(&channel);
  IArticle* article = Find(channel, digit);
  BeforeChange();
  if (article != nullptr) change(channel, article);
  channel.Release(&channel, false);
  if (article == nullptr) return Outcome::kRefused;
  return channel.HasUnsavedData() ? Outcome::kHeld : Outcome::kDone;
}

const Operation kOperations[] = {
    {"channel file: a property set",
     [](CChannel& channel) {
       BeforeChange();
       channel.SetProperty(u"note", u"new");
       return channel.IsChannelFileDirty() ? Outcome::kHeld : Outcome::kDone;
     },
     [](Stored& s) { s.properties[u"note"] = u"new"; }, nullptr},
    {"read states: an article marked read",
     [](CChannel& channel) {
       return ChangeArticle(channel, u'a', [](CChannel& c, IArticle* a) { c.SetArticleRead(a, true); });
     },
     [](Stored& s) { s.unread.erase(Id(u'a')); }, nullptr},
    {"data bank: an article's record replaced",
     [](CChannel& channel) {
       return ChangeArticle(channel, u'b',
                            [](CChannel& c, IArticle* a) { c.SetArticleProperties(a, {{u"text", u"changed b"}}); });
     },
     [](Stored& s) { s.texts[Id(u'b')] = u"changed b"; }, nullptr},
    {"headers: an article deleted",
     [](CChannel& channel) { return ChangeArticle(channel, u'c', [](CChannel&, IArticle* a) { a->Delete(); }); },
     // Its record is kept, as deleted; an article another program's whole
     // feed forgot meanwhile stays forgotten.
     [](Stored& s) {
       if (s.live.erase(Id(u'c')) != 0) s.deleted.insert(Id(u'c'));
       s.unread.erase(Id(u'c'));
       s.texts.erase(Id(u'c'));
     },
     nullptr},
    {"read states: all marked read",
     [](CChannel& channel) {
       channel.Acquire(&channel);
       BeforeChange();
       // Refused when the program knows none of the channel's articles.
       const bool marked = channel.MarkAllRead();
       channel.Release(&channel, false);
       if (!marked) return Outcome::kRefused;
       return channel.HasUnsavedData() ? Outcome::kHeld : Outcome::kDone;
     },
     // Exactly the articles the program held when the command was given.
     [](Stored& s) {
       for (char16_t digit : {u'a', u'b', u'c'}) s.unread.erase(Id(digit));
     },
     nullptr, true},
    {"update: an article added",
     [](CChannel& channel) {
       channel.Acquire(&channel);
       BeforeChange();
       channel.SetUpdateState(US_UPDATING);
       IArticle* d = channel.CreateArticle(Id(u'd'), US_UP_TO_DATE, plat::FILETIME{});
       if (d != nullptr) channel.SetArticleProperties(d, {{u"text", u"new d"}});
       // The feed read whole: it lists every article it has.
       channel.ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')});
       channel.KeepWithSuccessfulSave({{kPropFeedDigest, u"digest of d"}});
       channel.SetUpdateState(US_UP_TO_DATE);
       // As the update's job: it lets go, then tells what was stored.
       channel.Release(&channel, false);
       if (d == nullptr) return Outcome::kRefused;
       const bool stored = !channel.LastSaveFailed() && channel.GetOwnUpdateState() == US_UP_TO_DATE;
       return stored ? Outcome::kDone : Outcome::kHeld;
     },
     // A whole read of the feed stored again: the stored articles are no
     // longer marked lost.
     [](Stored& s) {
       s.live.insert(Id(u'd'));
       s.unread.insert(Id(u'd'));
       s.texts[Id(u'd')] = u"new d";
       s.properties[kPropFeedDigest] = u"digest of d";
       s.properties.erase(kPropArticlesLost);
     },
     // Kept by the later save, but nothing describes the feed as stored.
     [](Stored& s) {
       s.live.insert(Id(u'd'));
       s.unread.insert(Id(u'd'));
       s.texts[Id(u'd')] = u"new d";
     },
     false, true},
    {"channel file: an option changed",
     [](CChannel& channel) {
       BeforeChange();
       IChannelOptions* options = channel.GetOptions();
       options->SetUseDefaultDownloadOptions(0);
       options->SetDisableImagesInArticles(1);
       options->OnChanged();
       return channel.IsChannelFileDirty() ? Outcome::kHeld : Outcome::kDone;
     },
     [](Stored& s) { s.pictures = 1; }, nullptr},
    {"channel: data cleared",
     [](CChannel& channel) {
       channel.Acquire(&channel);
       BeforeChange();
       const bool cleared = channel.ClearData();
       channel.Release(&channel, false);
       return cleared ? Outcome::kDone : Outcome::kRefused;
     },
     // Every article, record and mark goes with the feed's validators; the
     // channel asks the feed whole again, and every program learns of the
     // clear by its mark.
     [](Stored& s) {
       s.live.clear();
       s.deleted.clear();
       s.unread.clear();
       s.texts.clear();
       for (const char16_t* key : {kPropFeedDigest, kPropFeedETag}) s.properties.erase(key);
       s.properties[kPropArticlesLost] = u"1";
       s.properties[kPropClears] = u"<mark>";
     },
     nullptr},
};

// What another program stores while this one holds unsaved changes: all
// marked read, then a new article with its record, unread; article b marked
// unread again; article a deleted by its user (its record kept); article c
// deleted and forgotten (a whole feed no longer lists it); the feed's
// validators of its own update.
void OtherProgramWrites(const std::u16string& path) {
  CChannel other;
  ASSERT_TRUE(other.OpenFromFile(path));
  other.Acquire(&other);
  other.MarkAllRead();
  IArticle* e = other.CreateArticle(Id(u'e'), US_UP_TO_DATE, plat::FILETIME{});
  ASSERT_NE(e, nullptr);
  other.SetArticleProperties(e, {{u"text", u"their e"}});
  IArticle* b = other.GetArticleSet()->FindById(Id(u'b'));
  ASSERT_NE(b, nullptr);
  other.SetArticleRead(b, false);
  IArticle* a = other.GetArticleSet()->FindById(Id(u'a'));
  ASSERT_NE(a, nullptr);
  a->Delete();
  IArticle* c = other.GetArticleSet()->FindById(Id(u'c'));
  ASSERT_NE(c, nullptr);
  c->Delete();
  CStringSet listed;
  for (char16_t digit : {u'a', u'b', u'e'}) listed.insert(Id(digit));
  other.ForgetDeletedArticles(listed);
  other.SetProperty(kPropFeedDigest, u"their digest");
  other.SetProperty(kPropFeedETag, u"their etag");
  other.Release(&other, false);
  ASSERT_FALSE(other.HasUnsavedData());
}

void WhatTheOtherProgramStored(Stored& s) {
  // Its "all read" covers the articles stored when it gave it: a, b and c,
  // never one this program stores later.
  for (char16_t digit : {u'a', u'b', u'c'}) s.unread.erase(Id(digit));
  if (s.live.erase(Id(u'a')) != 0) s.deleted.insert(Id(u'a'));
  s.texts.erase(Id(u'a'));
  s.live.erase(Id(u'c'));
  s.deleted.erase(Id(u'c'));
  s.texts.erase(Id(u'c'));
  s.live.insert(Id(u'e'));
  s.unread.insert(Id(u'e'));
  s.texts[Id(u'e')] = u"their e";
  s.unread.insert(Id(u'b'));
  s.properties[kPropFeedDigest] = u"their digest";
  s.properties[kPropFeedETag] = u"their etag";
}

enum class FaultKind {
  kNone,
  kBusy,              // the mutex held from after the open until the operation ended
  kBusyWhileLoading,  // ... until the operation begins to change something
  kBusyWhileSaving,   // ... from then on
  kReadOnly,
  kMissing,
  kCutShort,
  kBadMagic,
  kHeldOpen,  // the file held open by another program (it cannot be opened) during the operation
  kFailing,
  kOtherProgramWritesMeanwhile,  // another program writes once the operation has the channel in use
};

// What follows an operation that said it failed and holds what it changed.
enum class Then {
  kEnd,                          // the channel's end saves it
  kUsedAgain,                    // it is acquired again and released, which saves it
  kOtherProgramWrites,           // another program writes the channel, then it is used again
  kOtherProgramWritesBeforeEnd,  // another program writes the channel, then the channel's end saves
};

struct Fault {
  FaultKind kind;
  const char* file = nullptr;  // of the channel's files, for damage and holding open
  plat::FileOperation operation = plat::FileOperation::kWrite;  // for kFailing
  Then then = Then::kEnd;
};

std::string Describe(const Fault& f) {
  std::string out;
  switch (f.kind) {
    case FaultKind::kNone: out = "no fault"; break;
    case FaultKind::kBusy: out = "channel busy"; break;
    case FaultKind::kBusyWhileLoading: out = "channel busy while loading"; break;
    case FaultKind::kBusyWhileSaving: out = "channel busy once in use"; break;
    case FaultKind::kReadOnly: out = "folders read-only"; break;
    case FaultKind::kMissing: out = std::string(f.file) + " missing"; break;
    case FaultKind::kCutShort: out = std::string(f.file) + " cut short"; break;
    case FaultKind::kBadMagic: out = std::string(f.file) + " with a bad magic"; break;
    case FaultKind::kHeldOpen: out = std::string(f.file) + " held open by another program"; break;
    case FaultKind::kOtherProgramWritesMeanwhile: out = "another program writes meanwhile"; break;
    case FaultKind::kFailing: {
      const char* names[] = {"write", "flush", "rename", "open for writing"};
      out = std::string(names[static_cast<int>(f.operation)]) + " failing";
      break;
    }
  }
  if (f.then == Then::kUsedAgain) out += ", then used again";
  if (f.then == Then::kOtherProgramWrites) out += ", then another program writes and it is used again";
  if (f.then == Then::kOtherProgramWritesBeforeEnd) out += ", then another program writes before its end";
  return out;
}

constexpr const char* kChannelFiles[] = {"Table.cnl", "headers.bin", "unread.bin", "dataidx.bin", "data.bin"};

std::vector<Fault> Faults() {
  std::vector<Fault> faults = {
      {FaultKind::kNone},
      {FaultKind::kBusy},
      {FaultKind::kBusyWhileLoading},
      {FaultKind::kBusyWhileSaving},
      {FaultKind::kBusyWhileSaving, nullptr, plat::FileOperation::kWrite, Then::kUsedAgain},
      {FaultKind::kBusyWhileSaving, nullptr, plat::FileOperation::kWrite, Then::kOtherProgramWrites},
      {FaultKind::kBusyWhileSaving, nullptr, plat::FileOperation::kWrite, Then::kOtherProgramWritesBeforeEnd},
      {FaultKind::kReadOnly},
      {FaultKind::kOtherProgramWritesMeanwhile},
  };
  for (const char* file : kChannelFiles) {
    for (FaultKind kind : {FaultKind::kMissing, FaultKind::kCutShort, FaultKind::kBadMagic, FaultKind::kHeldOpen}) {
      faults.push_back({kind, file});
    }
  }
  for (plat::FileOperation operation : {plat::FileOperation::kWrite, plat::FileOperation::kFlush,
                                        plat::FileOperation::kRename, plat::FileOperation::kOpenForWrite}) {
    faults.push_back({FaultKind::kFailing, nullptr, operation});
  }
  return faults;
}

class FaultTableTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    SetChannelMutexTimeout(5);
  }
  void TearDown() override {
    g_beforeChange = nullptr;
    plat::ResetFileFaults();
    SetChannelMutexTimeout(kDefaultChannelMutexTimeoutMs);
  }

  std::u16string ChannelPath() const { return CombinePath(kTestContent, u"Table.cnl"); }
  std::string DataHost() const { return ContentHost(u"Table"); }

  // The channel every case starts from: three articles with their records,
  // a and c unread, a property.
  void Build() {
    CChannel channel;
    ASSERT_TRUE(channel.Rename(u"Table"));
    channel.SetProperty(kPropUrl, u"http://table.test/");
    channel.Acquire(this);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      IArticle* article = channel.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(article, nullptr);
      ASSERT_TRUE(channel.SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
    }
    channel.SetArticleRead(Find(channel, u'b'), true);
    ASSERT_TRUE(channel.SaveHeaders());
    channel.Release(this, false);
  }

  Stored ReadBack() {
    CChannel reader;
    if (!reader.OpenFromFile(ChannelPath())) return Stored{};
    return Shown(reader);
  }

  // What a channel shows its user: it is acquired, looked at, released.
  Stored Shown(CChannel& reader) {
    Stored out;
    out.opened = true;
    reader.Acquire(this);
    // Read once the articles are: finding them lost marks the channel file.
    for (const auto& [key, value] : reader.GetProperties()) out.properties[key] = value;
    // A clear's mark is new each time: only that it is there is compared.
    if (out.properties.count(kPropClears) != 0) out.properties[kPropClears] = u"<mark>";
    if (reader.GetOptions()->GetUseDefaultDownloadOptions() == 0) {
      out.pictures = reader.GetOptions()->GetDisableImagesInArticles();
    }
    IArticleSet* set = reader.GetArticleSet();
    for (int i = 0; i < set->GetCount(); ++i) {
      IArticle* article = set->GetAt(i);
      if (article->IsDeleted()) {
        out.deleted.insert(article->GetId());
        continue;
      }
      out.live.insert(article->GetId());
      if (!reader.IsArticleRead(article)) out.unread.insert(article->GetId());
      CStringToStringMap properties;
      out.texts[article->GetId()] =
          reader.GetArticleProperties(article, properties) ? properties[u"text"] : u"<unreadable>";
    }
    reader.Release(this, false);
    return out;
  }

  std::u16string FilePath(const char* file) const {
    const std::u16string name = plat::Utf8ToUtf16(file);
    return name == u"Table.cnl" ? ChannelPath() : CombinePath(CombinePath(kTestContent, u"Table"), name);
  }

  void Damage(const Fault& f) {
    const std::string host = Host(FilePath(f.file));
    if (!fs::exists(host)) return;
    if (f.kind == FaultKind::kMissing) {
      fs::remove(host);
    } else if (f.kind == FaultKind::kCutShort) {
      fs::resize_file(host, fs::file_size(host) / 2);
    } else {
      std::string bytes = ReadHostFile(host);
      for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) bytes[i] = '\xA5';
      WriteHostFile(host, bytes);
    }
  }

  // Runs one case; false when the fault was never met (a failing call past
  // the operation's last one).
  bool RunCase(const Operation& op, const Fault& fault, int n) {
    fs::remove_all(Host(kTestContent));
    EXPECT_TRUE(CreateFolderTree(kTestContent));
    Build();
    if (fault.kind == FaultKind::kMissing || fault.kind == FaultKind::kCutShort ||
        fault.kind == FaultKind::kBadMagic) {
      Damage(fault);
    }
    // What the program finds in the files before the operation.
    Stored before = ReadBack();

    bool met = true;
    Outcome outcome = Outcome::kRefused;
    auto channel = std::make_unique<CChannel>();
    {
      std::unique_ptr<HeldMutex> busy;
      std::unique_ptr<HeldOpenFile> held;
      plat::ResetFileFaults();
      if (fault.kind == FaultKind::kReadOnly) plat::SetReadOnlyPath(kTestContent);
      if (fault.kind == FaultKind::kFailing) plat::FailFileOperation(fault.operation, n);
      // The operation runs on the opened channel: what is held or busy
      // meets the operation itself.
      if (channel->OpenFromFile(ChannelPath())) {
        if (fault.kind == FaultKind::kBusy || fault.kind == FaultKind::kBusyWhileLoading) {
          busy = std::make_unique<HeldMutex>(u"CL.Table");
          EXPECT_TRUE(busy->Held());
        }
        if (fault.kind == FaultKind::kBusyWhileLoading) g_beforeChange = [&busy] { busy.reset(); };
        if (fault.kind == FaultKind::kBusyWhileSaving) {
          g_beforeChange = [&busy] { busy = std::make_unique<HeldMutex>(u"CL.Table"); };
        }
        if (fault.kind == FaultKind::kHeldOpen) {
          held = std::make_unique<HeldOpenFile>(FilePath(fault.file));
          EXPECT_TRUE(held->Held() || !FileExists(FilePath(fault.file)));
        }
        if (fault.kind == FaultKind::kOtherProgramWritesMeanwhile) {
          g_beforeChange = [this] { OtherProgramWrites(ChannelPath()); };
        }
        outcome = op.run(*channel);
      } else {
        EXPECT_NE(fault.kind, FaultKind::kNone) << "the channel did not open";
      }
      g_beforeChange = nullptr;
      if (fault.kind == FaultKind::kFailing) met = plat::CountFileOperations(fault.operation) >= n;
      plat::ResetFileFaults();
    }

    // What another program stored meanwhile stays, under the operation's.
    if (fault.kind == FaultKind::kOtherProgramWritesMeanwhile) WhatTheOtherProgramStored(before);
    Stored whole = before;
    op.result(whole);
    // What a later save stores: what the operation held, or, refused,
    // nothing of it.
    Stored later = before;
    const bool anotherWrites =
        fault.then == Then::kOtherProgramWrites || fault.then == Then::kOtherProgramWritesBeforeEnd;
    if (outcome == Outcome::kHeld && !(anotherWrites && op.heldUntilAnotherWrites)) {
      (op.later != nullptr ? op.later : op.result)(later);
    }
    const bool pending = channel->HasUnsavedData();
    const Stored after = ReadBack();
    if (outcome == Outcome::kDone) {
      EXPECT_FALSE(pending);
      EXPECT_EQ(after, whole) << "said done, but the result is not whole; before: " << Describe(before);
      return met;
    }
    // Said failed: what was stored before is as it was.
    EXPECT_EQ(after, before) << "said failed, but what was stored changed";
    if (!pending) return met;
    // Held in memory, and stored by a later save, over whatever the files
    // hold then.
    if (anotherWrites) {
      OtherProgramWrites(ChannelPath());
      WhatTheOtherProgramStored(later);
    }
    if (fault.then == Then::kUsedAgain || fault.then == Then::kOtherProgramWrites) {
      // The next use shows the files as they stand with what was held.
      EXPECT_EQ(Shown(*channel), later) << "the next use does not show what is stored and what was held";
      EXPECT_FALSE(channel->HasUnsavedData());
      EXPECT_EQ(ReadBack(), later) << "the next use lost what the failed operation held";
    }
    channel.reset();
    EXPECT_EQ(ReadBack(), later) << "the later save lost what the failed operation held";
    return met;
  }
};

TEST_F(FaultTableTest, EveryOperationUnderEveryFaultFailsWithTheFilesIntactOrSucceedsWhole) {
  const std::vector<Fault> faults = Faults();
  int cases = 0;
  for (const Operation& op : kOperations) {
    int failures = 0;
    for (const Fault& fault : faults) {
      for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE(std::string(op.name) + ", " + Describe(fault) +
                     (fault.kind == FaultKind::kFailing ? " (call " + std::to_string(n) + ")" : ""));
        const bool met = RunCase(op, fault, n);
        if (HasFailure()) return;
        ++cases;
        if (fault.kind != FaultKind::kFailing || !met) break;
        ++failures;
      }
    }
    // Every other operation writes: each kind of failing call was met at
    // least once.
    if (!op.onlyRemoves) {
      EXPECT_GE(failures, 4) << op.name;
    }
  }
  EXPECT_GT(cases, 150);
}

}  // namespace
