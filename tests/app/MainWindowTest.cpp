// The main window: the layout, menu and soft key of each view, the commands
// of its menus and their effect on the channels, the update manager and the
// registry, the confirmations, the update manager's questions, the hint of an
// empty database and the window's own messages.
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/FileUtils.h"
#include "core/Localizer.h"
#include "core/Md5.h"
#include "core/RegisteredMessages.h"
#include "platform/base/Format.h"
#include "platform/controls/ShellExecute.h"
#include "platform/inet/ConnMgr.h"
#include "platform/registry/Registry.h"
#include "database/ChannelMutexTimeout.h"
#include "resources/app/resource.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/database/HeldMutex.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HelpRequests.h"

namespace apptest {
namespace {

using Script = plat::ScriptedConnectionProvider::Script;

constexpr char16_t kNoChannelsHint[] = u"Tap \"New\"\nto add channels";

// Writes the phone Status value under HKEY_LOCAL_MACHINE\System\State\Phone, creating the key when
// it is absent, so the update-manager question test can switch between the roaming and non-roaming
// wording. That test ends with SetRoaming(false), so later tests see the non-roaming value again.
void SetRoaming(bool roaming) {
  plat::HKEY key = nullptr;
  plat::DWORD disposition = 0;
  // The key must be created, with 0 meaning success. ASSERT_EQ in a void helper only returns from
  // the helper, so on failure the value is left unwritten and the calling test goes on.
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, u"System\\State\\Phone", 0, nullptr, 0, 0, nullptr,
                                  &key, &disposition),
            0);
  const plat::DWORD status = roaming ? 0x200 : 0;
  plat::RegSetValueExW(key, u"Status", 0, plat::REG_DWORD, reinterpret_cast<const plat::BYTE*>(&status),
                       sizeof status);
  plat::RegCloseKey(key);
}

// Updates wait for a data connection that the test never gives, so what the
// commands queued stays queued until they are stopped.
class MainWindowCommandTest : public MainWindowTest {
 protected:
  // The base SetUp runs first. Then a scripted provider in manual mode becomes the global
  // connection provider, and provider_ keeps a handle to it so tests can later swap its script
  // with SetScript.
  void SetUp() override {
    MainWindowTest::SetUp();
    Script waiting;
    waiting.manual = true;
    provider_ = std::make_shared<plat::ScriptedConnectionProvider>(waiting);
    plat::SetConnectionProvider(provider_);
  }
  // The base teardown runs while the scripted provider is still installed. Only afterwards is the
  // global provider reset to nullptr, so the next test starts without it.
  void TearDown() override {
    MainWindowTest::TearDown();
    plat::SetConnectionProvider(nullptr);
  }
  // Asks the update manager for a channel's queue status by name.
  int Status(const std::u16string& name) { return CUpdateManager::GetInstance()->GetChannelStatus(name); }
  // Waiting and updating both count as queued, since whether a queued channel has already started
  // depends on the worker's timing.
  bool Queued(const std::u16string& name) {
    const int status = Status(name);
    return status == UQS_WAITING || status == UQS_UPDATING;
  }
  // The same object as the global provider set in SetUp, so a SetScript call here changes what a
  // running update sees.
  std::shared_ptr<plat::ScriptedConnectionProvider> provider_;
};

// Walks from the channel list to an article list and on to an article through the view state, then
// back with ID_BACK. At each step it checks the layout, the order of the menu's command ids, the
// first soft key and the caption.
TEST_F(MainWindowTest, EachViewShowsItsLayoutMenuAndSoftKey) {
  AddChannel(u"Alpha", 3);
  AddChannel(u"Beta", 1);
  MainWindow& window = Open();
  // The window registers itself both in the app state and as the view state's notify window, which
  // is how view-state changes reach it as messages that Pump then delivers.
  EXPECT_EQ(GetAppState().uiWindow, Hwnd()) << "the window is stored where the program reads it";
  EXPECT_EQ(GetDBViewState()->GetNotifyWindow(), Hwnd());
  EXPECT_TRUE(plat::IsWindowVisible(Hwnd()));

  // With two channels, the window opens on the channel list and shows no hint.
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutChannels);
  EXPECT_TRUE(window.GetHintText().empty());
  EXPECT_EQ(MenuCommands(), (std::vector<int>{ID_UPDATE_CHANNEL, ID_UPDATE_CHANNEL, ID_UPDATE_ALL, ID_UPDATE_STOP,
                                              ID_MARK_CHANNEL_READ, ID_MARK_ALL_READ, ID_CLEAR_CHANNEL, ID_CLEAR_ALL,
                                              ID_NEW_CHANNEL, ID_DELETE_CHANNEL, ID_CHANNEL_PROPERTIES, ID_OPTIONS,
                                              ID_ABOUT, ID_EXIT}));
  EXPECT_EQ(SoftKey(0), (std::pair<int, std::u16string>{ID_UPDATE_ALL, u"Update"}));
  char16_t caption[64] = {};
  plat::GetWindowTextW(Hwnd(), caption, 64);
  EXPECT_EQ(std::u16string(caption), u"Orv News");

  // The view state moves; its message brings the window along.
  {
    // The view state is changed under the channel set's lock, as in every test here; the window
    // follows only after Pump delivers the view state's message.
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->OpenChannel(u"Alpha");
  }
  Pump();
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticles);
  EXPECT_EQ(MenuCommands(), (std::vector<int>{ID_BACK, ID_UPDATE_CHANNEL, ID_FINISH_UPDATE, ID_MARK_CHANNEL_READ,
                                              ID_CLEAR_CHANNEL, ID_OPTIONS}));
  EXPECT_EQ(SoftKey(0).first, ID_BACK);
  plat::GetWindowTextW(Hwnd(), caption, 64);
  EXPECT_EQ(std::u16string(caption), u"Alpha") << "the article screens carry the channel's name";
  {
    CSyncLock lock(GetChannelSet());
    EXPECT_EQ(GetArticleFilter()->GetCount(), 3);
    // GetAt(1) is the middle one of Alpha's three articles.
    GetDBViewState()->OpenArticle(GetArticleFilter()->GetAt(1)->GetId());
  }
  Pump();
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticle);
  EXPECT_EQ(MenuCommands(), (std::vector<int>{ID_BACK, ID_TEXT_LARGEST, ID_TEXT_LARGER, ID_TEXT_MEDIUM,
                                              ID_TEXT_SMALLER, ID_TEXT_SMALLEST, ID_OPTIONS}));
  EXPECT_FALSE(window.IsUpdatingShown());

  // Back twice leads to the channel list; a third Back does nothing.
  Command(ID_BACK);
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticles);
  // After one Back the view state is on the article list too, not only the window's layout.
  EXPECT_EQ(GetDBViewState()->GetCurrentView(), static_cast<plat::DWORD>(DBV_ARTICLE_LIST));
  Command(ID_BACK);
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutChannels);
  EXPECT_TRUE(GetDBViewState()->GetCurrentArticleID().empty()) << "the channel list forgets the article";
  EXPECT_EQ(GetDBViewState()->GetCurrentChannelName(), u"Alpha") << "and keeps the channel";
  // A third Back on the channel list changes nothing. The window survives, and quitCode still
  // holds -1, the value tests set before expecting the loop to end with 0.
  Command(ID_BACK);
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutChannels);
  EXPECT_TRUE(plat::IsWindow(Hwnd()));
  EXPECT_EQ(quitCode, -1) << "Back never ends the program";
}

