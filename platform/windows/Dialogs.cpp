// The dialog manager (templates, modal loops, keyboard navigation), the
// built-in static and button classes, and message boxes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/base/Format.h"
#include "platform/controls/ComboBox.h"
#include "platform/controls/MenuBar.h"
#include "platform/controls/StandardControls.h"
#include "platform/base/Text.h"
#include "platform/resources/Resources.h"
#include "platform/windows/WindowsInternal.h"

namespace plat::wm {
namespace {

// True for both plain and default push buttons; checkboxes, radio buttons and the other button
// types are excluded.
bool IsPush(DWORD style) {
  DWORD t = style & BS_TYPEMASK;
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}

// The window procedure of the "#32770" class: every message goes through DefDlgProcW, which offers
// it to the dialog procedure first.
LRESULT CALLBACK_Dialog(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefDlgProcW(hwnd, msg, wParam, lParam); }

// lpszClassName points into c->name, which stays valid because the class list keeps the shared
// ClassInfo alive.
void AddBuiltin(const char16_t* name, ATOM atom, WNDPROC proc, int extra, HBRUSH brush) {
  auto c = std::make_shared<ClassInfo>();
  c->name = name;
  c->atom = atom;
  c->builtin = true;
  c->wc.lpfnWndProc = proc;
  c->wc.cbWndExtra = extra;
  c->wc.hbrBackground = brush;
  c->wc.style = CS_GLOBALCLASS;
  c->wc.lpszClassName = c->name.c_str();
  W().classes.push_back(c);
}

}  // namespace

// Finding any builtin class means all of them were added; the recursive lock makes concurrent
// first calls add the set once.
void EnsureBuiltinClasses() {
  std::lock_guard<std::recursive_mutex> g(W().lock);
  for (auto& c : W().classes)
    if (c->builtin) return;
  // The dialog class reserves DLGWINDOWEXTRA bytes so every dialog window has the DWL_DLGPROC and
  // DWL_MSGRESULT slots that DefDlgProcW reads.
  AddBuiltin(u"#32770", 0x8002, CALLBACK_Dialog, DLGWINDOWEXTRA, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  AddBuiltin(u"static", 0x8003, StaticWndProc, 0, nullptr);
  AddBuiltin(u"button", 0x8004, ButtonWndProc, 0, nullptr);
  AddBuiltin(u"edit", 0x8007, EditWndProc, 0, nullptr);
  AddBuiltin(u"combobox", 0x8005, ComboBoxWndProc, 0, nullptr);
  AddBuiltin(u"menu_worker", 0x8006, MenuBarWndProc, 0, nullptr);
}

namespace {

// Dialog templates as bytes.
class Reader {
 public:
  // base_ stays at the template's start so Align4 can measure padding from there; p_ moves forward
  // with every read.
  Reader(const BYTE* p) : base_(p), p_(p) {}
  WORD Word() {
    WORD v;
    std::memcpy(&v, p_, 2);
    p_ += 2;
    return v;
  }
  DWORD Dword() {
    DWORD v;
    std::memcpy(&v, p_, 4);
    p_ += 4;
    return v;
  }
  short Short() { return static_cast<short>(Word()); }
  std::u16string Text() {
    std::u16string s;
    for (WORD c; (c = Word()) != 0;) s.push_back(static_cast<char16_t>(c));
    return s;
  }
  // A name or an ordinal (0xFFFF, number); 0 alone means none.
  void NameOrId(std::u16string* name, WORD* id) {
    WORD first;
    // The first word is only peeked at, so for a name Text() still reads that first character.
    std::memcpy(&first, p_, 2);
    *id = 0;
    name->clear();
    // 0xFFFF marks an ordinal: the marker is skipped and the next word is the id. A lone 0 reads
    // as an empty name with id 0.
    if (first == 0xFFFF) {
      p_ += 2;
      *id = Word();
    } else {
      *name = Text();
    }
  }
  // Pads to the next multiple of four from the template's start: an offset of 6 skips 2 bytes, an
  // offset of 8 skips none.
  void Align4() {
    auto off = static_cast<std::size_t>(p_ - base_);
    p_ += (4 - off % 4) % 4;
  }
  void Skip(std::size_t n) { p_ += n; }

 private:
  const BYTE* base_;
  const BYTE* p_;
};

// One control of a template, sizes in dialog units; cls is empty when the template named an
// unknown class atom.
struct Item {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::u16string cls;
  std::u16string text;
};

struct Template {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string cls, caption;
  std::vector<Item> items;
};

// An extended template starts with version 1 and signature 0xFFFF; a classic one starts with its
// 32-bit style. The two also store style and extended style in opposite order.
Template Parse(const DLGTEMPLATE* t) {
  Template out;
  Reader r(reinterpret_cast<const BYTE*>(t));
  WORD w0 = r.Word(), w1 = r.Word();
  bool ex = w0 == 1 && w1 == 0xFFFF;
  if (ex) {
    r.Dword();  // help id
    out.exStyle = r.Dword();
    out.style = r.Dword();
  } else {
    // Classic template: the two words already read are the low and high halves of the style.
    out.style = static_cast<DWORD>(w0) | (static_cast<DWORD>(w1) << 16);
    out.exStyle = r.Dword();
  }
  WORD count = r.Word();
  out.x = r.Short();
  out.y = r.Short();
  out.cx = r.Short();
  out.cy = r.Short();
  std::u16string menu;
  // The menu is read only to get past it; dialogs get no menu.
  WORD menuId, clsId;
  r.NameOrId(&menu, &menuId);
  r.NameOrId(&out.cls, &clsId);
  // A class given as an ordinal is dropped, so the dialog uses the default dialog class.
  if (clsId) out.cls.clear();
  out.caption = r.Text();
  // The point size, in extended templates weight, italic and charset, and the face name are all
  // skipped; every dialog uses the stock GUI font.
  if (out.style & DS_SETFONT) {
    r.Word();
    if (ex) {
      r.Word();
      r.Skip(2);
    }
    r.Text();
  }
  for (WORD i = 0; i < count; ++i) {
    // Each item starts on a 4-byte boundary of the template.
    r.Align4();
    Item it;
    if (ex) {
      r.Dword();
      it.exStyle = r.Dword();
      it.style = r.Dword();
    } else {
      it.style = r.Dword();
      it.exStyle = r.Dword();
    }
    it.x = r.Short();
    it.y = r.Short();
    it.cx = r.Short();
    it.cy = r.Short();
    // Extended templates store a 32-bit control id, classic ones a 16-bit id.
    it.id = ex ? r.Dword() : r.Word();
    WORD atom;
    r.NameOrId(&it.cls, &atom);
    // The predefined class atoms map to their class names; any other atom leaves cls as read,
    // which for an ordinal is empty.
    switch (atom) {
      case 0x80: it.cls = u"button"; break;
      case 0x81: it.cls = u"edit"; break;
      case 0x82: it.cls = u"static"; break;
      case 0x83: it.cls = u"listbox"; break;
      case 0x84: it.cls = u"scrollbar"; break;
      case 0x85: it.cls = u"combobox"; break;
      default: break;
    }
    WORD textId;
    r.NameOrId(&it.text, &textId);
    // Text given as an ordinal becomes "#" and its decimal number, e.g. 101 gives "#101".
    if (textId) it.text = u"#" + Utf8ToUtf16(std::to_string(textId));  // an icon static's resource
    // The item's creation data is skipped by its byte count.
    WORD extra = r.Word();
    r.Skip(extra);
    out.items.push_back(std::move(it));
  }
  return out;
}

// Base units are dpi/16 across and dpi*13/96 down, at least 1; x counts quarters and y eighths of
// them. At 96 dpi, bx 6 and by 13, so x 10 is 15 pixels and y 16 is 26 pixels.
RECT DialogUnits(int x, int y, int cx, int cy) {
  int dpi = ScreenDpi();
  int bx = std::max(1, dpi / 16), by = std::max(1, dpi * 13 / 96);
  return RECT{x * bx / 4, y * by / 8, (x + cx) * bx / 4, (y + cy) * by / 8};
}

HWND FirstTabStop(HWND dialog) { return GetNextDlgTabItem(dialog, nullptr, FALSE); }

HWND CreateFromTemplate(HINSTANCE instance, const DLGTEMPLATE* dt, HWND owner, DLGPROC proc, LPARAM init) {
  if (!dt) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Template t = Parse(dt);
  RECT r = DialogUnits(t.x, t.y, t.cx, t.cy);
  // A child dialog keeps the template position, which is relative to its parent.
  if (t.style & WS_CHILD) {
    // A child dialog sits inside its parent.
  } else if ((t.style & DS_CENTER) || true) {
    // Top-level dialogs are placed in the middle of the screen when they fit.
    int w = r.right - r.left, h = r.bottom - r.top;
    // Only DS_CENTER moves a top-level dialog to the middle of the screen; otherwise it stays at
    // the template position.
    if (t.style & DS_CENTER) {
      r.left = (ScreenWidth() - w) / 2;
      r.top = (ScreenHeight() - h) / 2;
      r.right = r.left + w;
      r.bottom = r.top + h;
    }
  }
  const WCHAR* cls = t.cls.empty() ? WC_DIALOG : t.cls.c_str();
  DWORD visible = t.style & WS_VISIBLE;
  // The dialog is created hidden so WM_INITDIALOG runs before anything shows; WS_VISIBLE is
  // applied at the end.
  HWND dlg = CreateWindowExW(t.exStyle, cls, t.caption.c_str(), t.style & ~WS_VISIBLE, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, owner, nullptr, instance, nullptr);
  if (!dlg) return nullptr;
  // Messages sent during CreateWindowExW arrive before the procedure is stored, so DefDlgProcW
  // handles them without it; from the WM_SETFONT below on, the dialog procedure sees them.
  SetWindowLongW(dlg, DWL_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  for (const Item& it : t.items) {
    RECT ir = DialogUnits(it.x, it.y, it.cx, it.cy);
    // Every item is forced to be a child, and its id is truncated to 16 bits for the HMENU slot.
    HWND c = CreateWindowExW(it.exStyle, it.cls.c_str(), it.text.c_str(), it.style | WS_CHILD, ir.left, ir.top,
                             ir.right - ir.left, ir.bottom - ir.top, dlg,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(it.id & 0xFFFF)), instance, nullptr);
    if (!c) {
      // With DS_NOFAILCREATE a control that fails is left out; otherwise the whole dialog is
      // destroyed and ERROR_CANNOT_FIND_WND_CLASS set.
      if (t.style & DS_NOFAILCREATE) continue;
      DestroyWindow(dlg);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  HWND first = FirstTabStop(dlg);
  // WM_INITDIALOG gets the first tab stop in wParam; a nonzero answer asks for the focus to go
  // there. The procedure may destroy the dialog, in which case the result is null.
  LRESULT focus = SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init);
  if (!IsWindow(dlg)) return nullptr;
  if (focus && first) SetFocus(first);
  if (visible) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

// True when the dialog no longer exists or EndDialog has marked it ended.
bool Ended(HWND dlg) {
  std::lock_guard<std::recursive_mutex> g(W().lock);
  Window* w = Find(dlg);
  return !w || w->dialogEnded;
}

// The owner is disabled before the dialog shows, so whoever sees the dialog
// sees its owner disabled; initialFocus (when given) has the focus before the
// dialog shows, so a key pressed as soon as it is on the screen reaches it;
// shown (when given) runs once the dialog is visible.
INT_PTR RunModal(HWND dlg, HWND owner, const std::function<void()>& shown = {}, HWND initialFocus = nullptr) {
  // The owner's top-level window is the one disabled while the dialog runs.
  HWND ownerTop = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  ModalFocus focus(owner);
  // reenable is true only when this call disabled a window that was enabled, so a window that was
  // already disabled stays disabled afterwards.
  bool reenable = ownerTop && IsWindowEnabled(ownerTop) && !EnableWindow(ownerTop, FALSE);
  {
    std::lock_guard<std::recursive_mutex> g(W().lock);
    if (Window* w = Find(dlg)) {
      w->inModalLoop = true;
      // Records the disabled owner so EndDialog, called on this thread, can re-enable it and
      // return the focus before the dialog hides; 0 when this loop disabled nothing.
      w->modalOwner = reenable ? HandleToValue(ownerTop) : 0;
      w->modalFocus = HandleToValue(focus.Focus());
    }
  }
  if (initialFocus) SetFocus(initialFocus);
  // A dialog ended during WM_INITDIALOG is never shown.
  if (!Ended(dlg)) ShowWindow(dlg, SW_SHOW);
  if (shown) shown();
  MSG m;
  while (!Ended(dlg)) {
    // GetMessageW returns 0 for WM_QUIT, which is posted again so the outer loop also ends; -1
    // ends only this loop.
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r <= 0) {
      if (r == 0) PostQuitMessage(static_cast<int>(m.wParam));  // the outer loop sees it too
      break;
    }
    // IsDialogMessageW already dispatches every message of the dialog and its controls; only other
    // windows' messages are dispatched here.
    if (!IsDialogMessageW(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  INT_PTR result = -1;
  {
    std::lock_guard<std::recursive_mutex> g(W().lock);
    // The result is dialogResult after EndDialog, 0 when the loop stopped on a quit message with
    // the dialog still open, and -1 when the dialog was destroyed.
    if (Window* w = Find(dlg)) result = w->dialogEnded ? w->dialogResult : 0;
  }
  bool returned = false;
  {
    std::lock_guard<std::recursive_mutex> g(W().lock);
    // returned is true when the dialog ended and modalOwner is 0: either EndDialog on this thread
    // already re-enabled the owner and gave the focus back, or this loop recorded no owner.
    if (Window* w = Find(dlg)) returned = w->dialogEnded && w->modalOwner == 0;
  }
  // Re-enabled only if still disabled, since EndDialog may have done it already.
  if (reenable && !IsWindowEnabled(ownerTop)) EnableWindow(ownerTop, TRUE);
  // Ended by EndDialog on this thread, the owner already has the focus back.
  if (!returned) focus.Return();
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

// The dialog's default button, from DM_GETDEFID, or null when the answer lacks DC_HASDEFID.
HWND DefaultButton(HWND dlg) {
  LRESULT def = SendMessageW(dlg, DM_GETDEFID, 0, 0);
  if (HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID) return GetDlgItem(dlg, LOWORD(static_cast<std::uintptr_t>(def)));
  return nullptr;
}

}  // namespace
}  // namespace plat::wm

namespace plat {
using namespace plat::wm;

// The dialog procedure runs first, with DWL_MSGRESULT cleared so a procedure that returns TRUE
// without setting it yields 0. For the listed messages its return value is the result itself (a
// focus flag or a brush); for all others the result is in DWL_MSGRESULT.
LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongW(dialog, DWL_DLGPROC));
  if (proc) {
    SetWindowLongW(dialog, DWL_MSGRESULT, 0);
    INT_PTR r = proc(dialog, msg, wParam, lParam);
    if (r) {
      switch (msg) {
        case WM_INITDIALOG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
          return r;
        default:
          return GetWindowLongW(dialog, DWL_MSGRESULT);
      }
    }
    // A procedure that destroyed the dialog gets no default handling.
    if (!IsWindow(dialog)) return 0;
  }
  switch (msg) {
    case WM_INITDIALOG:
      return 0;
    case DM_GETDEFID: {
      std::lock_guard<std::recursive_mutex> g(W().lock);
      Window* d = Find(dialog);
      if (!d) return 0;
      // The first child button with the BS_DEFPUSHBUTTON style is the default; its id goes in the
      // low word and DC_HASDEFID in the high word.
      for (Window* c : d->children)
        if ((c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && c->cls->name == u"button")
          return MAKELRESULT(static_cast<WORD>(c->id), DC_HASDEFID);
      return 0;
    }
    case DM_SETDEFID: {
      // The push buttons are collected under the lock and the style messages sent after it is
      // released, so no message is sent while W().lock is held.
      std::vector<HWND> buttons;
      {
        std::lock_guard<std::recursive_mutex> g(W().lock);
        Window* d = Find(dialog);
        if (!d) return FALSE;
        for (Window* c : d->children)
          if (c->cls->name == u"button" && IsPush(c->style)) buttons.push_back(ValueToHandle(c->handle));
      }
      // The button whose id equals wParam becomes the default and every other push button a plain
      // one; an id that matches none leaves the dialog with no default.
      for (HWND b : buttons)
        SendMessageW(b, BM_SETSTYLE, GetDlgCtrlID(b) == static_cast<int>(wParam) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
      return TRUE;
    }
    case WM_CLOSE:
      // Closing the dialog is posted as a click on IDCANCEL; lParam is the cancel button's handle,
      // or null when there is none.
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case WM_NEXTDLGCTL: {
      // A nonzero lParam means wParam is the control to focus; otherwise a nonzero wParam moves to
      // the previous tab stop and zero to the next.
      HWND next = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(dialog, GetFocus(), wParam ? TRUE : FALSE);
      if (next) SetFocus(next);
      return 0;
    }
    case WM_SETFOCUS: {
      // Focus given to the dialog itself moves on to its first tab stop.
      HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
      if (first) SetFocus(first);
      return 0;
    }
    default:
      return DefWindowProcW(dialog, msg, wParam, lParam);
  }
}

// Tab stops are the visible, enabled children with WS_TABSTOP, in child order. A control not among
// them, such as null, yields the first stop, or the last one going backwards; otherwise the order
// wraps: with 3 stops and the focus at index 0, previous gives index (0+3-1)%3 = 2.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<DWORD> stops;
  {
    std::lock_guard<std::recursive_mutex> g(W().lock);
    Window* d = Find(dialog);
    if (!d) return nullptr;
    for (Window* c : d->children)
      if ((c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED)) stops.push_back(c->handle);
  }
  if (stops.empty()) return nullptr;
  auto it = std::find(stops.begin(), stops.end(), HandleToValue(control));
  if (it == stops.end()) return ValueToHandle(previous ? stops.back() : stops.front());
  std::size_t i = static_cast<std::size_t>(it - stops.begin());
  std::size_t n = stops.size();
  return ValueToHandle(stops[previous ? (i + n - 1) % n : (i + 1) % n]);
}

// Returns FALSE only for null arguments or messages for windows outside the dialog; every other
// message is either taken as navigation or translated and dispatched here, so a caller must not
// dispatch it again.
BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  if (!msg || !dialog) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  bool key = msg->message == WM_KEYDOWN || msg->message == WM_CHAR;
  if (key) {
    UINT vk = static_cast<UINT>(msg->wParam);
    // WM_GETDLGCODE lets the target control claim Tab, Enter and Escape for itself.
    LRESULT code = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    // Key-downs compare virtual keys, characters compare the tab, carriage-return and escape
    // codes.
    bool special = msg->message == WM_KEYDOWN ? (vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE)
                                              : (vk == u'\t' || vk == u'\r' || vk == 27);
    if (special && !(code & DLGC_WANTALLKEYS) && !(vk == VK_TAB && (code & DLGC_WANTTAB))) {
      // The character that follows a navigation key is dropped, since its key-down already acted.
      if (msg->message == WM_CHAR) return TRUE;  // the key was handled as a key
      // A held Back (escape) cancels once.
      if (vk == VK_ESCAPE && IsRepeatedKeyDown(msg->lParam)) return TRUE;
      // Tab moves the focus forwards, or backwards while Shift is held.
      if (vk == VK_TAB) {
        HWND next = GetNextDlgTabItem(dialog, GetFocus(), (GetKeyState(VK_SHIFT) & 0x8000) ? TRUE : FALSE);
        if (next) SetFocus(next);
        return TRUE;
      }
      if (vk == VK_RETURN) {
        HWND focus = GetFocus();
        LRESULT fc = focus && IsChild(dialog, focus) ? SendMessageW(focus, WM_GETDLGCODE, 0, 0) : 0;
        // A focused push button takes Enter; otherwise the default button does; with neither, IDOK
        // is sent with the IDOK control, which may be null.
        HWND target = (fc & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) ? focus : DefaultButton(dialog);
        int id = target ? GetDlgCtrlID(target) : IDOK;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(target ? target : GetDlgItem(dialog, IDOK)));
        return TRUE;
      }
      // Escape is sent as a click on IDCANCEL.
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return TRUE;
    }
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

// -1 when there is no template or the dialog could not be created; otherwise the result of its
// modal loop.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* dialogTemplate, HWND owner, DLGPROC proc,
                                LPARAM init) {
  HWND dlg = CreateFromTemplate(instance, dialogTemplate, owner, proc, init);
  if (!dlg) return -1;
  return RunModal(dlg, owner);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* dialogTemplate, HWND owner, DLGPROC proc,
                                LPARAM init) {
  return CreateFromTemplate(instance, dialogTemplate, owner, proc, init);
}

namespace {
// Null when the module has no RT_DIALOG resource of that name.
const DLGTEMPLATE* LoadTemplate(HINSTANCE instance, const WCHAR* name) {
  HRSRC res = FindResourceW(instance, name, RT_DIALOG);
  if (!res) return nullptr;
  return static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(instance, res)));
}
}  // namespace

INT_PTR DialogBoxParamW(HINSTANCE instance, const WCHAR* name, HWND owner, DLGPROC proc, LPARAM init) {
  const DLGTEMPLATE* t = LoadTemplate(instance, name);
  if (!t) return -1;
  return DialogBoxIndirectParamW(instance, t, owner, proc, init);
}

HWND CreateDialogParamW(HINSTANCE instance, const WCHAR* name, HWND owner, DLGPROC proc, LPARAM init) {
  const DLGTEMPLATE* t = LoadTemplate(instance, name);
  if (!t) return nullptr;
  return CreateDialogIndirectParamW(instance, t, owner, proc, init);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  HWND owner = nullptr, focus = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(W().lock);
    Window* w = Find(dialog);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The dialog is only marked here; the modal loop sees the mark after the next message it
    // fetches.
    w->dialogEnded = true;
    w->dialogResult = result;
    // Only when called on the modal loop's own thread with an owner recorded does EndDialog
    // restore the owner itself; clearing modalOwner tells RunModal not to do it again.
    if (w->inModalLoop && w->modalOwner && w->queue == CurrentQueue()) {
      owner = ValueToHandle(w->modalOwner);
      focus = ValueToHandle(w->modalFocus);
      w->modalOwner = 0;
    }
  }
  // The modal loop looks at the end after each message it fetches; a posted
  // one wakes it even when the end came from a message sent to the dialog.
  PostMessageW(dialog, WM_NULL, 0, 0);
  // The owner is enabled and takes the keys again before the dialog leaves
  // the screen, so that no key pressed in between goes astray.
  if (owner && IsWindow(owner)) {
    // Enables the owner and gives the focus back before the dialog is hidden below.
    EnableWindow(owner, TRUE);
    ReturnModalFocus(owner, focus);
  }
  // A modal dialog is destroyed later by RunModal; a modeless one is only hidden and stays until
  // destroyed.
  ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, const WCHAR* text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

// With no such item the buffer receives an empty string and the result is 0.
UINT GetDlgItemTextW(HWND dialog, int id, WCHAR* text, int cch) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    if (text && cch > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(item, text, cch));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // With isSigned the bits are read as an int, so 0xFFFFFFFF becomes "-1"; the digits are ASCII,
  // so each converts one to one to UTF-16.
  std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  std::u16string t(s.begin(), s.end());
  return SetDlgItemTextW(dialog, id, t.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  WCHAR buf[32];
  // At most 31 characters are read, which covers any 32-bit number.
  GetDlgItemTextW(dialog, id, buf, 32);
  std::u16string t(buf);
  std::size_t i = 0;
  bool neg = false;
  // Only a leading minus is accepted, and only when signed; spaces or a plus sign make the text
  // not a number.
  if (isSigned && i < t.size() && t[i] == u'-') {
    neg = true;
    ++i;
  }
  if (i >= t.size()) {
    if (translated) *translated = FALSE;
    return 0;
  }
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    // Checking before each multiplication keeps v within 64 bits: at most 0xFFFFFFFF*10+9.
    if (t[i] < u'0' || t[i] > u'9' || v > 0xFFFFFFFFull) {
      if (translated) *translated = FALSE;
      return 0;
    }
    v = v * 10 + static_cast<unsigned>(t[i] - u'0');
  }
  // Signed text may reach 2147483648 only with a minus: "-2147483648" passes, "2147483648" fails;
  // unsigned text may reach 4294967295.
  if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull) || (isSigned && !neg && v > 0x7FFFFFFFull)) {
    if (translated) *translated = FALSE;
    return 0;
  }
  if (translated) *translated = TRUE;
  // A negative value is returned as its two's-complement bits, e.g. "-1" gives 0xFFFFFFFF.
  return neg ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageW(item, msg, wParam, lParam) : 0;
}

