// What a feed update leaves stored when it is killed, when its writes fail,
// when its data bank was lost, and what it stores of feeds that real and
// hostile servers send.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/DebugLog.h"
#include "core/FileUtils.h"
#include "core/Md5.h"
#include "core/VORegistry.h"
#include "database/ChannelsFilter.h"
#include "database/GlobalOptions.h"
#include "platform/files/Files.h"
#include "database/ChannelMutexTimeout.h"
#include "tests/database/HeldMutex.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Wait.h"
#include "tests/update/FeedTestSupport.h"
#include "update/feed/RSSChannelJob.h"
#include "update/jobs/BinaryJob.h"
#include "update/jobs/UpdateManager.h"
#include "update/jobs/UpdatersManager.h"
#include "update/script/JSPlugin.h"

namespace {

namespace fs = std::filesystem;
using orvtest::LiveArticles;
using orvtest::StoredArticle;

// An RSS feed of items [first, first + count), each with a title, a body and
// one enclosure.
std::string MakeFeed(int first, int count) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Store</title>\n";
  for (int i = first + count - 1; i >= first; --i) {
    const std::string n = std::to_string(i);
    xml += "<item><title>Item " + n + "</title><guid>item-" + n + "</guid><description>Body of item " + n +
           "</description><enclosure url=\"http://127.0.0.1:1/file-" + n + ".mp3\" type=\"audio/mpeg\"/></item>\n";
  }
  return xml + "</channel></rss>\n";
}

std::u16string ItemId(int i) { return plat::Utf8ToUtf16("item-" + std::to_string(i)); }

class FeedStoreTest : public orvtest::FeedTest {
 protected:
  void SetUp() override {
    orvtest::FeedTest::SetUp();
    feedHost_ = device_.FsRoot() + "/store.xml";
  }
  void WriteFeed(const std::string& xml) { orvtest::WriteHostFile(feedHost_, xml); }
  // The channel of the local feed file (no server needed, so a forked child
  // can run it too).
  IChannel* AddStore() { return AddChannel(u"Store", u"\\store.xml"); }

  std::string ContentHost() const { return device_.FsRoot() + "/Content"; }
  // No channel "Store" any more, in memory or on disk; the set open again.
  bool RemoveStore() {
    CSyncLock lock(GetChannelSet());
    GetChannelSet()->RemoveAll();
    fs::remove_all(DataHost());
    fs::remove(ContentHost() + "/Store.cnl");
    return GetChannelSet()->Open();
  }
  std::string DataHost() const { return ContentHost() + "/Store"; }
  // The update state the channel list shows of the channel (its row).
  std::uint32_t ListState(IChannel* channel) {
    CChannelsFilter filter(GetChannelSet());
    ChannelInfo row;
    EXPECT_TRUE(filter.GetEntry(filter.FindByName(channel->GetName()), row));
    return static_cast<std::uint32_t>(row.updateState);
  }
  std::uint32_t OwnState(IChannel* channel) {
    CSyncLock lock(GetChannelSet());
    return static_cast<CChannel*>(channel)->GetOwnUpdateState();
  }

  // Side files of stopped saves anywhere in the content folder.
  std::vector<std::string> SideFiles() {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(ContentHost())) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") found.push_back(name);
    }
    return found;
  }

  // Every live article has its text; the articles of the first update keep
  // theirs and their read states. New articles, when there, are whole.
  void ExpectWholeChannel(IChannel* channel, int firstCount, int readItem) {
    CSyncLock lock(GetChannelSet());
    channel->Acquire(this);
    IArticleSet* set = channel->GetArticleSet();
    for (int i = 0; i < set->GetCount(); ++i) {
      IArticle* article = set->GetAt(i);
      if (article->IsDeleted()) continue;
      CStringToStringMap properties;
      channel->GetArticleProperties(article, properties);
      EXPECT_FALSE(properties[u"body"].empty()) << "an article without its text: " << plat::Utf16ToUtf8(article->GetTitle());
    }
    for (int i = 0; i < firstCount; ++i) {
      IArticle* article = set->FindById(GetMd5Hex(ItemId(i)));
      ASSERT_NE(article, nullptr) << "lost: item " << i;
      EXPECT_EQ(channel->IsArticleRead(article), i == readItem) << "item " << i;
    }
    channel->Release(this, false);
  }

  // Serves body at path with that ETag and a Last-Modified, answering 304
  // to a request whose If-None-Match names the ETag.
  void ServeWithValidators(const std::string& path, const std::string& body, const std::string& etag) {
    server_.Route(path, [body, etag](const orvtest::HttpRequest& request) {
      orvtest::HttpResponse response;
      response.headers = {{"ETag", etag}, {"Last-Modified", kLastModified}};
      if (request.Header("If-None-Match") == etag) {
        response.status = 304;
        response.sendContentLength = false;
        return response;
      }
      response.headers.push_back({"Content-Type", "text/xml; charset=utf-8"});
      response.body = body;
      return response;
    });
  }
  orvtest::HttpRequest LastRequest() const {
    const std::vector<orvtest::HttpRequest> requests = server_.Requests();
    return requests.empty() ? orvtest::HttpRequest{} : requests.back();
  }
  static constexpr const char* kLastModified = "Wed, 09 Dec 2026 10:00:00 GMT";

  std::string feedHost_;
};

// ---- Kills at every write step ---------------------------------------------------

// The n-th write step of the child kills it.
std::atomic<int> g_stepsLeft{0};
void KillAtStep(const char*) {
  if (g_stepsLeft.fetch_sub(1) == 1) ::raise(SIGKILL);
}

