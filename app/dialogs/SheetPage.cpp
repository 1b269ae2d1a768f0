/*
 * Builds property-sheet pages from an empty in-memory dialog template, with controls created in
 * code and stacked in rows by DialogAutoFit. A page runs either inside a PropertySheet, whose
 * DoModal hands each page's PROPSHEETPAGEW to the system, or alone through Create; both routes
 * reach DialogProc, which binds the window to its SheetPage through DWL_USER and passes later
 * messages to Dispatch. The running sheets form a thread-local chain through outer_, so the sheet
 * callback, which carries no object, and the subclassed sheet window can find their PropertySheet.
 * That subclass keeps the sheet above the soft-key bar and turns the soft-key commands into OK and
 * Cancel.
 */
#include "app/dialogs/SheetPage.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/dialogs/HelpTopic.h"
#include "core/FontStorage.h"
#include "core/Localizer.h"
#include "core/ProductStrings.h"
#include "core/StringUtils.h"
#include "layout/DialogTitle.h"
#include "layout/OwnControls.h"
#include "layout/PPCDialog.h"
#include "layout/ScreenScale.h"
#include "layout/WindowHelpers.h"
#include "platform/base/Text.h"
#include "platform/controls/ComboBox.h"
#include "platform/controls/StandardControls.h"
#include "platform/ipc/Ipc.h"
#include "platform/windows/SystemMetrics.h"

namespace {

// The empty template every page starts from: a child dialog without items.
#pragma pack(push, 2)
struct EmptyPageTemplate {
  // Packing to 2 bytes puts the three WORDs right after the DLGTEMPLATE, as an in-memory template
  // needs; a zero in each means no menu, the default class and no title.
  plat::DLGTEMPLATE dialog;
  plat::WORD menu;
  plat::WORD windowClass;
  plat::WORD title;
};
#pragma pack(pop)
// No items and a zero-size box: the page takes its size from the sheet or from Create.
const EmptyPageTemplate kEmptyPage{{plat::WS_CHILD | plat::WS_CLIPCHILDREN, 0, 0, 0, 0, 0, 0}, 0, 0, 0};

// The localized resource string with the product name put in by ApplyProductName.
std::u16string ResourceText(plat::UINT id) { return ApplyProductName(LocalizeResourceString(id)); }

std::u16string ClassOf(plat::HWND window) {
  char16_t name[64] = {};
  // Class names longer than 63 characters are cut; the zeroed buffer yields an empty string when
  // the call fails.
  plat::GetClassNameW(window, name, 64);
  return name;
}

// The width of a number field's up-down, 96-dpi pixels.
constexpr int kUpDownWidth = 32;

// The sheets running on this thread, innermost last.
thread_local PropertySheet* g_runningSheet = nullptr;

}  // namespace

// ---- SheetPage ------------------------------------------------------------------

SheetPage::SheetPage(plat::UINT titleId, plat::UINT captionId, const char16_t* helpTopic)
    : title_(ResourceText(titleId)), caption_(ResourceText(captionId)), helpTopic_(helpTopic) {}

SheetPage::~SheetPage() {
  // A page destroyed before its window (a test's page) takes the window along.
  if (hwnd_ && plat::IsWindow(hwnd_)) {
    // DWL_USER is cleared first, so during destruction DialogProc finds no page and WM_DESTROY
    // writes nothing into this object.
    plat::SetWindowLongW(hwnd_, plat::DWL_USER, 0);
    plat::DestroyWindow(hwnd_);
  }
}

plat::UINT SheetPage::GetPostponedInvalidateMessage() {
  // Registered on first use and kept; every page posts and compares the same id.
  static const plat::UINT message = plat::RegisterWindowMessageW(u"postponed invalidate");
  return message;
}