// Uses the same base units as templates; the dialog handle is ignored because all dialogs share
// the screen dpi's units.
BOOL MapDialogRect(HWND, RECT* rect) {
  if (!rect) return FALSE;
  int dpi = ScreenDpi();
  int bx = std::max(1, dpi / 16), by = std::max(1, dpi * 13 / 96);
  rect->left = rect->left * bx / 4;
  rect->right = rect->right * bx / 4;
  rect->top = rect->top * by / 8;
  rect->bottom = rect->bottom * by / 8;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Message boxes

namespace {

// Allocated once and never destroyed, so it stays usable during static destruction.
std::mutex& AnswererLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
MessageBoxAnswerer& Answerer() {
  static auto* a = new MessageBoxAnswerer;
  return *a;
}
// Handle value of the message box now on the screen, 0 when none; one slot only, so a nested box
// sets it to 0 when it closes.
std::atomic<DWORD> g_openBox{0};

struct BoxButtons {
  std::vector<std::pair<int, const char16_t*>> buttons;
};

// Button ids and labels in left-to-right order for the MB_TYPEMASK kind; any unknown kind gets a
// single OK.
BoxButtons ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}};
    case MB_ABORTRETRYIGNORE: return {{{IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}}};
    case MB_YESNOCANCEL: return {{{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}}};
    case MB_YESNO: return {{{IDYES, u"Yes"}, {IDNO, u"No"}}};
    case MB_RETRYCANCEL: return {{{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}}};
    default: return {{{IDOK, u"OK"}}};
  }
}