TEST_F(FeedStoreTest, KillAtEveryWriteStepOfAnUpdateLeavesAWholeChannel) {
  constexpr int kFirst = 4;
  constexpr int kRead = 1;
  WriteFeed(MakeFeed(0, kFirst));
  IChannel* channel = AddStore();
  ASSERT_TRUE(RunJob(channel));
  {
    CSyncLock lock(GetChannelSet());
    channel->Acquire(this);
    channel->SetArticleRead(channel->GetArticleSet()->FindById(GetMd5Hex(ItemId(kRead))), true);
    channel->Release(this, true);
  }
  // What the update starts from, put back before each kill.
  const std::string snapshot = orvtest::MakeTempDir("feedstore");
  fs::copy(ContentHost(), snapshot, fs::copy_options::recursive);
  WriteFeed(MakeFeed(0, kFirst + 3));

  // The program is killed with the channel's article list closed, then open
  // (the list holds the channel, so the job is not its last user).
  for (const bool listOpen : {false, true}) {
    SCOPED_TRACE(listOpen ? "the article list open" : "the article list closed");
    int killed = 0;
    for (int step = 1; step < 200; ++step) {
      SCOPED_TRACE(step);
      {
        CSyncLock lock(GetChannelSet());
        GetChannelSet()->RemoveAll();
      }
      fs::remove_all(ContentHost());
      fs::copy(snapshot, ContentHost(), fs::copy_options::recursive);
      channel = Reload(u"Store");
      ASSERT_NE(channel, nullptr);
      orvtest::ChildProcess child([channel, step, listOpen, this](orvtest::ChildContext&) {
        int list = 0;
        if (listOpen) {
          CSyncLock lock(GetChannelSet());
          channel->Acquire(&list);
        }
        g_stepsLeft = step;
        plat::SetFileStepHook(&KillAtStep);
        const bool ok = RunJob(channel);
        plat::SetFileStepHook(nullptr);
        return ok ? 0 : 3;
      });
      const int code = child.Wait();
      if (code == 0) break;  // every step passed: the update ran to its end
      ASSERT_EQ(code, 128 + SIGKILL);
      ++killed;

      channel = Reload(u"Store");
      ASSERT_NE(channel, nullptr);
      ExpectWholeChannel(channel, kFirst, kRead);
      EXPECT_TRUE(SideFiles().empty()) << SideFiles().front();
      // The next update completes what the killed one began.
      ASSERT_TRUE(RunJob(channel));
      channel = Reload(u"Store");
      ExpectWholeChannel(channel, kFirst, kRead);
      EXPECT_EQ(LiveArticles(channel), kFirst + 3);
      if (HasFailure()) break;
    }
    EXPECT_GT(killed, 4) << "an update writes the data bank, its index, the read states, the headers and the channel";
  }
  orvtest::RemoveTree(snapshot);
}

// The steps of one save, in order: every file of the save reaches the disk
// before the first rename (so a power loss cannot leave a renamed file
// without its bytes), the renames follow with no write or flush between,
// and one folder is flushed at the end (the channel file may lag behind the
// files of the channel's folder).
std::mutex g_stepsLock;
std::string g_steps;
void RecordStep(const char* step) {
  std::lock_guard<std::mutex> lock(g_stepsLock);
  const std::string_view name(step);
  g_steps += name == "write" ? 'w' : name == "flush" ? 'f' : name == "rename" ? 'r' : name == "flush folder" ? 'F' : '?';
}

TEST_F(FeedStoreTest, SaveFlushesEveryFileBeforeItsRenamesThenOneFolder) {
  WriteFeed(MakeFeed(0, 3));
  IChannel* channel = AddStore();
  ASSERT_TRUE(RunJob(channel));
  WriteFeed(MakeFeed(0, 5));
  channel = Reload(u"Store");
  g_steps.clear();
  plat::SetFileStepHook(&RecordStep);
  ASSERT_TRUE(RunJob(channel));
  plat::SetFileStepHook(nullptr);
  // The data file is written in place, then the index, the headers, the
  // channel file (and the read states when they changed) beside their
  // targets: a flush of each, their renames, one folder.
  const std::string save = g_steps.substr(g_steps.find_first_not_of('w'));
  const std::size_t flushes = save.find_first_not_of('f');
  ASSERT_NE(flushes, std::string::npos) << g_steps;
  EXPECT_GE(flushes, 4u) << g_steps;
  EXPECT_EQ(save.substr(flushes), std::string(flushes - 1, 'r') + "F") << g_steps;
  EXPECT_EQ(LiveArticles(Reload(u"Store")), 5);
}

// ---- Failed writes -------------------------------------------------------------------

// From the n-th write step on, the disk is full.
std::atomic<int> g_stepsToFull{0};
void FillDiskAtStep(const char*) {
  if (g_stepsToFull.fetch_sub(1) == 1) plat::SimulateDiskFull(0);
}