// Article ids are captured in filter order. Next and Previous move one index and stop at both
// ends: from ids[1], Next gives ids[2], Next again stays there, Previous twice gives ids[0], and a
// third Previous stays.
TEST_F(MainWindowTest, PreviousAndNextArticleStopAtTheEnds) {
  AddChannel(u"Alpha", 3);
  MainWindow& window = Open();
  std::vector<std::u16string> ids;
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->OpenChannel(u"Alpha");
    // OpenChannel is not followed by Pump here, so the window is still on the channel list when
    // ShowNextArticle is first called and must do nothing.
    for (int i = 0; i < GetArticleFilter()->GetCount(); ++i) ids.push_back(GetArticleFilter()->GetAt(i)->GetId());
  }
  ASSERT_EQ(ids.size(), 3u);
  // Not in the article view: nothing moves.
  window.ShowNextArticle();
  EXPECT_TRUE(GetDBViewState()->GetCurrentArticleID().empty());
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->OpenArticle(ids[1]);
  }
  Pump();
  window.ShowNextArticle();
  EXPECT_EQ(GetDBViewState()->GetCurrentArticleID(), ids[2]);
  window.ShowNextArticle();
  EXPECT_EQ(GetDBViewState()->GetCurrentArticleID(), ids[2]) << "the last article stays";
  window.ShowPreviousArticle();
  window.ShowPreviousArticle();
  EXPECT_EQ(GetDBViewState()->GetCurrentArticleID(), ids[0]);
  window.ShowPreviousArticle();
  EXPECT_EQ(GetDBViewState()->GetCurrentArticleID(), ids[0]) << "the first article stays";
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticle);
}

// No channels are added, so the window opens on the blank layout with the hint, a four-item menu
// and New as the soft key.
TEST_F(MainWindowTest, AnEmptyDatabaseShowsTheHintAndATapStartsTheWizard) {
  MainWindow& window = Open();
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutBlank);
  EXPECT_EQ(window.GetHintText(), kNoChannelsHint);
  EXPECT_EQ(MenuCommands(), (std::vector<int>{ID_NEW_CHANNEL, ID_OPTIONS, ID_ABOUT, ID_EXIT}));
  EXPECT_EQ(SoftKey(0), (std::pair<int, std::u16string>{ID_NEW_CHANNEL, u"New"}));

  // The background: white, the picture and the hint below it.
  plat::HDC screen = plat::GetDC(nullptr);
  // A 480 by 640 memory bitmap compatible with the screen receives the background. A WM_ERASEBKGND
  // result of 1 means the window erased it itself.
  plat::HDC dc = plat::CreateCompatibleDC(screen);
  plat::HBITMAP bitmap = plat::CreateCompatibleBitmap(screen, 480, 640);
  plat::HGDIOBJ old = plat::SelectObject(dc, bitmap);
  EXPECT_EQ(plat::SendMessageW(Hwnd(), plat::WM_ERASEBKGND, reinterpret_cast<plat::WPARAM>(dc), 0), 1);
  EXPECT_TRUE(window.GetEmptyDatabasePicture()) << "the picture of the program folder was loaded";
  // Each colour byte of the pixel at (2, 2) only needs to reach 0xF0, not 0xFF, so a white that
  // loses low bits at a lower colour depth still passes.
  const plat::COLORREF corner = plat::GetPixel(dc, 2, 2);  // white in 16 bits
  EXPECT_GE(corner & 0xFF, 0xF0u);
  EXPECT_GE((corner >> 8) & 0xFF, 0xF0u);
  EXPECT_GE((corner >> 16) & 0xFF, 0xF0u);
  // The old bitmap is selected back before the new one is deleted, as GDI requires for an object
  // still selected into a DC.
  plat::SelectObject(dc, old);
  plat::DeleteObject(bitmap);
  plat::DeleteDC(dc);
  plat::ReleaseDC(nullptr, screen);

  // A tap anywhere reaches the window (the blank screen's view takes none)
  // and asks for the wizard (which comes with another part).
  EXPECT_FALSE(plat::IsWindowEnabled(window.GetLayoutView().GetWindow()));
  // The tap at (100, 100) lands on the window itself because the blank view is disabled. The
  // window posts ID_NEW_CHANNEL rather than acting, and PeekMessage removes that command from the
  // queue, so no wizard opens at this point.
  plat::SendMessageW(Hwnd(), plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::MAKELPARAM(100, 100));
  plat::MSG m;
  ASSERT_TRUE(plat::PeekMessageW(&m, Hwnd(), plat::WM_COMMAND, plat::WM_COMMAND, plat::PM_REMOVE));
  EXPECT_EQ(plat::LOWORD(m.wParam), ID_NEW_CHANNEL);

  // Channels arrive: the wizard's return shows the list, the picture goes.
  // The wizard opens over the window and is cancelled from its own loop.
  AddChannel(u"Alpha");
  // Static because the timer callback is a captureless lambda used as a timer procedure; it can
  // reach test state only through statics.
  static std::u16string wizardTitle;
  wizardTitle.clear();
  // Timer 77 fires about every millisecond while the wizard's modal loop runs. Until a window
  // other than the main one is active it returns without acting; then it kills itself, records
  // that window's title and posts IDCANCEL to it.
  plat::SetTimer(Hwnd(), 77, 1, [](plat::HWND owner, plat::UINT, plat::UINT_PTR id, plat::DWORD) {
    plat::HWND active = plat::GetActiveWindow();
    if (!active || active == owner) return;
    plat::KillTimer(owner, id);
    char16_t title[64] = {};
    plat::GetWindowTextW(active, title, 64);
    wizardTitle = title;
    plat::PostMessageW(active, plat::WM_COMMAND, plat::IDCANCEL, 0);
  });
  // Command returns only once the wizard's own loop has ended on the posted cancel. The timer is
  // killed here as well in case it never ran.
  Command(ID_NEW_CHANNEL);
  plat::KillTimer(Hwnd(), 77);
  EXPECT_EQ(wizardTitle, LocalizeResourceString(135));
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutChannels);
  EXPECT_TRUE(window.GetHintText().empty());
  EXPECT_FALSE(window.GetEmptyDatabasePicture());
  EXPECT_TRUE(plat::IsWindowEnabled(window.GetLayoutView().GetWindow()));
  // With channels present, PaintEmptyDatabase draws nothing and returns false.
  EXPECT_FALSE(window.PaintEmptyDatabase(plat::GetDC(Hwnd()))) << "a list paints no hint";
  // The view is enabled now, so the same tap is taken by the list and no ID_NEW_CHANNEL is posted.
  plat::SendMessageW(Hwnd(), plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, plat::MAKELPARAM(100, 100));
  EXPECT_FALSE(plat::PeekMessageW(&m, Hwnd(), plat::WM_COMMAND, plat::WM_COMMAND, plat::PM_REMOVE));
}

