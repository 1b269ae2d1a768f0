/*
 * Shows help files in one HTML control and answers hand-overs from later starts. A help file is
 * read whole into one page, padded below with a screen of empty room, loaded into the control, and
 * scrolled so a topic anchor is at the top. Open, Contents and fragment links record the current
 * file and scroll position in a bounded history, and Back takes places from it. The page window is
 * subclassed so each paint refreshes the caption. RunHelpViewer keeps one viewer through a named
 * mutex; a later start writes its reference to a registry value named by its process id and sends
 * a registered message, which OnRequest reads.
 */
#include "hosts/HelpViewer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "layout/KineticScroller.h"
#include "layout/ScreenScale.h"
#include "platform/base/Text.h"
#include "platform/controls/MenuBar.h"
#include "platform/controls/Shell.h"
#include "platform/controls/ShellExecute.h"
#include "platform/files/Files.h"
#include "platform/htmlview/HtmlSource.h"
#include "platform/htmlview/HtmlView.h"
#include "platform/ipc/Ipc.h"
#include "platform/registry/Registry.h"
#include "platform/windows/SystemMetrics.h"

namespace hosts {
namespace {

using namespace plat;

// A help file larger than this is not shown.
constexpr DWORD kMaxHelpBytes = 4u * 1024u * 1024u;
// Places kept for Back.
constexpr std::size_t kMaxHistory = 64;
// Window property on the page window that holds the HelpViewer pointer; PageProc finds its object
// only through it.
constexpr const char16_t* kPageProperty = u"PegHelp.Viewer";

void Log(const std::string& line) { std::fprintf(stderr, "PegHelp: %s\n", line.c_str()); }

// The folder used to resolve relative links: "\Windows\Help.htm" gives "\Windows". A path with no
// backslash, or whose only backslash is the first character, gives "\".
std::u16string FolderOf(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos || slash == 0 ? u"\\" : path.substr(0, slash);
}

// The help file as the viewer shows it: its text, and below it one screen
// of room, so that every topic, the last ones too, can be brought to the top.
bool ReadHelpPage(const std::u16string& file, std::u16string* page) {
  HANDLE f = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  const DWORD size = GetFileSize(f, nullptr);
  std::string bytes;
  // A file over 4 MiB, or one whose size cannot be read, is refused. An empty file skips ReadFile
  // and yields only the padding.
  bool ok = size != INVALID_FILE_SIZE && size <= kMaxHelpBytes;
  if (ok) {
    bytes.resize(size);
    DWORD read = 0;
    ok = size == 0 || (ReadFile(f, bytes.data(), size, &read, nullptr) && read == size);
  }
  CloseHandle(f);
  if (!ok) return false;
  // The larger screen side is used so the room fills a screen in either orientation; on a 240x320
  // screen the div is 320px tall.
  const int room = std::max(ScreenWidth(), ScreenHeight());
  *page = Utf8ToUtf16(htmlview::DecodePageBytes(bytes) + "<div style=\"height:" + std::to_string(room) +
                      "px\"></div>");
  return true;
}

// Counts a target as an address only when its scheme has two or more characters and is not "file".
// So "mailto:x" counts, while "file:a.htm" and a one-letter prefix such as "C:x" do not.
bool IsAddress(const std::u16string& target) {
  const std::size_t colon = target.find(u':');
  return colon != std::u16string::npos && colon > 1 && !EqualsNoCase(target.substr(0, colon), u"file");
}

}  // namespace

// The registered id is fetched once. It is 0 when registration fails, and OnMessage then ignores
// it.
HelpViewer::HelpViewer() : requestMessage_(RegisterWindowMessageW(kHelpRequestMessage)) {}

// DestroyWindow runs WindowProc's WM_DESTROY, which clears the handles and posts the quit message.
HelpViewer::~HelpViewer() {
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

// The file is resolved and read before any window exists, so a bad reference leaves nothing
// behind. Passing this as the create parameter lets WM_NCCREATE set window_ before CreateWindowExW
// returns.
bool HelpViewer::Create(const std::u16string& reference) {
  std::u16string file, topic, page;
  if (!ResolveHelpReference(reference, &file, &topic) || !ReadHelpPage(file, &page)) return false;
  WNDCLASSW wc{};
  if (!GetClassInfoW(nullptr, kHelpViewerClass, &wc)) {
    wc.lpfnWndProc = &HelpViewer::WindowProc;
    wc.lpszClassName = kHelpViewerClass;
    if (!RegisterClassW(&wc)) return false;
  }
  if (!InitHTMLControl(nullptr)) return false;
  window_ = CreateWindowExW(0, kHelpViewerClass, u"", 0, 0, 0, ScreenWidth(), ScreenHeight(), nullptr, nullptr,
                            nullptr, this);
  if (!window_) return false;
  SHINITDLGINFO fit{SHIDIM_FLAGS, window_, SHIDIF_SIZEDLGFULLSCREEN};
  SHInitDialog(&fit);
  RECT client{};
  GetClientRect(window_, &client);
  viewer_ = CreateWindowExW(0, kHtmlViewClassName, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, client.right,
                            client.bottom, window_, reinterpret_cast<HMENU>(1), nullptr, nullptr);
  // The page window is the control's first child. Without it nothing can be scrolled or
  // subclassed, so the window is destroyed and Create fails.
  page_ = viewer_ ? plat::GetWindow(viewer_, GW_CHILD) : nullptr;
  if (!page_) {
    DestroyWindow(window_);
    window_ = nullptr;
    return false;
  }
  // The page tells when it has painted, so the caption follows what it shows.
  SetPropW(page_, kPageProperty, reinterpret_cast<HANDLE>(this));
  // The property must be set first: PageProc falls back to DefWindowProcW when it finds no
  // property. The original procedure is kept in pageProc_ and every message is forwarded to it.
  pageProc_ = reinterpret_cast<WNDPROC>(SetWindowLongW(page_, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&PageProc)));

  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = window_;
  bar.dwFlags = SHCMBF_EMPTYBAR;
  if (SHCreateMenuBar(&bar)) {
    bar_ = bar.hwndMB;
    // These strings must live until TB_ADDBUTTONSW has been sent, which happens inside this block.
    std::u16string contents = u"Contents", close = u"Close";
    TBBUTTON buttons[2] = {
        {I_IMAGENONE, kHelpContentsCommand, TBSTATE_ENABLED, TBSTYLE_BUTTON | TBSTYLE_AUTOSIZE, {}, 0,
         reinterpret_cast<INT_PTR>(contents.c_str())},
        {I_IMAGENONE, kHelpCloseCommand, TBSTATE_ENABLED, TBSTYLE_BUTTON | TBSTYLE_AUTOSIZE, {}, 0,
         reinterpret_cast<INT_PTR>(close.c_str())},
    };
    SendMessageW(bar_, TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(buttons));
    // Back steps back through the places read.
    const WORD both = SHMBOF_NODEFAULT | SHMBOF_NOTIFY;
    SendMessageW(bar_, SHCMBM_OVERRIDEKEY, VK_TBACK, MAKELPARAM(both, both));
  }

  // The page is loaded before ShowTopic because anchors resolve only in loaded content.
  SetPage(file, page);
  ShowTopic(topic);
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
  SetFocus(viewer_);
  UpdateWindow(window_);
  return true;
}

// The file is re-read only when it differs from file_; a reference into the same file just moves
// to its topic. Remember runs only after a successful read, so a failing reference leaves the
// history unchanged.
bool HelpViewer::Open(const std::u16string& reference) {
  std::u16string file, topic, page;
  if (!ResolveHelpReference(reference, &file, &topic)) return false;
  const bool other = file != file_;
  if (other && !ReadHelpPage(file, &page)) return false;
  Remember();
  if (other) SetPage(file, page);
  ShowTopic(topic);
  return true;
}

void HelpViewer::Contents() {
  Remember();
  ShowTopic(kHelpContentsTopic);
}

// Takes places off the history until one can be shown, dropping places whose file no longer reads.
// One Back may therefore skip several places. False when the history empties, which makes the Back
// key close the viewer.
bool HelpViewer::Back() {
  while (!history_.empty()) {
    const Place place = history_.back();
    history_.pop_back();
    std::u16string page;
    if (place.file != file_) {
      if (!ReadHelpPage(place.file, &page)) continue;  // a file gone meanwhile
      SetPage(place.file, page);
    }
    ScrollPageTo(place.top);
    return true;
  }
  return false;
}

void HelpViewer::SetPage(const std::u16string& file, const std::u16string& page) {
  // Clearing, adding the text and ending the source replaces the whole content. file_ is changed
  // only here, so it always names the loaded page.
  SendMessageW(viewer_, DTM_CLEAR, 0, 0);
  SendMessageW(viewer_, DTM_ADDTEXTW, 0, reinterpret_cast<LPARAM>(page.c_str()));
  SendMessageW(viewer_, DTM_ENDOFSOURCE, 0, 0);
  file_ = file;
}

// The topic's fragment at the top; a topic the file does not have shows the
// contents, and a file without contents its beginning.
void HelpViewer::ShowTopic(const std::u16string& topic) {
  // Tries the asked topic, then the contents; an empty topic goes straight to the contents. A
  // nonzero DTM_ANCHORW answer means the anchor was found.
  for (const std::u16string& name : {topic, std::u16string(kHelpContentsTopic)})
    if (!name.empty() && SendMessageW(viewer_, DTM_ANCHORW, 0, reinterpret_cast<LPARAM>(name.c_str()))) {
      UpdateCaption();
      return;
    }
  ScrollPageTo(0);
}

void HelpViewer::Remember() {
  // Nothing is recorded while no file is loaded.
  if (file_.empty()) return;
  // At 64 places the oldest is dropped to make room.
  if (history_.size() == kMaxHistory) history_.erase(history_.begin());
  history_.push_back(Place{file_, PageTop()});
}

int HelpViewer::PageTop() const { return page_ ? GetScrollPos(page_, SB_VERT) : 0; }

void HelpViewer::ScrollPageTo(int top) {
  if (!page_) return;
  // Setting the scroll info moves only the bar. The WM_VSCROLL thumb message makes the page itself
  // move, carrying the position in the high word.
  SCROLLINFO si{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, top, 0};
  SetScrollInfo(page_, SB_VERT, &si, TRUE);
  SendMessageW(page_, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(top)), 0);
  UpdateCaption();
}