// The update's writes fail: the disk fills at each write step in turn, a
// flush fails at each place of the save as a failing disk's would, or the
// channel's folder may not be written. The failed update is reported and
// loses nothing; the next one, with the disk well again and without a reload
// in between, reads the feed whole and stores what the failed one could not:
// the digest of the body that failed to save was not kept. With the
// channel's article list open (the list holds the channel), the failed
// update's new articles stay loaded with their enclosures still to fetch:
// the channel list shows the failure all the same.
TEST_F(FeedStoreTest, UpdateWhoseWritesFailFailsAndLosesNothing) {
  struct Kind {
    const char* name;
    bool stepped;  // injected at each step in turn, else once
    // folder: the channel's data folder.
    void (*inject)(const std::string& folder, int step);
    void (*clear)(const std::string& folder);
  };
  const Kind kinds[] = {
      {"disk full", true,
       [](const std::string&, int step) {
         g_stepsToFull = step;
         plat::SetFileStepHook(&FillDiskAtStep);
       },
       [](const std::string&) {
         plat::SetFileStepHook(nullptr);
         plat::SimulateDiskFull(-1);
       }},
      {"flush fails", true, [](const std::string&, int step) { plat::SimulateFlushFailure(step - 1); },
       [](const std::string&) { plat::SimulateFlushFailure(-1); }},
      // Read-only for every user, root included: the file layer refuses.
      {"read-only folder", false, [](const std::string&, int) { plat::SetReadOnlyPath(u"\\Content\\Store"); },
       [](const std::string&) { plat::ResetFileFaults(); }},
  };
  for (const bool listOpen : {false, true}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + (listOpen ? ", the article list open" : ""));
      int failed = 0;
      for (int step = 1; step < 200; ++step) {
        SCOPED_TRACE(step);
        // A channel that holds the first three items, from a served feed (its
        // body has a digest).
        ASSERT_TRUE(RemoveStore());
        ServeWithValidators("/store", MakeFeed(0, 3), "\"three\"");
        IChannel* channel = AddFeed(u"Store", "/store");
        ASSERT_NE(channel, nullptr);
        ASSERT_TRUE(RunJob(channel));
        const std::u16string digest = Property(channel, kPropFeedDigest);
        int list = 0;
        if (listOpen) {
          CSyncLock lock(GetChannelSet());
          channel->Acquire(&list);
        }

        ServeWithValidators("/store", MakeFeed(0, 6), "\"six\"");
        kind.inject(DataHost(), step);
        const bool ok = RunJob(channel);
        kind.clear(DataHost());
        if (ok) {
          EXPECT_NE(ListState(channel), US_FAILED);
          if (listOpen) {
            CSyncLock lock(GetChannelSet());
            channel->Release(&list, false);
          }
          EXPECT_EQ(Status(channel), US_UP_TO_DATE);
          break;  // the disk failed after the update's last write
        }
        ++failed;
        // Failed, as the channel list and the failure message read it; what
        // the update brought is kept for the next save.
        EXPECT_EQ(ListState(channel), US_FAILED);
        EXPECT_EQ(OwnState(channel), US_FAILED);
        EXPECT_EQ(Property(channel, kPropFeedDigest), digest);
        EXPECT_EQ(Property(channel, kPropFeedETag), u"\"three\"");
        ExpectWholeChannel(channel, 3, -1);
        // With the disk well again, the same channel asks for changes since
        // what it holds, reads the feed and stores it.
        ASSERT_TRUE(RunJob(channel));
        EXPECT_EQ(LastRequest().Header("If-None-Match"), "\"three\"");
        EXPECT_NE(ListState(channel), US_FAILED);
        EXPECT_EQ(OwnState(channel), US_UP_TO_DATE);
        EXPECT_EQ(LiveArticles(channel), 6);
        if (listOpen) {
          CSyncLock lock(GetChannelSet());
          channel->Release(&list, false);
        }
        EXPECT_EQ(Status(channel), US_UP_TO_DATE);
        channel = Reload(u"Store");
        EXPECT_EQ(LiveArticles(channel), 6);
        ExpectWholeChannel(channel, 6, -1);
        if (HasFailure() || !kind.stepped) break;
      }
      EXPECT_GT(failed, kind.stepped ? 2 : 0);
      if (HasFailure()) return;
    }
  }
}

// ---- A channel busy when its update starts ---------------------------------------

// Another program holds the channel past the lock's time-out when the update
// takes it up, and lets it go while the feed downloads: the articles could
// not be read in, so the update stores nothing and fails, and keeps nothing
// of the feed's identity; the next one reads the feed whole and stores it.
TEST_F(FeedStoreTest, UpdateOfAChannelBusyWhenItStartsFailsAndKeepsNothingOfTheFeed) {
  ServeWithValidators("/busy", MakeFeed(0, 3), "\"three\"");
  IChannel* channel = AddFeed(u"Store", "/busy");
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(RunJob(channel));
  const std::u16string digest = Property(channel, kPropFeedDigest);
  channel = Reload(u"Store");

  SetChannelMutexTimeout(20);
  auto busy = std::make_unique<orvtest::HeldMutex>(u"CL.Store");
  ASSERT_TRUE(busy->Held());
  std::mutex letGo;
  const std::string six = MakeFeed(0, 6);
  server_.Route("/busy", [&](const orvtest::HttpRequest&) {
    {
      std::lock_guard<std::mutex> guard(letGo);
      if (busy) busy->Release();
    }
    orvtest::HttpResponse response;
    response.headers = {{"ETag", "\"six\""}, {"Content-Type", "text/xml; charset=utf-8"}};
    response.body = six;
    return response;
  });
  EXPECT_FALSE(RunJob(channel));
  SetChannelMutexTimeout(kDefaultChannelMutexTimeoutMs);
  EXPECT_EQ(OwnState(channel), US_FAILED);
  EXPECT_EQ(Property(channel, kPropFeedDigest), digest);
  EXPECT_EQ(Property(channel, kPropFeedETag), u"\"three\"");
  EXPECT_EQ(LiveArticles(Reload(u"Store")), 3);

  channel = Reload(u"Store");
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(Property(channel, kPropFeedETag), u"\"six\"");
  EXPECT_EQ(LiveArticles(Reload(u"Store")), 6);
}

// ---- A data bank lost or cut short ---------------------------------------------------