void SheetPage::FillSheetPage(plat::PROPSHEETPAGEW& page) {
  page = plat::PROPSHEETPAGEW{};
  page.dwSize = sizeof page;
  // PSP_DLGINDIRECT makes pResource the in-memory template instead of a resource id; lParam
  // carries the page to WM_INITDIALOG in DialogProc.
  page.dwFlags = plat::PSP_DLGINDIRECT | plat::PSP_USETITLE;
  page.pResource = &kEmptyPage.dialog;
  page.pszTitle = title_.c_str();
  page.pfnDlgProc = &SheetPage::DialogProc;
  page.lParam = reinterpret_cast<plat::LPARAM>(this);
}

plat::HWND SheetPage::Create(plat::HWND parent) {
  plat::PROPSHEETPAGEW page{};
  FillSheetPage(page);
  // The PROPSHEETPAGEW on the stack goes in as the init parameter so DialogProc reads the page as
  // it does inside a sheet; it only has to last until WM_INITDIALOG, which runs inside this call.
  plat::HWND hwnd = plat::CreateDialogIndirectParamW(nullptr, &kEmptyPage.dialog, parent, &SheetPage::DialogProc,
                                                     reinterpret_cast<plat::LPARAM>(&page));
  if (hwnd && parent) {
    plat::RECT client{};
    plat::GetClientRect(parent, &client);
    // A standalone page fills its parent's client area.
    plat::MoveWindow(hwnd, 0, 0, client.right, client.bottom, plat::TRUE);
    plat::ShowWindow(hwnd, plat::SW_SHOW);
  }
  return hwnd;
}

plat::INT_PTR SheetPage::DialogProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg == plat::WM_INITDIALOG) {
    const auto* sheetPage = reinterpret_cast<const plat::PROPSHEETPAGEW*>(lParam);
    // Without a page the window stays unbound, and every later message goes unhandled.
    auto* page = sheetPage ? reinterpret_cast<SheetPage*>(sheetPage->lParam) : nullptr;
    if (!page) return plat::FALSE;
    plat::SetWindowLongW(hwnd, plat::DWL_USER, reinterpret_cast<plat::LONG_PTR>(page));
    page->hwnd_ = hwnd;
    page->opened_ = true;
    plat::SetWindowTextW(hwnd, page->caption_.c_str());
    // OnInitPage adds the controls; rows are bound after it unless it bound them itself, so each
    // child it made gets a row.
    page->OnInitPage();
    if (!page->rows_) page->BindRows();
    if (plat::HWND first = page->GetFirstFocus()) plat::SetFocus(first);
    // FALSE keeps the dialog manager from moving the focus just set.
    return plat::FALSE;
  }
  auto* page = reinterpret_cast<SheetPage*>(plat::GetWindowLongW(hwnd, plat::DWL_USER));
  if (!page) return plat::FALSE;
  if (msg == plat::WM_DESTROY) {
    // Unbinding here means no message after destruction reaches the page, and a null hwnd_ tells
    // the page its window is gone.
    plat::SetWindowLongW(hwnd, plat::DWL_USER, 0);
    page->hwnd_ = nullptr;
    return plat::FALSE;
  }
  return page->Dispatch(msg, wParam, lParam);
}

