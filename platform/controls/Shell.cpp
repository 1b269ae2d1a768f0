// The shell's calls for dialogs, full screen, the input panel, the extra
// controls, tap-and-hold and the user-interface font size; the entries of
// "aygshell.dll" beyond the menu bar's.
#include "platform/controls/Shell.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/SysInfo.h"
#include "platform/imaging/Com.h"
#include "platform/controls/MenuBar.h"
#include "platform/ipc/Ipc.h"
#include "platform/registry/Registry.h"
#include "platform/windows/SystemMetrics.h"
#include "platform/windows/WindowsInternal.h"

namespace plat {
namespace {

// What the shell keeps per window: its Done button and the HIDE flags of its
// full-screen requests.
struct WindowShellState {
  DWORD done = SHDB_HIDE;
  DWORD hidden = 0;
};
// The mutex is allocated with new and never deleted, so it stays usable even while other static
// objects are being destroyed.
std::mutex& StateLock() {
  static auto* m = new std::mutex;
  return *m;
}
// Keyed by HandleToValue(hwnd). Entries are created by operator[] in SHDoneButton and
// SHFullScreen, and nothing in this file removes them.
std::map<DWORD, WindowShellState>& States() {
  static auto* s = new std::map<DWORD, WindowShellState>;
  return *s;
}

// True only for a live window whose owning process is this one; a null handle fails before any
// call is made.
bool OwnWindow(HWND hwnd) {
  DWORD pid = 0;
  return hwnd && IsWindow(hwnd) && GetWindowThreadProcessId(hwnd, &pid) && pid == GetCurrentProcessId();
}

// Sets ERROR_INVALID_PARAMETER and returns FALSE, so callers can write `return Invalid();`.
BOOL Invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

int MenuBarHeight() { return GetSystemMetrics(SM_CYMENU); }
// Scales a 96-DPI length to the screen, rounding half up: 80 at 120 DPI gives (9600+48)/96 = 100.
int Scaled(int v) { return (v * ScreenDpi() + 48) / 96; }

}  // namespace

// Only a visible bar that starts at or above the top edge counts. Its bottom is capped at a
// quarter of the screen: a bar ending at 100 on a 320-high screen gives 80.
int TopBarBottom() {
  HWND bar = FindWindowW(u"HHTaskBar", nullptr);
  if (!bar || !IsWindowVisible(bar)) return 0;
  RECT r{};
  if (!GetWindowRect(bar, &r) || r.top > 0 || r.bottom <= 0) return 0;
  return std::min<int>(r.bottom, ScreenHeight() / 4);
}

// ---------------------------------------------------------------------------
// Dialogs and the Done button

BOOL SHDoneButton(HWND hwnd, DWORD state) {
  // Only SHDB_SHOW, SHDB_HIDE or SHDB_SHOWCANCEL is accepted, and only for this process's windows.
  if (!OwnWindow(hwnd) || (state != SHDB_SHOW && state != SHDB_HIDE && state != SHDB_SHOWCANCEL)) return Invalid();
  {
    std::lock_guard<std::mutex> g(StateLock());
    States()[HandleToValue(hwnd)].done = state;
  }
  // The top bar of the device (another process) shows "ok" for it.
  wm::table::SetFlag(HandleToValue(hwnd), wm::kDoneButton, state == SHDB_SHOW);
  return TRUE;
}

// The local map is checked first. A window of this process with no entry falls through and gets
// SHDB_HIDE, because the table lookup is only for foreign windows.
DWORD SHGetDoneButtonState(HWND hwnd) {
  {
    std::lock_guard<std::mutex> g(StateLock());
    auto it = States().find(HandleToValue(hwnd));
    if (it != States().end()) return it->second.done;
  }
  // A window of another process: what its table entry says.
  if (!OwnWindow(hwnd)) {
    auto e = wm::table::Get(HandleToValue(hwnd));
    if (e && (e->flags & wm::kDoneButton)) return SHDB_SHOW;
  }
  return SHDB_HIDE;
}

BOOL SHInitDialog(SHINITDLGINFO* info) {
  // Child windows are rejected; only top-level dialogs of this process are placed.
  if (!info || !OwnWindow(info->hDlg) || (GetWindowLongW(info->hDlg, GWL_STYLE) & WS_CHILD)) return Invalid();
  // Without SHIDIM_FLAGS nothing is applied and the call still succeeds.
  if (!(info->dwMask & SHIDIM_FLAGS)) return TRUE;
  const DWORD flags = info->dwFlags;
  if (flags & (SHIDIF_SIZEDLG | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR)) {
    const int top = TopBarBottom();
    // Example: screen 320, top bar bottom 26, menu bar 26 gives a dialog at y 26 that is 268 high;
    // FULLSCREENNOMENUBAR keeps 294.
    int height = ScreenHeight() - top;
    if (!(flags & SHIDIF_FULLSCREENNOMENUBAR)) height -= MenuBarHeight();
    SetWindowPos(info->hDlg, nullptr, 0, top, ScreenWidth(), height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // CANCELBUTTON wins when both button flags are set. SHDoneButton's result is ignored because the
  // window was already validated.
  if (flags & SHIDIF_CANCELBUTTON) SHDoneButton(info->hDlg, SHDB_SHOWCANCEL);
  else if (flags & SHIDIF_DONEBUTTON) SHDoneButton(info->hDlg, SHDB_SHOW);
  if (flags & SHIDIF_EMPTYMENU) {
    SHMENUBARINFO mb{};
    mb.cbSize = sizeof mb;
    mb.hwndParent = info->hDlg;
    mb.dwFlags = SHCMBF_EMPTYBAR;
    // A failed menu bar returns FALSE, but the sizing and the Done button above have already been
    // applied.
    if (!SHCreateMenuBar(&mb)) return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Full screen

BOOL SHFullScreen(HWND hwnd, DWORD flags) {
  constexpr DWORD kKnown = SHFS_SHOWTASKBAR | SHFS_HIDETASKBAR | SHFS_SHOWSIPBUTTON | SHFS_HIDESIPBUTTON |
                           SHFS_SHOWSTARTICON | SHFS_HIDESTARTICON;
  // Any bit outside the six known flags is rejected before any state changes.
  if (!hwnd || !IsWindow(hwnd) || (flags & ~kKnown)) return Invalid();
  // Each pair: SHOW is the low bit, HIDE the next one.
  for (DWORD show = SHFS_SHOWTASKBAR; show <= SHFS_SHOWSTARTICON; show <<= 2)
    if ((flags & show) && (flags & (show << 1))) return Invalid();
  // The lock is held across the entry's creation and its updates, so concurrent calls cannot
  // interleave per-bit changes.
  std::lock_guard<std::mutex> g(StateLock());
  DWORD& hidden = States()[HandleToValue(hwnd)].hidden;
  // Only HIDE bits are stored. For example, hidden 0x8 with flags HIDETASKBAR|SHOWSIPBUTTON
  // becomes 0x2.
  for (DWORD show = SHFS_SHOWTASKBAR; show <= SHFS_SHOWSTARTICON; show <<= 2) {
    if (flags & show) hidden &= ~(show << 1);
    if (flags & (show << 1)) hidden |= show << 1;
  }
  return TRUE;
}

// Same validation and recording as SHFullScreen.
BOOL SHSetWindowState(HWND hwnd, DWORD flags) { return SHFullScreen(hwnd, flags); }

DWORD SHGetFullScreenState(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  auto it = States().find(HandleToValue(hwnd));
  // A window never passed to SHFullScreen or SHDoneButton reports 0.
  return it == States().end() ? 0 : it->second.hidden;
}

// ---------------------------------------------------------------------------
// The input panel

BOOL SHSipInfo(UINT action, UINT /*param*/, void* pv, UINT /*winIni*/) {
  if (action != SPI_GETSIPINFO && action != SPI_SETSIPINFO) return Invalid();
  auto* info = static_cast<SIPINFO*>(pv);
  if (!info || info->cbSize != sizeof(SIPINFO)) return Invalid();
  // A set request is validated for size, then ignored.
  if (action == SPI_SETSIPINFO) return TRUE;  // no panel to raise or lower
  // above is the top of the menu bar, which is also the bottom of both rectangles.
  const int width = ScreenWidth(), above = ScreenHeight() - MenuBarHeight();
  info->fdwFlags = SIPF_DOCKED;
  info->rcVisibleDesktop = RECT{0, TopBarBottom(), width, above};
  // The panel rectangle is a strip 80 pixels high at 96 DPI, scaled to the screen, ending at the
  // menu bar.
  info->rcSipRect = RECT{0, above - Scaled(80), width, above};
  info->dwImDataSize = 0;
  info->pvImData = nullptr;
  return TRUE;
}

BOOL SHSipPreference(HWND hwnd, SIPSTATE state) {
  // Known states span SIP_UP (0) through SIP_INPUTDIALOG (4).
  if (!hwnd || !IsWindow(hwnd) || state < SIP_UP || state > SIP_INPUTDIALOG) return Invalid();
  return TRUE;
}

namespace {
// Validating the whole client area on WM_PAINT stops the paint message from being sent again while
// nothing is drawn.
LRESULT SipPrefWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    ValidateRect(hwnd, nullptr);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
}  // namespace

BOOL SHInitExtraControls() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &SipPrefWndProc;
  wc.lpszClassName = kSipPrefClassName;
  // A class already registered counts as success, so repeated calls return TRUE.
  if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Tap and hold

namespace {
// Atomic so a test can change it from any thread; each gesture reads it once when it starts.
std::atomic<DWORD> g_holdMs{kTapAndHoldMs};
constexpr int kVkStylus = 0x01;  // the stylus button's key state
constexpr int kVkAction = 0x86;  // the action button (VK_ACTION)

// The first stylus or key message waiting in the thread's queue, left there.
bool PeekInput(MSG* msg) {
  // Both ranges are only peeked, never removed, so the caller still receives whatever ends the
  // gesture.
  MSG mouse{}, key{};
  const bool hasMouse = PeekMessageW(&mouse, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE | PM_NOYIELD);
  const bool hasKey = PeekMessageW(&key, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE | PM_NOYIELD);
  // The signed difference of the times orders correctly across tick wraparound: mouse 0xFFFFFFF0
  // against key 0x10 gives −32, so the mouse message comes first. Ties go to the mouse.
  if (hasMouse && (!hasKey || static_cast<LONG>(mouse.time - key.time) <= 0)) *msg = mouse;
  else if (hasKey) *msg = key;
  else return false;
  return true;
}
}  // namespace

void SetTapAndHoldTimeForTesting(DWORD ms) { g_holdMs = ms; }

DWORD SHRecognizeGesture(SHRGINFO* info) {
  if (!info || info->cbSize != sizeof(SHRGINFO) || !OwnWindow(info->hwndClient)) return Invalid();
  POINT down = info->ptDown;
  // The press point is converted to screen coordinates so moves reported to other windows can be
  // compared with it.
  ClientToScreen(info->hwndClient, &down);
  const int dx = GetSystemMetrics(SM_CXDRAG), dy = GetSystemMetrics(SM_CYDRAG);
  // With the default 450 ms, SHRG_LONGDELAY waits 900 ms.
  const DWORD hold = (info->dwFlags & SHRG_LONGDELAY) ? 2 * g_holdMs.load() : g_holdMs.load();
  const DWORD start = GetTickCount();
  // Without the stylus down, a held action key (Enter or the action button)
  // makes the gesture: it holds until the key goes up.
  int heldKey = 0;
  // A key is only considered when the stylus is up. If Enter and the action button are both held,
  // the action button, checked last, wins.
  if (!(GetAsyncKeyState(kVkStylus) & 0x8000)) {
    for (int vk : {static_cast<int>(VK_RETURN), kVkAction})
      if (GetAsyncKeyState(vk) & 0x8000) heldKey = vk;
  }
  for (;;) {
    MSG msg{};
    while (PeekInput(&msg)) {
      // The held key's own repeats are no release.
      if (heldKey && msg.message == WM_KEYDOWN && static_cast<int>(msg.wParam) == heldKey) {
        // The repeat is removed so the next peek can reach the message behind it.
        PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE);
        continue;
      }
      if (msg.message != WM_MOUSEMOVE) return 0;  // let go, another press or a key
      POINT at{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      // A move with no window keeps its coordinates unconverted.
      if (msg.hwnd) ClientToScreen(msg.hwnd, &at);
      if (std::abs(at.x - down.x) > dx || std::abs(at.y - down.y) > dy) return 0;
      // A move within the drag box is consumed so the loop can look past it.
      PeekMessageW(&msg, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE);  // a tremble, not a drag
    }
    // A stylus already lifted (its release taken from the queue by the
    // caller, as after a tap) holds nothing.
    if (!(GetAsyncKeyState(heldKey ? heldKey : kVkStylus) & 0x8000)) return 0;
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
    const DWORD waited = GetTickCount() - start;
    if (waited >= hold) break;
    // Sleeps for the rest of the hold time but wakes on input; MWMO_INPUTAVAILABLE also wakes for
    // input that is already queued.
    MsgWaitForMultipleObjectsEx(0, nullptr, hold - waited, QS_INPUT, MWMO_INPUTAVAILABLE);
  }
  // SHRG_RETURNCMD takes precedence, so no notification is sent when it is set.
  if (info->dwFlags & SHRG_RETURNCMD) return GN_CONTEXTMENU;
  if (info->dwFlags & SHRG_NOTIFYPARENT) {
    NMRGINFO nm{};
    nm.hdr.hwndFrom = info->hwndClient;
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(info->hwndClient));
    nm.hdr.code = GN_CONTEXTMENU;
    nm.ptAction = down;
    HWND parent = GetParent(info->hwndClient);
    // With no parent, the client itself receives the WM_NOTIFY.
    SendMessageW(parent ? parent : info->hwndClient, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The user-interface font size

namespace {
// Path under HKEY_CURRENT_USER read by GetUITextSizePercent and written by SetUITextSizePercent.
constexpr const WCHAR* kTextSizeKey = u"ControlPanel\\Shell";
constexpr const WCHAR* kTextSizeValue = u"TextSizePercent";
constexpr DWORD kStandardPoints = 9;
}  // namespace

DWORD GetUITextSizePercent() {
  HKEY key = nullptr;
  DWORD percent = 100;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kTextSizeKey, 0, 0, &key) == ERROR_SUCCESS) {
    DWORD value = 0, type = 0, size = sizeof value;
    // Only a REG_DWORD from 50 to 300 is used; a missing, wrongly typed or out-of-range value
    // leaves 100.
    if (RegQueryValueExW(key, kTextSizeValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && value >= 50 && value <= 300)
      percent = value;
    RegCloseKey(key);
  }
  return percent;
}

BOOL SetUITextSizePercent(DWORD percent) {
  if (percent < 50 || percent > 300) return Invalid();
  HKEY key = nullptr;
  // The key is created if it is absent.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kTextSizeKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return FALSE;
  LONG rc = RegSetValueExW(key, kTextSizeValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&percent), sizeof percent);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return FALSE;
  // The broadcast is posted only after the value is written, so receivers that read
  // GetUITextSizePercent see the new size.
  PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(SH_UIMETRIC_CHANGE), 0, 0);
  return TRUE;
}

HRESULT SHGetUIMetrics(DWORD metric, void* data, DWORD size, DWORD* required) {
  if (metric != SHUIM_FONTSIZE_POINT && metric != SHUIM_FONTSIZE_PIXEL && metric != SHUIM_FONTSIZE_PERCENTAGE)
    return E_INVALIDARG;
  // The size is reported before the buffer check, so a caller can ask with a null buffer first.
  if (required) *required = sizeof(DWORD);
  if (!data || size < sizeof(DWORD)) return HRESULT_INSUFFICIENT_BUFFER;
  const DWORD percent = GetUITextSizePercent();
  // Tenths of a point keep 9 points at 110 % from rounding twice.
  const DWORD tenths = kStandardPoints * percent / 10;
  DWORD value = percent;
  // At 110 %, 99 tenths round to 10 points.
  if (metric == SHUIM_FONTSIZE_POINT) value = (tenths + 5) / 10;
  // Divides by 720, which is 72 points per inch times tenths, adding half for rounding: 99 tenths
  // at 96 DPI give (9504+360)/720 = 13 pixels.
  if (metric == SHUIM_FONTSIZE_PIXEL) value = (tenths * static_cast<DWORD>(ScreenDpi()) + 360) / 720;
  // Copied byte by byte because the caller's buffer need not be aligned for a DWORD.
  std::memcpy(data, &value, sizeof value);
  return S_OK;
}

// ---------------------------------------------------------------------------
// The configuration manager

namespace {
// Atomic so the handler can be installed while other threads call DMProcessConfigXML.
std::atomic<ConfigurationManager> g_configurationManager{nullptr};
}  // namespace

void SetConfigurationManager(ConfigurationManager handler) { g_configurationManager = handler; }

HRESULT DMProcessConfigXML(const WCHAR* document, DWORD flags, WCHAR** result) {
  // *result is cleared first, so it stays null when there is no handler or the handler leaves it
  // alone.
  if (result) *result = nullptr;
  ConfigurationManager handler = g_configurationManager.load();
  return handler ? handler(document, flags, result) : CONFIG_E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// "aygshell.dll"

namespace {

struct Entry {
  const char* ordinal;
  const char* name;
  FARPROC proc;
};

template <typename F>
FARPROC Proc(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

// Ordinals are matched as the strings "#n". Entries with a null ordinal resolve by name only.
const Entry kEntries[] = {
    {"#4", "SHSipInfo", Proc(&SHSipInfo)},
    {"#9", "SHInitExtraControls", Proc(&SHInitExtraControls)},
    {"#40", "SHRecognizeGesture", Proc(&SHRecognizeGesture)},
    {"#56", "SHInitDialog", Proc(&SHInitDialog)},
    {"#65", "SHFullScreen", Proc(&SHFullScreen)},
    {"#69", "SHSipPreference", Proc(&SHSipPreference)},
    {"#88", "SHSetWindowState", Proc(&SHSetWindowState)},
    {"#183", "SHDoneButton", Proc(&SHDoneButton)},
    {"#312", "SHGetUIMetrics", Proc(&SHGetUIMetrics)},
    {"#2021", "DMProcessConfigXML", Proc(&DMProcessConfigXML)},
    {nullptr, "SHGetFileInfo", Proc(&SHGetFileInfo)},
    {nullptr, "SHChangeNotifyRegister", Proc(&SHChangeNotifyRegister)},
    {nullptr, "SHChangeNotifyDeregister", Proc(&SHChangeNotifyDeregister)},
    {nullptr, "SHChangeNotifyFree", Proc(&SHChangeNotifyFree)},
};

// SystemParametersInfoW asks the shell for the input panel.
bool SipParameters(UINT action, UINT param, void* pv, UINT winIni, BOOL* result) {
  // Other actions return false and leave *result untouched.
  if (action != SPI_GETSIPINFO && action != SPI_SETSIPINFO) return false;
  *result = SHSipInfo(action, param, pv, winIni);
  return true;
}
// Registers the handler during static initialization; the bool only exists to run the call.
const bool g_sipRegistered = (SetSystemParametersHandler(&SipParameters), true);

}  // namespace

// The first entry whose ordinal string or name equals the name wins; an unknown or null name gives
// null.
FARPROC ResolveShellEntry(const char* name) {
  if (!name) return nullptr;
  for (const Entry& e : kEntries)
    if ((e.ordinal && std::strcmp(name, e.ordinal) == 0) || std::strcmp(name, e.name) == 0) return e.proc;
  return nullptr;
}

}  // namespace plat