// The data bank removed, cut short or emptied from outside, with the channel
// unloaded or loaded (its article list open): a reader of an article whose
// record is gone is told its data is missing, and the next update (whose
// server would answer "not modified") reads the feed whole and stores every
// body again, those nobody looked at too.
TEST_F(FeedStoreTest, ArticlesOfALostOrCutDataBankAreStoredAgainByTheNextUpdate) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& folder);
  };
  const Case cases[] = {
      {"data file removed", [](const std::string& folder) { fs::remove(folder + "/data.bin"); }},
      {"data file cut short",
       [](const std::string& folder) { fs::resize_file(folder + "/data.bin", fs::file_size(folder + "/data.bin") / 2); }},
      {"data file emptied", [](const std::string& folder) { fs::resize_file(folder + "/data.bin", 0); }},
      {"index removed", [](const std::string& folder) { fs::remove(folder + "/dataidx.bin"); }},
  };
  auto body = [](int i) { return plat::Utf8ToUtf16("Body of item " + std::to_string(i)); };
  int n = 0;
  for (const bool listOpen : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (listOpen ? ", the article list open" : ""));
      ASSERT_TRUE(RemoveStore());
      ServeWithValidators("/bank", MakeFeed(n, 4), "\"bank\"");
      IChannel* channel = AddFeed(u"Store", "/bank");
      ASSERT_NE(channel, nullptr);
      ASSERT_TRUE(RunJob(channel));
      channel = Reload(u"Store");
      int list = 0;
      if (listOpen) {
        CSyncLock lock(GetChannelSet());
        channel->Acquire(&list);
        IArticle* first = channel->GetArticleSet()->FindById(GetMd5Hex(ItemId(n)));
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(channel->IsArticleDataMissing(first));
      }
      c.damage(DataHost());
      if (!listOpen) channel = Reload(u"Store");
      {
        // The reader opens the first article: its body is gone, and it is
        // told so.
        CSyncLock lock(GetChannelSet());
        channel->Acquire(this);
        IArticle* first = channel->GetArticleSet()->FindById(GetMd5Hex(ItemId(n)));
        ASSERT_NE(first, nullptr);
        CStringToStringMap properties;
        channel->GetArticleProperties(first, properties);
        EXPECT_TRUE(properties[u"body"].empty());
        EXPECT_TRUE(channel->IsArticleDataMissing(first));
        channel->Release(this, false);
      }
      ASSERT_TRUE(RunJob(channel));
      EXPECT_EQ(LastRequest().Header("If-None-Match"), "") << "the lost bodies were not asked for";
      for (int i = n; i < n + 4; ++i) EXPECT_EQ(Article(channel, ItemId(i)).properties[u"body"], body(i)) << i;
      if (listOpen) {
        CSyncLock lock(GetChannelSet());
        channel->Release(&list, false);
      }
      channel = Reload(u"Store");
      EXPECT_EQ(LiveArticles(channel), 4);
      for (int i = n; i < n + 4; ++i) {
        StoredArticle article = Article(channel, ItemId(i));
        ASSERT_TRUE(article.found);
        EXPECT_EQ(article.properties[u"body"], body(i)) << i;
      }
      // Healed: the next update asks for changes only.
      ASSERT_TRUE(RunJob(channel));
      EXPECT_EQ(LastRequest().Header("If-None-Match"), "\"bank\"");
      n += 10;
      if (HasFailure()) return;
    }
  }
}