plat::INT_PTR SheetPage::Dispatch(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  plat::LRESULT result = 0;
  // A derived page gets the first say; a dialog procedure's answer travels in DWL_MSGRESULT, while
  // TRUE only says the message was handled.
  if (OnPageMessage(msg, wParam, lParam, result)) {
    plat::SetWindowLongW(hwnd_, plat::DWL_MSGRESULT, result);
    return plat::TRUE;
  }
  // msg != 0 keeps an unregistered message id of 0 from being taken for the postponed repaint of
  // the page and its children.
  if (msg == GetPostponedInvalidateMessage() && msg != 0) {
    InvalidateWithChildren(hwnd_);
    return plat::TRUE;
  }
  switch (msg) {
    case plat::WM_COMMAND:
      return OnCommand(plat::LOWORD(wParam), plat::HIWORD(wParam), reinterpret_cast<plat::HWND>(lParam)) ? plat::TRUE
                                                                                                          : plat::FALSE;
    case plat::WM_NOTIFY: {
      const auto* header = reinterpret_cast<const plat::NMHDR*>(lParam);
      if (!header || !OnNotify(header, result)) return plat::FALSE;
      plat::SetWindowLongW(hwnd_, plat::DWL_MSGRESULT, result);
      return plat::TRUE;
    }
    case plat::WM_SIZE:
      LayoutRows();
      // OnLayout runs after the rows are placed, so it sees their new positions.
      OnLayout();
      return plat::FALSE;
    case plat::WM_KILLFOCUS:
      // Posted rather than done at once, so the repaint comes after the focus change has been
      // handled.
      plat::PostMessageW(hwnd_, GetPostponedInvalidateMessage(), 0, 0);
      return plat::FALSE;
    case plat::WM_HELP:
    case 0x2000 + plat::WM_HELP:  // reflected from a control of the page
      ShowHelpTopic(helpTopic_);
      return plat::TRUE;
    case plat::WM_PAINT:
      PaintHeader();
      // BeginPaint in PaintHeader validates the window, and TRUE keeps the default dialog handling
      // out.
      return plat::TRUE;
    default:
      return plat::FALSE;
  }
}

bool SheetPage::OnNotify(const plat::NMHDR* header, plat::LRESULT& result) {
  switch (header->code) {
    case plat::PSN_SETACTIVE:
      // Repainted at once and again after the activation has settled.
      InvalidateWithChildren(hwnd_);
      plat::PostMessageW(hwnd_, GetPostponedInvalidateMessage(), 0, 0);
      result = 0;
      return true;
    case plat::PSN_KILLACTIVE:
      plat::PostMessageW(hwnd_, GetPostponedInvalidateMessage(), 0, 0);
      // For PSN_KILLACTIVE, FALSE lets the page be left: OnKillActive returning true allows
      // leaving, false keeps the page shown.
      result = OnKillActive() ? plat::FALSE : plat::TRUE;
      return true;
    case plat::PSN_APPLY:
      // A refused apply shows this page and keeps the sheet open.
      result = OnApply() ? plat::PSNRET_NOERROR : plat::PSNRET_INVALID;
      return true;
    case plat::PSN_HELP:
      ShowHelpTopic(helpTopic_);
      result = 0;
      return true;
    default:
      return false;
  }
}

void SheetPage::PaintHeader() {
  plat::PAINTSTRUCT ps{};
  plat::HDC dc = plat::BeginPaint(hwnd_, &ps);
  // The header is drawn at minus the vertical scroll position, so it moves up with the content; at
  // scroll 40 it is drawn 40 pixels higher.
  if (dc) DrawDialogTitle(dc, caption_, GetDialogHeaderHeight(), -GetScrollPosition(hwnd_, plat::SB_VERT), nullptr);
  plat::EndPaint(hwnd_, &ps);
}

plat::HWND SheetPage::AddChild(const char16_t* cls, const std::u16string& text, plat::DWORD style, int id,
                               int width) {
  // Created with zero height and the given width, the row layout setting the real size later; the
  // control id travels in the HMENU argument, as it does for child windows.
  plat::HWND child = plat::CreateWindowExW(0, cls, text.c_str(), style, 0, 0, width, 0, hwnd_,
                                           reinterpret_cast<plat::HMENU>(static_cast<std::intptr_t>(id)), nullptr,
                                           nullptr);
  if (child)
    plat::SendMessageW(child, plat::WM_SETFONT, reinterpret_cast<plat::WPARAM>(GetSystemFontsStorage().GetFont()), 0);
  return child;
}

plat::HWND SheetPage::AddLabel(const std::u16string& text, int id) {
  return AddChild(u"STATIC", text, plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_GROUP, id);
}