// Beta is made current, so a single-channel update must queue Beta and leave Alpha alone.
TEST_F(MainWindowCommandTest, UpdateCommandsQueueChannelsAndMarkTheLock) {
  AddChannel(u"Alpha");
  AddChannel(u"Beta");
  MainWindow& window = Open();
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->SetCurrentChannelName(u"Beta");
  }
  auto updating = [] { return CUpdateManager::GetInstance()->IsUpdating(); };
  // Stops the open run and waits until the worker has closed it, so that the
  // next request starts a run of its own.
  auto stop = [&] {
    // stop first waits for the run to be underway, then sends the stop command and waits until the
    // manager reports idle.
    EXPECT_TRUE(Pump(updating));
    Command(ID_UPDATE_STOP);
    EXPECT_TRUE(Pump([&] { return !updating(); }));
  };

  // The lock's holder value tells the runs apart: 2 after a single-channel user update, 1 after
  // Update All, 2 after the update-now message, and 0 once stopped.
  Command(ID_UPDATE_CHANNEL);
  EXPECT_EQ(orvtest::UpdateLockHolder(), 2u);
  EXPECT_TRUE(Queued(u"Beta"));
  EXPECT_FALSE(Queued(u"Alpha"));
  EXPECT_FALSE(window.IsAutomaticMode());
  // The key follows the manager's status posts.
  EXPECT_TRUE(Pump([&] { return SoftKey(0).first == ID_UPDATE_STOP; }));
  EXPECT_EQ(SoftKey(0).second, u"Stop");

  stop();
  EXPECT_FALSE(Queued(u"Beta"));
  EXPECT_EQ(orvtest::UpdateLockHolder(), 0u) << "stopping takes the lock away";
  EXPECT_TRUE(Pump([&] { return SoftKey(0).first == ID_UPDATE_ALL; }));

  Command(ID_UPDATE_ALL);
  EXPECT_EQ(orvtest::UpdateLockHolder(), 1u);
  EXPECT_TRUE(Queued(u"Alpha"));
  EXPECT_TRUE(Queued(u"Beta"));
  stop();

  // The update-now message is the automatic run; any user command ends it.
  plat::SendMessageW(Hwnd(), GetRegisteredMessages().updateNow, 0, 0);
  // The update-now message enters automatic mode and queues every channel. The stop that follows
  // is a user command, so it also leaves automatic mode.
  EXPECT_TRUE(window.IsAutomaticMode());
  EXPECT_EQ(orvtest::UpdateLockHolder(), 2u);
  EXPECT_TRUE(Queued(u"Alpha"));
  stop();
  EXPECT_FALSE(window.IsAutomaticMode());

  // Finishing an incomplete update takes up the current channel's pending
  // articles (an article without an address fails at once, with no
  // download) and writes no lock.
  IArticle* pendingBeta = nullptr;
  IArticle* pendingAlpha = nullptr;
  {
    CSyncLock lock(GetChannelSet());
    // Both pending articles are created waiting, with time 0 and no address, so each fails as soon
    // as it is taken up.
    pendingBeta = GetChannelSet()->FindByName(u"Beta")->CreateArticle(u"pending-b", US_WAITING, plat::ULLToFileTime(0));
    pendingAlpha =
        GetChannelSet()->FindByName(u"Alpha")->CreateArticle(u"pending-a", US_WAITING, plat::ULLToFileTime(0));
  }
  ASSERT_TRUE(pendingBeta && pendingAlpha);
  auto status = [](IArticle* article) {
    CSyncLock lock(GetChannelSet());
    return article->GetUpdateStatus();
  };
  // A default Script replaces the manual one so this run is not held waiting for a connection.
  provider_->SetScript(Script{});
  Command(ID_FINISH_UPDATE);
  EXPECT_TRUE(Pump([&] { return status(pendingBeta) != US_WAITING && !updating(); }));
  // Finish Update with Beta current leaves Alpha's pending article waiting.
  EXPECT_EQ(status(pendingAlpha), static_cast<std::uint32_t>(US_WAITING)) << "another channel";
  EXPECT_EQ(orvtest::UpdateLockHolder(), 0u);
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->SetCurrentChannelName(u"");
  }
  // With an empty current channel name, Finish Update covers every channel, so Alpha's article now
  // leaves the waiting state too.
  Command(ID_FINISH_UPDATE);
  EXPECT_TRUE(Pump([&] { return status(pendingAlpha) != US_WAITING && !updating(); }))
      << "with no current channel every channel";
  EXPECT_EQ(orvtest::UpdateLockHolder(), 0u);

  // A current channel that no longer exists: nothing is queued.
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->SetCurrentChannelName(u"Gone");
  }
  // "Gone" names no channel, so after the command is handled the manager is still idle.
  Command(ID_UPDATE_CHANNEL);
  Pump();
  EXPECT_FALSE(updating());
}

// Each case gives the command, the expected question, the reply, and afterwards Alpha's and Beta's
// unread and live article counts. For example, "clear channel, yes" leaves Alpha with 0 and 0,
// while Beta keeps 2 unread and 2 live.
TEST_F(MainWindowTest, ConfirmationsActOnlyOnYes) {
  struct Case {
    const char* what;
    int command;
    const char16_t* question;
    int answer;
    int alphaUnread, betaUnread, alphaLive, betaLive;
  } cases[] = {
      {"mark all, no", ID_MARK_ALL_READ, u"Are you sure you want to mark all channels as read?", plat::IDNO, 3, 2, 3, 2},
      {"mark all, yes", ID_MARK_ALL_READ, u"Are you sure you want to mark all channels as read?", plat::IDYES, 0, 0, 3, 2},
      {"clear channel, no", ID_CLEAR_CHANNEL,
       u"Are you sure you want to delete all articles from the \"Alpha\" channel?", plat::IDNO, 3, 2, 3, 2},
      {"clear channel, yes", ID_CLEAR_CHANNEL,
       u"Are you sure you want to delete all articles from the \"Alpha\" channel?", plat::IDYES, 0, 2, 0, 2},
      {"clear all, no", ID_CLEAR_ALL, u"Are you sure you want to delete all articles from all channels?", plat::IDNO,
       3, 2, 3, 2},
      {"clear all, yes", ID_CLEAR_ALL, u"Are you sure you want to delete all articles from all channels?",
       plat::IDYES, 0, 0, 0, 0},
  };
  // round gives Beta a new name each case ("Beta1", "Beta2", …). Alpha keeps its name because the
  // clear-channel question quotes "Alpha".
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh channels each case (names of their own).
    const std::u16string suffix = plat::Utf8ToUtf16(std::to_string(++round));
    const std::u16string alpha = u"Alpha", beta = u"Beta" + suffix;
    {
      CSyncLock lock(GetChannelSet());
      // Removes every channel by always taking index 0, since each removal shifts the rest down.
      // Each channel leaves used_ and is released before RemoveChannel.
      while (GetChannelSet()->GetCount() > 0) {
        IChannel* channel = GetChannelSet()->GetAt(0);
        used_.erase(std::remove(used_.begin(), used_.end(), channel), used_.end());
        channel->Release(this, false);
        GetChannelSet()->RemoveChannel(channel->GetName());
      }
    }
    AddChannel(alpha, 3);
    AddChannel(beta, 2);
    // The window opens on the first case only; later cases reuse it with the new channels.
    if (!window_) Open();
    {
      CSyncLock lock(GetChannelSet());
      GetDBViewState()->SetCurrentChannelName(alpha);
    }
    boxes.clear();
    // answer is the reply the next message box returns, and boxes collects each box shown. Every
    // command here must show exactly one box.
    answer = c.answer;
    Command(c.command);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.question);
    EXPECT_EQ(boxes[0].caption, u"Orv News");
    EXPECT_EQ(boxes[0].type, plat::MB_YESNO | plat::MB_ICONQUESTION);
    EXPECT_EQ(Unread(alpha), c.alphaUnread);
    EXPECT_EQ(Unread(beta), c.betaUnread);
    EXPECT_EQ(LiveArticles(alpha), c.alphaLive);
    EXPECT_EQ(LiveArticles(beta), c.betaLive);
  }
}