// Falls back from the top heading to the page title from NM_TITLE, then to "Help". The text is set
// only when it changes, because PageProc calls this on every paint.
void HelpViewer::UpdateCaption() {
  if (!window_ || !viewer_) return;
  WCHAR heading[256] = {};
  SendMessageW(viewer_, DTM_GETTOPHEADINGW, 256, reinterpret_cast<LPARAM>(heading));
  const std::u16string caption = heading[0] ? std::u16string(heading) : title_.empty() ? u"Help" : title_;
  WCHAR shown[256] = {};
  GetWindowTextW(window_, shown, 256);
  if (caption != shown) SetWindowTextW(window_, caption.c_str());
}

void HelpViewer::Fit() {
  if (!viewer_) return;
  RECT client{};
  GetClientRect(window_, &client);
  MoveWindow(viewer_, 0, 0, client.right, client.bottom, TRUE);
}

// The return value becomes the NM_HOTSPOT result, and true keeps the control from following the
// link. An address goes to ShellExecuteEx with no error UI, and its outcome is not checked.
bool HelpViewer::OnLink(const std::u16string& target) {
  if (target.empty()) return true;
  if (target[0] == u'#') {
    Remember();
    return false;  // the control scrolls to its fragment
  }
  if (IsAddress(target)) {
    SHELLEXECUTEINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = u"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOW;
    ShellExecuteEx(&info);
    return true;
  }
  // Another topic, of this help file or of one beside it.
  std::u16string reference = target;
  // "file:" is removed whatever its case, and a relative name joins the current folder. For
  // example, "file:Other.htm#x" with file_ "\Windows\Help.htm" becomes "\Windows\Other.htm#x".
  // True is returned even when Open fails.
  if (reference.size() >= 5 && EqualsNoCase(reference.substr(0, 5), u"file:")) reference.erase(0, 5);
  if (reference.empty() || reference[0] != u'\\') reference = FolderOf(file_) + u"\\" + reference;
  if (!Open(reference)) Log("no help topic " + Utf16ToUtf8(target));
  return true;
}