plat::HWND SheetPage::AddCheckBox(const std::u16string& text, int id) {
  return AddChild(u"BUTTON", text,
                  plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP | plat::BS_AUTOCHECKBOX | plat::BS_MULTILINE, id);
}

plat::HWND SheetPage::AddComboBox(int id, const std::vector<std::u16string>& items) {
  plat::HWND combo = AddChild(u"COMBOBOX", u"",
                              plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP | plat::WS_VSCROLL | plat::CBS_DROPDOWNLIST,
                              id);
  for (const std::u16string& item : items)
    plat::SendMessageW(combo, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(item.c_str()));
  return combo;
}

plat::HWND SheetPage::AddEdit(int id, const std::u16string& text) {
  return AddChild(u"EDIT", text,
                  plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP | plat::WS_BORDER | plat::ES_AUTOHSCROLL, id);
}

plat::HWND SheetPage::AddNumberField(int id, int minimum, int maximum, int value) {
  // Both have a width before they meet: the up-down takes its part of the edit's.
  plat::HWND edit = AddChild(u"EDIT", u"", kSpinEditStyle, id, ScaleX(4 * kUpDownWidth));
  // The up-down keeps its width at the right of the row.
  plat::HWND upDown = AddChild(plat::UPDOWN_CLASSW, u"", kSpinUpDownStyle, 0, ScaleX(kUpDownWidth));
  if (upDown) {
    plat::SendMessageW(upDown, plat::UDM_SETBUDDY, reinterpret_cast<plat::WPARAM>(edit), 0);
    // The 32-bit range takes the minimum in wParam and the maximum in lParam.
    plat::SendMessageW(upDown, plat::UDM_SETRANGE32, static_cast<plat::WPARAM>(minimum),
                       static_cast<plat::LPARAM>(maximum));
  }
  // The starting value goes in as decimal text and is not checked against the range.
  SetText(edit, plat::Utf8ToUtf16(std::to_string(value)));
  return edit;
}

plat::HWND SheetPage::AddPushButton(const std::u16string& text, int id) {
  return AddChild(u"BUTTON", text, plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP | plat::BS_PUSHBUTTON, id);
}

void SheetPage::BindRows() {
  // Built once per page: DialogProc calls BindRows only while rows_ is null.
  rows_ = std::make_unique<DialogAutoFit>(hwnd_, true, true, true);
  std::vector<plat::HWND> children;
  // Children are taken in window order from GW_CHILD on, and rows follow that order.
  for (plat::HWND child = plat::GetWindow(hwnd_, plat::GW_CHILD); child; child = plat::GetWindow(child, plat::GW_HWNDNEXT))
    children.push_back(child);
  // An up-down control answers UDM_GETBUDDY (WM_USER + 106) with its edit
  // box: it joins that row at its right instead of making one.
  std::vector<std::pair<plat::HWND, plat::HWND>> buddies;
  std::vector<plat::HWND> rowControls;
  for (plat::HWND child : children) {
    // The class check that follows keeps another control's answer to this message from counting as
    // a buddy; only an up-down whose buddy is a child of this page joins a row.
    auto buddy = reinterpret_cast<plat::HWND>(plat::SendMessageW(child, plat::UDM_GETBUDDY, 0, 0));
    if (plat::EqualsNoCase(ClassOf(child), plat::UPDOWN_CLASSW) && buddy && plat::GetParent(buddy) == hwnd_) {
      buddies.emplace_back(buddy, child);
      continue;
    }
    rowControls.push_back(child);
  }
  for (plat::HWND control : rowControls) {
    plat::HWND buddy = nullptr;
    for (const auto& [edit, upDown] : buddies)
      if (edit == control) buddy = upDown;
    rows_->AddRow(control, DialogAutoFit::kTop, buddy);
  }
  // Placed at once so the page is laid out before its first WM_SIZE.
  LayoutRows();
}

// Only the left indent; the space above, right indent and space below become 0.
void SheetPage::SetRowIndent(plat::HWND control, int indent) { SetRowSpacing(control, indent, 0, 0, 0); }