// Text-size commands map Largest to 4 down to Smallest at 0. Each must land both in the global
// options and in the settings key. The default of 99 passed to GetDWORD makes a missing value
// fail, since 99 is none of 0 to 4.
TEST_F(MainWindowTest, MarkChannelReadAndTextSizeNeedNoConfirmation) {
  AddChannel(u"Alpha", 3);
  AddChannel(u"Beta", 2);
  Open();
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->SetCurrentChannelName(u"Alpha");
  }
  // Marking Alpha read shows no box and leaves Beta's 2 unread articles alone.
  Command(ID_MARK_CHANNEL_READ);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Unread(u"Alpha"), 0);
  EXPECT_EQ(Unread(u"Beta"), 2);

  const struct {
    int command;
    std::uint32_t size;
  } sizes[] = {{ID_TEXT_LARGEST, 4}, {ID_TEXT_LARGER, 3}, {ID_TEXT_MEDIUM, 2}, {ID_TEXT_SMALLER, 1},
               {ID_TEXT_SMALLEST, 0}};
  for (const auto& s : sizes) {
    Command(s.command);
    EXPECT_EQ(GetGlobalOptions().GetHTMLTextSize(), s.size) << s.command;
    EXPECT_EQ(OpenSettingsKey().GetDWORD(u"HTMLTextSize", 99), s.size) << s.command;
  }
}

TEST_F(MainWindowTest, TheUpdateManagersQuestionsAreAnsweredByMode) {
  AddChannel(u"Alpha");
  MainWindow& window = Open();
  // The registered message id must be nonzero for the sends below to mean anything.
  const plat::UINT message = GetRegisteredMessages().updateManagerChanged;
  ASSERT_NE(message, 0u);
  constexpr char16_t kPaid[] = u"No free connections found. Would you like to try paid connection?";
  constexpr char16_t kRoaming[] =
      u"Your phone is in roaming, and there are no free connections.\n"
      u"Would you like to try paid (expensive) connection instead?";
  struct Case {
    const char* what;
    bool automatic, roaming;
    int freeOnly;
    plat::WPARAM question;
    int answer;
    const char16_t* box;  // null: none shown
    plat::LRESULT reply;
  } cases[] = {
      {"no connection", false, false, 0, CUpdateManager::kAskNoConnection, plat::IDOK,
       u"No internet connection available.", 1},
      {"no connection, automatic", true, false, 0, CUpdateManager::kAskNoConnection, plat::IDOK, nullptr, 1},
      {"paid, yes", false, false, 0, CUpdateManager::kAskPaidConnection, plat::IDYES, kPaid, 1},
      {"paid, no", false, false, 1, CUpdateManager::kAskPaidConnection, plat::IDNO, kPaid, 0},
      {"paid while roaming", false, true, 0, CUpdateManager::kAskPaidConnection, plat::IDYES, kRoaming, 1},
      {"automatic may pay", true, true, 0, CUpdateManager::kAskPaidConnection, plat::IDNO, nullptr, 1},
      {"automatic with free-only", true, false, 1, CUpdateManager::kAskPaidConnection, plat::IDYES, nullptr, 0},
      {"an unknown question", false, false, 0, 7, plat::IDYES, nullptr, 0},
  };
  // Each case sets roaming and the free-only option, puts the window into automatic or manual
  // mode, and then asks the case's question as wParam with lParam 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetRoaming(c.roaming);
    GetGlobalOptions().SetUseFreeConnectionsOnly(c.freeOnly);
    // updateNow enters automatic mode, and stopping through the manager directly ends the run
    // without leaving the mode. In the manual branch, ID_UPDATE_STOP is a user command, so it
    // clears any automatic mode left from the previous case.
    if (c.automatic) {
      plat::SendMessageW(Hwnd(), GetRegisteredMessages().updateNow, 0, 0);
      CUpdateManager::GetInstance()->StopUpdatingAllChannels();
    } else {
      Command(ID_UPDATE_STOP);
    }
    ASSERT_EQ(window.IsAutomaticMode(), c.automatic);
    boxes.clear();
    answer = c.answer;
    // Per the table, manual mode asks the user and replies 1 for OK or Yes and 0 for No. Automatic
    // mode shows nothing and replies 1, except that a paid question with free-only set replies 0.
    // The unknown question 7 replies 0 with no box.
    EXPECT_EQ(plat::SendMessageW(Hwnd(), message, c.question, 1), c.reply);
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].caption, u"Orv News");
      // The button bits alone are compared: OK for the no-connection notice, Yes/No for either
      // paid question.
      EXPECT_EQ(boxes[0].type & plat::MB_TYPEMASK, c.question == CUpdateManager::kAskNoConnection
                                                       ? plat::MB_OK
                                                       : plat::MB_YESNO);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
  // Only lParam 1 is answered; 5 gives 0 without asking.
  EXPECT_EQ(plat::SendMessageW(Hwnd(), message, 1, 5), 0) << "other lParam values answer 0";
  // Roaming is cleared so later tests see the non-roaming value.
  SetRoaming(false);
}