// The title and icon ids lie outside 1 to 99, so BoxProc's search for the only button never counts
// them; the text label uses 0xFFFF for the same reason.
constexpr int kCaptionId = 0xFFFE;
constexpr int kIconId = 0xFFFD;

// The box's icon by its MB_ICON* kind: a red stop sign, a yellow warning
// triangle, a blue question or information disc.
LRESULT CALLBACK_BoxIcon(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
  // The MB_ICON* kind that MessageBoxW stored in the window's user data.
  UINT kind = static_cast<UINT>(GetWindowLongW(hwnd, GWL_USERDATA));
  // The icon is drawn in a square the size of the shorter client side.
  int size = std::min(r.right, r.bottom);
  COLORREF fill = kind == MB_ICONHAND ? RGB(204, 0, 0) : kind == MB_ICONEXCLAMATION ? RGB(255, 204, 0) : RGB(0, 82, 165);
  HBRUSH brush = CreateSolidBrush(fill);
  // The triangle is outlined in black; discs are outlined in their fill color.
  HPEN pen = CreatePen(PS_SOLID, 1, kind == MB_ICONEXCLAMATION ? RGB(0, 0, 0) : fill);
  HGDIOBJ ob = SelectObject(dc, brush), op = SelectObject(dc, pen);
  if (kind == MB_ICONEXCLAMATION) {
    POINT tri[3] = {{size / 2, 0}, {size - 1, size - 1}, {0, size - 1}};
    Polygon(dc, tri, 3);
  } else {
    Ellipse(dc, 0, 0, size, size);
  }
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(brush);
  DeleteObject(pen);
  const char16_t* mark = kind == MB_ICONHAND ? u"X" : kind == MB_ICONEXCLAMATION ? u"!" : kind == MB_ICONQUESTION ? u"?" : u"i";
  LOGFONTW lf{};
  // A negative height asks for a character height of three fifths of the icon.
  lf.lfHeight = -size * 3 / 5;
  lf.lfWeight = FW_BOLD;
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ of = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kind == MB_ICONEXCLAMATION ? RGB(0, 0, 0) : RGB(255, 255, 255));
  // The triangle's mark is moved down a sixth so it sits in the wider lower part.
  RECT tr{0, kind == MB_ICONEXCLAMATION ? size / 6 : 0, size, size};
  DrawTextW(dc, mark, -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, of);
  DeleteObject(font);
  EndPaint(hwnd, &ps);
  return 0;
}