// The value name is the requester's process id in decimal, as HandOver writes it. The byte size
// halved gives the buffer length, and c_str trims at the first NUL. The value is deleted whether
// or not it was read. A missing value leaves the reference empty, Open fails, and the answer is 0.
bool HelpViewer::OnRequest(WPARAM requester) {
  const std::u16string name = Utf8ToUtf16(std::to_string(requester));
  HKEY key = nullptr;
  std::u16string reference;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kHelpRequestsKey, 0, 0, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size >= 2) {
    std::u16string buffer(size / 2, u'\0');
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
        ERROR_SUCCESS)
      reference.assign(buffer.c_str());
  }
  RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
  if (!Open(reference)) {
    Log("no help file for " + Utf16ToUtf8(reference));
    return false;
  }
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
  SetFocus(viewer_);
  return true;
}

bool HelpViewer::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  // The registered message is checked before the switch because its id is known only at run time.
  if (msg == requestMessage_ && requestMessage_ != 0) {
    result = OnRequest(wParam) ? 1 : 0;
    return true;
  }
  switch (msg) {
    case WM_SIZE:
      Fit();
      return true;
    case WM_SETTINGCHANGE:
      // When the work area changes the window is sized full screen again. Returning false lets
      // default handling run too.
      if (wParam == SPI_SETWORKAREA) {
        SHINITDLGINFO fit{SHIDIM_FLAGS, window_, SHIDIF_SIZEDLGFULLSCREEN};
        SHInitDialog(&fit);
      }
      return false;
    case WM_COMMAND:
      if (LOWORD(wParam) == kHelpContentsCommand) Contents();
      else if (LOWORD(wParam) == kHelpCloseCommand) DestroyWindow(window_);
      else return false;
      return true;
    case WM_HOTKEY:
      // The bar reports Back's press and its release: one press, one step.
      if (HIWORD(lParam) != VK_TBACK) return false;
      // Acts on the press only, not on the release flagged MOD_KEYUP. When the history is empty,
      // Back closes the viewer.
      if (!(LOWORD(lParam) & MOD_KEYUP) && !Back()) DestroyWindow(window_);
      return true;
    case WM_NOTIFY: {
      const auto* nm = reinterpret_cast<const NM_HTMLVIEWW*>(lParam);
      if (!nm) return false;
      // A result of 1 tells the control the link was taken, and a null target gives 0. The title
      // is stored for the caption fallback.
      if (nm->hdr.code == NM_HOTSPOT) result = nm->szTarget && OnLink(nm->szTarget) ? 1 : 0;
      else if (nm->hdr.code == NM_TITLE) title_ = nm->szTarget ? nm->szTarget : u"";
      return true;
    }
    default:
      return false;
  }
}