// The script offers only a paid connection while free-only is set, so the worker's paid question
// goes through the window to the user. The reply No must leave the provider with its single
// request.
TEST_F(MainWindowCommandTest, APaidConnectionQuestionFromTheWorkerReachesTheUser) {
  Script paid;
  paid.paid = true;
  provider_->SetScript(paid);
  GetGlobalOptions().SetUseFreeConnectionsOnly(1);
  AddChannel(u"Alpha");
  Open();
  // The reply is set before the command, because the box appears later, from the worker's message
  // while Pump runs.
  answer = plat::IDNO;
  Command(ID_UPDATE_ALL);
  ASSERT_TRUE(Pump([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0].text, u"No free connections found. Would you like to try paid connection?");
  ASSERT_TRUE(Pump([&] { return !CUpdateManager::GetInstance()->IsUpdating(); }));
  EXPECT_EQ(provider_->Requests().size(), 1u) << "a no keeps the update off paid connections";
}

TEST_F(MainWindowTest, ExitAndCloseEndTheLoopWithoutClosingAForeignOwner) {
  // A window of another program asked for the interface (the owner); the
  // coordinating window is the program's own.
  static int ownerCloses = 0, hiddenCloses = 0;
  ownerCloses = hiddenCloses = 0;
  // Registers a class under the given name, unregistering any left from an earlier run first, and
  // creates a 10 by 10 popup of it.
  auto make = [](const char16_t* name, plat::WNDPROC proc) {
    plat::WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    plat::UnregisterClassW(name, nullptr);
    plat::RegisterClassW(&wc);
    return plat::CreateWindowExW(0, name, u"", plat::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  };
  plat::HWND owner = make(u"OrvTestOwner", [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    // Each procedure counts WM_CLOSE and returns the count without closing, so both windows
    // outlive the messages and are destroyed at the end.
    if (m == plat::WM_CLOSE) return static_cast<plat::LRESULT>(++ownerCloses);
    return plat::DefWindowProcW(h, m, w, l);
  });
  plat::HWND hidden = make(u"OrvTestHidden", [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    if (m == plat::WM_CLOSE) return static_cast<plat::LRESULT>(++hiddenCloses);
    return plat::DefWindowProcW(h, m, w, l);
  });
  // hidden is the program's own coordinating window, and owner is the foreign window the interface
  // was opened for.
  GetAppState().hiddenWindow = hidden;
  GetAppState().ownerWindow = owner;
  AddChannel(u"Alpha");
  Open(owner);
  // WM_CLOSE ends the loop with 0 and closes the hidden window once; the owner gets no close.
  plat::SendMessageW(Hwnd(), plat::WM_CLOSE, 0, 0);
  Pump();
  EXPECT_EQ(quitCode, 0);
  EXPECT_EQ(ownerCloses, 0) << "the owner belongs to another program";
  EXPECT_EQ(hiddenCloses, 1);

  // quitCode is reset to -1 so that Exit's 0 can be seen again.
  quitCode = -1;
  Command(ID_EXIT);
  EXPECT_EQ(quitCode, 0);
  EXPECT_EQ(hiddenCloses, 1) << "Exit only ends the loop";
  plat::DestroyWindow(owner);
  plat::DestroyWindow(hidden);
}

// Exit with read marks the program could not store (a full card, a channel
// another program holds, a folder that cannot be written): the user is told
// which channels and why, and may try again, as often as needed, or end
// without them. What a try stores is on the card; what the user gave up is
// not, and the old files are whole.
TEST_F(MainWindowTest, ExitWithChangesThatCannotBeSavedOffersToTryAgain) {
  // kFull simulates a full disk, kBusy holds a channel's mutex, and kReadOnly makes the content
  // folder unwritable. kFixThenYes clears all faults inside the box callback before answering Yes,
  // so the retry that follows succeeds.
  enum class Fault { kNone, kFull, kBusy, kReadOnly };
  enum Reply { kYes, kNo, kFixThenYes };
  struct Case {
    const char* name;
    Fault fault;
    int channels;
    std::vector<Reply> replies;  // one per box, in order
    bool saved;
    const char16_t* reason;
    // Defaults to false; only the last case closes the window instead of using Exit.
    bool closed = false;  // the window closed (Back from the channels) instead of Exit
  };
  // For example, "full card, Yes twice in vain, then space freed" expects three identical boxes:
  // two Yes answers while still full, then a third that clears the fault first, ending with the
  // mark saved.
  const Case cases[] = {
      {"nothing unsaved", Fault::kNone, 1, {}, true, u""},
      {"full card, space freed, then Yes", Fault::kFull, 1, {kFixThenYes}, true, u"the storage is full"},
      {"full card, No", Fault::kFull, 1, {kNo}, false, u"the storage is full"},
      {"full card, Yes while still full, then No", Fault::kFull, 1, {kYes, kNo}, false, u"the storage is full"},
      {"full card, Yes twice in vain, then space freed", Fault::kFull, 1, {kYes, kYes, kFixThenYes}, true,
       u"the storage is full"},
      {"another program holds the channel, then lets go", Fault::kBusy, 1, {kFixThenYes}, true,
       u"in use by another program"},
      {"a folder that cannot be written, No", Fault::kReadOnly, 1, {kNo}, false, u"could not be written"},
      {"seven channels on a full card", Fault::kFull, 7, {kFixThenYes}, true, u"the storage is full"},
      {"full card, the window closed, space freed, then Yes", Fault::kFull, 1, {kFixThenYes}, true,
       u"the storage is full", true},
  };
  // serial runs across all cases, so every channel name is new. The first seven cases use "Kept
  // 00" to "Kept 06", and the seven-channel case "Kept 07" to "Kept 13".
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case, since the cases share the app state within one process.
    GetAppState().endWithoutSaving = false;
    std::vector<std::u16string> names;
    for (int i = 0; i < c.channels; ++i) {
      names.push_back(plat::FormatString(u"Kept %02d", serial++));  // listed in this order
    }
    for (const std::u16string& name : names) {
      CSyncLock lock(GetChannelSet());
      IChannel* channel = AddChannel(name);
      // Three unread articles per channel, with ids digested from the name plus index, are written
      // with SaveHeaders. The card then starts with 3 articles and 3 unread per file.
      for (int i = 0; i < 3; ++i) {
        IArticle* article = channel->CreateArticle(GetMd5Hex(name + plat::Utf8ToUtf16(std::to_string(i))),
                                                   US_UP_TO_DATE, plat::FILETIME{});
        ASSERT_NE(article, nullptr);
        article->SetTitle(u"Article " + plat::Utf8ToUtf16(std::to_string(i)));
      }
      ASSERT_TRUE(GetChannelSet()->FindByNameNoCase(name)->SaveHeaders());
    }
    std::unique_ptr<orvtest::HeldMutex> busy;
    auto fix = [&] {
      plat::SimulateDiskFull(-1);
      plat::SetReadOnlyPath(u"");
      if (busy) busy->Release();
    };
    // The lambda above undoes each fault: the disk-full simulation off, no read-only path, and the
    // held mutex released.
    if (c.fault == Fault::kFull) plat::SimulateDiskFull(0);
    if (c.fault == Fault::kReadOnly) plat::SetReadOnlyPath(contentFolder_);
    if (c.fault == Fault::kBusy) {
      // A 20-millisecond channel mutex timeout makes the save of the first channel, whose "CL."
      // mutex is held, give up quickly. The default timeout is restored after the case.
      SetChannelMutexTimeout(20);
      busy = std::make_unique<orvtest::HeldMutex>(u"CL." + names[0]);
    }
    // The newest article of each channel is read, and the view lets the
    // channel go: its save fails and keeps the mark in memory.
    for (const std::u16string& name : names) {
      CSyncLock lock(GetChannelSet());
      IChannel* channel = GetChannelSet()->FindByName(name);
      // Article 0 is marked read and the channel released. The save on release fails under a
      // fault, so HasUnsavedData must be true exactly when a fault is set.
      channel->SetArticleRead(channel->GetArticleSet()->FindById(GetMd5Hex(name + u"0")), true);
      channel->Release(this, false);
      used_.erase(std::find(used_.begin(), used_.end(), channel));
      ASSERT_EQ(static_cast<CChannel*>(channel)->HasUnsavedData(), c.fault != Fault::kNone);
    }

    std::vector<AskedBox> asked;
    std::size_t reply = 0;
    // Records each box and checks it belongs to the main window. Replies are taken in order; once
    // the list runs out it answers No, so an unexpected extra box still ends the loop, and the
    // count check below catches it.
    plat::SetMessageBoxAnswerer([&](plat::HWND owner, const std::u16string& text, const std::u16string& caption,
                                    plat::UINT type) {
      EXPECT_EQ(owner, Hwnd());
      asked.push_back({text, caption, type});
      if (reply >= c.replies.size()) return plat::IDNO;
      const Reply r = c.replies[reply++];
      if (r == kFixThenYes) fix();
      return r == kNo ? plat::IDNO : plat::IDYES;
    });
    Open();
    quitCode = -1;
    // A closing window and Exit must both end the loop with 0 after the same retry dialog.
    if (c.closed) {
      plat::SendMessageW(Hwnd(), plat::WM_CLOSE, 0, 0);
      Pump();
    } else {
      Command(ID_EXIT);
    }
    EXPECT_EQ(quitCode, 0) << "the program ends";
    // Faults are cleared and the timeout restored whatever the replies were, so the files can be
    // read and the next case starts without them.
    fix();
    busy.reset();
    SetChannelMutexTimeout(kDefaultChannelMutexTimeoutMs);
    // The window is destroyed before the files are read back.
    window_.reset();
    Pump();

    EXPECT_EQ(asked.size(), c.replies.size());
    if (!asked.empty()) {
      std::u16string lines;
      // At most five channels are named. With seven, the box lists "Kept 07" to "Kept 11" and then
      // "and 2 more".
      for (int i = 0; i < std::min(c.channels, 5); ++i) lines += u"\"" + names[i] + u"\": " + c.reason + u"\n";
      if (c.channels > 5) lines += u"and " + plat::Utf8ToUtf16(std::to_string(c.channels - 5)) + u" more\n";
      EXPECT_EQ(asked[0].text, u"Changes to these channels could not be saved:\n" + lines +
                                   u"\nFree some space, or close the program that uses the channel, then tap Yes to "
                                   u"try again. Tap No to exit without these changes.");
      EXPECT_EQ(asked[0].caption, u"Orv News");
      EXPECT_EQ(asked[0].type, static_cast<plat::UINT>(plat::MB_YESNO | plat::MB_ICONEXCLAMATION));
      // Every retry repeats the first box's text.
      for (const AskedBox& box : asked) EXPECT_EQ(box.text, asked[0].text);
    }
    // What another program finds on the card.
    for (const std::u16string& name : names) {
      // A separate CChannel reads each file as another program would. It finds 2 unread when the
      // read mark reached the card, and 3 when the user gave it up.
      CChannel reader;
      ASSERT_TRUE(reader.OpenFromFile(CombinePath(contentFolder_, name + u".cnl")));
      reader.Acquire(this);
      EXPECT_EQ(reader.GetArticleSet()->GetCount(), 3);
      EXPECT_EQ(reader.GetUnreadCount(), c.saved ? 2 : 3) << plat::Utf16ToUtf8(name);
      reader.Release(this, false);
    }
    plat::SetMessageBoxAnswerer(nullptr);
    // What the user gave up is still in this process's channels (the program
    // would have ended): stored now, so the next case starts clean.
    CSyncLock lock(GetChannelSet());
    // With every fault cleared, saving the channels left unsaved in memory must report nothing.
    EXPECT_TRUE(GetChannelSet()->SaveUnsavedChannels().empty());
  }
}

TEST_F(MainWindowTest, RunEndsOnExitAndDestroysTheWindow) {
  AddChannel(u"Alpha");
  // The window is built directly rather than through Open and is given the address of the app
  // state's uiWindow, which holds its handle once Run has created it.
  MainWindow window(&GetAppState().uiWindow);
  window.SetTransitionsEnabled(false);
  // The command waits in the queue until the loop runs.
  struct Poster {
    // Reads uiWindow when the timer fires, after Run has made the window, and posts Exit into its
    // queue.
    static void Post() {
      plat::HWND ui = GetAppState().uiWindow;
      if (ui) plat::PostMessageW(ui, plat::WM_COMMAND, ID_EXIT, 0);
    }
  };
  // A thread timer with no window fires from inside Run's message loop once and then kills itself.
  plat::UINT_PTR timer = plat::SetTimer(nullptr, 0, 1, [](plat::HWND, plat::UINT, plat::UINT_PTR id, plat::DWORD) {
    Poster::Post();
    plat::KillTimer(nullptr, id);
  });
  EXPECT_EQ(window.Run(nullptr), 0);
  plat::KillTimer(nullptr, timer);
  // The handle is still stored after Run returns, but the window behind it is gone, and no update
  // is running.
  ASSERT_TRUE(GetAppState().uiWindow);
  EXPECT_FALSE(plat::IsWindow(GetAppState().uiWindow));
  EXPECT_EQ(CUpdateManager::GetInstance()->IsUpdating(), false);
}

TEST_F(MainWindowTest, StatusChangesRefreshTheListsAndTheSoftKey) {
  AddChannel(u"Alpha");
  MainWindow& window = Open();
  const plat::UINT message = GetRegisteredMessages().updateManagerChanged;
  // A "show again" status re-reads the view state.
  GetDBViewState()->SetCurrentChannelName(u"Alpha");
  GetDBViewState()->SetCurrentView(DBV_ARTICLE_LIST);
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutChannels);
  plat::SendMessageW(Hwnd(), message, 1, 0);
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutArticles);
  // A plain status change asks the layout view to repaint everything.
  plat::SendMessageW(Hwnd(), message, 0, 0);
  // wParam 0 only flags a full repaint of the layout view.
  EXPECT_TRUE(window.GetLayoutView().IsRepaintAllPending());
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// Articles are captured in filter order, and selecting row 1 makes the middle one current. The
// numbered commands below act on it alone.
TEST_F(MainWindowCommandTest, ArticleCommandsActOnTheCurrentArticle) {
  AddChannel(u"Alpha", 3);
  MainWindow& window = Open();
  std::vector<IArticle*> articles;
  {
    CSyncLock lock(GetChannelSet());
    GetDBViewState()->OpenChannel(u"Alpha");
  }
  Pump();
  {
    CSyncLock lock(GetChannelSet());
    for (int i = 0; i < GetArticleFilter()->GetCount(); ++i) articles.push_back(GetArticleFilter()->GetAt(i));
  }
  ASSERT_EQ(articles.size(), 3u);
  auto read = [](IArticle* a) {
    CSyncLock lock(GetChannelSet());
    return a->GetChannel()->IsArticleRead(a);
  };
  window.GetArticlesView().SelectRow(1);
  EXPECT_EQ(GetDBViewState()->GetCurrentArticleID(), articles[1]->GetId());

  // Marking read and then unread touches only articles[1]; its neighbours stay unread.
  Command(2076);  // mark read
  EXPECT_FALSE(read(articles[0]));
  EXPECT_TRUE(read(articles[1]));
  EXPECT_FALSE(read(articles[2]));
  Command(2079);  // mark unread
  EXPECT_FALSE(read(articles[1]));

  // Update the article (one still to download): the lock of a user's
  // update, the article queued.
  {
    CSyncLock lock(GetChannelSet());
    // The article is set waiting so command 2080 has something to download.
    articles[1]->SetUpdateState(US_WAITING);
  }
  // Command 2080 writes the user-update lock value 2 and queues only articles[1]; articles[0]
  // stays unqueued.
  Command(2080);
  EXPECT_EQ(orvtest::UpdateLockHolder(), 2u);
  EXPECT_TRUE(Pump([&] {
    const int status = CUpdateManager::GetInstance()->GetUpdateItemStatus(articles[1]);
    return status == UQS_WAITING || status == UQS_UPDATING;
  }));
  EXPECT_EQ(CUpdateManager::GetInstance()->GetUpdateItemStatus(articles[0]), UQS_NOT_QUEUED);
  // The update is stopped and the manager pumped until idle before the next command.
  CUpdateManager::GetInstance()->StopUpdatingAllChannels();
  Pump([] { return !CUpdateManager::GetInstance()->IsUpdating(); });

  // Delete it: the one at its place becomes current.
  const std::u16string third = articles[2]->GetId();
  Command(2078);
  EXPECT_EQ(LiveArticles(u"Alpha"), 2);
  {
    CSyncLock lock(GetChannelSet());
    EXPECT_TRUE(articles[1]->IsDeleted());
  }
  EXPECT_EQ(GetDBViewState()->GetCurrentArticleID(), third);

  // The location setting toggles.
  const std::int32_t location = GetGlobalOptions().GetShowArticleLocation();
  Command(2082);
  EXPECT_NE(GetGlobalOptions().GetShowArticleLocation(), location);
  Command(2082);
  EXPECT_EQ(GetGlobalOptions().GetShowArticleLocation(), location);
}