void SheetPage::SetRowSpacing(plat::HWND control, int leftIndent, int spaceAbove, int rightIndent, int spaceBelow) {
  if (rows_) rows_->SetControlSpacing(control, leftIndent, spaceAbove, rightIndent, spaceBelow);
}

void SheetPage::LayoutRows() {
  // Does nothing before rows are bound or once the window is gone.
  if (rows_ && hwnd_) rows_->Layout();
}

bool SheetPage::IsChecked(plat::HWND button) {
  return plat::SendMessageW(button, plat::BM_GETCHECK, 0, 0) == static_cast<plat::LRESULT>(plat::BST_CHECKED);
}

void SheetPage::SetChecked(plat::HWND button, bool checked) {
  plat::SendMessageW(button, plat::BM_SETCHECK, checked ? plat::BST_CHECKED : plat::BST_UNCHECKED, 0);
}

std::u16string SheetPage::GetText(plat::HWND window) {
  const int length = plat::GetWindowTextLengthW(window);
  // One extra character for the terminator GetWindowTextW writes; a negative length counts as 0.
  std::u16string text(static_cast<std::size_t>(std::max(0, length)) + 1, u'\0');
  const int n = plat::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  // Trimmed to the characters actually copied, dropping the terminator.
  text.resize(static_cast<std::size_t>(std::max(0, n)));
  return text;
}

void SheetPage::SetText(plat::HWND window, const std::u16string& text) { plat::SetWindowTextW(window, text.c_str()); }

void SheetPage::Enable(plat::HWND window, bool enable) {
  if (!window) return;
  plat::EnableWindow(window, enable ? plat::TRUE : plat::FALSE);
  // A number field's up-down follows its edit box.
  plat::HWND next = plat::GetWindow(window, plat::GW_HWNDNEXT);
  // The up-down is looked for as the edit's next sibling and matched by class and buddy, so other
  // neighbours are left as they are.
  if (next && plat::EqualsNoCase(ClassOf(next), plat::UPDOWN_CLASSW) &&
      reinterpret_cast<plat::HWND>(plat::SendMessageW(next, plat::UDM_GETBUDDY, 0, 0)) == window)
    plat::EnableWindow(next, enable ? plat::TRUE : plat::FALSE);
}

// One indent step is the width of a small icon, in pixels.
int SheetPage::IndentStep() { return plat::GetSystemMetrics(plat::SM_CXSMICON); }

// ---- PropertySheet ------------------------------------------------------------

PropertySheet::PropertySheet(plat::UINT captionId) : caption_(ResourceText(captionId)) {}

PropertySheet::~PropertySheet() = default;

// Pages are kept by pointer, so each must outlive the sheet's DoModal; they appear in the order
// added.
void PropertySheet::AddPage(SheetPage& page) { pages_.push_back(&page); }

PropertySheet* PropertySheet::GetRunning() { return g_runningSheet; }

plat::INT_PTR PropertySheet::DoModal(plat::HWND owner) {
  // A sheet without pages is not shown and answers -1.
  if (pages_.empty()) return -1;
  std::vector<plat::PROPSHEETPAGEW> sheetPages(pages_.size());
  // The PROPSHEETPAGEW array lives for the whole modal run, each entry carrying its page in
  // lParam.
  for (std::size_t i = 0; i < pages_.size(); ++i) pages_[i]->FillSheetPage(sheetPages[i]);
  plat::PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  header.dwFlags = plat::PSH_PROPSHEETPAGE | plat::PSH_USECALLBACK | plat::PSH_MAXIMIZE;
  header.hwndParent = owner;
  header.pszCaption = caption_.c_str();
  header.nPages = static_cast<plat::UINT>(sheetPages.size());
  header.ppsp = sheetPages.data();
  header.pfnCallback = &PropertySheet::SheetCallback;
  // The caption is handed to the sheet once, through PSCB_GETTITLE.
  pendingTitle_ = caption_;
  outer_ = g_runningSheet;
  // This sheet becomes the innermost running one; the one it covers is kept in outer_ and restored
  // after the modal run, so nested sheets unwind in order.
  g_runningSheet = this;
  const plat::INT_PTR result = DoModalPropertySheet(header, owner);
  g_runningSheet = outer_;
  outer_ = nullptr;
  // The window and its saved procedure belong to the run just ended.
  hwnd_ = nullptr;
  sheetProc_ = nullptr;
  return result;
}