INT_PTR BoxProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  // TRUE lets CreateFromTemplate's caller logic focus the first tab stop.
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_PAINT) {  // white with a 1-px dark frame
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dlg, &ps);
    RECT r;
    GetClientRect(dlg, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    EndPaint(dlg, &ps);
    return TRUE;
  }
  // WM_CTLCOLORSTATIC is one of the messages DefDlgProcW returns as-is, so the brush returned here
  // paints the title strip.
  if (msg == WM_CTLCOLORSTATIC && GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == kCaptionId) {
    // The title strip: white on the selection blue.
    SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_HIGHLIGHTTEXT));
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  if (msg != WM_COMMAND) return FALSE;
  // A command whose id names a child ends the box with that id, which is how a button's id becomes
  // the answer.
  int id = LOWORD(wParam);
  HWND b = GetDlgItem(dlg, id);
  if (b) {
    EndDialog(dlg, id);
    return TRUE;
  }
  // IDCANCEL arrives from Escape or from closing the box even without a cancel button; with
  // exactly one button (ids 1 to 99) it answers with that button, e.g. IDOK for MB_OK, while a
  // Yes/No box ignores it.
  if (id == IDCANCEL) {
    // Without a cancel button, escape answers with the only button there is.
    HWND only = GetWindow(dlg, GW_CHILD);
    int count = 0;
    HWND single = nullptr;
    for (HWND c = only; c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (GetDlgCtrlID(c) > 0 && GetDlgCtrlID(c) < 100) {
        ++count;
        single = c;
      }
    }
    if (count == 1) EndDialog(dlg, GetDlgCtrlID(single));
  }
  // Every other command is swallowed.
  return TRUE;
}

}  // namespace