// A channel whose file cannot be read is not in the list; the window names
// it once shown and, on Yes, sets its file aside (kept, not deleted), after
// which the name can be added again. No leaves everything as it was.
TEST_F(MainWindowTest, AChannelWhoseFileCannotBeReadIsNamedOnOpening) {
  const std::u16string question =
      u"The channel \"Lost\" could not be read, so it is not in the list. Set its file aside? You can then add the "
      u"channel again and keep its articles.";
  const std::u16string file = CombinePath(contentFolder_, u"Lost.cnl");
  {
    CSyncLock lock(GetChannelSet());
    ASSERT_NE(GetChannelSet()->Add(u"Kept"), nullptr);
  }
  // No runs first, then Yes. Each round writes bytes that are not a channel into Lost.cnl and
  // reloads the folder. The load result and count of 1 show only "Kept" loaded, so "Lost" is
  // missing from the list when the window opens.
  for (const int reply : {plat::IDNO, plat::IDYES}) {
    SCOPED_TRACE(reply == plat::IDYES ? "yes" : "no");
    orvtest::WriteHostFile(plat::HostPathFromDevicePath(file), "XXXX not a channel");
    {
      CSyncLock lock(GetChannelSet());
      GetChannelSet()->RemoveAll();
      ASSERT_EQ(GetChannelSet()->LoadContentFolder(), 1);
      ASSERT_EQ(GetChannelSet()->GetCount(), 1);
    }
    boxes.clear();
    answer = reply;
    Open();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, question);
    EXPECT_EQ(boxes[0].caption, u"Orv News");
    EXPECT_EQ(boxes[0].type, static_cast<plat::UINT>(plat::MB_YESNO | plat::MB_ICONEXCLAMATION));
    if (reply == plat::IDNO) {
      // With No the unreadable file is left exactly as written.
      EXPECT_EQ(orvtest::ReadHostFile(plat::HostPathFromDevicePath(file)), "XXXX not a channel");
    } else {
      // With Yes the file moves to Lost.cnl.damaged with its content unchanged, which frees the
      // name for a new channel.
      EXPECT_FALSE(FileExists(file));
      EXPECT_EQ(orvtest::ReadHostFile(plat::HostPathFromDevicePath(file + u".damaged")), "XXXX not a channel");
      // Added again (as the wizard adds it): a channel of the list.
      CSyncLock lock(GetChannelSet());
      ASSERT_NE(GetChannelSet()->Add(u"Lost"), nullptr);
      // The re-added "Lost" appears in the channels filter, found at 1.
      EXPECT_EQ(GetChannelsFilter()->FindByName(u"Lost"), 1);
    }
    // The window is destroyed each round so the next Open shows the question again.
    window_.reset();
    Pump();
  }
}