int PropertySheet::SheetCallback(plat::HWND hwnd, plat::UINT msg, plat::LPARAM lParam) {
  // The callback carries no object, so it acts on the innermost running sheet, the one DoModal
  // just set.
  PropertySheet* sheet = g_runningSheet;
  switch (msg) {
    case plat::PSCB_GETVERSION:
      return 526;
    case plat::PSCB_INITIALIZED:
      if (sheet && hwnd) {
        sheet->hwnd_ = hwnd;
        // The original procedure is saved before SubclassProc replaces it; SubclassProc passes
        // messages on to it.
        sheet->sheetProc_ = reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongW(hwnd, plat::GWL_WNDPROC));
        plat::SetWindowLongW(hwnd, plat::GWL_WNDPROC, reinterpret_cast<plat::LONG_PTR>(&PropertySheet::SubclassProc));
        sheet->softKeys_.CreateDoneCancel(hwnd);
      }
      return 0;
    case plat::PSCB_GETTITLE:
      // The caption is handed out once.
      if (sheet && lParam && !sheet->pendingTitle_.empty()) {
        auto* buffer = reinterpret_cast<char16_t*>(lParam);
        // A caption longer than kSheetTitleChars - 1 characters is cut to that length, then
        // terminated.
        const std::size_t n = std::min<std::size_t>(sheet->pendingTitle_.size(), plat::kSheetTitleChars - 1);
        std::copy_n(sheet->pendingTitle_.data(), n, buffer);
        buffer[n] = 0;
        sheet->pendingTitle_.clear();
      }
      return 0;
    default:
      return 0;
  }
}

plat::LRESULT PropertySheet::SubclassProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  PropertySheet* sheet = g_runningSheet;
  while (sheet && sheet->hwnd_ != hwnd) sheet = sheet->outer_;
  plat::WNDPROC next = sheet ? sheet->sheetProc_ : nullptr;
  // A window with no matching sheet or saved procedure gets only the default handling.
  if (!next) return plat::DefWindowProcW(hwnd, msg, wParam, lParam);
  // The sheet ends where its soft-key bar begins, so the bar never covers
  // the page tabs.
  if (msg == plat::WM_SIZE && sheet->softKeys_.GetBar()) {
    plat::RECT window{}, bar{};
    plat::GetWindowRect(hwnd, &window);
    plat::GetWindowRect(sheet->softKeys_.GetBar(), &bar);
    if (plat::IsWindowVisible(sheet->softKeys_.GetBar()) && bar.top > window.top && window.bottom > bar.top) {
      // The height becomes bar.top - window.top; a window from 26 to 320 over a bar at 294 gets
      // 268. The resize sends a new WM_SIZE, which ends at the bar and is passed on, while this
      // one is swallowed.
      plat::SetWindowPos(hwnd, nullptr, 0, 0, window.right - window.left, bar.top - window.top,
                         plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
      return 0;
    }
  }
  // The shell's soft-key commands for OK and Cancel are Done and Cancel.
  if (msg == plat::WM_COMMAND && (plat::LOWORD(wParam) == kSoftKeyOk || plat::LOWORD(wParam) == kSoftKeyCancel))
    wParam = plat::LOWORD(wParam) == kSoftKeyOk ? plat::IDOK : plat::IDCANCEL;
  return plat::CallWindowProcW(next, hwnd, msg, wParam, lParam);
}