// WM_NCCREATE binds the object into GWL_USERDATA, so earlier messages find no object and go to
// DefWindowProcW. WM_DESTROY unbinds it and clears every handle, so the destructor and later calls
// see no window, then ends the message loop.
LRESULT HelpViewer::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* self = static_cast<HelpViewer*>(cs->lpCreateParams);
    self->window_ = hwnd;
    SetWindowLongW(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  auto* self = reinterpret_cast<HelpViewer*>(GetWindowLongW(hwnd, GWL_USERDATA));
  if (self && msg == WM_DESTROY) {
    SetWindowLongW(hwnd, GWL_USERDATA, 0);
    self->window_ = nullptr;
    self->viewer_ = nullptr;
    self->page_ = nullptr;
    PostQuitMessage(0);
    return 0;
  }
  LRESULT result = 0;
  if (self && self->OnMessage(msg, wParam, lParam, result)) return result;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Every message goes to the original procedure first, and after WM_PAINT the caption is refreshed,
// whatever scrolled the page. On WM_NCDESTROY the property is removed and the original procedure
// restored before the last message is forwarded.
LRESULT HelpViewer::PageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<HelpViewer*>(GetPropW(hwnd, kPageProperty));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  const WNDPROC original = self->pageProc_;
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, kPageProperty);
    SetWindowLongW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    return CallWindowProcW(original, hwnd, msg, wParam, lParam);
  }
  const LRESULT result = CallWindowProcW(original, hwnd, msg, wParam, lParam);
  if (msg == WM_PAINT) self->UpdateCaption();
  return result;
}

namespace {

// Shows the reference in the viewer that runs on the device; false when none
// answered. *shown: whether it showed it.
bool HandOver(const std::u16string& reference, bool* shown) {
  // With no viewer window this returns false and the caller retries. The value is written before
  // the message and deleted afterwards, answered or not. The send waits up to 10 s, and an answer
  // of 1 means the reference was shown.
  HWND running = FindWindowW(kHelpViewerClass, nullptr);
  if (!running) return false;
  const std::u16string name = Utf8ToUtf16(std::to_string(::getpid()));
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kHelpRequestsKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(reference.c_str()),
                 static_cast<DWORD>((reference.size() + 1) * sizeof(char16_t)));
  DWORD_PTR answer = 0;
  const bool answered = SendMessageTimeoutW(running, RegisterWindowMessageW(kHelpRequestMessage),
                                            static_cast<WPARAM>(::getpid()), 0, SMTO_NORMAL, 10000, &answer) != 0;
  RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
  *shown = answer == 1;
  return answered;
}

int RunViewer(const std::u16string& reference) {
  InitScreenDpi();
  HelpViewer viewer;
  if (!viewer.Create(reference)) {
    Log("no help file for " + Utf16ToUtf8(reference));
    return 1;
  }
  // The page scrolls under the finger as article pages do.
  HtmlViewScrollFilter scroll(nullptr);
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Messages the scroll filter takes are not dispatched.
    if (scroll.Filter(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

int RunHelpViewer(const std::u16string& reference) {
  // One viewer per device: the first start runs it, the others hand over. A
  // viewer that is starting (no window yet) or ending (its mutex still
  // held) is looked for again a little later.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The mutex is named after the window class. The process that creates it runs the viewer and
    // holds the mutex until it ends; the others close their handle and hand over. Ten tries 300 ms
    // apart allow about 3 s, plus any hand-over waits.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kHelpViewerClass);
    if (!mutex) return 1;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      const int code = RunViewer(reference);
      CloseHandle(mutex);
      return code;
    }
    CloseHandle(mutex);
    bool shown = false;
    if (HandOver(reference, &shown)) return shown ? 0 : 1;
    Sleep(300);
  }
  Log("no help viewer answered");
  return 1;
}

}  // namespace hosts