// Settings found damaged (here by another program of the device, which set
// the store aside and started it afresh) are told of once, when the window
// is first shown; what could still be read is kept.
TEST_F(MainWindowTest, SettingsFoundDamagedAreToldOfOnceOnOpening) {
  // The host file that backs the device's registry.
  const std::string store = device_.Root() + "/registry.db";
  {
    // Values enough for several pages, one of them damaged below.
    CVORegistry key = OpenSettingsKey();
    // Forty binary values of 200 bytes each, 8000 bytes in all, spread the settings over several
    // pages of the store.
    for (int i = 0; i < 40; ++i) {
      const std::vector<plat::BYTE> data(200, static_cast<plat::BYTE>(i));
      const std::u16string name = u"Filler" + plat::Utf8ToUtf16(std::to_string(i));
      ASSERT_EQ(plat::RegSetValueExW(key.GetKey(), name.c_str(), 0, plat::REG_BINARY, data.data(), 200), 0);
    }
    ASSERT_EQ(plat::RegFlushKey(key.GetKey()), 0);
  }
  std::string bytes = orvtest::ReadHostFile(store);
  // Bytes 16 and 17 are read as a big-endian page size; for example, 0x10 and 0x00 give 4096.
  const std::size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  const std::u16string marker = u"Filler30";
  // The needle is the raw UTF-16 bytes of "Filler30", 16 bytes, matching how the name sits in the
  // file. rfind takes its last occurrence.
  const std::string needle(reinterpret_cast<const char*>(marker.data()), marker.size() * 2);
  const std::size_t at = bytes.rfind(needle);
  ASSERT_NE(at, std::string::npos);
  // Zeroes the whole page holding the match. For example, a match at byte 9000 with 4096-byte
  // pages clears bytes 8192 to 12287.
  std::memset(bytes.data() + at / pageSize * pageSize, 0, pageSize);
  orvtest::WriteHostFile(store, bytes);
  // The -wal and -shm files beside the store are deleted, so only the edited file remains to be
  // read.
  for (const char* journal : {"-wal", "-shm"}) std::remove((store + journal).c_str());
  // The next program of the device finds it damaged.
  ASSERT_EQ(orvtest::RunInChild([](orvtest::ChildContext&) {
              plat::HKEY key = nullptr;
              return plat::RegOpenKeyExW(plat::HKEY_CURRENT_USER, u"Software", 0, plat::KEY_READ, &key) ==
                             plat::ERROR_SUCCESS
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(OpenSettingsKey().GetString(u"ContentFolder", u""), contentFolder_);

  const std::u16string told =
      u"The settings were damaged and have been reset. Those that could still be read are kept; please check your "
      u"options.";
  // The first Open tells of the damage in one OK box; the second Open, after destroying the
  // window, shows none.
  Open();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, told);
  EXPECT_EQ(boxes[0].caption, u"Orv News");
  EXPECT_EQ(boxes[0].type, static_cast<plat::UINT>(plat::MB_OK | plat::MB_ICONEXCLAMATION));
  // Once: not again when the window is opened again.
  window_.reset();
  Pump();
  boxes.clear();
  Open();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, DeletingTheLastChannelLeavesTheHint) {
  AddChannel(u"Alpha");
  AddChannel(u"Beta");
  MainWindow& window = Open();
  // The channels are released and used_ emptied, so deleting them leaves nothing held by the test.
  used_.clear();  // the channels go with the set
  {
    CSyncLock lock(GetChannelSet());
    for (int i = 0; i < GetChannelSet()->GetCount(); ++i) GetChannelSet()->GetAt(i)->Release(this, true);
  }
  // Index 0 selects Alpha as the channel to delete.
  window.GetChannelsView().SetCurrentIndex(0);

  // No keeps both channels. Yes deletes Alpha and makes Beta current. answer stays Yes, so the
  // next delete removes Beta too and leaves the blank layout with the hint.
  answer = plat::IDNO;
  Command(ID_DELETE_CHANNEL);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Are you sure you want to delete the channel:\n\"Alpha\"");
  EXPECT_EQ(GetChannelsFilter()->GetCount(), 2);

  answer = plat::IDYES;
  Command(ID_DELETE_CHANNEL);
  EXPECT_EQ(GetChannelsFilter()->GetCount(), 1);
  EXPECT_EQ(GetDBViewState()->GetCurrentChannelName(), u"Beta");
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutChannels);
  window.GetChannelsView().SetCurrentIndex(0);
  Command(ID_DELETE_CHANNEL);
  EXPECT_EQ(GetChannelsFilter()->GetCount(), 0);
  EXPECT_EQ(window.GetLayoutState(), MainWindow::kLayoutBlank);
  EXPECT_EQ(window.GetHintText(), kNoChannelsHint);
}

