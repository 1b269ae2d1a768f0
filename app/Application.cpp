/*
 * Runs the main program from its command line to its shut-down. RunApplication either takes the
 * instance mutex or hands the start over to the running instance by message. It then sets up the
 * process-wide services and the hidden coordinating window, posts that window a show-interface
 * request and pumps messages until a quit. The hidden window's procedure answers the registered
 * messages other programs send and forwards update and view-state notices to the interface while
 * it exists. It also runs both timers under the channel set's lock. OnShowUi runs the interface
 * inside its own handler and quits when the interface returns; ShutdownApplication stops updates,
 * gives unsaved changes a last save and releases the mutex, with AppState holding what these steps
 * share.
 */
#include "app/Application.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "app/AppState.h"
#include "app/dialogs/UnsavedChanges.h"
#include "app/MainWindow.h"
#include "core/DebugLog.h"
#include "core/FileUtils.h"
#include "core/IconCache.h"
#include "core/Localizer.h"
#include "core/ProductStrings.h"
#include "core/RegisteredMessages.h"
#include "core/Synchronized.h"
#include "core/VORegistry.h"
#include "database/ArticleFilter.h"
#include "database/ChannelImageListener.h"
#include "database/ChannelSet.h"
#include "database/GlobalOptions.h"
#include "database/ThumbnailsManager.h"
#include "database/TodayViewOptions.h"
#include "database/ViewState.h"
#include "layout/ScreenScale.h"
#include "layout/UiKitModule.h"
#include "layout/WaitCursor.h"
#include "platform/base/Format.h"
#include "platform/base/Module.h"
#include "platform/base/Text.h"
#include "platform/controls/Shell.h"
#include "platform/controls/ShellExecute.h"
#include "platform/files/InstallManifest.h"
#include "platform/gdi/Gdi.h"
#include "platform/ipc/Ipc.h"
#include "platform/registry/Registry.h"
#include "platform/windows/SystemMetrics.h"
#include "update/jobs/UpdateManager.h"
#include "update/script/JSPlugin.h"

using namespace plat;