// Headers lost or damaged while the program runs: opening and closing the
// channel neither writes headers that look whole (and empty) nor forgets
// the loss, the read marks of the lost articles are kept for the update
// that brings them back, and the loss stays marked in the channel file (for a reader that has
// not loaded the articles too) through later writes of the headers (its
// picture arriving), through an update that failed, one that was stopped
// and one over a feed cut short, until an update has read the feed whole
// and stored it; that one is not answered "not modified" (the server would).
TEST_F(FeedStoreTest, LostHeadersStayMarkedUntilAnUpdateStoresThemAgain) {
  struct Loss {
    const char* what;
    void (*damage)(const std::string& headers);
    int left;  // of the three articles (all unread): those still read in
  };
  const Loss losses[] = {
      {"removed", [](const std::string& headers) { fs::remove(headers); }, 0},
      {"cut short", [](const std::string& headers) { fs::resize_file(headers, fs::file_size(headers) - 20); }, 2},
      {"of another kind",
       [](const std::string& headers) {
         std::string bytes = orvtest::ReadHostFile(headers);
         bytes.replace(0, 4, "XXXX");
         orvtest::WriteHostFile(headers, bytes);
       },
       0},
  };
  auto marked = [](IChannel* channel) {
    CSyncLock lock(GetChannelSet());
    return channel->HasMissingArticleData();
  };
  auto unread = [](IChannel* channel) {
    CSyncLock lock(GetChannelSet());
    return channel->GetUnreadCount();
  };
  server_.Serve("/favicon.ico", std::string(64, 'I'), "image/x-icon");
  GetGlobalOptions().SetRSSReportingAllowed(0);
  int n = 0;
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.what);
    const std::u16string name = U("Lost " + std::to_string(n));
    const std::string path = "/lost" + std::to_string(n++);
    ServeWithValidators(path, MakeFeed(0, 3), "\"lost\"");
    IChannel* channel = AddFeed(name, path);
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(RunJob(channel));
    ASSERT_FALSE(marked(channel));
    ASSERT_EQ(unread(channel), 3);
    const std::string headers = ContentHost() + "/" + plat::Utf16ToUtf8(name) + "/headers.bin";
    loss.damage(headers);
    const bool present = fs::exists(headers);
    const std::string damaged = present ? orvtest::ReadHostFile(headers) : std::string();

    // Opened and closed: the read marks of the lost articles are kept for
    // the update that brings them back.
    EXPECT_EQ(LiveArticles(channel), loss.left);
    EXPECT_EQ(unread(channel), 3);
    EXPECT_EQ(fs::exists(headers), present);
    if (present) EXPECT_EQ(orvtest::ReadHostFile(headers), damaged) << "closing wrote the headers";
    EXPECT_TRUE(marked(channel));

    // The channel's picture arrives: the headers are written, whole now.
    {
      CSyncLock lock(GetChannelSet());
      channel->Acquire(this);
    }
    IBinary* picture = nullptr;
    {
      CSyncLock lock(GetChannelSet());
      picture = channel->GetBinarySet()->Lookup(channel->GetThumbnail());
    }
    ASSERT_NE(picture, nullptr);
    {
      CBinaryJob job(picture);
      job.SetSession(session_.get());
      job.Run();
    }
    {
      CSyncLock lock(GetChannelSet());
      EXPECT_EQ(picture->GetUpdateStatus(), US_UP_TO_DATE);
      channel->Release(this, false);
    }
    ASSERT_TRUE(fs::exists(headers));
    EXPECT_NE(orvtest::ReadHostFile(headers), damaged);

    // Read again from the files, before and after its articles are loaded.
    channel = Reload(name);
    EXPECT_TRUE(marked(channel)) << "the loss was forgotten";
    EXPECT_EQ(LiveArticles(channel), loss.left);
    EXPECT_TRUE(marked(channel));

    // An update whose feed could not be read, and one stopped while the feed
    // comes, read nothing whole.
    server_.Route(path, [](const orvtest::HttpRequest&) {
      orvtest::HttpResponse r;
      r.status = 503;
      return r;
    });
    EXPECT_FALSE(RunJob(channel));
    EXPECT_TRUE(marked(channel));
    std::atomic<bool> asked{false};
    server_.Route(path, [&asked](const orvtest::HttpRequest&) {
      asked = true;
      orvtest::HttpResponse r;
      r.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
      r.body = MakeFeed(0, 3);
      r.trickleDelayMs = 50;
      r.trickleBytes = 16;
      return r;
    });
    {
      CUpdatersManager::GetInstance().AddUpdater(CJSPlugin::GetInstance());
      CUpdateManager updates(GetChannelSet(), manager_.get());
      updates.UpdateChannel(channel);
      EXPECT_TRUE(orvtest::Eventually([&] { return asked.load(); }));
      updates.StopUpdatingChannel(channel);
      EXPECT_TRUE(orvtest::Eventually([&] { return !updates.IsUpdating(); }));
      updates.Shutdown_();
      CUpdatersManager::GetInstance().RemoveUpdater(CJSPlugin::GetInstance());
    }
    EXPECT_NE(OwnState(channel), US_UPDATING);
    EXPECT_TRUE(marked(channel));
    EXPECT_EQ(LiveArticles(channel), loss.left);

    // A feed cut short (inside its last item, no length) stores the items it
    // holds whole, but reads nothing whole either.
    server_.Route(path, [](const orvtest::HttpRequest&) {
      orvtest::HttpResponse r;
      r.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"ETag", "\"lost\""}};
      r.body = MakeFeed(0, 3);
      r.sendContentLength = false;
      r.closeAfter = r.body.find("Body of item 0");
      return r;
    });
    EXPECT_TRUE(RunJob(channel));
    EXPECT_TRUE(marked(channel));
    EXPECT_EQ(LiveArticles(channel), 2);

    // An update that read the feed whole stores it: the mark goes.
    ServeWithValidators(path, MakeFeed(0, 3), "\"lost\"");
    ASSERT_TRUE(RunJob(channel));
    EXPECT_EQ(LastRequest().Header("If-None-Match"), "") << "the lost articles were not asked for";
    EXPECT_FALSE(marked(channel));
    channel = Reload(name);
    EXPECT_FALSE(marked(channel));
    EXPECT_EQ(unread(channel), 3);
    EXPECT_EQ(LiveArticles(channel), 3);
    ExpectWholeChannel(channel, 3, -1);
    if (HasFailure()) break;
  }
}

TEST_F(FeedStoreTest, SideFilesOfAStoppedSaveGoWhenTheChannelLoads) {
  WriteFeed(MakeFeed(0, 2));
  IChannel* channel = AddStore();
  ASSERT_TRUE(RunJob(channel));
  const std::vector<std::string> leftovers = {ContentHost() + "/Store.cnl.a1B2c3.tmp",
                                              DataHost() + "/headers.bin.Zx81Qw.tmp",
                                              DataHost() + "/unread.bin.000000.tmp"};
  for (const std::string& path : leftovers) orvtest::WriteHostFile(path, "half");
  // Files that merely look alike are someone else's.
  orvtest::WriteHostFile(DataHost() + "/notes.tmp", "mine");
  orvtest::WriteHostFile(DataHost() + "/headers.bin.tmp", "mine");
  channel = Reload(u"Store");
  EXPECT_EQ(LiveArticles(channel), 2);
  for (const std::string& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(DataHost() + "/notes.tmp"));
  EXPECT_TRUE(fs::exists(DataHost() + "/headers.bin.tmp"));
}

// ---- Unchanged feeds -------------------------------------------------------------------

TEST_F(FeedStoreTest, FeedWhoseBytesAreUnchangedIsNotParsedAgain) {
  ASSERT_TRUE(CreateFolderTree(GetModuleFolder()));
  ASSERT_TRUE(OpenSettingsKey().SetDWORD(u"DeveloperMode", 1));
  auto parses = [] {
    const std::string log =
        orvtest::ReadHostFile(plat::HostPathFromDevicePath(CDebugLog::GetInstance().GetPath()));
    int skipped = 0;
    for (std::size_t at = log.find("not parsed"); at != std::string::npos; at = log.find("not parsed", at + 1)) ++skipped;
    return skipped;
  };
  server_.Serve("/feed", MakeFeed(0, 3), "text/xml; charset=utf-8");
  IChannel* channel = AddFeed(u"Steady", "/feed");
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(parses(), 0);
  EXPECT_NE(Property(channel, kPropFeedDigest), u"<none>");

  // The same bytes: the stored result stays as it is, without a parse.
  channel = Reload(u"Steady");
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(parses(), 1);
  EXPECT_EQ(Status(channel), US_UP_TO_DATE);
  channel = Reload(u"Steady");
  EXPECT_EQ(LiveArticles(channel), 3);
  EXPECT_EQ(Article(channel, ItemId(1)).properties[u"body"], u"Body of item 1");

  // Articles that lost their data make the same bytes worth a parse.
  std::filesystem::remove(ContentHost() + "/Steady/data.bin");
  channel = Reload(u"Steady");
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(parses(), 1);
  channel = Reload(u"Steady");
  EXPECT_EQ(Article(channel, ItemId(1)).properties[u"body"], u"Body of item 1");

  // New bytes are parsed.
  server_.Serve("/feed", MakeFeed(0, 4), "text/xml; charset=utf-8");
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(parses(), 1);
  channel = Reload(u"Steady");
  EXPECT_EQ(LiveArticles(channel), 4);
}