TEST_F(MainWindowTest, ChannelsMenuItemsFollowTheUpdateAndTheUnreadCount) {
  AddChannel(u"Alpha", 2);
  AddChannel(u"Beta");
  MainWindow& window = Open();
  plat::HWND bar = window.GetSoftKeyBar().GetBar();
  // The menu is fetched from the soft key bar, and an item counts as enabled when MFS_GRAYED is
  // not set.
  auto menu = reinterpret_cast<plat::HMENU>(plat::SendMessageW(bar, plat::SHCMBM_GETMENU, 0, 0));
  ASSERT_TRUE(menu);
  auto enabled = [&](int id) {
    plat::MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = plat::MIIM_STATE;
    EXPECT_TRUE(plat::GetMenuItemInfoW(menu, static_cast<plat::UINT>(id), plat::FALSE, &info)) << id;
    return (info.fState & plat::MFS_GRAYED) == 0;
  };
  // Beta (no unread articles) is current.
  window.GetChannelsView().SetCurrentIndex(1);
  // WM_INITMENUPOPUP is sent before each check, since item states are set only when the menu is
  // about to open.
  plat::SendMessageW(Hwnd(), plat::WM_INITMENUPOPUP, reinterpret_cast<plat::WPARAM>(menu), 0);
  EXPECT_FALSE(enabled(ID_UPDATE_STOP)) << "nothing updates";
  EXPECT_FALSE(enabled(ID_MARK_CHANNEL_READ));
  EXPECT_TRUE(enabled(ID_MARK_ALL_READ));
  EXPECT_TRUE(enabled(ID_DELETE_CHANNEL));
  window.GetChannelsView().SetCurrentIndex(0);
  plat::SendMessageW(Hwnd(), plat::WM_INITMENUPOPUP, reinterpret_cast<plat::WPARAM>(menu), 0);
  EXPECT_TRUE(enabled(ID_MARK_CHANNEL_READ)) << "Alpha has unread articles";
}

TEST_F(MainWindowTest, FocusSettingsAndHelpReachTheShownView) {
  AddChannel(u"Alpha");
  MainWindow& window = Open();
  plat::HWND view = window.GetLayoutView().GetWindow();
  // Focus is cleared first, so the window's WM_SETFOCUS must hand it on to the shown layout view.
  plat::SetFocus(nullptr);
  plat::SendMessageW(Hwnd(), plat::WM_SETFOCUS, 0, 0);
  EXPECT_EQ(plat::GetFocus(), view);
  // A setting change repaints the window and reaches the layout view, which
  // marks its picture stale.
  plat::ValidateRect(Hwnd(), nullptr);
  plat::SendMessageW(Hwnd(), plat::WM_SETTINGCHANGE, 0, 0);
  plat::RECT update{};
  EXPECT_TRUE(plat::GetUpdateRect(Hwnd(), &update, plat::FALSE));
  EXPECT_TRUE(window.GetLayoutView().GetManager()->IsBufferStale());
  // Help opens the help viewer at the shown view's topic.
  orvtest::HelpRequests help;
  EXPECT_EQ(plat::SendMessageW(Hwnd(), plat::WM_HELP, 0, 0), 1) << "help is always handled";
  ASSERT_EQ(help.References().size(), 1u);
  // rfind with position 0 is a starts-with test; only the prefix is fixed, since the topic depends
  // on the view shown.
  EXPECT_EQ(help.References()[0].rfind("file:OrvNews.htm#", 0), 0u) << help.References()[0];
}

}  // namespace
}  // namespace apptest