namespace {

constexpr const char16_t* kUpdateLockedValue = u"UpdateLocked";
// The name the install manifest is kept under (the name an uninstall names the product by).
constexpr const char16_t* kInstallName = u"Orv Brevant";

// A function-local static, so the runner exists on first use; while it is empty, RunMainUi opens
// the real MainWindow.
MainUiRunner& TestRunner() {
  static MainUiRunner runner;
  return runner;
}

// Called only from WinMain's handler, so an exception that escapes does not leave the value that
// tells the service an update runs.
void DeleteUpdateLocked() {
  CVORegistry key = OpenSettingsKey();
  if (key.IsOpen()) RegDeleteValueW(key.GetKey(), kUpdateLockedValue);
}

// The owner an interface request names, when it still exists; else the
// hidden window, which accepts every request itself.
HWND ValidOwner(HWND requested) {
  // An owner that closed between sending its request and now falls back to the hidden window.
  if (requested && IsWindow(requested)) return requested;
  return GetAppState().hiddenWindow;
}

// Handles showInterface. It first cancels timer 888, because someone wants the interface and an
// autoupdate run must not end under it. With the interface already open, the request's owner is
// only remembered and the interface is brought forward; otherwise the owner must acknowledge
// before the interface opens.
LRESULT OnShowUi(HWND hidden, LPARAM lParam) {
  AppState& app = GetAppState();
  KillTimer(hidden, kAutoExitTimer);
  const HWND owner = ValidOwner(reinterpret_cast<HWND>(lParam));
  if (app.uiWindow) {
    app.pendingForeground = owner;
    BringWindowForward(app.uiWindow);
    return 0;
  }
  // The hidden window answers the acknowledge message with 1 itself, so this fails only for a
  // foreign owner; DefWindowProc gives 0 for a message a window does not handle, and the program
  // then quits without showing anything.
  if (SendMessageW(owner, GetRegisteredMessages().orvNewsAcknowledge, 0, reinterpret_cast<LPARAM>(hidden)) == 0) {
    PostQuitMessage(0);
    return 0;
  }
  // RunMainUi runs its own message loop and returns only when the window is gone, so later
  // showInterface requests re-enter this handler and take the uiWindow branch above. That loop
  // consumes the quit that closing the interface posts, hence the PostQuitMessage below.
  RunMainUi(owner, &app.uiWindow);
  // Set only by such re-entrant requests; the requester may have closed meanwhile.
  if (app.pendingForeground && IsWindow(app.pendingForeground)) {
    BringWindowForward(app.pendingForeground);
    app.pendingForeground = nullptr;
  }
  PostQuitMessage(0);
  return 0;
}

// Timers 777 and 888: under the channel set's lock (taken before the update
// manager's), act only while nothing updates.
void OnTimer(HWND hidden, UINT_PTR id) {
  CSyncLock lock(GetChannelSet());
  // A request the worker has not taken up yet counts: its run has not begun,
  // and the program must not end (nor the lock go) under it.
  if (CUpdateManager::GetInstance()->HasWork()) return;
  // The program ends by timer 888 only while the hidden window is visible, which
  // CreateHiddenMainWindow arranges only when no valid owner was given; endingByItself lets the
  // final save ask nobody.
  if (id == kAutoExitTimer) {
    KillTimer(hidden, kAutoExitTimer);
    if (IsWindowVisible(hidden)) {
      GetAppState().endingByItself = true;
      PostQuitMessage(0);
    }
    return;
  }
  // Read without writing a default: a value that is there, whatever it
  // holds, tells the service that an update runs.
  CVORegistry key = OpenSettingsKey();
  // Only a 2 is removed. MainWindow writes 2 for a single channel, article or automatic update and
  // 1 when the user updates all channels, and that 1 stays.
  if (key.GetDWORD(kUpdateLockedValue, CVORegistry::kNoDefault) == 2) RegDeleteValueW(key.GetKey(), kUpdateLockedValue);
}

// A case-insensitive comparison of whole paths; with no manifest read, no file is protected.
bool IsListedInManifest(const std::u16string& path, const std::optional<InstallManifest>& manifest) {
  if (!manifest) return false;
  return std::any_of(manifest->files.begin(), manifest->files.end(),
                     [&](const std::u16string& f) { return EqualsNoCase(f, path); });
}

}  // namespace

// ---- Start-up -----------------------------------------------------------------

namespace {
// Starts at the normal period and is read each time a timer is set, so a change affects only
// timers set afterwards.
std::atomic<plat::UINT> g_hiddenTimerPeriodMs{kHiddenTimerPeriodMs};
}  // namespace

plat::UINT HiddenTimerPeriodMs() { return g_hiddenTimerPeriodMs.load(); }

void SetHiddenTimerPeriodForTesting(plat::UINT ms) {
  // For example, 500 stays 500, while 0 or 20000 become 10000.
  g_hiddenTimerPeriodMs = ms > 0 && ms < kHiddenTimerPeriodMs ? ms : kHiddenTimerPeriodMs;
}

// The mutex handle is kept in AppState only when this call created it. When the mutex already
// exists, the handle is closed at once and the running instance's hidden window is looked up by
// the same name, which CreateHiddenMainWindow uses as its class name. Example: the other instance
// holds the mutex but has not made its window yet, so the first look fails; after 500 ms the
// second look finds it and the call returns true with *existing set. After five such attempts,
// about 2.5 s of sleeps, the result is false; a failed CreateMutexW gives false at once.
bool CheckSingleInstance(const std::u16string& name, HWND* existing, const std::function<void(DWORD)>& sleep) {
  AppState& app = GetAppState();
  *existing = nullptr;
  for (int attempt = 0; attempt < 5; ++attempt) {
    app.instanceMutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!app.instanceMutex) return false;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    CloseHandle(app.instanceMutex);
    app.instanceMutex = nullptr;
    if ((*existing = FindWindowW(name.c_str(), nullptr))) return true;
    sleep(500);
    if ((*existing = FindWindowW(name.c_str(), nullptr))) return true;
  }
  return false;
}