// A server that sends validators is asked for changes only: its 304 is a
// successful update that stores nothing and keeps every article; a changed
// feed is read and its new validators kept; validators go only to the
// address they came from, and those a server stops sending are no longer
// sent.
std::atomic<int> g_writeSteps{0};
void CountStep(const char*) { ++g_writeSteps; }

TEST_F(FeedStoreTest, FeedWithValidatorsIsAskedForChangesOnly) {
  ServeWithValidators("/feed", MakeFeed(0, 3), "\"v1\"");
  IChannel* channel = AddFeed(u"Asked", "/feed");
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(LastRequest().Header("If-None-Match"), "");
  EXPECT_EQ(LastRequest().Header("If-Modified-Since"), "");
  EXPECT_EQ(Property(channel, kPropFeedETag), u"\"v1\"");
  EXPECT_EQ(Property(channel, kPropFeedLastModified), U(kLastModified));
  {
    CSyncLock lock(GetChannelSet());
    channel->Acquire(this);
    channel->SetArticleRead(channel->GetArticleSet()->FindById(GetMd5Hex(ItemId(1))), true);
    channel->Release(this, true);
  }

  // Unchanged: 304, nothing written, every article kept (also from disk).
  channel = Reload(u"Asked");
  g_writeSteps = 0;
  plat::SetFileStepHook(&CountStep);
  const bool ok = RunJob(channel);
  plat::SetFileStepHook(nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(g_writeSteps.load(), 0);
  EXPECT_EQ(LastRequest().Header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(LastRequest().Header("If-Modified-Since"), kLastModified);
  EXPECT_EQ(Status(channel), US_UP_TO_DATE);
  channel = Reload(u"Asked");
  EXPECT_EQ(LiveArticles(channel), 3);
  ExpectWholeChannel(channel, 3, 1);

  // Changed: read, stored, the new validator kept and sent next time.
  ServeWithValidators("/feed", MakeFeed(0, 5), "\"v2\"");
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(LastRequest().Header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(LiveArticles(channel), 5);
  EXPECT_EQ(Property(channel, kPropFeedETag), u"\"v2\"");
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(LastRequest().Header("If-None-Match"), "\"v2\"");
  EXPECT_EQ(LiveArticles(channel), 5);

  // Another address (the user changed the feed's) is asked without the
  // validators of the old one, although its server would take them.
  ServeWithValidators("/moved", MakeFeed(10, 2), "\"v2\"");
  {
    CSyncLock lock(GetChannelSet());
    channel->SetProperty(kPropUrl, Url("/moved"));
  }
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(LastRequest().target, "/moved");
  EXPECT_EQ(LastRequest().Header("If-None-Match"), "");
  EXPECT_EQ(LastRequest().Header("If-Modified-Since"), "");
  EXPECT_TRUE(Article(channel, ItemId(11)).found);
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(LastRequest().Header("If-None-Match"), "\"v2\"");

  // A server that no longer sends validators is asked plainly.
  {
    CSyncLock lock(GetChannelSet());
    channel->SetProperty(kPropUrl, Url("/feed"));
  }
  server_.Serve("/feed", MakeFeed(0, 6), "text/xml; charset=utf-8");
  ASSERT_TRUE(RunJob(channel));
  EXPECT_TRUE(Article(channel, ItemId(5)).found);
  ASSERT_TRUE(RunJob(channel));
  EXPECT_EQ(LastRequest().Header("If-None-Match"), "");
  EXPECT_EQ(LastRequest().Header("If-Modified-Since"), "");
}

// A channel whose stored articles are gone (cleaned for a clean update, or
// its headers file removed or damaged) reads its feed whole at the next
// update: no validators are sent and the same bytes are parsed, so every
// item is stored again; the update after that asks for changes only again.
// Headers removed or cut while the article list holds the channel lose
// nothing: the update's save writes what the list holds whole.
TEST_F(FeedStoreTest, FeedIsReadWholeWhenTheStoredArticlesAreGone) {
  struct Loss {
    const char* name;
    // Runs with the channel loaded from disk.
    void (*lose)(IChannel* channel, const std::string& folder);
    // The channel stays in use (a view holds it) from the loss through the
    // update, so nothing reads its files again in between; else it is
    // reloaded after the loss.
    bool inUse;
    // The loss is found only by the update's save (the list holds every
    // article, so the update may ask for changes only): the save writes the
    // loaded articles whole and marks them lost, and the next update reads
    // the feed whole.
    bool foundBySave = false;
  };
  const Loss losses[] = {
      {"clean update of a channel in use: its data cleared",
       [](IChannel* channel, const std::string&) {
         CSyncLock lock(GetChannelSet());
         channel->ClearData();
       },
       true},
      {"headers removed", [](IChannel*, const std::string& folder) { fs::remove(folder + "/headers.bin"); }, false},
      {"headers cut short",
       [](IChannel*, const std::string& folder) {
         fs::resize_file(folder + "/headers.bin", fs::file_size(folder + "/headers.bin") / 2);
       },
       false},
      {"headers of another kind",
       [](IChannel*, const std::string& folder) {
         std::string bytes = orvtest::ReadHostFile(folder + "/headers.bin");
         bytes.replace(0, 4, "XXXX");
         orvtest::WriteHostFile(folder + "/headers.bin", bytes);
       },
       false},
      {"headers removed while the article list is open",
       [](IChannel*, const std::string& folder) { fs::remove(folder + "/headers.bin"); }, true, true},
      {"headers cut short while the article list is open",
       [](IChannel*, const std::string& folder) {
         fs::resize_file(folder + "/headers.bin", fs::file_size(folder + "/headers.bin") / 2);
       },
       true, true},
  };
  int n = 0;
  for (const bool validators : {true, false}) {
    for (const Loss& loss : losses) {
      SCOPED_TRACE(std::string(loss.name) + (validators ? ", server sends validators" : ", same bytes"));
      const std::string path = "/whole" + std::to_string(n);
      const std::u16string name = U("Whole" + std::to_string(n));
      const std::string folder = ContentHost() + "/" + plat::Utf16ToUtf8(name);
      if (validators) {
        ServeWithValidators(path, MakeFeed(0, 5), "\"w" + std::to_string(n) + "\"");
      } else {
        server_.Serve(path, MakeFeed(0, 5), "text/xml; charset=utf-8");
      }
      ++n;
      IChannel* channel = AddFeed(name, path);
      ASSERT_NE(channel, nullptr);
      ASSERT_TRUE(RunJob(channel));
      EXPECT_NE(Property(channel, kPropFeedDigest), u"<none>");
      channel = Reload(name);
      ASSERT_EQ(LiveArticles(channel), 5);

      int view = 0;
      if (loss.inUse) {
        CSyncLock lock(GetChannelSet());
        channel->Acquire(&view);
      }
      loss.lose(channel, folder);
      if (!loss.inUse) channel = Reload(name);
      ASSERT_TRUE(RunJob(channel));
      if (loss.inUse) {
        CSyncLock lock(GetChannelSet());
        channel->Release(&view, false);
      }
      if (!loss.foundBySave) {
        EXPECT_EQ(LastRequest().Header("If-None-Match"), "");
        EXPECT_EQ(LastRequest().Header("If-Modified-Since"), "");
      }
      EXPECT_EQ(Status(channel), US_UP_TO_DATE);
      channel = Reload(name);
      EXPECT_EQ(LiveArticles(channel), 5);
      ExpectWholeChannel(channel, 5, -1);
      if (loss.foundBySave) {
        EXPECT_EQ(Property(channel, kPropArticlesLost), u"1");
        ASSERT_TRUE(RunJob(channel));
        EXPECT_EQ(LastRequest().Header("If-None-Match"), "");
        EXPECT_EQ(Property(channel, kPropArticlesLost), u"<none>");
      }

      // Healed: the next update asks for changes only and keeps all five.
      ASSERT_TRUE(RunJob(channel));
      if (validators) EXPECT_NE(LastRequest().Header("If-None-Match"), "");
      channel = Reload(name);
      EXPECT_EQ(LiveArticles(channel), 5);
    }
  }
}

// Another program clears the channel, then its channel file is removed or
// damaged from outside: the clear's mark and its loss can no longer be read,
// so this program's copy and its digest and validators (from before the
// clear) stand for nothing. Its update, the first write failing or not
// (the channel file written anew, or the damaged one's copy aside), stores
// the feed's items and only those: when the feed moved on since, the
// cleared articles the copy held do not come back; when it lists the same
// items, they are stored again, or the update reports failure.
class FeedStoreHiddenClearTest : public FeedStoreTest {
 protected:
  void UpdateOverAClearHiddenByALostChannelFile(bool movedOn) {
    int n = 0;
    for (const bool removed : {false, true}) {
      for (const bool listOpen : {false, true}) {
        for (const bool writeFails : {false, true}) {
          SCOPED_TRACE(std::string(removed ? "channel file removed" : "channel file damaged") +
                       (listOpen ? ", article list open" : "") + (writeFails ? ", first write fails" : ""));
          const std::string path = "/hidden" + std::to_string(n);
          const std::u16string name = U("Hidden" + std::to_string(n));
          ++n;
          server_.Serve(path, MakeFeed(0, 5), "text/xml; charset=utf-8");
          IChannel* channel = AddFeed(name, path);
          ASSERT_NE(channel, nullptr);
          ASSERT_TRUE(RunJob(channel));
          ASSERT_NE(Property(channel, kPropFeedDigest), u"<none>");
          int list = 0;
          if (listOpen) {
            CSyncLock lock(GetChannelSet());
            channel->Acquire(&list);
          }
          {
            CChannel other;
            ASSERT_TRUE(other.OpenFromFile(u"\\Content\\" + name + u".cnl"));
            ASSERT_TRUE(other.ClearData());
          }
          const std::string file = ContentHost() + "/" + plat::Utf16ToUtf8(name) + ".cnl";
          if (removed) {
            fs::remove(file);
          } else {
            std::string bytes = orvtest::ReadHostFile(file);
            bytes.replace(0, 4, "XXXX");
            orvtest::WriteHostFile(file, bytes);
          }
          if (movedOn) server_.Serve(path, MakeFeed(10, 3), "text/xml; charset=utf-8");
          const int listed = movedOn ? 3 : 5;

          plat::ResetFileFaults();
          if (writeFails) plat::FailFileOperation(plat::FileOperation::kWrite, 1);
          const bool ok = RunJob(channel);
          plat::ResetFileFaults();
          if (listOpen) {
            CSyncLock lock(GetChannelSet());
            channel->Release(&list, false);
          }
          if (ok) EXPECT_EQ(orvtest::StoredLiveArticles(name), listed);
          // Whatever it reported, the next update leaves every listed item
          // stored, and only those.
          ASSERT_TRUE(RunJob(channel));
          EXPECT_EQ(orvtest::StoredLiveArticles(name), listed);
        }
      }
    }
  }
};

TEST_F(FeedStoreHiddenClearTest, UpdateOverAClearHiddenByALostChannelFileDoesNotBringBackTheClearedArticles) {
  UpdateOverAClearHiddenByALostChannelFile(true);
}

// Open: the copy from before the hidden clear still holds the feed's items,
// so its digest skips the feed, or its save over the cleared headers takes
// them for articles another program forgot.
TEST_F(FeedStoreHiddenClearTest, DISABLED_UpdateOverAClearHiddenByALostChannelFileStoresTheFeedsItemsAgain) {
  UpdateOverAClearHiddenByALostChannelFile(false);
}

// ---- What feeds send ------------------------------------------------------------------

TEST_F(FeedStoreTest, FeedsWithAPrologOrWithoutADeclarationAreReadAsXml) {
  const std::string item = "<title>Kept</title><guid>prolog-1</guid><description>Text</description>";
  const std::string entry = "<title>Kept</title><id>prolog-1</id><content>Text</content>";
  const std::string cases[] = {
      "<!-- generated by a tool -->\n<rss version=\"2.0\"><channel><title>T</title><item>" + item +
          "</item></channel></rss>",
      "<?xml-stylesheet type=\"text/xsl\" href=\"feed.xsl\"?>\n<rss version=\"2.0\"><channel><item>" + item +
          "</item></channel></rss>",
      "<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
      "\"http://my.netscape.com/publish/formats/rss-0.91.dtd\">\n<rss version=\"0.91\"><channel><item>" +
          item + "</item></channel></rss>",
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title><entry>" + entry + "</entry></feed>",
  };
  int n = 0;
  for (const std::string& feed : cases) {
    SCOPED_TRACE(feed.substr(0, 40));
    WriteFeed(feed);
    IChannel* channel = AddChannel(u"Prolog " + plat::Utf8ToUtf16(std::to_string(n++)), u"\\store.xml");
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(RunJob(channel));
    StoredArticle article = Article(channel, u"prolog-1");
    ASSERT_TRUE(article.found);
    EXPECT_EQ(article.title, u"Kept");
  }
}

TEST_F(FeedStoreTest, ItemCutOffByTheEndOfTheDocumentIsNotStored) {
  std::string feed = MakeFeed(0, 3);
  // Items stand newest first: item 0 is the last one; the document ends in it.
  feed.resize(feed.find("Body of item 0") + 7);
  WriteFeed(feed);
  IChannel* channel = AddStore();
  EXPECT_TRUE(RunJob(channel));
  EXPECT_TRUE(Article(channel, ItemId(2)).found);
  EXPECT_TRUE(Article(channel, ItemId(1)).found);
  EXPECT_FALSE(Article(channel, ItemId(0)).found);
  EXPECT_EQ(LiveArticles(channel), 2);
}

// A feed with one item nested 10,000 levels deep: every item is stored,
// the deep one with its text outside the deep part.
TEST_F(FeedStoreTest, FeedNestedPastTheDepthLimitStoresItsItems) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<x>";
  deep += "core";
  for (int i = 0; i < 10000; ++i) deep += "</x>";
  WriteFeed("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Deep</title>"
            "<item><title>Before</title><guid>item-0</guid><description>Text before</description></item>"
            "<item><title>Deep</title><guid>item-1</guid><description>head " + deep + " tail</description></item>"
            "<item><title>After</title><guid>item-2</guid><description>Text after</description></item>"
            "</channel></rss>");
  IChannel* channel = AddStore();
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(RunJob(channel));
  EXPECT_EQ(LiveArticles(channel), 3);
  const char16_t* titles[] = {u"Before", u"Deep", u"After"};
  for (int i = 0; i < 3; ++i) {
    const StoredArticle article = Article(channel, ItemId(i));
    ASSERT_TRUE(article.found) << i;
    EXPECT_EQ(article.title, titles[i]);
  }
  StoredArticle deepItem = Article(channel, ItemId(1));
  const std::u16string body = deepItem.properties[u"body"];
  EXPECT_NE(body.find(u"head"), std::u16string::npos) << plat::Utf16ToUtf8(body);
  EXPECT_EQ(body.find(u"core"), std::u16string::npos) << plat::Utf16ToUtf8(body);
}

TEST_F(FeedStoreTest, BinariesAreBoundedPerArticleAndPerUpdate) {
  ASSERT_TRUE(OpenSettingsKey().SetDWORD(u"MaxBinariesPerArticle", 5));
  ASSERT_TRUE(OpenSettingsKey().SetDWORD(u"MaxBinariesPerUpdate", 7));
  std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>";
  for (const char* id : {"many-1", "many-2", "many-3"}) {
    xml += std::string("<item><title>") + id + "</title><guid>" + id + "</guid><description>x</description>";
    for (int i = 0; i < 40; ++i) {
      xml += "<enclosure url=\"http://127.0.0.1:1/" + std::string(id) + "/" + std::to_string(i) + ".bin\"/>";
    }
    xml += "</item>";
  }
  WriteFeed(xml + "</channel></rss>");
  IChannel* channel = AddStore();
  ASSERT_TRUE(RunJob(channel));
  // Items are read in document order: 5, then the 2 left of the update, then none.
  EXPECT_EQ(Article(channel, u"many-1").binaries.size(), 5u);
  EXPECT_EQ(Article(channel, u"many-2").binaries.size(), 2u);
  EXPECT_EQ(Article(channel, u"many-3").binaries.size(), 0u);
  EXPECT_EQ(Article(channel, u"many-3").binaries.count(u"http://127.0.0.1:1/many-3/0.bin"), 0u);
  EXPECT_EQ(Article(channel, u"many-1").binaries.count(u"http://127.0.0.1:1/many-1/0.bin"), 1u);
}

}  // namespace