// Example at 480x800 and 96 dpi with an icon: width 432, pad 13, caption 22, icon 32, text left
// 58, wrap width 361, buttons max(12, 53, line+6) = 53, chrome 22+39+53 = 114; a 40-pixel text
// gives height max(266, 154) = 266 and textHeight 152.
MessageBoxGeometry LayOutMessageBox(const std::u16string& text, UINT type) {
  MessageBoxGeometry g;
  const int sw = ScreenWidth(), sh = ScreenHeight(), dpi = ScreenDpi();
  g.width = sw * 9 / 10;
  g.pad = std::max(4, sh / 60);
  g.captionHeight = std::max(12, dpi * 22 / 96);
  // Bits 4 to 7 of the type hold the MB_ICON* kind; any other value there means no icon.
  const UINT icon = type & 0xF0;
  const bool hasIcon =
      icon == MB_ICONHAND || icon == MB_ICONQUESTION || icon == MB_ICONEXCLAMATION || icon == MB_ICONINFORMATION;
  g.iconSize = hasIcon ? dpi * 32 / 96 : 0;
  const int textLeft = hasIcon ? 2 * g.pad + g.iconSize : g.pad;
  // The text is measured as the box's label draws it (word-wrapped, in the
  // dialog font), so every line of it fits.
  RECT r{0, 0, std::max(1, g.width - textLeft - g.pad), 0};
  // A button is a fifteenth of the screen's height, but never lower than
  // its label's line inside its frame with a pixel of room above and below
  // (a landscape screen is too low for the fifteenth).
  int line = dpi * 15 / 96;
  // Without a memory DC the text height stays 0 and the line height keeps its dpi-based default.
  if (HDC dc = CreateCompatibleDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    // DT_CALCRECT keeps the width and sets r.bottom to the height of the wrapped text.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc, &tm)) line = tm.tmHeight;
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  // The button height is the largest of 12 pixels, a fifteenth of the screen and the font's line
  // plus 6 pixels at 96 dpi.
  g.buttonHeight = std::max({12, sh / 15, line + 6 * dpi / 96});
  const int chrome = g.captionHeight + 3 * g.pad + g.buttonHeight;
  g.textHeight = std::max<int>(r.bottom - r.top, g.iconSize);
  // At least a third of the screen as before; a longer text makes the box
  // taller, up to the whole screen (the label then shows what fits).
  g.height = std::min(sh, std::max(sh / 3, chrome + g.textHeight));
  // Recomputed from the final height, so the label fills all the room between the title and the
  // buttons, more when the third of the screen is larger than needed and less when the screen
  // clamps it.
  g.textHeight = g.height - chrome;
  g.left = (sw - g.width) / 2;
  // The box is centred on the screen; with height equal to the screen, top is 0.
  g.top = (sh - g.height) / 2;
  return g;
}

// An empty answerer restores the real box.
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) {
  std::lock_guard<std::mutex> g(AnswererLock());
  Answerer() = std::move(answerer);
}

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type) {
  MessageBoxAnswerer answer;
  {
    std::lock_guard<std::mutex> g(AnswererLock());
    // A copy is taken under the lock and called outside it, so the answerer may itself call
    // SetMessageBoxAnswerer.
    answer = Answerer();
  }
  // A null text shows as empty and a null caption as "Error".
  std::u16string t = text ? text : u"", c = caption ? caption : u"Error";
  // An answerer replaces the whole box: nothing is created and its value is the result.
  if (answer) return answer(owner, t, c, type);

  const MessageBoxGeometry geo = LayOutMessageBox(t, type);
  const int w = geo.width, h = geo.height, pad = geo.pad, bh = geo.buttonHeight, captionH = geo.captionHeight;
  // The box is built without a template, so BoxProc is installed after creation and WM_INITDIALOG
  // is never sent.
  HWND dlg = CreateWindowExW(WS_EX_TOPMOST, WC_DIALOG, c.c_str(), WS_POPUP | WS_BORDER, geo.left, geo.top, w, h,
                             owner, nullptr, nullptr, nullptr);
  if (!dlg) return 0;
  SetWindowLongW(dlg, DWL_DLGPROC, reinterpret_cast<LONG_PTR>(&BoxProc));
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // The frame, the title strip, the icon and the text; the buttons below.
  HWND title = CreateWindowExW(0, u"static", (u" " + c).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | 0x200 /* SS_CENTERIMAGE */,
                                 1, 1, w - 2, captionH, dlg, reinterpret_cast<HMENU>(std::uintptr_t{kCaptionId}), nullptr, nullptr);
  // The title starts one pixel in from each edge so the frame BoxProc paints stays visible; the
  // leading space keeps the caption off the edge.
  SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  int textLeft = pad;
  UINT icon = type & 0xF0;
  if (icon == MB_ICONHAND || icon == MB_ICONQUESTION || icon == MB_ICONEXCLAMATION || icon == MB_ICONINFORMATION) {
    // The icon class is registered once per process, on the first box that has an icon.
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = CALLBACK_BoxIcon;
      wc.lpszClassName = u"MessageBoxIcon";
      RegisterClassW(&wc);
    });
    int size = geo.iconSize;
    HWND iconWnd = CreateWindowExW(0, u"MessageBoxIcon", u"", WS_CHILD | WS_VISIBLE, pad, captionH + pad, size, size, dlg,
                                   reinterpret_cast<HMENU>(std::uintptr_t{kIconId}), nullptr, nullptr);
    // CALLBACK_BoxIcon reads this kind to choose the shape, color and mark.
    SetWindowLongW(iconWnd, GWL_USERDATA, static_cast<LONG_PTR>(icon));
    textLeft = 2 * pad + size;
  }
  HWND label = CreateWindowExW(0, u"static", t.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, textLeft, captionH + pad,
                               w - textLeft - pad, geo.textHeight, dlg, reinterpret_cast<HMENU>(std::uintptr_t{0xFFFF}), nullptr, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  BoxButtons bs = ButtonsOf(type);
  // The MB_DEFBUTTON bits give the default button's index, e.g. MB_DEFBUTTON2 gives 1; an index
  // past the set, like MB_DEFBUTTON3 with MB_OKCANCEL, falls back to the first button.
  std::size_t def = ((type & MB_DEFMASK) >> 8);
  if (def >= bs.buttons.size()) def = 0;
  int n = static_cast<int>(bs.buttons.size());
  // Equal widths with a pad between buttons and at both ends: width 432, pad 13 and two buttons
  // give (432-39)/2 = 196.
  int bw = (w - (n + 1) * pad) / n;
  HWND focus = nullptr;
  for (int i = 0; i < n; ++i) {
    // Only the default button gets BS_DEFPUSHBUTTON, so Enter finds it through DM_GETDEFID.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (static_cast<std::size_t>(i) == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    HWND b = CreateWindowExW(0, u"button", bs.buttons[i].second, style, pad + i * (bw + pad), h - bh - pad, bw, bh, dlg,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(bs.buttons[i].first)), nullptr, nullptr);
    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    if (static_cast<std::size_t>(i) == def) focus = b;
  }
  // The default button has the focus before the box shows: a key pressed as
  // soon as the box is on the screen reaches it, not the owner's control
  // that had the focus (which gets it back when the box closes).
  INT_PTR r = RunModal(dlg, owner, [&] {
    // Once the box is visible the focus is put back on the default button if showing moved it, and
    // only then is the box reported as open.
    if (focus && GetFocus() != focus) SetFocus(focus);
    g_openBox = HandleToValue(dlg);
  }, focus);
  // Cleared after the modal loop, which has already destroyed the box.
  g_openBox = 0;
  // The id of the chosen button, or 0 or -1 when the loop ended without one.
  return static_cast<int>(r);
}

// Fills in the handle of the box on the screen, null when none, and returns whether there is one.
BOOL GetOpenMessageBoxForTesting(HWND* box) {
  DWORD b = g_openBox;
  if (box) *box = ValueToHandle(b);
  return b ? TRUE : FALSE;
}

}  // namespace plat