// Resets every field first. For example, "-hwnd:0x1A2B" gives ownerWindow 6699, because %i also
// reads hex and octal prefixes and stops at the first character it cannot use, so trailing text is
// ignored.
void ParseCommandLine(const std::u16string& commandLine, CommandLineOptions* options) {
  *options = CommandLineOptions{};
  if (commandLine == u"autoupdate") {
    options->autoupdate = true;
    return;
  }
  int window = 0;
  if (plat::swscanf(commandLine.c_str(), u"-hwnd:%i", &window) == 1) {
    options->hasOwner = true;
    options->ownerWindow = window;
    return;
  }
  // Any other text leaves all defaults, which is a normal start with the interface.
  if (commandLine == u"createchannels") options->createChannels = true;
}

bool CreateHiddenMainWindow(HINSTANCE instance, const CommandLineOptions& options) {
  AppState& app = GetAppState();
  SetAppInstance(instance);
  DeleteFileIfExists(GetInstallMarkerName());
  CThumbnailsManager* thumbnails = CThumbnailsManager::GetInstance();
  // The 27-pixel thumbnail at 96 dpi is scaled to the screen's dpi and rounded: at 192 dpi, (5184
  // + 48) / 96 gives 54.
  thumbnails->AddSize((27 * GetScreenDpiX() + 48) / 96);
  thumbnails->AddSize(CTodayViewOptions::GetInstance()->GetRowHeight());
  CResourceIconsManager::GetInstance().SetModule(instance);
  RegisterScriptUpdater();
  {
    CChannelSet* set = GetChannelSet();
    // The content folder is loaded under the channel set's lock. An autoupdate run shows no
    // interface, so it skips the wait cursor and the view-state reset.
    CSyncLock lock(set);
    CDBViewState* view = GetDBViewState();
    if (options.autoupdate) {
      set->LoadContentFolder();
    } else {
      SetCursor(LoadCursorW(nullptr, IDC_WAIT));
      set->LoadContentFolder();
      if (!GetGlobalOptions().GetRememberViewingLocation()) view->Reset();
      SetCursor(nullptr);
    }
    view->AttachArticleFilter(GetArticleFilter());
  }
  // Returns before the hidden window exists, so hiddenWindow stays null for the shut-down that
  // follows.
  if (options.createChannels) return true;

  const std::u16string name = GetInstanceGuid();
  app.hiddenWindow = nullptr;
  // Unregistering first lets RegisterClassW succeed when this class name is still registered for
  // the instance; the name is the instance GUID that a second start's FindWindowW searches for.
  UnregisterClassW(name.c_str(), instance);
  WNDCLASSW wc{};
  wc.lpfnWndProc = HiddenMainWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = name.c_str();
  RegisterClassW(&wc);
  const std::u16string title = GetApplicationTitle();
  app.hiddenWindow =
      CreateWindowExW(0, name.c_str(), title.c_str(), WS_CAPTION, -1, -1, 0, 0, nullptr, nullptr, instance, nullptr);
  MoveWindow(app.hiddenWindow, -1, -1, 0, 0, FALSE);
  SetTimer(app.hiddenWindow, kUnlockTimer, HiddenTimerPeriodMs(), nullptr);
  const HWND given = ValueToHandle(static_cast<DWORD>(options.ownerWindow));
  // A value of 0, or a handle that is no longer a window, makes the hidden window the owner; it is
  // then shown, and that visibility is what timer 888 tests.
  if (options.hasOwner && options.ownerWindow != 0 && IsWindow(given)) {
    app.ownerWindow = given;
  } else {
    ShowWindow(app.hiddenWindow, SW_SHOW);
    app.ownerWindow = app.hiddenWindow;
  }
  InitUiKit(instance);
  GetChannelImageListener();
  return true;
}

