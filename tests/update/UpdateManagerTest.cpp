/*
 * Tests CUpdateManager's worker queue end to end. Each test adds channels, registers an updater
 * with CUpdatersManager, makes a manager with Start, then issues update, stop and remove requests.
 * It then polls channel statuses, window posts, server request counts, message boxes and registry
 * values. FakeUpdater hands out FakeJob objects that act out a Behaviour chosen per channel name
 * and records start order, overlap and endings. FeedUpdater and the script plugin run real jobs
 * against the loopback HTTP server. Channels must exist and the updater must be configured before
 * Start, and tests with several cases call TearDown and SetUp between cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/FileUtils.h"
#include "core/Md5.h"
#include "core/ProductStrings.h"
#include "core/VORegistry.h"
#include "database/Channel.h"
#include "database/ChannelSet.h"
#include "database/GlobalOptions.h"
#include "platform/base/SysInfo.h"
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "tools/loopback/HttpTestServer.h"
#include "tests/support/LiveArticles.h"
#include "tests/support/Wait.h"
#include "tests/update/ChannelTestSupport.h"
#include "tests/update/InetTestSupport.h"
#include "tests/update/MainWindowDouble.h"
#include "update/feed/RSSChannelJob.h"
#include "update/jobs/UpdateManager.h"
#include "update/jobs/UpdateQueue.h"
#include "update/jobs/UpdatersManager.h"
#include "update/script/JSPlugin.h"
#include "platform/files/Files.h"

namespace {

using Script = plat::ScriptedConnectionProvider::Script;
using Clock = std::chrono::steady_clock;

using orvtest::Eventually;

// ---------------------------------------------------------------------------
// Jobs of the tests' own: each channel is told what its job does.

enum class Behaviour { kSucceed, kFail, kBlock, kSlow, kArticles, kThrow, kLeaveWaiting };

// FakeJob's constructor and destructor reach into FakeUpdater's alive_ counter, so the updater is
// declared here and both are defined after its full definition.
class FakeUpdater;

// A job whose Run acts out the Behaviour its updater was given for the channel. It reports its
// start and end to the owner, moves the item's update state under the channel set's lock, and
// leaves that state alone once Stop has been called.
class FakeJob : public CUpdateJob {
 public:
  FakeJob(FakeUpdater* owner, IUpdateItem* item, Behaviour behaviour, int articles);
  ~FakeJob() override;
  void Run() override;
  // Stop only raises the flag. Run tests it before every state write and the kBlock wait polls it,
  // so a stopped job stops changing its item.
  void Stop() override { stopped_ = true; }
  // After Stop the job reports no item, whichever thread asks.
  IUpdateItem* GetItem() override { return stopped_ ? nullptr : item_; }

 private:
  FakeUpdater* owner_;
  IUpdateItem* item_;
  Behaviour behaviour_;
  int articles_;
  // Atomic because Stop comes from a thread other than the worker that runs Run.
  std::atomic<bool> stopped_{false};
};

// Hands a FakeJob to every IChannel item, with the behaviour set for that channel's name. It keeps
// the counters the tests read: start order, how many jobs started and ended, and the most that ran
// at once. The map and vectors are guarded by lock_, while the counters are atomics read without
// it.
class FakeUpdater : public IUpdater {
 public:
  FakeUpdater() = default;
  // The worker may still be creating or running a job of this updater when a
  // test ends: no new job after this, and the old ones are waited for.
  ~FakeUpdater() override {
    // Unregistering first keeps the worker from creating another job of this updater. The loop
    // then waits at most 10 s for alive_ to fall to zero, and returns after that bound even if a
    // job is still alive.
    CUpdatersManager::GetInstance().RemoveUpdater(this);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (alive_.load() > 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  CUpdateJob* CreateJob(IUpdateItem* item) override {
    // Items that are not channels get no job.
    auto* channel = dynamic_cast<IChannel*>(item);
    if (!channel) return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    auto it = behaviours_.find(channel->GetName());
    // A declined name gets no job from this updater at all.
    if (it != behaviours_.end() && it->second.declined) return nullptr;
    // Names never Set run with the defaults, kSucceed and no articles; the entry is copied while
    // the lock is held.
    Entry e = it == behaviours_.end() ? Entry{} : it->second;
    return new FakeJob(this, item, e.behaviour, e.articles);
  }
  // Replaces the whole entry, so a name declined earlier is taken again.
  void Set(const std::u16string& name, Behaviour b, int articles = 0) {
    std::lock_guard<std::mutex> g(lock_);
    behaviours_[name] = Entry{b, articles, false};
  }
  // operator[] creates a default entry when the name is new; only the declined mark changes.
  void Decline(const std::u16string& name) {
    std::lock_guard<std::mutex> g(lock_);
    behaviours_[name].declined = true;
  }
  // Called by each job as Run begins. The loop raises maxRunning_ without a lock:
  // compare_exchange_weak reloads seen when it fails, and the loop ends once seen is at least now
  // or the swap succeeds. Example: with a max of 1 and a second job starting, now is 2 and seen is
  // 1, so the swap stores 2.
  void Started(IChannel* channel, CInetSession* session) {
    int now = ++running_;
    int seen = maxRunning_.load();
    while (now > seen && !maxRunning_.compare_exchange_weak(seen, now)) {
    }
    std::lock_guard<std::mutex> g(lock_);
    order_.push_back(channel->GetName());
    // A job with no session counts as begun in a stopped run, as does one whose session is already
    // cancelled.
    inStoppedRun_.push_back(!session || session->IsCancelled());
  }
  // Called at each job's end, kThrow included, which calls it before throwing. So Ended counts
  // every job that got past Started.
  void JobEnded() {
    --running_;
    ++ended_;
  }
  std::vector<std::u16string> Order() {
    std::lock_guard<std::mutex> g(lock_);
    return order_;
  }
  // Counts starts, not ends, so Runs can exceed Ended while a job runs.
  int Runs() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(order_.size());
  }
  // For each job in the order they started: whether its run was already
  // stopped (its session cancelled, or none) as it began.
  std::vector<bool> InStoppedRun() {
    std::lock_guard<std::mutex> g(lock_);
    return inStoppedRun_;
  }
  int Ended() const { return ended_.load(); }
  int MaxRunning() const { return maxRunning_.load(); }
  // How long each kSlow job sleeps; it is read at every run.
  std::atomic<int> slowMs{30};

 private:
  // Defaults give kSucceed, no articles and not declined.
  struct Entry {
    Behaviour behaviour = Behaviour::kSucceed;
    int articles = 0;
    bool declined = false;
  };
  std::mutex lock_;
  std::map<std::u16string, Entry> behaviours_;
  std::vector<std::u16string> order_;
  std::vector<bool> inStoppedRun_;
  // running_ counts jobs between Started and JobEnded, maxRunning_ is its peak, and ended_ counts
  // JobEnded calls.
  std::atomic<int> running_{0}, maxRunning_{0}, ended_{0};
  // Jobs constructed and not yet destroyed; the destructor waits on this count.
  std::atomic<int> alive_{0};
  friend class FakeJob;
};

// Counting the job alive from construction also covers a job the worker made but has not run yet.
FakeJob::FakeJob(FakeUpdater* owner, IUpdateItem* item, Behaviour behaviour, int articles)
    : owner_(owner), item_(item), behaviour_(behaviour), articles_(articles) {
  ++owner_->alive_;
}

// The last touch of the updater.
FakeJob::~FakeJob() { --owner_->alive_; }

void FakeJob::Run() {
  // Null for an item that is not a channel. Only the kArticles branch dereferences it, and
  // CreateJob makes jobs for channels only.
  auto* channel = dynamic_cast<IChannel*>(item_);
  // Started receives session_ so the updater can record whether the run was already cancelled as
  // this job began.
  owner_->Started(channel, session_);
  CChannelSet* set = GetChannelSet();
  {
    CSyncLock db(set);
    // US_UPDATING is set only while not stopped, so a stop that came before Run leaves the item as
    // it was.
    if (!stopped_) item_->SetUpdateState(US_UPDATING);
  }
  // The job counts itself ended and throws with its item still US_UPDATING. The test's expected
  // US_FAILED must come from outside this job.
  if (behaviour_ == Behaviour::kThrow) {
    owner_->JobEnded();
    throw std::runtime_error("job failed badly");
  }
  // Every behaviour but kFail starts out successful; kArticles can still turn ok false.
  bool ok = behaviour_ != Behaviour::kFail;
  if (behaviour_ == Behaviour::kLeaveWaiting) {
    // Ends as it began: its item waits as before.
    CSyncLock db(set);
    if (!stopped_) item_->SetUpdateState(US_WAITING);
    owner_->JobEnded();
    return;
  }
  if (behaviour_ == Behaviour::kBlock) {
    // Waits until Stop, a cancelled session or 10 s, checking every 2 ms. The bound keeps a job
    // that is never stopped from hanging the test.
    auto end = Clock::now() + std::chrono::seconds(10);
    while (!stopped_ && !(session_ && session_->IsCancelled()) && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else if (behaviour_ == Behaviour::kSlow) {
    std::this_thread::sleep_for(std::chrono::milliseconds(owner_->slowMs.load()));
  } else if (behaviour_ == Behaviour::kArticles) {
    // The channel set's lock is held across the whole batch, and the channel is acquired with this
    // job as key until the batch ends.
    CSyncLock db(set);
    channel->Acquire(this);
    for (int i = 0; i < articles_; ++i) {
      plat::SYSTEMTIME st{};
      plat::GetSystemTime(&st);
      plat::FILETIME now{};
      plat::SystemTimeToFileTime(&st, &now);
      // The id is the MD5 hex of name, '#' and the index. Ids therefore differ within a channel
      // and between channels, and repeat for the same channel on a later run.
      std::u16string id = GetMd5Hex(channel->GetName() + u"#" + plat::Utf8ToUtf16(std::to_string(i)));
      // CreateArticle stands before &&, so it runs on every pass even after a failure; any null
      // result makes the job end US_FAILED.
      ok = channel->CreateArticle(id, US_UP_TO_DATE, now) != nullptr && ok;
    }
    channel->MarkHeadersDirty();
    channel->Release(this, true);
  }
  {
    CSyncLock db(set);
    // Final state is US_UP_TO_DATE or US_FAILED, written only if the job was not stopped.
    if (!stopped_) item_->SetUpdateState(ok ? US_UP_TO_DATE : US_FAILED);
  }
  owner_->JobEnded();
}

// A feed job that lets the window read the state back as the job begins and
// as it ends: the worker waits there until the window has handled every post
// made so far. The window reads the state when it handles a post, so one
// that runs late (a busy machine) would otherwise skip a channel that went
// by quickly.
class WindowPacedFeedJob : public CUpdateJob {
 public:
  // feed_ is built as FeedUpdater builds an unpaced job. The window and counter pointers are not
  // owned and must outlive the job.
  WindowPacedFeedJob(IChannel* channel, orvtest::MainWindowDouble* window, std::atomic<int>* failedDrains)
      : feed_(channel, 0), window_(window), failedDrains_(failedDrains) {}
  // The worker runs this job, not the inner one, so the inner job is handed this job's session
  // before it runs. The drains before and after let the window catch up.
  void Run() override {
    Drain();
    feed_.SetSession(session_);
    feed_.Run();
    Drain();
  }
  // Stop and GetItem go to the inner feed job, so a stop or an item query reaches the job doing
  // the work.
  void Stop() override { feed_.Stop(); }
  IUpdateItem* GetItem() override { return feed_.GetItem(); }

 private:
  void Drain() {
    // A failed drain is counted rather than asserted, since this runs on the worker thread; the
    // test checks the count is zero.
    if (!window_->Drain()) ++*failedDrains_;
  }
  CRSSChannelJob feed_;
  orvtest::MainWindowDouble* window_;
  std::atomic<int>* failedDrains_;
};

// The feed updater of these tests: a feed job for every "@RSS" channel,
// paced by the window when one is set.
class FeedUpdater : public IUpdater {
 public:
  // Takes only channels whose type property matches kChannelTypeRss, ignoring case; other channels
  // and non-channel items get no job.
  CUpdateJob* CreateJob(IUpdateItem* item) override {
    auto* channel = dynamic_cast<IChannel*>(item);
    if (!channel) return nullptr;
    auto it = channel->GetProperties().find(kPropType);
    if (it == channel->GetProperties().end() || !plat::EqualsNoCase(it->second, kChannelTypeRss)) return nullptr;
    // pacedBy is read as each job is made, so setting it after Start still paces jobs created
    // later.
    if (orvtest::MainWindowDouble* window = pacedBy.load()) return new WindowPacedFeedJob(channel, window, &failedDrains);
    return new CRSSChannelJob(channel, 0);
  }
  std::atomic<orvtest::MainWindowDouble*> pacedBy{nullptr};
  // Failed window drains of paced jobs, read by the test at the end.
  std::atomic<int> failedDrains{0};
};

// Builds an RSS 2.0 document of the given number of items. Each item has guid title-n and a
// description padded with 200 'x', so every item adds a few hundred bytes. Example:
// RssFeed("alpha", 3) holds guids alpha-0 to alpha-2.
std::string RssFeed(const std::string& title, int items) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>" + title +
                    "</title><link>http://example.org/</link><description>d</description>\n";
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    xml += "<item><title>" + title + " item " + n + "</title><link>http://example.org/" + title + "/" + n +
           "</link><guid>" + title + "-" + n + "</guid><description>Body of item " + n + " " +
           std::string(200, 'x') + "</description></item>\n";
  }
  return xml + "</channel></rss>\n";
}

// Reads a DWORD from the product key under HKEY_CURRENT_USER. It returns nullopt when the value
// cannot be read or its size is not a DWORD's, which is how tests see that UpdateLocked was
// removed.
std::optional<plat::DWORD> StoredDword(const char16_t* name) {
  CVORegistry key(plat::HKEY_CURRENT_USER, GetProductRegistryKey().c_str(), false, false, plat::KEY_READ);
  plat::DWORD value = 0;
  plat::DWORD size = sizeof(value);
  if (!key.QueryValue(name, &value, &size) || size != sizeof(value)) return std::nullopt;
  return value;
}

// Writes UpdateLocked = 1 before a request, so a test can check afterwards that the run's end
// removed it.
void SetUpdateLocked() {
  CVORegistry key(plat::HKEY_CURRENT_USER, GetProductRegistryKey().c_str(), true, true, plat::KEY_ALL_ACCESS);
  key.SetDWORD(u"UpdateLocked", 1);
}

// Sets the phone Status value under HKEY_LOCAL_MACHINE: kPhoneStatusRoaming when roaming, 0
// otherwise. ASSERT_EQ in a void helper returns from the helper only, so the test is marked failed
// but the caller goes on.
void SetRoaming(bool roaming) {
  plat::HKEY key = nullptr;
  plat::DWORD disposition = 0;
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, u"System\\State\\Phone", 0, nullptr, 0, 0, nullptr,
                                  &key, &disposition),
            0);
  plat::DWORD status = roaming ? kPhoneStatusRoaming : 0;
  plat::RegSetValueExW(key, u"Status", 0, plat::REG_DWORD, reinterpret_cast<const plat::BYTE*>(&status),
                       sizeof status);
  plat::RegCloseKey(key);
}

// Fixture over orvtest::InetTest. Its provider_ plays connections by the Script it is given, and
// its manager_ is handed to each CUpdateManager.
class UpdateManagerTest : public orvtest::InetTest {
 protected:
  void SetUp() override {
    InetTest::SetUp();
    // No test can run without content opened for updates, so this is asserted.
    ASSERT_TRUE(OpenContentForUpdates());
    {
      std::lock_guard<std::mutex> g(boxLock_);
      boxes_.clear();
    }
    // Every message box is answered by this lambda. It records the text under boxLock_, since it
    // may run on a thread other than the test's, and answers with boxAnswer_.
    plat::SetMessageBoxAnswerer([this](plat::HWND, const std::u16string& text, const std::u16string&, plat::UINT) {
      std::lock_guard<std::mutex> g(boxLock_);
      boxes_.push_back(text);
      return boxAnswer_.load();
    });
  }
  void TearDown() override {
    // The window goes first, since it was built over updates_.get(). Then the manager goes, then
    // every updater that Start registered.
    window_.reset();
    updates_.reset();
    for (IUpdater* u : registered_) CUpdatersManager::GetInstance().RemoveUpdater(u);
    registered_.clear();
    plat::SetMessageBoxAnswerer(nullptr);
    // Removing all channels leaves an empty set for the next test or case. Channel files stay in
    // the content folder, which is why multi-case tests give each case names of its own.
    GetChannelSet()->RemoveAll();
    InetTest::TearDown();
  }

  // Registers the updater, then builds a new manager over the channel set and manager_. Unless
  // told not to, it also builds a window double listening to that manager. Multi-case tests call
  // TearDown and SetUp between cases so each case has a single manager and window.
  void Start(IUpdater* updater, bool withWindow = true, bool automatic = false) {
    CUpdatersManager::GetInstance().AddUpdater(updater);
    registered_.push_back(updater);
    updates_ = std::make_unique<CUpdateManager>(GetChannelSet(), manager_.get());
    if (withWindow) {
      // automatic is handed to the window double; the roaming cases vary it.
      window_ = std::make_unique<orvtest::MainWindowDouble>(updates_.get(), automatic);
      ASSERT_NE(window_->Window(), nullptr);
    }
  }

  // The default address is never fetched by FakeJob; feed channels get a server address through
  // AddFeed.
  IChannel* AddChannel(const std::u16string& name, const std::u16string& address = u"http://127.0.0.1:1/none",
                       const std::u16string& type = kChannelTypeRss) {
    return orvtest::AddUnlimitedChannel(name, address, type);
  }
  IChannel* AddFeed(const std::u16string& name, const std::string& path) {
    return AddChannel(name, plat::Utf8ToUtf16(server_.Url(path)));
  }

  // Read under the channel set's lock, under which jobs also write statuses.
  std::uint32_t Status(IChannel* channel) {
    CSyncLock lock(GetChannelSet());
    return channel->GetUpdateStatus();
  }
  int Articles(IChannel* channel) { return orvtest::LiveArticles(channel); }
  bool Idle() {
    UpdateManagerState s;
    updates_->GetState(&s);
    return !s.updating && updates_->GetUpdateItemStatus(nullptr) == UQS_NOT_QUEUED;
  }
  // Polls IsUpdating for up to limitMs, 8 s by default, and is true once no run is open.
  bool WaitIdle(int limitMs = 8000) {
    return Eventually([&] { return !updates_->IsUpdating(); }, limitMs);
  }
  std::vector<std::u16string> Boxes() {
    std::lock_guard<std::mutex> g(boxLock_);
    return boxes_;
  }
  // A binary of the channel: its status (0xFFFFFFFF when there is none) and
  // whether its file is there.
  std::uint32_t BinaryStatus(IChannel* channel, const std::string& path, bool* file = nullptr) {
    // Acquire and Release bracket the lookup, all under the set's lock. The binary is found by the
    // full server URL of path, and *file is left untouched when there is no binary.
    CSyncLock lock(GetChannelSet());
    channel->Acquire(this);
    std::uint32_t status = 0xFFFFFFFFu;
    if (IBinary* binary = channel->GetBinarySet()->Lookup(plat::Utf8ToUtf16(server_.Url(path)))) {
      status = binary->GetUpdateStatus();
      std::u16string name;
      binary->GetFileName(name, true);
      if (file) *file = FileExists(name);
    }
    channel->Release(this, false);
    return status;
  }
  // The one article of a channel: its status and manual-update mark.
  std::pair<std::uint32_t, int> OnlyArticle(IChannel* channel) {
    CSyncLock lock(GetChannelSet());
    channel->Acquire(this);
    // Stays {0xFFFFFFFF, -1} unless the channel has exactly one article.
    std::pair<std::uint32_t, int> out{0xFFFFFFFFu, -1};
    IArticleSet* articles = channel->GetArticleSet();
    if (articles->GetCount() == 1) {
      IArticle* article = articles->GetAt(0);
      out = {article->GetUpdateStatus(), article->GetManualUpdate()};
    }
    channel->Release(this, false);
    return out;
  }
  // A script channel over a template file of the device whose channel is "News".
  IChannel* AddScriptChannel(const std::u16string& name, const std::string& templateXml) {
    // The template is written to the host path behind \Templates\<name>.xml, and ?name=News in the
    // address selects the template's channel of that name.
    EXPECT_TRUE(CreateFolderTree(u"\\Templates"));
    const std::u16string path = u"\\Templates\\" + name + u".xml";
    orvtest::WriteHostFile(plat::HostPathFromDevicePath(path), templateXml);
    return AddChannel(name, u"file://" + path + u"?name=News", kChannelTypeScript);
  }
  // A script channel of one article, "one", whose article script is articleScript.
  IChannel* AddOneArticleScriptChannel(const std::u16string& name, const std::string& articleScript) {
    return AddScriptChannel(name, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<template>\n<parse_channel><![CDATA["
                                  "var a = new Article(); a.id = 'one'; a.header = 'One'; channel.articles.push(a);"
                                  "]]></parse_channel>\n<parse_article><![CDATA[" +
                                      articleScript +
                                      "]]></parse_article>\n<channel><name>News</name></channel>\n</template>\n");
  }
  // The worker sleeps: its loop passes stop counting up.
  static bool WorkerSleeps() {
    // More than two resets in 100 ms counts as the worker not sleeping.
    plat::DWORD passes = plat::GetSystemIdleTimerResetCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return plat::GetSystemIdleTimerResetCount() - passes <= 2u;
  }

  // Loopback HTTP server that serves each test's feeds, pictures and pages.
  orvtest::HttpTestServer server_;
  std::unique_ptr<CUpdateManager> updates_;
  std::unique_ptr<orvtest::MainWindowDouble> window_;
  // Updaters added by Start, removed again in TearDown.
  std::vector<IUpdater*> registered_;
  // Guards boxes_, which the message box answerer fills.
  std::mutex boxLock_;
  std::vector<std::u16string> boxes_;
  // What every message box answers; IDNO until a test changes it.
  std::atomic<int> boxAnswer_{plat::IDNO};
};

// ---------------------------------------------------------------------------

TEST_F(UpdateManagerTest, UpdateAllFetchesEveryFeedInOneRun) {
  server_.Serve("/a", RssFeed("alpha", 3));
  server_.Serve("/b", RssFeed("beta", 5));
  server_.Serve("/c", RssFeed("gamma", 1));
  IChannel* a = AddFeed(u"Alpha", "/a");
  IChannel* b = AddFeed(u"Beta", "/b");
  IChannel* c = AddFeed(u"Gamma", "/c");
  ASSERT_TRUE(a && b && c);
  SetUpdateLocked();
  // The connection answers when the test says, so the window surely sees the
  // run while it connects.
  Script manual;
  manual.manual = true;
  provider_->SetScript(manual);
  FeedUpdater feeds;
  Start(&feeds);

  // 0 asks for a full update; the articles-only tests pass 1.
  updates_->UpdateAllChannels(0);
  ASSERT_TRUE(Eventually([&] {
    for (const auto& p : window_->Posts())
      if (p.state.updating && p.state.connecting) return true;
    return false;
  }));
  ASSERT_TRUE(Eventually([&] { return provider_->LastId() != 0; }));
  // Only now does the connection come up. Until then the run waits in its connecting state, which
  // the wait above saw.
  plat::SetConnectionStatus(provider_->LastId(), plat::CONNMGR_STATUS_CONNECTED);
  ASSERT_TRUE(Eventually([&] { return Status(a) == US_UP_TO_DATE && Status(b) == US_UP_TO_DATE &&
                                      Status(c) == US_UP_TO_DATE; }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Articles(a), 3);
  EXPECT_EQ(Articles(b), 5);
  EXPECT_EQ(Articles(c), 1);
  // Each feed is fetched exactly once, 3 requests in all.
  EXPECT_EQ(server_.RequestCount("/a") + server_.RequestCount("/b") + server_.RequestCount("/c"), 3u);
  // One connection for the whole run, released when it closed.
  EXPECT_EQ(provider_->Requests().size(), 1u);
  EXPECT_TRUE(Eventually([&] { return provider_->ReleaseCount() == 1; }));

  // After the run: nothing queued, the run's bytes kept.
  UpdateManagerState s;
  updates_->GetState(&s);
  EXPECT_EQ(s.updating, 0);
  EXPECT_EQ(s.connecting, 0);
  // Nine items of over 200 bytes each plus markup, so the run's byte count stays above 3000 after
  // it closed.
  EXPECT_GT(s.bytes, 3000u);
  EXPECT_EQ(s.percent, 0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.position, 0);
  EXPECT_EQ(updates_->GetChannelStatus(u"Beta"), UQS_NOT_QUEUED);
  EXPECT_FALSE(StoredDword(u"UpdateLocked").has_value());
  plat::FILETIME last{};
  ASSERT_TRUE(GetGlobalOptions().GetLastUpdateTime(&last));
  plat::SYSTEMTIME st{};
  plat::FileTimeToSystemTime(&last, &st);
  // The stored last update time is expected to have zero seconds.
  EXPECT_EQ(st.wSecond, 0);

  // The window saw the run open (wParam 1), progress while connected, and close (wParam 1).
  ASSERT_TRUE(Eventually([&] {
    auto posts = window_->Posts();
    return !posts.empty() && posts.back().changed == 1 && posts.back().state.updating == 0;
  }));
  auto posts = window_->Posts();
  int changes = 0;
  bool sawConnecting = false, sawThirdChannel = false;
  for (const auto& p : posts) {
    changes += p.changed == 1;
    sawConnecting |= p.state.updating && p.state.connecting;
    // A post showing position 3 of a count of 3 proves the run reached the last channel.
    sawThirdChannel |= p.state.updating && p.state.count == 3 && p.state.position == 3;
  }
  // Exactly two posts carry changed == 1: one as the run opens and one as it closes.
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(sawConnecting);
  EXPECT_TRUE(sawThirdChannel);
  EXPECT_TRUE(window_->Questions().empty());
}

TEST_F(UpdateManagerTest, JobsRunOneAtATimeInRequestOrder) {
  FakeUpdater fake;
  std::vector<IChannel*> channels;
  for (const char16_t* name : {u"One", u"Two", u"Three", u"Four"}) {
    channels.push_back(AddChannel(name));
    fake.Set(name, Behaviour::kSlow);
  }
  fake.Set(u"Three", Behaviour::kFail);
  Start(&fake);
  // Requested in another order than the set's; a repeated request queues once.
  updates_->UpdateChannel(channels[3]);
  updates_->UpdateChannel(channels[1]);
  updates_->UpdateChannel(channels[3]);
  updates_->UpdateChannel(channels[2]);
  updates_->UpdateChannel(channels[0]);
  // Five requests give four jobs, since the repeated request for Four queued once.
  ASSERT_TRUE(Eventually([&] { return fake.Ended() == 4; }));
  ASSERT_TRUE(WaitIdle());
  // Jobs start in request order, Four, Two, Three, One, not in the set's order.
  EXPECT_EQ(fake.Order(), (std::vector<std::u16string>{u"Four", u"Two", u"Three", u"One"}));
  // Each kSlow job lasts 30 ms, long enough that two overlapping jobs would raise MaxRunning above
  // 1.
  EXPECT_EQ(fake.MaxRunning(), 1);
  EXPECT_EQ(Status(channels[2]), US_FAILED);
  EXPECT_EQ(Status(channels[0]), US_UP_TO_DATE);
}

// A request the worker has not taken up yet is work: the program's auto-exit
// timer, which ends the program when nothing is left to do, must not end it
// before the run it was started for has begun.
TEST_F(UpdateManagerTest, ARequestNotYetTakenUpIsWork) {
  FakeUpdater fake;
  IChannel* one = AddChannel(u"One");
  Start(&fake);
  // Before any request the manager has no work.
  EXPECT_FALSE(updates_->HasWork());
  {
    // The worker waits for the channel set's lock: the run cannot begin.
    CSyncLock lock(GetChannelSet());
    updates_->UpdateChannel(one);
    // The worker blocks on the lock held here, so no run has begun, yet the queued request already
    // counts as work.
    EXPECT_FALSE(updates_->IsUpdating());
    EXPECT_TRUE(updates_->HasWork());
  }
  ASSERT_TRUE(Eventually([&] { return fake.Ended() == 1; }));
  // Work ends once the one job has ended.
  ASSERT_TRUE(Eventually([&] { return !updates_->HasWork(); }));
  EXPECT_FALSE(updates_->IsUpdating());
}

TEST_F(UpdateManagerTest, JobThatThrowsFailsItsChannelAndTheWorkerGoesOn) {
  FakeUpdater fake;
  IChannel* boom = AddChannel(u"Boom");
  IChannel* after = AddChannel(u"After");
  fake.Set(u"Boom", Behaviour::kThrow);
  Start(&fake);
  updates_->UpdateChannel(boom);
  updates_->UpdateChannel(after);
  // The wait is on the later channel: the worker went on past the job that threw.
  ASSERT_TRUE(Eventually([&] { return Status(after) == US_UP_TO_DATE; }));
  // Boom's job left it US_UPDATING; the test expects the manager to turn that into US_FAILED.
  EXPECT_EQ(Status(boom), US_FAILED);
  ASSERT_TRUE(WaitIdle());
  auto start = Clock::now();
  // Shutdown_ after a throwing job is expected to return within 2 s.
  updates_->Shutdown_();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST_F(UpdateManagerTest, StopDuringADownloadReturnsPromptlyAndKeepsTheChannel) {
  std::atomic<bool> slow{false};
  server_.Route("/feed", [&](const orvtest::HttpRequest&) {
    orvtest::HttpResponse r;
    r.headers.push_back({"Content-Type", "text/xml"});
    r.body = RssFeed(slow ? "second" : "first", slow ? 40 : 2);
    if (slow) {
      // About 8 s for the whole body: a stop that waited for it would show.
      r.trickleDelayMs = 20;
      r.trickleBytes = 32;
    }
    return r;
  });
  IChannel* channel = AddFeed(u"Harbour", "/feed");
  ASSERT_NE(channel, nullptr);
  FeedUpdater feeds;
  Start(&feeds);
  updates_->UpdateChannel(channel);
  ASSERT_TRUE(Eventually([&] { return Status(channel) == US_UP_TO_DATE; }));
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Articles(channel), 2);

  // From here the route trickles a larger body, so the second run is still downloading when it is
  // stopped.
  slow = true;
  updates_->UpdateChannel(channel);
  // Waits until bytes have arrived and Harbour is the channel updating, so the stop falls in the
  // middle of the body.
  ASSERT_TRUE(Eventually([&] {
    UpdateManagerState s;
    updates_->GetState(&s);
    return s.updating && s.bytes > 0 && updates_->GetChannelStatus(u"Harbour") == UQS_UPDATING;
  }));
  auto start = Clock::now();
  // StopUpdatingAllChannels must return within 3 s and the run close within 4 s, far less than the
  // body needs.
  updates_->StopUpdatingAllChannels();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
  ASSERT_TRUE(WaitIdle(4000));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
  // The stopped run keeps the first run's result: still US_UP_TO_DATE with 2 articles.
  EXPECT_EQ(Status(channel), US_UP_TO_DATE);
  EXPECT_EQ(Articles(channel), 2);
  EXPECT_EQ(updates_->GetChannelStatus(u"Harbour"), UQS_NOT_QUEUED);
}

TEST_F(UpdateManagerTest, PaidConnectionIsUsedOnlyWhenTheUserAgrees) {
  // Answering no runs no job yet leaves the channel US_UP_TO_DATE; answering yes runs one.
  struct Case {
    const char* name;
    int answer;
    std::uint32_t expected;
    int runs;
  } cases[] = {
      {"user says no", plat::IDNO, US_UP_TO_DATE, 0},
      {"user says yes", plat::IDYES, US_UP_TO_DATE, 1},
  };
  FakeUpdater fake;
  IChannel* channel = AddChannel(u"News");
  fake.Set(u"News", Behaviour::kSucceed);
  Script paid;
  paid.paid = true;
  provider_->SetScript(paid);
  // Free connections only, with a script offering only a paid one, so every request must ask.
  GetGlobalOptions().SetUseFreeConnectionsOnly(1);
  Start(&fake);
  int runsBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxAnswer_ = c.answer;
    std::size_t boxesBefore = Boxes().size();
    // Set before each request so each case checks that its run removed it.
    SetUpdateLocked();
    updates_->UpdateChannel(channel);
    ASSERT_TRUE(Eventually([&] { return Boxes().size() == boxesBefore + 1; }));
    // runsBefore carries the runs of earlier cases, since the fake and the channel are shared.
    ASSERT_TRUE(Eventually([&] { return !updates_->IsUpdating() && fake.Ended() == runsBefore + c.runs; }));
    EXPECT_EQ(Boxes().back(), orvtest::kPaidQuestionText);
    EXPECT_EQ(fake.Runs(), runsBefore + c.runs);
    EXPECT_EQ(Status(channel), c.expected);
    EXPECT_FALSE(StoredDword(u"UpdateLocked").has_value());
    runsBefore = fake.Runs();
  }
  // The second request went out with a paid connection allowed.
  auto requests = provider_->Requests();
  ASSERT_GE(requests.size(), 2u);
  // The first request allowed no cost; after the yes, the last one allowed some.
  EXPECT_EQ(requests.front().info.ulMaxCost, 0u);
  EXPECT_NE(requests.back().info.ulMaxCost, 0u);
  // Both cases asked the window the paid-connection question, the declined one included.
  EXPECT_EQ(window_->Questions(),
            (std::vector<plat::WPARAM>{CUpdateManager::kAskPaidConnection, CUpdateManager::kAskPaidConnection}));
}

TEST_F(UpdateManagerTest, RoamingAsksFirstAndAutomaticUpdatesFollowTheSetting) {
  // Each row gives roaming, the free-only setting, whether the window double runs automatic
  // updates, the expected box text or null for none, and the expected job runs.
  struct Case {
    const char* name;
    bool roaming;
    int freeOnly;
    bool automatic;
    const char16_t* box;  // null: no box
    int runs;
  } cases[] = {
      {"roaming asks the roaming question", true, 0, false, orvtest::kRoamingQuestionText, 1},
      {"roaming with free-only set", true, 1, false, orvtest::kRoamingQuestionText, 1},
      {"automatic update may pay", true, 0, true, nullptr, 1},
      {"automatic update with free-only", false, 1, true, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxAnswer_ = plat::IDYES;
    // Roaming, options and script are all set before Start and the request.
    SetRoaming(c.roaming);
    GetGlobalOptions().SetUseFreeConnectionsOnly(c.freeOnly);
    Script paid;
    paid.paid = true;
    paid.roaming = c.roaming;
    provider_->SetScript(paid);
    FakeUpdater fake;
    // Channel files stay in the content folder between cases: a name of its own each.
    std::u16string name = plat::Utf8ToUtf16(std::string("News ") + c.name);
    IChannel* channel = AddChannel(name);
    ASSERT_NE(channel, nullptr);
    Start(&fake, true, c.automatic);
    updates_->UpdateChannel(channel);
    // Every case asks the window something, even those that show no box.
    ASSERT_TRUE(Eventually([&] { return !window_->Questions().empty(); }));
    ASSERT_TRUE(Eventually([&] { return !updates_->IsUpdating() && fake.Ended() == c.runs; }));
    EXPECT_EQ(fake.Runs(), c.runs);
    auto boxes = Boxes();
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], c.box);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(Status(channel), US_UP_TO_DATE);
    // TearDown and SetUp give the next case a new manager, window, box record and channel set.
    TearDown();
    SetUp();
  }
}

TEST_F(UpdateManagerTest, NoListenerAndOnlyAPaidConnectionStopsWithoutAsking) {
  FakeUpdater fake;
  IChannel* channel = AddChannel(u"News");
  Script paid;
  paid.paid = true;
  provider_->SetScript(paid);
  GetGlobalOptions().SetUseFreeConnectionsOnly(1);
  // No window, so nothing listens for the paid-connection question.
  Start(&fake, false);
  SetUpdateLocked();
  updates_->UpdateChannel(channel);
  // One connection request goes out, then the run ends with no job, no box, and the channel still
  // US_UP_TO_DATE.
  ASSERT_TRUE(Eventually([&] { return provider_->Requests().size() == 1; }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(fake.Runs(), 0);
  EXPECT_EQ(Status(channel), US_UP_TO_DATE);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(StoredDword(u"UpdateLocked").has_value());
}

TEST_F(UpdateManagerTest, RefusedOrTimedOutConnectionFailsTheQueuedChannels) {
  struct Case {
    const char* name;
    Script script;
  };
  Script refused;
  refused.refuse = true;
  Script silent;
  silent.manual = true;  // never answered: the connection manager gives up
  Script failed;
  failed.finalStatus = plat::CONNMGR_STATUS_CONNECTIONFAILED;
  // Three ways no connection comes: refused, never answered, or a final failed status.
  Case cases[] = {{"refused", refused}, {"timed out", silent}, {"failed", failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 300 ms connect timeout keeps the never-answered case short.
    manager_->SetConnectTimeout(300);
    provider_->SetScript(c.script);
    FakeUpdater fake;
    IChannel* a = AddChannel(plat::Utf8ToUtf16(std::string("A ") + c.name));
    IChannel* b = AddChannel(plat::Utf8ToUtf16(std::string("B ") + c.name));
    ASSERT_TRUE(a && b);
    Start(&fake);
    SetUpdateLocked();
    updates_->UpdateAllChannels(0);
    // Both queued channels fail without any job having run.
    ASSERT_TRUE(Eventually([&] { return Status(a) == US_FAILED && Status(b) == US_FAILED; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake.Runs(), 0);
    EXPECT_FALSE(StoredDword(u"UpdateLocked").has_value());
    EXPECT_EQ(updates_->GetChannelStatus(a->GetName()), UQS_NOT_QUEUED);
    // One box with the no-connection text, and one question to the window.
    ASSERT_TRUE(Eventually([&] { return Boxes().size() == 1; }));
    EXPECT_EQ(Boxes()[0], orvtest::kNoConnectionText);
    EXPECT_EQ(window_->Questions(), (std::vector<plat::WPARAM>{CUpdateManager::kAskNoConnection}));
    // A later request starts a fresh run.
    provider_->SetScript(Script{});
    updates_->UpdateChannel(a);
    ASSERT_TRUE(Eventually([&] { return Status(a) == US_UP_TO_DATE; }));
    EXPECT_EQ(fake.Runs(), 1);
    TearDown();
    SetUp();
  }
}

TEST_F(UpdateManagerTest, ChannelNoUpdaterHandlesFailsAtOnceWithoutSpinning) {
  FakeUpdater fake;
  // Odd has a type no updater here takes, and the fake declines it as well, so CreateJob returns
  // null for it.
  IChannel* odd = AddChannel(u"Odd", u"http://127.0.0.1:1/", u"@Weird");
  IChannel* fine = AddChannel(u"Fine");
  fake.Decline(u"Odd");
  Start(&fake);
  updates_->UpdateChannel(odd);
  updates_->UpdateChannel(fine);
  ASSERT_TRUE(Eventually([&] { return Status(odd) == US_FAILED && Status(fine) == US_UP_TO_DATE; }));
  ASSERT_TRUE(WaitIdle());
  // Only Fine ran a job.
  EXPECT_EQ(fake.Order(), (std::vector<std::u16string>{u"Fine"}));
  // The idle worker sleeps: its loop passes stop counting up.
  plat::DWORD passes = plat::GetSystemIdleTimerResetCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(plat::GetSystemIdleTimerResetCount() - passes, 2u);
}

TEST_F(UpdateManagerTest, ArticlesOnlyRequestWithNothingPendingLeavesTheWorkerAsleep) {
  FakeUpdater fake;
  IChannel* channel = AddChannel(u"Quiet");
  Start(&fake);
  // The second argument 1 asks for articles only.
  updates_->UpdateChannel(channel, 1);
  // The first 50 ms let the request be handled; the count is taken only afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  plat::DWORD passes = plat::GetSystemIdleTimerResetCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // At most two loop passes in 200 ms means the worker is asleep, and no job ran.
  EXPECT_LE(plat::GetSystemIdleTimerResetCount() - passes, 2u);
  EXPECT_EQ(fake.Runs(), 0);
  // And it still wakes for the next request.
  updates_->UpdateChannel(channel);
  ASSERT_TRUE(Eventually([&] { return fake.Ended() == 1; }));
}

TEST_F(UpdateManagerTest, RequestArrivingWhileTheRunClosesStartsTheNextRun) {
  FakeUpdater fake;
  IChannel* first = AddChannel(u"First");
  IChannel* second = AddChannel(u"Second");
  Start(&fake);
  // The second request arrives after the worker found the queue empty and
  // before it closed the run.
  std::atomic<int> hookCalls{0};
  // The hook runs as the worker closes a run. hookCalls makes it request Second only the first
  // time, so later closings add nothing.
  updates_->SetRunClosingHookForTesting([&] {
    if (hookCalls++ == 0) updates_->UpdateChannel(second);
  });
  updates_->UpdateChannel(first);
  // Both jobs must end within 3 s; a dropped request would leave Ended at 1.
  ASSERT_TRUE(Eventually([&] { return fake.Ended() == 2; }, 3000)) << "the second request was dropped";
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(fake.Order(), (std::vector<std::u16string>{u"First", u"Second"}));
  EXPECT_EQ(Status(first), US_UP_TO_DATE);
  EXPECT_EQ(Status(second), US_UP_TO_DATE);
  updates_->SetRunClosingHookForTesting(nullptr);

  // Requests from another thread just as runs run out of work, over a range
  // of delays.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    int endedBefore = fake.Ended();
    updates_->UpdateChannel(first);
    ASSERT_TRUE(Eventually([&] { return fake.Ended() == endedBefore + 1; }));
    // Delays of 0 to 450 µs after First's job ended, so Second's request lands at different points
    // of the run's closing.
    std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
    updates_->UpdateChannel(second);
    ASSERT_TRUE(Eventually([&] { return fake.Ended() == endedBefore + 2; }, 3000)) << "the request was dropped";
    ASSERT_TRUE(WaitIdle());
  }
}

TEST_F(UpdateManagerTest, RequestAfterAStopGetsARunOfItsOwn) {
  FakeUpdater fake;
  IChannel* blocked = AddChannel(u"Blocked");
  IChannel* next = AddChannel(u"Next");
  fake.Set(u"Blocked", Behaviour::kBlock);
  Start(&fake);
  updates_->UpdateChannel(blocked);
  // Blocked has started, so the stop comes while it waits.
  ASSERT_TRUE(Eventually([&] { return fake.Runs() == 1; }));
  updates_->StopUpdatingAllChannels();
  updates_->UpdateChannel(next);
  ASSERT_TRUE(Eventually([&] { return Status(next) == US_UP_TO_DATE; }));
  EXPECT_EQ(fake.Order(), (std::vector<std::u16string>{u"Blocked", u"Next"}));
  // Next ran in a live run, not in the stopped one. The new run may find the
  // stopped run's connection still up (its release pends on the connection
  // thread) and take it over: one request or two.
  EXPECT_EQ(fake.InStoppedRun(), (std::vector<bool>{false, false}));
  ASSERT_TRUE(WaitIdle());
  EXPECT_GE(provider_->Requests().size(), 1u);
}

// A stop while nothing updates (the program's stop on its way out, or before
// moving its data) cancels nothing that comes later: the next request runs.
TEST_F(UpdateManagerTest, AStopWhileIdleLeavesTheNextRequestItsRun) {
  FakeUpdater fake;
  IChannel* next = AddChannel(u"Next");
  Start(&fake);
  // Waits until no run is open, so the stop finds nothing updating.
  ASSERT_TRUE(WaitIdle());
  updates_->StopUpdatingAllChannels();
  updates_->UpdateChannel(next);
  ASSERT_TRUE(Eventually([&] { return Status(next) == US_UP_TO_DATE; })) << "status " << Status(next);
  EXPECT_EQ(fake.Order(), (std::vector<std::u16string>{u"Next"}));
  ASSERT_TRUE(WaitIdle());
}

TEST_F(UpdateManagerTest, RemovingTheChannelStopsItsRunningJob) {
  FakeUpdater fake;
  IChannel* doomed = AddChannel(u"Doomed");
  IChannel* other = AddChannel(u"Other");
  fake.Set(u"Doomed", Behaviour::kBlock);
  Start(&fake);
  updates_->UpdateChannel(doomed);
  updates_->UpdateChannel(other);
  // Doomed's job is running and blocked.
  ASSERT_TRUE(Eventually([&] { return fake.Runs() == 1; }));
  auto start = Clock::now();
  {
    CSyncLock lock(GetChannelSet());
    // The channel is removed under the set's lock while its job blocks.
    GetChannelSet()->Remove(u"Doomed");
  }
  ASSERT_TRUE(Eventually([&] { return Status(other) == US_UP_TO_DATE; }));
  // Other is up to date within 3 s, well under the 10 s a never-stopped kBlock job waits, so the
  // removal stopped Doomed's job.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(fake.Order(), (std::vector<std::u16string>{u"Doomed", u"Other"}));
}

TEST_F(UpdateManagerTest, ProgressPostsRiseWithinEachChannel) {
  constexpr int kChannels = 8;
  FeedUpdater feeds;
  std::vector<IChannel*> channels;
  for (int i = 0; i < kChannels; ++i) {
    std::string path = "/f" + std::to_string(i);
    std::string body = RssFeed("f" + std::to_string(i), 20);
    // Even-numbered feeds are sent without Content-Length. All trickle 1024 bytes every 2 ms, so
    // progress posts come during each body.
    bool noLength = i % 2 == 0;
    server_.Route(path, [body, noLength](const orvtest::HttpRequest&) {
      orvtest::HttpResponse r;
      r.headers.push_back({"Content-Type", "text/xml"});
      r.body = body;
      r.sendContentLength = !noLength;
      r.trickleDelayMs = 2;
      r.trickleBytes = 1024;
      return r;
    });
    // Channel names run from F100 to F107.
    channels.push_back(AddFeed(plat::Utf8ToUtf16("F" + std::to_string(100 + i)), path));
  }
  Start(&feeds);
  // Set after Start but before the request, so every feed job of the run is paced.
  feeds.pacedBy = window_.get();
  updates_->UpdateAllChannels(0);
  auto upToDate = [&] {
    int n = 0;
    for (IChannel* c : channels) n += Status(c) == US_UP_TO_DATE;
    return n;
  };
  // Waits as long as the count of up-to-date channels keeps rising, not for a fixed time.
  ASSERT_TRUE(orvtest::EventuallyWhileProgressing([&] { return upToDate() == kChannels; }, upToDate))
      << upToDate() << " of " << kChannels << " up to date";
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(Eventually([&] {
    auto posts = window_->Posts();
    return !posts.empty() && posts.back().state.updating == 0;
  }));
  EXPECT_EQ(feeds.failedDrains.load(), 0) << "the window did not handle its posts";
  auto posts = window_->Posts();
  int lastPosition = 0, lastPercent = 0, midway = 0;
  std::set<int> positions;
  for (const auto& p : posts) {
    // Only posts of an open run that is past connecting are checked.
    if (!p.state.updating || p.state.connecting) continue;
    EXPECT_EQ(p.state.count, kChannels);
    // Positions never go back; within one position the percent never falls and never exceeds 100.
    ASSERT_GE(p.state.position, lastPosition) << "the run went back to an earlier channel";
    if (p.state.position == lastPosition) {
      EXPECT_GE(p.state.percent, lastPercent) << "channel " << p.state.position;
    }
    EXPECT_LE(p.state.percent, 100);
    midway += p.state.percent > 0 && p.state.percent < 100;
    positions.insert(p.state.position);
    lastPosition = p.state.position;
    lastPercent = p.state.percent;
  }
  // More than eight posts fell strictly between 0 and 100 percent, and at least eight positions
  // were seen.
  EXPECT_GT(midway, kChannels);
  EXPECT_GE(positions.size(), static_cast<std::size_t>(kChannels));
}

TEST_F(UpdateManagerTest, StressUpdatesWhileAnotherThreadReadsAndMarksArticles) {
  constexpr int kChannels = 50;
  constexpr int kArticles = 4;
  FakeUpdater fake;
  std::vector<IChannel*> channels;
  for (int i = 0; i < kChannels; ++i) {
    std::u16string name = plat::Utf8ToUtf16("S" + std::to_string(1000 + i));
    channels.push_back(AddChannel(name));
    // Every channel's job creates four articles.
    fake.Set(name, Behaviour::kArticles, kArticles);
  }
  Start(&fake);

  std::atomic<bool> done{false};
  std::atomic<int> marked{0};
  std::thread reader([&] {
    int round = 0;
    while (!done) {
      {
        CSyncLock lock(GetChannelSet());
        CChannelSet* set = GetChannelSet();
        // Round-robin over the set. The channel is acquired with &round as key and released before
        // the lock is let go.
        IChannel* channel = set->GetAt(round++ % set->GetCount());
        channel->Acquire(&round);
        IArticleSet* articles = channel->GetArticleSet();
        for (int i = 0; i < articles->GetCount(); ++i) {
          // Marks every article read while the worker may be adding articles to other channels.
          channel->SetArticleRead(articles->GetAt(i), true);
          ++marked;
        }
        channel->GetUnreadCount();
        channel->Release(&round, true);
        UpdateManagerState s;
        updates_->GetState(&s);
        updates_->GetChannelStatus(channel->GetName());
      }
      // The pause between rounds is spent without the lock, as a screen
      // between two looks: held, the worker would win the lock only in the
      // moment between two rounds.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread stopper([&] {
    // Status queries and listener changes from a third thread meanwhile.
    while (!done) {
      updates_->IsUpdating();
      updates_->GetUpdateItemStatus(channels[0]);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  updates_->UpdateAllChannels(0);
  // The watchdog: a deadlock shows as a run that stops going on, not as one
  // that takes long (the sanitizers and a busy machine make every step slow).
  // Each job's start and end is a step; a run that stops stepping for the
  // bound without closing, or steps on past its channels, is stuck.
  bool finished = orvtest::EventuallyWhileProgressing(
      [&] { return fake.Ended() >= kChannels && !updates_->IsUpdating(); },
      [&] { return std::min(fake.Runs() + fake.Ended(), 2 * kChannels); });
  // done is set and both threads joined before the result is asserted, so no thread outlives the
  // test body.
  done = true;
  reader.join();
  stopper.join();
  ASSERT_TRUE(finished) << "stuck: started " << fake.Runs() << ", ended " << fake.Ended() << " of " << kChannels
                        << (updates_->IsUpdating() ? ", still updating" : "");
  // Exactly one job per channel, never two at once, and every channel ends with its four articles.
  EXPECT_EQ(fake.Runs(), kChannels);
  EXPECT_EQ(fake.Ended(), kChannels);
  EXPECT_EQ(fake.MaxRunning(), 1);
  EXPECT_GT(marked.load(), 0);
  for (IChannel* c : channels) {
    EXPECT_EQ(Status(c), US_UP_TO_DATE);
    EXPECT_EQ(Articles(c), kArticles) << plat::Utf16ToUtf8(c->GetName());
  }
}

TEST_F(UpdateManagerTest, StopsAndConnectionDropsRaceWithoutDeadlock) {
  Script manual;
  manual.manual = true;
  // With a manual script, connections change state only when the thread below sets it.
  provider_->SetScript(manual);
  FakeUpdater fake;
  IChannel* a = AddChannel(u"A");
  IChannel* b = AddChannel(u"B");
  fake.Set(u"A", Behaviour::kBlock);
  Start(&fake);
  std::atomic<bool> done{false};
  // The connection answers and drops at random moments on the provider's side.
  std::thread connection([&] {
    int i = 0;
    while (!done) {
      std::uint64_t id = provider_->LastId();
      if (id) {
        // Every 300 µs the last connection asked for changes state: two changes in three connect,
        // every third disconnects.
        plat::SetConnectionStatus(id, ++i % 3 ? plat::CONNMGR_STATUS_CONNECTED : plat::CONNMGR_STATUS_DISCONNECTED);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  auto end = Clock::now() + std::chrono::milliseconds(1500);
  int round = 0;
  // For 1.5 s, requests alternate between B and A with pauses of 0 to 800 µs. Every third round
  // stops everything and every seventh stops A.
  while (Clock::now() < end) {
    updates_->UpdateChannel(round % 2 ? a : b);
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    if (round % 3 == 0) updates_->StopUpdatingAllChannels();
    if (round % 7 == 0) updates_->StopUpdatingChannel(a);
    ++round;
  }
  updates_->StopUpdatingAllChannels();
  bool idle = Eventually([&] { return !updates_->IsUpdating(); }, 6000);
  // The connection thread is stopped and joined before the assert, so it does not outlive the
  // test.
  done = true;
  connection.join();
  ASSERT_TRUE(idle);
  auto start = Clock::now();
  // Shutdown_ after this is expected within 3 s, with no UpdateLocked value left.
  updates_->Shutdown_();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(StoredDword(u"UpdateLocked").has_value());
}

TEST_F(UpdateManagerTest, ListenersAreReplacedAndRemovedByWindow) {
  FakeUpdater fake;
  IChannel* channel = AddChannel(u"News");
  Start(&fake);
  // A second registered message number, different from the double's own.
  plat::UINT other = plat::RegisterWindowMessageW(u"OrvTestOtherMessage");
  // Re-adding the window with another message replaces its entry: posts now
  // carry the other number, which the double does not record.
  updates_->AddEventListener(window_->Window(), other);
  std::size_t before = window_->Posts().size();
  updates_->UpdateChannel(channel);
  ASSERT_TRUE(Eventually([&] { return fake.Ended() == 1 && !updates_->IsUpdating(); }));
  // Drain makes sure every post sent so far was handled before counting.
  ASSERT_TRUE(window_->Drain());
  EXPECT_EQ(window_->Posts().size(), before);
  updates_->AddEventListener(window_->Window(), window_->Message());
  // After re-adding with the double's message, one StatusChanged gives exactly one recorded post.
  updates_->StatusChanged();
  ASSERT_TRUE(Eventually([&] { return window_->Posts().size() == before + 1; }));
  // After removal a StatusChanged reaches no one.
  updates_->RemoveEventListener(window_->Window());
  updates_->StatusChanged();
  ASSERT_TRUE(window_->Drain());
  EXPECT_EQ(window_->Posts().size(), before + 1);
}

TEST_F(UpdateManagerTest, ArticlesOnlyUpdateAllNeverStoresTheLastUpdateTime) {
  FakeUpdater fake;
  IChannel* a = AddChannel(u"A");
  Start(&fake);
  // An articles-only update of everything, then a plain request for one channel; neither stores a
  // last update time.
  updates_->UpdateAllChannels(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  updates_->UpdateChannel(a);
  ASSERT_TRUE(Eventually([&] { return fake.Ended() == 1 && !updates_->IsUpdating(); }));
  plat::FILETIME last{};
  EXPECT_FALSE(GetGlobalOptions().GetLastUpdateTime(&last));
  // A full update stopped by the user stores it.
  fake.Set(u"A", Behaviour::kBlock);
  updates_->UpdateAllChannels(0);
  // Runs reaching 2 means the full update's blocked job has started.
  ASSERT_TRUE(Eventually([&] { return fake.Runs() == 2; }));
  updates_->StopUpdatingAllChannels();
  // The time is read right after the stop returns.
  EXPECT_TRUE(GetGlobalOptions().GetLastUpdateTime(&last));
  // The stopped job ends before its updater goes.
  ASSERT_TRUE(Eventually([&] { return fake.Ended() == 2 && !updates_->IsUpdating(); }));
}

// A picture of one item, at an address of the test server.
std::string FeedWithPicture(const std::string& title, const std::string& pictureUrl) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>" + title +
         "</title><link>http://example.org/</link><description>d</description>\n<item><title>" + title +
         " item</title><guid>" + title + "-0</guid><description>&lt;img src=\"" + pictureUrl +
         "\"/&gt; text</description></item>\n</channel></rss>\n";
}

// A slow answer: a stop or a lost connection comes while it arrives.
orvtest::HttpResponse Trickled(const std::string& body, const std::string& type) {
  orvtest::HttpResponse r;
  r.headers.push_back({"Content-Type", type});
  r.body = body;
  r.trickleDelayMs = 20;
  r.trickleBytes = 16;
  return r;
}

TEST_F(UpdateManagerTest, ConnectionLostDuringARunEndsTheRunAndTheNextRunCompletes) {
  struct Case {
    const char* name;
    bool picture;  // the connection goes while a picture comes, not a feed
  } cases[] = {{"while a feed comes", false}, {"while a picture comes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> slow{false};
    const std::string picture(4000, 'P');
    // The routes capture c and slow by reference and are set again for each case. In the picture
    // case the feed comes at once and only the picture trickles.
    server_.Route("/lost-a", [&](const orvtest::HttpRequest&) {
      std::string body = c.picture ? FeedWithPicture("lost", server_.Url("/pic.png")) : RssFeed("lost", 30);
      if (slow && !c.picture) return Trickled(body, "text/xml");
      orvtest::HttpResponse r;
      r.headers.push_back({"Content-Type", "text/xml"});
      r.body = body;
      return r;
    });
    server_.Route("/pic.png", [&](const orvtest::HttpRequest&) {
      if (slow) return Trickled(picture, "image/png");
      orvtest::HttpResponse r;
      r.headers.push_back({"Content-Type", "image/png"});
      r.body = picture;
      return r;
    });
    server_.Serve("/lost-b", RssFeed("after", 2));
    // Channel files stay in the content folder between cases: names of their own.
    const std::u16string nameA = plat::Utf8ToUtf16(std::string("Lost A ") + c.name);
    const std::u16string nameB = plat::Utf8ToUtf16(std::string("Lost B ") + c.name);
    IChannel* a = AddFeed(nameA, "/lost-a");
    IChannel* b = AddFeed(nameB, "/lost-b");
    ASSERT_TRUE(a && b);
    GetGlobalOptions().SetRSSReportingAllowed(0);
    // The script plugin's shared instance is the updater; TearDown removes it again.
    Start(CJSPlugin::GetInstance());
    // A first run stores what the feed has.
    if (!c.picture) {
      updates_->UpdateChannel(a);
      ASSERT_TRUE(Eventually([&] { return Status(a) == US_UP_TO_DATE; }));
      ASSERT_TRUE(WaitIdle());
      ASSERT_EQ(Articles(a), 30);
    }
    slow = true;
    SetUpdateLocked();
    const std::string slowPath = c.picture ? "/pic.png" : "/lost-a";
    const std::size_t before = server_.RequestCount(slowPath);
    updates_->UpdateChannel(a);
    updates_->UpdateChannel(b);
    // Waits until the slow request has started and bytes have arrived, so the drop comes
    // mid-transfer.
    ASSERT_TRUE(Eventually([&] {
      UpdateManagerState s;
      updates_->GetState(&s);
      return server_.RequestCount(slowPath) == before + 1 && s.bytes > 0;
    }));
    plat::SetConnectionStatus(provider_->LastId(), plat::CONNMGR_STATUS_DISCONNECTED);

    // The run ends: nothing is left to do, the worker sleeps.
    ASSERT_TRUE(WaitIdle(5000)) << "the run goes on without a connection";
    EXPECT_FALSE(updates_->HasWork());
    EXPECT_TRUE(WorkerSleeps());
    EXPECT_FALSE(StoredDword(u"UpdateLocked").has_value());
    EXPECT_EQ(updates_->GetChannelStatus(nameB), UQS_NOT_QUEUED);
    ASSERT_TRUE(Eventually([&] { return !Boxes().empty(); }));
    EXPECT_EQ(Boxes().back(), orvtest::kNoConnectionText);
    // What was not updated shows as failed; what was stored stays.
    EXPECT_EQ(Status(b), US_FAILED);
    if (c.picture) {
      EXPECT_EQ(Status(a), US_UP_TO_DATE);
      bool file = true;
      EXPECT_EQ(BinaryStatus(a, "/pic.png", &file), US_WAITING) << "the picture waits for the next run";
      EXPECT_FALSE(file);
    } else {
      EXPECT_EQ(Status(a), US_FAILED);
      EXPECT_EQ(Articles(a), 30);
    }

    // The next run, with the connection back, brings everything.
    slow = false;
    updates_->UpdateChannel(a);
    updates_->UpdateChannel(b);
    ASSERT_TRUE(Eventually([&] { return Status(a) == US_UP_TO_DATE && Status(b) == US_UP_TO_DATE; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Articles(b), 2);
    if (c.picture) {
      bool file = false;
      EXPECT_EQ(BinaryStatus(a, "/pic.png", &file), US_UP_TO_DATE);
      EXPECT_TRUE(file);
    }
    // TearDown and SetUp give the next case a new manager, window and channel set.
    TearDown();
    SetUp();
  }
}

TEST_F(UpdateManagerTest, ItemItsJobLeavesWaitingFailsForThisRunInsteadOfRunningAgain) {
  // The article script leaves its article waiting: it reports it not updated.
  server_.Serve("/page", "<html><body><p id=\"text\">x</p></body></html>", "text/html");
  // The article script reads /page, then reports the article not updated.
  IChannel* script = AddOneArticleScriptChannel(u"Looping", "var p = Document('" + server_.Url("/page") +
                                                                  "'); article.updated = '0';");
  ASSERT_NE(script, nullptr);
  GetGlobalOptions().SetRSSReportingAllowed(0);
  Start(CJSPlugin::GetInstance());
  updates_->UpdateChannel(script);
  // A 5 s bound: an article queued again after each job would keep work pending.
  ASSERT_TRUE(Eventually([&] { return !updates_->HasWork(); }, 5000)) << "the article is updated again and again";
  // The channel itself is up to date; only its article failed.
  EXPECT_EQ(Status(script), US_UP_TO_DATE);
  EXPECT_EQ(OnlyArticle(script).first, US_FAILED);
  // The article's script ran once, and once more at most.
  EXPECT_GE(server_.RequestCount("/page"), 1u);
  EXPECT_LE(server_.RequestCount("/page"), 2u);
  EXPECT_TRUE(WorkerSleeps());

  // Any job that ends as it began: the same for the channel itself.
  FakeUpdater fake;
  IChannel* odd = AddChannel(u"Odd");
  IChannel* fine = AddChannel(u"Fine");
  fake.Set(u"Odd", Behaviour::kLeaveWaiting);
  // Swaps the script plugin for the fake on the same manager, without Start, and registered_ lists
  // the fake too.
  CUpdatersManager::GetInstance().RemoveUpdater(CJSPlugin::GetInstance());
  CUpdatersManager::GetInstance().AddUpdater(&fake);
  registered_.push_back(&fake);
  updates_->UpdateChannel(odd);
  updates_->UpdateChannel(fine);
  ASSERT_TRUE(Eventually([&] { return !updates_->HasWork(); }, 5000));
  EXPECT_EQ(Status(odd), US_FAILED);
  EXPECT_EQ(Status(fine), US_UP_TO_DATE);
  // At most three job starts for two channels, so Odd is not run again and again.
  EXPECT_LE(fake.Runs(), 3);
  EXPECT_FALSE(updates_->HasWork());
}

TEST_F(UpdateManagerTest, StoppedPictureWaitsAgainAndStoppedArticleKeepsItsManualMark) {
  std::atomic<bool> slow{true};
  const std::string picture(4000, 'P');
  server_.Serve("/pictured", FeedWithPicture("pictured", server_.Url("/pic.png")));
  server_.Route("/pic.png", [&](const orvtest::HttpRequest&) {
    if (slow) return Trickled(picture, "image/png");
    orvtest::HttpResponse r;
    r.headers.push_back({"Content-Type", "image/png"});
    r.body = picture;
    return r;
  });
  server_.Route("/story", [&](const orvtest::HttpRequest&) {
    return Trickled("<html><body><p id=\"text\">" + std::string(2000, 's') + "</p></body></html>", "text/html");
  });
  IChannel* feed = AddFeed(u"Pictured", "/pictured");
  IChannel* script = AddOneArticleScriptChannel(u"Stories", "var p = Document('" + server_.Url("/story") +
                                                                  "'); article.updated = '1';");
  ASSERT_TRUE(feed && script);
  GetGlobalOptions().SetRSSReportingAllowed(0);
  Start(CJSPlugin::GetInstance());

  // The picture is stopped half-way.
  updates_->UpdateChannel(feed);
  // The stop comes once the picture request has arrived, while it trickles for about 5 s.
  ASSERT_TRUE(Eventually([&] { return server_.RequestCount("/pic.png") == 1; }));
  updates_->StopUpdatingChannel(feed);
  ASSERT_TRUE(WaitIdle());
  bool file = true;
  // Stopped half-way, the picture is waiting again and no file was written.
  EXPECT_EQ(BinaryStatus(feed, "/pic.png", &file), US_WAITING);
  EXPECT_FALSE(file);
  // The next update fetches it.
  slow = false;
  updates_->UpdateChannel(feed);
  ASSERT_TRUE(Eventually([&] { return BinaryStatus(feed, "/pic.png") == US_UP_TO_DATE; }));
  ASSERT_TRUE(WaitIdle());
  // The next update fetches the picture, with a second request.
  EXPECT_EQ(server_.RequestCount("/pic.png"), 2u);
  BinaryStatus(feed, "/pic.png", &file);
  EXPECT_TRUE(file);

  // The article is stopped while its script reads its page: it waits for a
  // manual update.
  updates_->UpdateChannel(script);
  ASSERT_TRUE(Eventually([&] { return server_.RequestCount("/story") == 1; }));
  updates_->StopUpdatingAllChannels();
  ASSERT_TRUE(WaitIdle());
  // The stopped article is US_UP_TO_DATE with manual mark 1.
  EXPECT_EQ(OnlyArticle(script), std::make_pair(std::uint32_t{US_UP_TO_DATE}, 1));
}

// The user's own request for an article tries again what failed before: a
// picture whose download failed, and a script article whose page could not
// be read. Each is fetched once more and then stored.
TEST_F(UpdateManagerTest, AnArticleAskedForByHandRetriesWhatFailed) {
  std::atomic<bool> broken{true};
  auto answer = [&](const std::string& body, const std::string& type) {
    orvtest::HttpResponse r;
    if (broken) {
      // While broken, every route answers 503 with no body.
      r.status = 503;
      return r;
    }
    r.headers.push_back({"Content-Type", type});
    r.body = body;
    return r;
  };
  server_.Serve("/pictured", FeedWithPicture("pictured", server_.Url("/pic.png")));
  server_.Route("/pic.png", [&](const orvtest::HttpRequest&) { return answer(std::string(400, 'P'), "image/png"); });
  server_.Route("/story", [&](const orvtest::HttpRequest&) {
    return answer("<html><body><p id=\"text\">Story</p></body></html>", "text/html");
  });
  IChannel* feed = AddFeed(u"Pictured", "/pictured");
  IChannel* script = AddOneArticleScriptChannel(u"Stories", "var p = Document('" + server_.Url("/story") +
                                                                  "'); if (p.getElementsByTagName('p').length == 0) "
                                                                  "throw new Error('no page'); article.updated = '1';");
  ASSERT_TRUE(feed && script);
  GetGlobalOptions().SetRSSReportingAllowed(0);
  Start(CJSPlugin::GetInstance());

  // Both fail on the first update of their channels.
  updates_->UpdateChannel(feed);
  ASSERT_TRUE(Eventually([&] { return BinaryStatus(feed, "/pic.png") == US_FAILED; }));
  ASSERT_TRUE(WaitIdle());
  updates_->UpdateChannel(script);
  ASSERT_TRUE(Eventually([&] { return OnlyArticle(script).first == US_FAILED; })) << OnlyArticle(script).first;
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(server_.RequestCount("/pic.png"), 1u);
  ASSERT_EQ(server_.RequestCount("/story"), 1u);
  // The feed's article reports US_CHILD_FAILED after its picture failed.
  EXPECT_EQ(OnlyArticle(feed).first, static_cast<std::uint32_t>(US_CHILD_FAILED));

  // The connection is good again; the user asks for each article.
  broken = false;
  // The channel stays acquired from the request until letGo, which comes after the run is idle.
  auto askFor = [&](IChannel* channel) {
    CSyncLock lock(GetChannelSet());
    channel->Acquire(this);
    ASSERT_EQ(channel->GetArticleSet()->GetCount(), 1);
    updates_->UpdateArticle(channel->GetArticleSet()->GetAt(0));
  };
  auto letGo = [&](IChannel* channel) {
    CSyncLock lock(GetChannelSet());
    channel->Release(this, false);
  };
  askFor(feed);
  EXPECT_TRUE(Eventually([&] { return BinaryStatus(feed, "/pic.png") == US_UP_TO_DATE; }))
      << BinaryStatus(feed, "/pic.png");
  ASSERT_TRUE(WaitIdle());
  letGo(feed);
  bool file = false;
  BinaryStatus(feed, "/pic.png", &file);
  EXPECT_TRUE(file);
  // One more request each: the manual update fetched again what had failed.
  EXPECT_EQ(server_.RequestCount("/pic.png"), 2u);
  EXPECT_EQ(OnlyArticle(feed).first, static_cast<std::uint32_t>(US_UP_TO_DATE));

  askFor(script);
  EXPECT_TRUE(Eventually([&] { return OnlyArticle(script).first == US_UP_TO_DATE; })) << OnlyArticle(script).first;
  ASSERT_TRUE(WaitIdle());
  letGo(script);
  EXPECT_EQ(server_.RequestCount("/story"), 2u);
}

}  // namespace