namespace {
// Another program ends this one (the uninstaller, the service, the shell):
// with no interface open nobody is there to answer a question, so the end
// asks none (what cannot be saved is named in the debug log).
void EndAskingNobodyWithoutInterface() {
  AppState& app = GetAppState();
  if (!app.uiWindow) app.endingByItself = true;
}
}  // namespace

// Registered message ids are compared only for a non-zero message, so an id that failed to
// register (0) never matches WM_NULL.
LRESULT HiddenMainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  AppState& app = GetAppState();
  const OrvRegisteredMessages& m = GetRegisteredMessages();
  if (message != 0) {
    if (message == m.updateNow) {
      // Each update request in an autoupdate run starts timer 888 again; the program ends at a
      // tick that finds nothing updating.
      if (app.autoupdateRun) SetTimer(window, kAutoExitTimer, HiddenTimerPeriodMs(), nullptr);
      GetDBViewState()->RefreshArticleFilter();
      if (app.uiWindow) PostMessageW(app.uiWindow, message, wParam, lParam);
      return 1;
    }
    if (message == m.viewStateChanged) {
      GetDBViewState()->RefreshArticleFilter();
      if (app.uiWindow) PostMessageW(app.uiWindow, message, wParam, lParam);
      return 0;
    }
    // Answers 1 once the interface has been created, and keeps doing so after it closes, because
    // uiWindow is not cleared.
    if (message == m.isInterfaceOpen) return app.uiWindow ? 1 : 0;
    if (message == m.orvNewsAcknowledge) return 1;
    if (message == m.orvNewsExit) {
      EndAskingNobodyWithoutInterface();
      CloseMainUi();
      PostQuitMessage(0);
      return 0;
    }
    if (message == m.showInterface) return OnShowUi(window, lParam);
  }
  switch (message) {
    case kUserWantsUiMessage:
      KillTimer(window, kAutoExitTimer);
      break;
    case WM_ENABLE:
      // Any disable, such as by a modal dialog it owns, is undone at once, so the window stays
      // enabled.
      if (wParam == 0) EnableWindow(window, TRUE);
      break;
    // Does not break out of the switch: DefWindowProcW then destroys the window, and WM_DESTROY
    // posts the quit.
    case WM_CLOSE:
      EndAskingNobodyWithoutInterface();
      CloseMainUi();
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_TIMER:
      // Returns 1 for its own two timers; any other timer id goes on to DefWindowProcW.
      if (wParam == kUnlockTimer || wParam == kAutoExitTimer) {
        OnTimer(window, wParam);
        return 1;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RunMessageLoop() {
  MSG msg;
  // Stops on WM_QUIT (0) and on an error (-1).
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

int RunApplication(HINSTANCE instance, const std::u16string& commandLine) {
  AppState& app = GetAppState();
  HWND existing = nullptr;
  // False when the mutex could not be made, or when another instance holds it but its window never
  // appeared; the process ends either way.
  if (!CheckSingleInstance(GetInstanceGuid(), &existing)) return 0;
  InitLocalizer();
  CommandLineOptions options;
  ParseCommandLine(commandLine, &options);
  app.autoupdateRun = options.autoupdate;
  // A second start only hands over. With an owner, it posts showInterface carrying that owner's
  // value, which the running instance checks in OnShowUi. Without one, it cancels the running
  // instance's auto-exit timer and brings its windows forward, the interface with them.
  if (existing) {
    if (options.hasOwner) {
      PostMessageW(existing, GetRegisteredMessages().showInterface, 0,
                   static_cast<LPARAM>(static_cast<std::uint32_t>(options.ownerWindow)));
    } else {
      CWaitCursor wait;
      SendMessageW(existing, kUserWantsUiMessage, 0, 0);
      BringWindowForward(existing);
    }
    return 0;
  }
  SHInitExtraControls();
  InitScreenDpi();
  // The fonts' configuration is read beside the loading of the channels.
  PrepareFonts();
  {
    CWaitCursor wait;
    if (!CreateHiddenMainWindow(instance, options)) return 0;
  }
  // createchannels does its work without a message loop: it prunes cached bitmaps, adds the
  // default channels and shuts down.
  if (options.createChannels) {
    CWaitCursor wait;
    DeleteUnusedScreenBitmaps();
    CreateDefaultChannels();
    ShutdownApplication();
    return 0;
  }
  // Posted rather than called, so the interface opens inside RunMessageLoop, and OnShowUi's
  // PostQuitMessage ends that loop.
  PostMessageW(app.hiddenWindow, GetRegisteredMessages().showInterface, 0,
               reinterpret_cast<LPARAM>(app.ownerWindow));
  RunMessageLoop();
  ShutdownApplication();
  return 0;
}

int WinMain(HINSTANCE instance, HINSTANCE, const std::u16string& commandLine, int) {
  try {
    return RunApplication(instance, commandLine);
  } catch (...) {
    DeleteUpdateLocked();
    return 0;
  }
}

// ---- Default channels ----------------------------------------------------------

const DefaultChannel* GetBuiltInDefaultChannels(int* count) {
  static const DefaultChannel channels[] = {
      {u"http://feeds.bbci.co.uk/news/rss.xml", u"BBC News"},
      {u"https://feeds.arstechnica.com/arstechnica/index", u"Ars Technica"},
      {u"https://news.ycombinator.com/rss", u"Hacker News"},
      {u"https://www.nasa.gov/news-release/feed/", u"NASA"},
      {u"https://www.theregister.com/headlines.atom", u"The Register"},
      {u"http://forum.orvnews.com/rss.php?t=1", u"Orv News Community"},
  };
  *count = static_cast<int>(std::size(channels));
  return channels;
}

bool AddDefaultChannel(const std::u16string& address, const std::u16string& title) {
  // Both parts must be non-empty, so a language-file pair whose fallback is empty adds nothing.
  if (address.empty() || title.empty()) return false;
  IChannel* channel = GetChannelSet()->AddChannel(title);
  if (!channel) return false;
  channel->SetProperties(CStringToStringMap{{kPropUrl, address}, {kPropType, kChannelTypeRss}});
  return true;
}

void CreateDefaultChannels() {
  CChannelSet* set = GetChannelSet();
  {
    CSyncLock lock(set);
    // Any existing channel, even one, means this is not a first run.
    if (set->GetCount() > 0) return;
  }
  CSyncLock lock(set);
  bool added = false;
  // For example, i = 3 reads the keys "DEFCHANNEL_3_URL" and "DEFCHANNEL_3_NAME".
  for (int i = 1; i <= 6; ++i) {
    const std::u16string urlKey = plat::FormatString(u"DEFCHANNEL_%d_URL", i);
    const std::u16string nameKey = plat::FormatString(u"DEFCHANNEL_%d_NAME", i);
    const std::u16string url = LocalizeWithFallback(urlKey.c_str(), u"");
    const std::u16string name = LocalizeWithFallback(nameKey.c_str(), u"");
    if (AddDefaultChannel(url, name)) added = true;
  }
  // A single channel added from the language file suppresses all the built-in ones.
  if (added) return;
  int count = 0;
  const DefaultChannel* builtIn = GetBuiltInDefaultChannels(&count);
  for (int i = 0; i < count; ++i) AddDefaultChannel(builtIn[i].address, builtIn[i].title);
}

// ---- Cached screen bitmaps -----------------------------------------------------

void DeleteUnusedScreenBitmaps() {
  // On a 240 x 320 screen the short side is 240, so the 176, 320 and 480 files go and the 240 ones
  // stay.
  const int shortSide = std::min(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  const std::u16string folder = GetInstallFolder(true);
  const std::optional<InstallManifest> manifest = ReadInstallManifest(kInstallName);
  for (int width : {176, 240, 320, 480}) {
    if (width == shortSide) continue;
    for (const char16_t* name : {u"news", u"progress1", u"progress", u"scrolllist"}) {
      const std::u16string file = plat::FormatString(u"%s\\%d_%s.dat", folder.c_str(), width, name);
      if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      if (IsListedInManifest(file, manifest)) continue;  // installed, not a cache
      // The read-only attribute is cleared first, because DeleteFileW fails on read-only files.
      SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(file.c_str());
    }
  }
}

// ---- Shut-down and the interface -------------------------------------------------

void ShutdownApplication() {
  AppState& app = GetAppState();
  {
    CSyncLock lock(GetChannelSet());
    if (!GetGlobalOptions().GetRememberViewingLocation()) GetDBViewState()->Reset();
  }
  // Updates stop before the save, so the save sees their last changes.
  CUpdateManager::GetInstance()->Shutdown_();
  // What the stopped updates (or an earlier failed save) left unsaved gets
  // its last chance while somebody can still be asked.
  SaveChangesBeforeTheEnd(app.hiddenWindow, app.endingByItself);
  UnregisterScriptUpdater();
  if (const ProfilerHooks& hooks = GetProfilerHooks(); hooks.Flush) hooks.Flush();
  // Released last, so a new start still finds the instance taken until the save is done.
  if (app.instanceMutex) {
    CloseHandle(app.instanceMutex);
    app.instanceMutex = nullptr;
  }
}

void CloseMainUi() {
  const HWND ui = GetAppState().uiWindow;
  // A synchronous send; IsWindow is needed because uiWindow keeps the handle after the window
  // closes.
  if (ui && IsWindow(ui)) SendMessageW(ui, WM_COMMAND, kCloseUiCommand, 0);
}

bool RunMainUi(HWND owner, HWND* uiWindowSlot) {
  if (const MainUiRunner& runner = TestRunner()) return runner(owner, uiWindowSlot);
  auto window = std::make_unique<MainWindow>(uiWindowSlot);
  window->Run(owner);
  // The reset destroys the MainWindow, and with it its windows, before the result returns.
  window.reset();
  return true;
}

void SetMainUiRunnerForTesting(MainUiRunner runner) { TestRunner() = std::move(runner); }

namespace {
struct OwnedSearch {
  HWND owner;
  DWORD ownerProcess;
  HWND found;
};
// The first visible top-level window the owner owns; for another process's
// window (whose owners this process cannot see) the first visible top-level
// window of that process. Windows that never become active (the soft-key bar,
// pop-ups) are passed over: in front, they would take the keys meant for the
// window they serve.
BOOL FindOwned(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<OwnedSearch*>(data);
  // Skips the starting window itself, hidden windows and windows that never activate.
  if (window == search->owner || !IsWindowVisible(window) || (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
    return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // Within this process the owner link is visible; for another process's window, any window of the
  // same process counts.
  const bool owned = search->ownerProcess == GetCurrentProcessId() ? GetWindow(window, GW_OWNER) == search->owner
                                                                   : process == search->ownerProcess;
  if (!owned) return TRUE;
  search->found = window;
  // FALSE stops the enumeration at the first match.
  return FALSE;
}
}  // namespace

void BringWindowForward(HWND window) {
  // The window comes forward first, then the visible window it owns on top of it.
  SetForegroundWindow(window);
  OwnedSearch search{window, 0, nullptr};
  GetWindowThreadProcessId(window, &search.ownerProcess);
  EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&search));
  if (search.found) SetForegroundWindow(search.found);
}

int ProgramMain(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  // Builds the command line as main does, without installing the test hook.
  return WinMain(plat::GetModuleHandleW(nullptr), nullptr, plat::Utf8ToUtf16(line), 1);
}
