/*
 * Builds the options program: a full-screen property sheet with three pages for the Today item,
 * covering which channels it shows, its font and its view style. The pages read their values from
 * the Today registry key or the channel filter and write them back on apply. DoModal hands each
 * page object to COptionsPage::DialogProc through its page structure's lParam. DialogProc keeps
 * the object in the dialog's user slot and routes init, command, size, notify and metric messages
 * to the page's virtual methods, with DialogAutoFit laying out the rows. The sheet's own window is
 * subclassed from the sheet callback and found again through a thread-local chain of running
 * sheets. An OnApply that returns false keeps the sheet open on that page.
 */
#include "todayoptions/OptionsPages.h"

#include <algorithm>
#include <cstring>

#include "core/Localizer.h"
#include "core/ProductStrings.h"
#include "core/VORegistry.h"
#include "database/NotifyToday.h"
#include "database/TodayChannelFilter.h"
#include "database/TodayViewOptions.h"
#include "layout/ScreenScale.h"
#include "layout/SoftKeyBar.h"
#include "platform/controls/ComboBox.h"
#include "platform/controls/MenuBar.h"
#include "platform/controls/Shell.h"
#include "platform/controls/ShellExecute.h"
#include "platform/controls/StandardControls.h"
#include "platform/gdi/Gdi.h"
#include "platform/ipc/Ipc.h"
#include "platform/resources/Resources.h"
#include "resources/todayoptions/resource.h"

namespace {

// The flags the channel filter stores per channel. A row is checked only for "1", so a stored flag
// other than these two loads unchecked and is written back as "0" on the next apply.
constexpr const char16_t* kShown = u"1";
constexpr const char16_t* kHidden = u"0";

// ClearType combo rows and the stored "Font.ClearType" modes they stand for.
constexpr int kClearTypeModes[3] = {2, 1, 0};  // system, always on, always off

// Opens the Today item's settings key under the settings root with full access. Each page opens a
// fresh one for reading in OnInit and again for writing in OnApply.
CVORegistry TodayKey() {
  const std::u16string path = GetTodayRegistryKey();
  return CVORegistry(GetSettingsRootKey(), path.c_str(), true, true, plat::KEY_ALL_ACCESS);
}

// Loads a string resource of up to 2048 characters; a failed load gives an empty text. The loaded
// text is then the key for the localizer's lookup, and the resource text is kept when no
// translation exists.
std::u16string Text(plat::UINT id) {
  char16_t buffer[2048] = {};
  const int n = plat::LoadStringW(plat::GetModuleHandleW(nullptr), id, buffer, 2048);
  const std::u16string text(buffer, static_cast<std::size_t>(std::max(0, n)));
  const char16_t* translated = GetLocalizer().FindTranslation(text.c_str());
  return translated ? std::u16string(translated) : text;
}

// Widens the decimal digits one char at a time, which works because to_string yields only ASCII:
// 12 gives u"12" and -3 gives u"-3".
std::u16string Number(int n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// The size the shell gives its user-interface font, in the unit of
// "Font.Height" and of the size list (pixels at 96 dpi), so that the standard
// font shows its size on any screen.
int SystemFontPixels() {
  plat::DWORD size = 0, required = 0;
  // Converts the shell's pixel size to 96-dpi pixels, rounding half up. For example, 16 px at 192
  // dpi gives (1536 + 96) / 192 = 8, and at 96 dpi the size is unchanged. dpi is kept at 1 or more
  // so a zero reading cannot divide by zero.
  if (plat::SHGetUIMetrics(plat::SHUIM_FONTSIZE_PIXEL, &size, sizeof size, &required) == 0 && size > 0) {
    const int dpi = std::max(1, GetScreenDpiY());
    return (static_cast<int>(size) * 96 + dpi / 2) / dpi;
  }
  // Used when the metric call fails or reports a size of 0.
  return CTodayViewOptions::kDefaultSystemFontSize;
}

// Every page's rows are set off by these (pixels at 96 dpi, scaled).
constexpr int kPageMargin = 6;
constexpr int kRowGap = 2;

}  // namespace

// ---- COptionsPage -------------------------------------------------------------

bool COptionsPage::Checked(int id) const {
  // Only BST_CHECKED counts as checked; an indeterminate box reads as unchecked.
  return plat::SendMessageW(Item(id), plat::BM_GETCHECK, 0, 0) == static_cast<plat::LRESULT>(plat::BST_CHECKED);
}

void COptionsPage::Check(int id, bool on) {
  plat::SendMessageW(Item(id), plat::BM_SETCHECK, on ? plat::BST_CHECKED : plat::BST_UNCHECKED, 0);
}

int COptionsPage::Selection(int id) const {
  return static_cast<int>(plat::SendMessageW(Item(id), plat::CB_GETCURSEL, 0, 0));
}

void COptionsPage::Select(int id, int index) {
  // With index 5 on a three-row combo, or -1, the combo is cleared rather than left on its old
  // row. This cleared state is what OnApply later treats as "keep the stored value".
  const int count = static_cast<int>(plat::SendMessageW(Item(id), plat::CB_GETCOUNT, 0, 0));
  // A value outside the combo's range shows no selection.
  plat::SendMessageW(Item(id), plat::CB_SETCURSEL, index >= 0 && index < count ? index : static_cast<plat::WPARAM>(-1), 0);
}

void COptionsPage::AddStrings(int id, const std::vector<std::u16string>& texts) {
  for (const std::u16string& text : texts)
    plat::SendMessageW(Item(id), plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(text.c_str()));
}

// Opens the help viewer at this page's topic: the help file's URL, then "#", then HelpTopic().
// Both WM_HELP and the sheet's PSN_HELP come here.
void COptionsPage::ShowHelp() const {
  const std::u16string target = GetHelpFileUrl() + u"#" + std::u16string(HelpTopic());
  plat::PROCESS_INFORMATION info{};
  plat::CreateProcessW(u"PegHelp.exe", target.c_str(), nullptr, nullptr, plat::FALSE, 0, nullptr, nullptr, nullptr,
                       &info);
}

// Does nothing until WM_INITDIALOG has set page_ and made fit_. Size and metric messages that
// arrive earlier are therefore ignored.
void COptionsPage::Fit() {
  if (fit_ && page_) fit_->Layout();
}

// Measures each registered label's current, already-localized text in the label's own font and
// returns the widest plus one margin. A label with no window or no DC is skipped, so no labels
// gives just the margin.
int COptionsPage::LabelWidth() const {
  int widest = 0;
  for (int id : labels_) {
    plat::HWND label = Item(id);
    if (!label) continue;
    char16_t text[256] = {};
    const int n = plat::GetWindowTextW(label, text, 256);
    plat::HDC dc = plat::GetDC(label);
    if (!dc) continue;
    auto font = reinterpret_cast<plat::HGDIOBJ>(plat::SendMessageW(label, plat::WM_GETFONT, 0, 0));
    plat::HGDIOBJ old = font ? plat::SelectObject(dc, font) : nullptr;
    plat::SIZE size{};
    plat::GetTextExtentPoint32W(dc, text, n, &size);
    if (old) plat::SelectObject(dc, old);
    plat::ReleaseDC(label, dc);
    widest = std::max(widest, static_cast<int>(size.cx));
  }
  return widest + ScaleX(kPageMargin);
}

// A labelled row is as tall as its combo box needs at this width; the label's own height does not
// count.
int COptionsPage::LabelRow::GetHeight(plat::HWND, int width) { return DialogAutoFit::ClassHeight(combo_, width); }

bool COptionsPage::LabelRow::PlaceRow(plat::HWND label, const plat::RECT& area) {
  const int width = area.right - area.left;
  // The label column gets the widest label, but never more than half the row. For example, in a
  // 200-px row with a 130-px widest label, the label gets 100 px and the combo starts 100 px in,
  // 100 px wide.
  const int labelWidth = std::min(page_->LabelWidth(), width / 2);
  // The combo keeps its field's height (the rest is its drop list's room).
  plat::MoveWindow(combo_, area.left + labelWidth, area.top, width - labelWidth, area.bottom - area.top, plat::TRUE);
  // The combo's real height is read back after the move, because the height passed in is not what
  // the field shows; the label is then sized to match it.
  plat::RECT field{};
  plat::GetWindowRect(combo_, &field);
  const int fieldHeight = field.bottom - field.top;
  // The label is as high as the field, its text centred level with the combo's.
  plat::SetWindowLongW(label, plat::GWL_STYLE, plat::GetWindowLongW(label, plat::GWL_STYLE) | plat::SS_CENTERIMAGE);
  plat::MoveWindow(label, area.left, area.top, labelWidth, fieldHeight, plat::TRUE);
  return true;
}

// Registers the label both for LabelWidth and as the row's control. The row's height and placement
// come from a LabelRow owned by labelRows_. Because it is held by unique_ptr, the provider pointer
// given to fit stays valid when the vector grows.
void COptionsPage::AddLabelledRow(DialogAutoFit& fit, int label, int combo) {
  labels_.push_back(label);
  labelRows_.push_back(std::make_unique<LabelRow>(this, Item(combo)));
  DialogAutoFit::Row row;
  row.control = Item(label);
  row.provider = labelRows_.back().get();
  row.leftIndent = ScaleX(kPageMargin);
  row.rightIndent = ScaleX(kPageMargin);
  row.spaceBelow = ScaleY(kRowGap);
  fit.AddRow(row);
}

namespace {
// A one-control row anchored top, bottom or fill, with the page margins at both sides and the row
// gap below.
DialogAutoFit::Row PlainRow(plat::HWND control, int anchor) {
  DialogAutoFit::Row row;
  row.control = control;
  row.anchor = anchor;
  row.leftIndent = ScaleX(kPageMargin);
  row.rightIndent = ScaleX(kPageMargin);
  row.spaceBelow = ScaleY(kRowGap);
  return row;
}
}  // namespace

plat::INT_PTR COptionsPage::DialogProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  // Messages that arrive before WM_INITDIALOG find no object here, so every case below checks
  // page.
  auto* page = reinterpret_cast<COptionsPage*>(plat::GetWindowLongW(hwnd, plat::DWL_USER));
  switch (msg) {
    case plat::WM_INITDIALOG: {
      const auto* sheetPage = reinterpret_cast<const plat::PROPSHEETPAGEW*>(lParam);
      // For a sheet page, lParam points at the PROPSHEETPAGEW whose own lParam DoModal set to the
      // page object. A plain dialog passes the object directly.
      page = reinterpret_cast<COptionsPage*>(sheetPage ? sheetPage->lParam : lParam);
      plat::SetWindowLongW(hwnd, plat::DWL_USER, reinterpret_cast<plat::LONG_PTR>(page));
      if (page) {
        page->page_ = hwnd;
        page->OnInit(hwnd);
        // The order matters. OnInit fills the controls, and the dialog is localized before any
        // layout, so LabelWidth, called from Fit through LabelRow::PlaceRow, measures translated
        // label texts.
        GetLocalizer().LocalizeDialog(hwnd);
        page->fit_ = std::make_unique<DialogAutoFit>(hwnd, false, false, false);
        page->AddRows(*page->fit_);
        page->Fit();
        // Posts a settings-change notice to the page itself, so it is handled after initialization
        // finishes.
        plat::PostMessageW(hwnd, plat::WM_SETTINGCHANGE, 0x3002, 0);
      }
      return plat::TRUE;
    }
    case plat::WM_HELP:
      if (page) page->ShowHelp();
      return plat::TRUE;
    case plat::WM_COMMAND:
      if (page) page->OnCommand(plat::LOWORD(wParam), plat::HIWORD(wParam));
      // FALSE leaves the command to default dialog handling after the page has seen it.
      return plat::FALSE;
    case plat::WM_SIZE:
      if (page) {
        // The layout runs first, so a page's OnSize reads control sizes after the rows have been
        // placed.
        page->Fit();
        page->OnSize();
      }
      return plat::FALSE;
    case plat::WM_NOTIFY: {
      if (!page) return plat::FALSE;
      const auto* header = reinterpret_cast<const plat::NMHDR*>(lParam);
      if (header->code == plat::PSN_SETACTIVE) {
        page->OnSetActive();
      } else if (header->code == plat::PSN_KILLACTIVE) {
        page->OnKillActive();
      } else if (header->code == plat::PSN_APPLY) {
        // PSNRET_INVALID_NOCHANGEPAGE keeps the sheet open on this page when OnApply fails. TRUE
        // must be returned for DWL_MSGRESULT to be used.
        plat::SetWindowLongW(hwnd, plat::DWL_MSGRESULT,
                             page->OnApply() ? plat::PSNRET_NOERROR : plat::PSNRET_INVALID_NOCHANGEPAGE);
        return plat::TRUE;
      } else if (header->code == plat::PSN_HELP) {
        page->ShowHelp();
      }
      return plat::FALSE;
    }
    default: {
      // Registered once per process; the comparison is skipped if registration returned 0.
      static const plat::UINT metricChange = plat::RegisterWindowMessageW(plat::SH_UIMETRIC_CHANGE);
      if (msg == metricChange && metricChange != 0 && page) {
        // Only the font page shows a size that depends on the system font, so only it refreshes
        // before the relayout.
        if (auto* font = dynamic_cast<CTabFont*>(page)) font->OnMetricChange();
        page->Fit();  // the rows' heights follow the font
      }
      return plat::FALSE;
    }
  }
}

// ---- CTabChannels ---------------------------------------------------------------

int CTabChannels::TemplateId() const { return IDD_CHANNELS; }

// Loads the channel filter and mirrors it into a checkbox list view. initial_ keeps the loaded
// name-to-flag map that OnApply compares against.
void CTabChannels::OnInit(plat::HWND page) {
  page_ = page;
  CTodayChannelFilter* filter = CTodayChannelFilter::GetInstance();
  filter->Load();
  Check(IDC_AUTO_INCLUDE, filter->GetAutoIncludeNewChannels());
  plat::HWND list = Item(IDC_CHANNEL_LIST);
  // Double taps are turned into single taps, so a quick second tap on a checkbox toggles it again.
  SubclassWithoutDoubleClick(list);
  plat::SendMessageW(list, plat::LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                     plat::LVS_EX_FULLROWSELECT | plat::LVS_EX_CHECKBOXES);
  plat::RECT client{};
  plat::GetClientRect(list, &client);
  // A single column as wide as the list's client area; OnSize keeps it that wide.
  plat::LVCOLUMNW column{plat::LVCF_WIDTH, 0, client.right, nullptr, 0, 0};
  plat::SendMessageW(list, plat::LVM_INSERTCOLUMNW, 0, reinterpret_cast<plat::LPARAM>(&column));
  filter->GetEntries(initial_);
  int index = 0;
  for (const auto& [name, flag] : initial_) {
    std::u16string text = name;
    plat::LVITEMW item{};
    item.mask = plat::LVIF_TEXT;
    item.iItem = index;
    item.pszText = text.data();
    // The checkbox is set at the index the list reports, not at the loop counter, in case the list
    // placed the row elsewhere.
    const int at = static_cast<int>(plat::SendMessageW(list, plat::LVM_INSERTITEMW, 0, reinterpret_cast<plat::LPARAM>(&item)));
    SetRow(at, flag == kShown);
    ++index;
  }
  // Selects and focuses row 0 (wParam 0) so the list has a current row; an empty list gets none.
  if (index > 0) {
    plat::LVITEMW state{};
    state.stateMask = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
    state.state = state.stateMask;
    plat::SendMessageW(list, plat::LVM_SETITEMSTATE, 0, reinterpret_cast<plat::LPARAM>(&state));
  }
}

// The label is pinned to the top and the checkbox to the bottom, and the list fills the height
// between them.
void CTabChannels::AddRows(DialogAutoFit& fit) {
  DialogAutoFit::Row label = PlainRow(Item(IDC_CHANNELS_LABEL), DialogAutoFit::kTop);
  label.spaceAbove = ScaleY(kPageMargin);
  fit.AddRow(label);
  fit.AddRow(PlainRow(Item(IDC_CHANNEL_LIST), DialogAutoFit::kFill));
  DialogAutoFit::Row check = PlainRow(Item(IDC_AUTO_INCLUDE), DialogAutoFit::kBottom);
  check.spaceBelow = ScaleY(kPageMargin);
  fit.AddRow(check);
}

namespace {
// The sheet's menu bar: its "Menu" button serves the channels page alone.
void ShowSelectMenu(plat::HWND page, bool show) {
  // The sheet's menu bar hangs off the sheet, the page's parent. The button after
  // kMenuBarFirstPopupId is hidden or shown; with no sheet or bar nothing happens.
  plat::HWND sheet = plat::GetParent(page);
  plat::HWND bar = sheet ? plat::SHFindMenuBar(sheet) : nullptr;
  if (bar) plat::SendMessageW(bar, plat::TB_HIDEBUTTON, plat::kMenuBarFirstPopupId + 1, show ? plat::FALSE : plat::TRUE);
}
}  // namespace

// Paired with OnKillActive, so the button is visible only while this page is current. OnInitDialog
// sets its first state.
void CTabChannels::OnSetActive() { ShowSelectMenu(page_, true); }
void CTabChannels::OnKillActive() { ShowSelectMenu(page_, false); }

// Keeps the single column filling the list after the page has been laid out again.
void CTabChannels::OnSize() {
  plat::HWND list = Item(IDC_CHANNEL_LIST);
  if (!list) return;
  plat::RECT client{};
  plat::GetClientRect(list, &client);
  plat::SendMessageW(list, plat::LVM_SETCOLUMNWIDTH, 0, client.right);
}

void CTabChannels::SetRow(int index, bool on) {
  plat::LVITEMW state{};
  state.stateMask = plat::LVIS_STATEIMAGEMASK;
  // In a checkbox list view, state image 2 is the checked box and 1 the unchecked box.
  state.state = plat::INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
  plat::SendMessageW(Item(IDC_CHANNEL_LIST), plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(index),
                     reinterpret_cast<plat::LPARAM>(&state));
}

// Reads back each row's name, up to 512 characters, and whether it shows state image 2. These are
// the user's current choices, in list order.
std::vector<std::pair<std::u16string, bool>> CTabChannels::Rows() const {
  std::vector<std::pair<std::u16string, bool>> rows;
  plat::HWND list = Item(IDC_CHANNEL_LIST);
  const int count = static_cast<int>(plat::SendMessageW(list, plat::LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char16_t buffer[512] = {};
    plat::LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = buffer;
    item.cchTextMax = 512;
    plat::SendMessageW(list, plat::LVM_GETITEMTEXTW, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(&item));
    const auto state = static_cast<plat::UINT>(
        plat::SendMessageW(list, plat::LVM_GETITEMSTATE, static_cast<plat::WPARAM>(i), plat::LVIS_STATEIMAGEMASK));
    rows.emplace_back(std::u16string(buffer), (state & plat::LVIS_STATEIMAGEMASK) == plat::INDEXTOSTATEIMAGEMASK(2));
  }
  return rows;
}

// Serves the sheet menu's Select all and Select none; nothing is saved until apply.
void CTabChannels::CheckAll(bool on) {
  const int count = static_cast<int>(plat::SendMessageW(Item(IDC_CHANNEL_LIST), plat::LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) SetRow(i, on);
}

bool CTabChannels::OnApply() {
  // A choice that could not be saved is said so; the page stays as the user left it.
  auto notSaved = [this] {
    const std::u16string text = Text(IDS_CHANNELS_NOT_SAVED);
    const std::u16string caption = Text(IDS_SHEET_TITLE);
    plat::MessageBoxW(page_, text.c_str(), caption.c_str(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return false;
  };
  CTodayChannelFilter* filter = CTodayChannelFilter::GetInstance();
  // Auto-include is saved before the channel rows; if it fails, no row is written.
  if (!filter->SetAutoInclude(Checked(IDC_AUTO_INCLUDE))) return notSaved();
  // Only the rows the user changed are written, into the selection as it is
  // stored now: a channel removed or renamed since the page opened stays out.
  CStringToStringMap changed;
  for (const auto& [name, on] : Rows()) {
    const std::u16string flag = on ? kShown : kHidden;
    auto before = initial_.find(name);
    // A row counts as changed when its name was not in the loaded map or its flag differs. For
    // example, a channel loaded as "0" and now checked is written as "1"; a row left as loaded is
    // not written.
    if (before == initial_.end() || before->second != flag) changed[name] = flag;
  }
  // reported_ is filled by ChangeEntries with the names to notify, and each one is passed to the
  // Today item.
  reported_.clear();
  if (!changed.empty()) {
    // The selection is written under its named mutex, then the item is told.
    if (!filter->ChangeEntries(changed, reported_)) return notSaved();
    for (const std::u16string& name : reported_) CNotifyToday::GetInstance()->NotifyItemChanged(name);
  }
  // The saved flags become the new baseline, so a second apply without changes writes nothing.
  for (const auto& [name, flag] : changed) initial_[name] = flag;
  return true;
}

// ---- CTabFont -----------------------------------------------------------------------

const std::vector<int>& CTabFont::Sizes() {
  // The font sizes the size combo offers, in 96-dpi pixels; row i stands for Sizes()[i].
  static const std::vector<int> sizes{8, 9, 10, 11, 12, 13, 14, 16, 18};
  return sizes;
}

int CTabFont::TemplateId() const { return IDD_FONT; }

void CTabFont::OnInit(plat::HWND page) {
  page_ = page;
  CVORegistry key = TodayKey();
  // Stored values are read with defaults (system font on, Tahoma, 12, ClearType mode 1), and the
  // custom name and height are also kept as the saved pair that the system-font checkbox restores.
  useSystem_ = key.GetDWORD(u"Font.UseSystem", 1) != 0;
  name_ = key.GetString(u"Font.Name", u"Tahoma");
  height_ = static_cast<int>(key.GetDWORD(u"Font.Height", 12));
  clearType_ = static_cast<int>(key.GetDWORD(u"Font.ClearType", 1));
  savedName_ = name_;
  savedHeight_ = height_;
  Check(IDC_USE_SYSTEM_FONT, useSystem_);
  AddStrings(IDC_CLEARTYPE, {Text(IDS_CLEARTYPE_SYSTEM), Text(IDS_CLEARTYPE_ON), Text(IDS_CLEARTYPE_OFF)});
  std::vector<std::u16string> sizes;
  for (int size : Sizes()) sizes.push_back(Number(size));
  AddStrings(IDC_FONT_SIZE, sizes);
  std::vector<std::u16string> families;
  plat::HDC screen = plat::GetDC(nullptr);
  // Lists the screen's font families through a capture-less callback that appends to the vector
  // passed as lParam. They are then sorted and deduplicated before being added to the name combo.
  plat::EnumFontFamiliesW(
      screen, nullptr,
      [](const plat::LOGFONTW* font, const plat::TEXTMETRICW*, plat::DWORD, plat::LPARAM param) -> int {
        reinterpret_cast<std::vector<std::u16string>*>(param)->push_back(font->lfFaceName);
        return 1;
      },
      reinterpret_cast<plat::LPARAM>(&families));
  plat::ReleaseDC(nullptr, screen);
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  AddStrings(IDC_FONT_NAME, families);
  ShowCurrent();
  // Finds the combo row for the stored mode. For example, stored 1 gives row 1 and stored 2 gives
  // row 0, while a value outside {2, 1, 0} gives -1 and an empty combo. This row is the baseline
  // that ReadChoices compares against.
  const int* mode = std::find(std::begin(kClearTypeModes), std::end(kClearTypeModes), clearType_);
  initialClearTypeRow_ = mode == std::end(kClearTypeModes) ? -1 : static_cast<int>(mode - kClearTypeModes);
  Select(IDC_CLEARTYPE, initialClearTypeRow_);
}

void CTabFont::AddRows(DialogAutoFit& fit) {
  DialogAutoFit::Row check = PlainRow(Item(IDC_USE_SYSTEM_FONT), DialogAutoFit::kTop);
  check.spaceAbove = ScaleY(kPageMargin);
  fit.AddRow(check);
  AddLabelledRow(fit, IDC_FONT_NAME_LABEL, IDC_FONT_NAME);
  AddLabelledRow(fit, IDC_FONT_SIZE_LABEL, IDC_FONT_SIZE);
  AddLabelledRow(fit, IDC_CLEARTYPE_LABEL, IDC_CLEARTYPE);
}

// With the system font on, shows Tahoma at the system's 96-dpi size and greys out the name, size
// and ClearType controls. With it off, shows the custom choice.
void CTabFont::ShowCurrent() {
  const bool custom = !useSystem_;
  const std::u16string name = custom ? name_ : std::u16string(u"Tahoma");
  const int height = custom ? height_ : SystemFontPixels();
  // An exact, case-insensitive search over the whole combo. A name not installed gives CB_ERR, and
  // Select then shows no row.
  const plat::LRESULT row =
      plat::SendMessageW(Item(IDC_FONT_NAME), plat::CB_FINDSTRINGEXACT, static_cast<plat::WPARAM>(-1),
                         reinterpret_cast<plat::LPARAM>(name.c_str()));
  Select(IDC_FONT_NAME, static_cast<int>(row));
  // A height not in Sizes(), such as a system size of 15, leaves the size combo empty.
  const auto size = std::find(Sizes().begin(), Sizes().end(), height);
  Select(IDC_FONT_SIZE, size == Sizes().end() ? -1 : static_cast<int>(size - Sizes().begin()));
  for (int id : {IDC_FONT_NAME, IDC_FONT_NAME_LABEL, IDC_FONT_SIZE, IDC_FONT_SIZE_LABEL, IDC_CLEARTYPE, IDC_CLEARTYPE_LABEL})
    plat::EnableWindow(Item(id), custom ? plat::TRUE : plat::FALSE);
}

// Copies the shown selections into name_ and height_; a combo with no selection leaves its value
// as it was.
void CTabFont::ReadChoices() {
  const int nameRow = Selection(IDC_FONT_NAME);
  if (nameRow >= 0) {
    char16_t buffer[plat::LF_FACESIZE + 1] = {};
    plat::SendMessageW(Item(IDC_FONT_NAME), plat::CB_GETLBTEXT, static_cast<plat::WPARAM>(nameRow),
                       reinterpret_cast<plat::LPARAM>(buffer));
    name_ = buffer;
  }
  const int sizeRow = Selection(IDC_FONT_SIZE);
  if (sizeRow >= 0 && sizeRow < static_cast<int>(Sizes().size())) height_ = Sizes()[static_cast<std::size_t>(sizeRow)];
  const int clearTypeRow = Selection(IDC_CLEARTYPE);
  // The ClearType mode is taken only when a row other than the one first shown is picked. That
  // first row, or an empty combo, leaves it marked unread.
  if (clearTypeRow >= 0 && clearTypeRow < 3 && clearTypeRow != initialClearTypeRow_) {
    clearType_ = kClearTypeModes[clearTypeRow];
    clearTypeRead_ = true;
  }
}

void CTabFont::OnCommand(plat::WORD id, plat::WORD code) {
  if (id == IDC_USE_SYSTEM_FONT && code == plat::BN_CLICKED) {
    // The checkbox has already toggled when BN_CLICKED arrives. Leaving custom mode saves the
    // custom choices; leaving system mode restores them, so they reappear unchanged.
    if (!useSystem_) {
      ReadChoices();
      savedName_ = name_;
      savedHeight_ = height_;
    } else {
      name_ = savedName_;
      height_ = savedHeight_;
    }
    // The box's new state decides what ShowCurrent displays and enables.
    useSystem_ = Checked(IDC_USE_SYSTEM_FONT);
    ShowCurrent();
  } else if ((id == IDC_FONT_NAME || id == IDC_FONT_SIZE || id == IDC_CLEARTYPE) && code == plat::CBN_SELCHANGE) {
    ReadChoices();
  }
}

// Called when the shell's UI metric changes; only the system font's shown size can have moved.
void CTabFont::OnMetricChange() {
  if (useSystem_) ShowCurrent();
}

// Writes every value, even after one write fails, and reports whether all of them succeeded.
bool CTabFont::OnApply() {
  if (!useSystem_) ReadChoices();
  CVORegistry key = TodayKey();
  bool written = key.SetDWORD(u"Font.UseSystem", useSystem_ ? 1 : 0);
  // The values shown are written: the standard font's with it on.
  const std::u16string name = useSystem_ ? std::u16string(u"Tahoma") : name_;
  const int height = useSystem_ ? SystemFontPixels() : height_;
  // The && keeps earlier failures: written stays false once any write has failed.
  written = key.SetDWORD(u"Font.Height", static_cast<std::uint32_t>(height)) && written;
  if (!name.empty()) written = key.SetString(u"Font.Name", name) && written;
  // The ClearType mode is written only when the user chose one.
  if (clearTypeRead_) written = key.SetDWORD(u"Font.ClearType", static_cast<std::uint32_t>(clearType_)) && written;
  return written;
}

// ---- CTabViewStyle -----------------------------------------------------------------

int CTabViewStyle::TemplateId() const { return IDD_VIEW_STYLE; }

// Fills the combos and reads each stored value. Lines rows stand for 2–4 (row = value − 2), list
// rows for 3–16 (row = value − 3); for example, a stored RowsCount of 10 selects row 7.
void CTabViewStyle::OnInit(plat::HWND page) {
  page_ = page;
  CVORegistry key = TodayKey();
  AddStrings(IDC_VIEW_STYLE, {Text(IDS_STYLE_SINGLE), Text(IDS_STYLE_LIST)});
  AddStrings(IDC_AUTO_SCROLL, {Text(IDS_SCROLL_DISABLED), Text(IDS_SCROLL_SLOW), Text(IDS_SCROLL_NORMAL), Text(IDS_SCROLL_FAST)});
  std::vector<std::u16string> lines, rows;
  for (int n = 2; n <= 4; ++n) lines.push_back(Number(n));
  for (int n = 3; n <= 16; ++n) rows.push_back(Number(n));
  AddStrings(IDC_LINES, lines);
  AddStrings(IDC_ROWS, rows);
  // A stored style outside 0–1 leaves the style combo empty, and the simple view's controls are
  // shown.
  const int style = static_cast<int>(key.GetDWORD(u"ViewStyle", 0));
  Select(IDC_VIEW_STYLE, style);
  Check(IDC_SHOW_THUMBNAIL, key.GetDWORD(u"ViewSimple.Show.Thumbnail", 1) != 0);
  Check(IDC_SIMPLE_SHOW_TIME, key.GetDWORD(u"ViewSimple.Show.ArticleTime", 1) != 0);
  Check(IDC_SHOW_CHANNEL, key.GetDWORD(u"ViewSimple.Show.ChannelName", 1) != 0);
  Select(IDC_AUTO_SCROLL, static_cast<int>(key.GetDWORD(u"ViewSimple.AutoScrollSpeed", 2)));
  // A stored count outside the range, such as LinesCount 7 giving row 5, leaves the combo empty.
  Select(IDC_LINES, static_cast<int>(key.GetDWORD(u"ViewSimple.LinesCount", 2)) - 2);
  Check(IDC_LIST_SHOW_ICON, key.GetDWORD(u"ViewList.Show.ArticleIcon", 1) != 0);
  Check(IDC_LIST_SHOW_TIME, key.GetDWORD(u"ViewList.Show.ArticleTime", 1) != 0);
  Select(IDC_ROWS, static_cast<int>(key.GetDWORD(u"ViewList.RowsCount", 10)) - 3);
  // fit_ does not exist yet during OnInit, so this call only shows and hides controls; AddRows
  // repeats it with layout.
  ShowStyleControls(style == 1 ? 1 : 0);
}

// The style row gets margin spacing above it. Rows for both styles are added; ShowStyleControls
// then keeps only the current style's rows visible.
void CTabViewStyle::AddRows(DialogAutoFit& fit) {
  AddLabelledRow(fit, IDC_VIEW_STYLE_LABEL, IDC_VIEW_STYLE);
  fit.SetControlSpacing(Item(IDC_VIEW_STYLE_LABEL), ScaleX(kPageMargin), ScaleY(kPageMargin), ScaleX(kPageMargin),
                        ScaleY(kRowGap));
  for (int id : {IDC_SHOW_THUMBNAIL, IDC_SIMPLE_SHOW_TIME, IDC_SHOW_CHANNEL})
    fit.AddRow(PlainRow(Item(id), DialogAutoFit::kTop));
  AddLabelledRow(fit, IDC_AUTO_SCROLL_LABEL, IDC_AUTO_SCROLL);
  AddLabelledRow(fit, IDC_LINES_LABEL, IDC_LINES);
  for (int id : {IDC_LIST_SHOW_ICON, IDC_LIST_SHOW_TIME}) fit.AddRow(PlainRow(Item(id), DialogAutoFit::kTop));
  AddLabelledRow(fit, IDC_ROWS_LABEL, IDC_ROWS);
  ShowStyleControls(Selection(IDC_VIEW_STYLE) == 1 ? 1 : 0);
}

// Shows the simple view's controls for style 0 and the list view's for style 1.
void CTabViewStyle::ShowStyleControls(int style) {
  for (int id : {IDC_SHOW_THUMBNAIL, IDC_SIMPLE_SHOW_TIME, IDC_SHOW_CHANNEL, IDC_AUTO_SCROLL, IDC_AUTO_SCROLL_LABEL,
                 IDC_LINES, IDC_LINES_LABEL})
    plat::ShowWindow(Item(id), style == 0 ? plat::SW_SHOW : plat::SW_HIDE);
  for (int id : {IDC_LIST_SHOW_ICON, IDC_LIST_SHOW_TIME, IDC_ROWS, IDC_ROWS_LABEL})
    plat::ShowWindow(Item(id), style == 1 ? plat::SW_SHOW : plat::SW_HIDE);
  // Without a fit, as during OnInit, only the show and hide above take effect.
  if (!fit_) return;
  // The rows of the style shown close up under the style's combo.
  std::vector<plat::HWND> shown{Item(IDC_VIEW_STYLE_LABEL)};
  const std::vector<int> simple{IDC_SHOW_THUMBNAIL, IDC_SIMPLE_SHOW_TIME, IDC_SHOW_CHANNEL, IDC_AUTO_SCROLL_LABEL,
                                IDC_LINES_LABEL};
  const std::vector<int> list{IDC_LIST_SHOW_ICON, IDC_LIST_SHOW_TIME, IDC_ROWS_LABEL};
  for (int id : style == 0 ? simple : list) shown.push_back(Item(id));
  fit_->SetVisibleControls(shown);
  fit_->Layout();
  // A hidden label's combo goes with it.
  for (int id : {IDC_AUTO_SCROLL, IDC_LINES, IDC_ROWS}) {
    // IDC_ROWS is shown only for the list style, and the other two combos only for the simple
    // style. For example, with style 1, IDC_AUTO_SCROLL gives (false == true), so it is hidden.
    const bool on = (id == IDC_ROWS) == (style == 1);
    plat::ShowWindow(Item(id), on ? plat::SW_SHOW : plat::SW_HIDE);
  }
}

void CTabViewStyle::OnCommand(plat::WORD id, plat::WORD code) {
  if (id == IDC_VIEW_STYLE && code == plat::CBN_SELCHANGE) ShowStyleControls(Selection(IDC_VIEW_STYLE) == 1 ? 1 : 0);
}

// Writes the controls of both styles, not only the shown one, and reports whether every write
// succeeded.
bool CTabViewStyle::OnApply() {
  CVORegistry key = TodayKey();
  bool written = true;
  // A combo left without a selection (its stored value was out of range)
  // keeps the stored value.
  auto combo = [&](int id, const char16_t* name, int offset) {
    const int row = Selection(id);
    // row + offset undoes the combo's offset. For example, row 1 of IDC_LINES is stored as 3, and
    // an empty combo writes nothing.
    if (row >= 0) written = key.SetDWORD(name, static_cast<std::uint32_t>(row + offset)) && written;
  };
  combo(IDC_VIEW_STYLE, u"ViewStyle", 0);
  written = key.SetDWORD(u"ViewSimple.Show.Thumbnail", Checked(IDC_SHOW_THUMBNAIL)) && written;
  written = key.SetDWORD(u"ViewSimple.Show.ArticleTime", Checked(IDC_SIMPLE_SHOW_TIME)) && written;
  written = key.SetDWORD(u"ViewSimple.Show.ChannelName", Checked(IDC_SHOW_CHANNEL)) && written;
  combo(IDC_AUTO_SCROLL, u"ViewSimple.AutoScrollSpeed", 0);
  combo(IDC_LINES, u"ViewSimple.LinesCount", 2);
  written = key.SetDWORD(u"ViewList.Show.ArticleIcon", Checked(IDC_LIST_SHOW_ICON)) && written;
  written = key.SetDWORD(u"ViewList.Show.ArticleTime", Checked(IDC_LIST_SHOW_TIME)) && written;
  combo(IDC_ROWS, u"ViewList.RowsCount", 3);
  return written;
}

// ---- The double-tap guard ------------------------------------------------------------

namespace {
// The window property that holds the list's previous window procedure; its presence also marks the
// list as already subclassed.
constexpr const char16_t* kListProcProp = u"OrvListProcWithoutDoubleClick";

plat::LRESULT ListWithoutDoubleClick(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  auto previous = reinterpret_cast<plat::WNDPROC>(plat::GetPropW(hwnd, kListProcProp));
  // A double click becomes a posted down and up at the same point, so the list treats the second
  // tap as a separate single tap.
  if (msg == plat::WM_LBUTTONDBLCLK) {
    plat::PostMessageW(hwnd, plat::WM_LBUTTONDOWN, wParam, lParam);
    plat::PostMessageW(hwnd, plat::WM_LBUTTONUP, 0, lParam);
    return 0;
  }
  // The property is dropped on destroy; previous was read beforehand, so the message still reaches
  // the old procedure.
  if (msg == plat::WM_DESTROY) plat::RemovePropW(hwnd, kListProcProp);
  return previous ? plat::CallWindowProcW(previous, hwnd, msg, wParam, lParam) : plat::DefWindowProcW(hwnd, msg, wParam, lParam);
}
}  // namespace

// A null list, or one already carrying the property, is left alone, so subclassing twice cannot
// chain the procedure to itself.
void SubclassWithoutDoubleClick(plat::HWND list) {
  if (!list || plat::GetPropW(list, kListProcProp)) return;
  auto previous = plat::GetWindowLongW(list, plat::GWL_WNDPROC);
  plat::SetPropW(list, kListProcProp, reinterpret_cast<plat::HANDLE>(previous));
  plat::SetWindowLongW(list, plat::GWL_WNDPROC, reinterpret_cast<plat::LONG_PTR>(&ListWithoutDoubleClick));
}

// ---- The sheet and the program -------------------------------------------------------

namespace {
// The sheet running now on this thread: the platform's callback and the
// sheet's window procedure carry no object of their own.
thread_local COptionsSheet* t_runningSheet = nullptr;
}  // namespace

// Holds the three pages in order: channels, font, view style. Index i here is also the sheet's
// page index i.
COptionsSheet::COptionsSheet(CTabChannels& channels, CTabFont& font, CTabViewStyle& style)
    : title_(Text(IDS_SHEET_TITLE)), channels_(channels), pages_{&channels, &font, &style} {}

COptionsSheet::~COptionsSheet() = default;

// Each page structure carries DialogProc and the page object itself in lParam, which DialogProc
// unpacks in WM_INITDIALOG.
plat::INT_PTR COptionsSheet::DoModal(plat::HWND owner) {
  plat::PROPSHEETPAGEW sheetPages[kPageCount] = {};
  for (int i = 0; i < kPageCount; ++i) {
    sheetPages[i].dwSize = sizeof(plat::PROPSHEETPAGEW);
    sheetPages[i].hInstance = plat::GetModuleHandleW(nullptr);
    sheetPages[i].pszTemplate = plat::MAKEINTRESOURCEW(static_cast<std::uintptr_t>(pages_[i]->TemplateId()));
    sheetPages[i].pfnDlgProc = &COptionsPage::DialogProc;
    sheetPages[i].lParam = reinterpret_cast<plat::LPARAM>(pages_[i]);
  }
  plat::PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  header.dwFlags = plat::PSH_PROPSHEETPAGE | plat::PSH_USECALLBACK | plat::PSH_MAXIMIZE;
  header.hwndParent = owner;
  header.hInstance = plat::GetModuleHandleW(nullptr);
  header.pszCaption = title_.c_str();
  header.nPages = kPageCount;
  header.ppsp = sheetPages;
  header.pfnCallback = &COptionsSheet::SheetCallback;
  // Pushes this sheet onto the thread's chain of running sheets; a sheet opened inside another is
  // found first.
  outer_ = t_runningSheet;
  t_runningSheet = this;
  const plat::INT_PTR result = plat::PropertySheetW(&header);
  // Restores the outer sheet and clears the window state, so a later DoModal starts fresh.
  t_runningSheet = outer_;
  outer_ = nullptr;
  hwnd_ = nullptr;
  sheetProc_ = nullptr;
  return result;
}

// The sheet made full screen with the done button, its menu bar and its
// texts in the user's language (posted once the sheet is initialised).
void COptionsSheet::OnInitDialog() {
  // Makes the sheet full screen with a done button and the input panel lowered, then creates its
  // soft-key bar from IDR_SHEET_MENU.
  plat::SHINITDLGINFO info{plat::SHIDIM_FLAGS, hwnd_,
                           plat::SHIDIF_DONEBUTTON | plat::SHIDIF_SIZEDLGFULLSCREEN | plat::SHIDIF_SIPDOWN};
  plat::SHInitDialog(&info);
  softKeys_.Create(hwnd_, IDR_SHEET_MENU, false);
  // The "Menu" button serves the channels page alone.
  const bool channelsShown =
      channels_.Page() &&
      plat::SendMessageW(hwnd_, plat::PSM_GETCURRENTPAGEHWND, 0, 0) == reinterpret_cast<plat::LRESULT>(channels_.Page());
  // Only the channels page shows the Menu button. It is hidden at start unless that page is the
  // current one.
  if (softKeys_.GetBar() && !channelsShown)
    plat::SendMessageW(softKeys_.GetBar(), plat::TB_HIDEBUTTON, plat::kMenuBarFirstPopupId + 1, plat::TRUE);
  // The tabs carry the pages' captions.
  if (auto tabs = reinterpret_cast<plat::HWND>(plat::SendMessageW(hwnd_, plat::PSM_GETTABCONTROL, 0, 0))) {
    const int count = static_cast<int>(plat::SendMessageW(tabs, plat::TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      char16_t text[128] = {};
      plat::TCITEMW item{};
      item.mask = plat::TCIF_TEXT;
      item.pszText = text;
      item.cchTextMax = 128;
      plat::SendMessageW(tabs, plat::TCM_GETITEMW, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(&item));
      // Each tab's text is looked up in the localizer. t keeps the translated copy alive while
      // TCM_SETITEMW reads it, and tabs without a translation keep their text.
      if (const char16_t* translated = GetLocalizer().FindTranslation(text)) {
        std::u16string t = translated;
        item.pszText = t.data();
        plat::SendMessageW(tabs, plat::TCM_SETITEMW, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(&item));
      }
    }
  }
}

plat::LRESULT COptionsSheet::WindowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  // This is the WM_INITDIALOG that SheetCallback posts after the sheet is created, not the sheet's
  // own; it is handled here and not passed on.
  if (msg == plat::WM_INITDIALOG) {
    OnInitDialog();
    return 0;
  }
  // The shell's font-size notice reaches the top-level windows: the sheet
  // hands it to its pages, which measure their rows again.
  static const plat::UINT metricChange = plat::RegisterWindowMessageW(plat::SH_UIMETRIC_CHANGE);
  // Each page that has a window receives the notice in DialogProc's default branch, where it
  // relays out.
  if (msg == metricChange && metricChange != 0) {
    for (plat::WPARAM i = 0; i < kPageCount; ++i)
      if (auto page = reinterpret_cast<plat::HWND>(plat::SendMessageW(hwnd_, plat::PSM_INDEXTOHWND, i, 0)))
        plat::SendMessageW(page, msg, wParam, lParam);
    return 0;
  }
  // Back keeps what the user chose, as done does: the sheet applies and closes.
  if (msg == plat::WM_HOTKEY && plat::HIWORD(lParam) == plat::VK_TBACK) {
    // Only the key-up of Back posts IDOK, so the sheet applies once per press. The key-down is
    // swallowed.
    if (plat::LOWORD(lParam) & plat::MOD_KEYUP) plat::PostMessageW(hwnd_, plat::WM_COMMAND, plat::IDOK, 0);
    return 0;
  }
  // Select all and Select none are acted on only if the channels page has been shown; otherwise
  // they go to the sheet's own procedure.
  if (msg == plat::WM_COMMAND && channels_.WasShown()) {
    if (plat::LOWORD(wParam) == ID_SELECT_ALL) {
      channels_.CheckAll(true);
      return 0;
    }
    if (plat::LOWORD(wParam) == ID_SELECT_NONE) {
      channels_.CheckAll(false);
      return 0;
    }
  }
  return plat::CallWindowProcW(sheetProc_, hwnd_, msg, wParam, lParam);
}

plat::LRESULT COptionsSheet::SubclassProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  COptionsSheet* sheet = t_runningSheet;
  while (sheet && sheet->hwnd_ != hwnd) sheet = sheet->outer_;
  // Walks the chain outward to the sheet that owns this window. A window no running sheet owns, or
  // one not yet subclassed, gets default handling.
  if (!sheet || !sheet->sheetProc_) return plat::DefWindowProcW(hwnd, msg, wParam, lParam);
  return sheet->WindowProc(msg, wParam, lParam);
}

int COptionsSheet::SheetCallback(plat::HWND hwnd, plat::UINT msg, plat::LPARAM lParam) {
  COptionsSheet* sheet = t_runningSheet;
  // Answered before the running sheet is checked, so this query needs no sheet.
  if (msg == plat::PSCB_GETVERSION) return 526;
  if (!sheet) return 0;
  if (msg == plat::PSCB_GETTITLE && lParam) {
    auto* buffer = reinterpret_cast<char16_t*>(lParam);
    // Copies the title, truncated to leave room for the terminator in a buffer of
    // kSheetTitleChars.
    const std::size_t n = std::min<std::size_t>(sheet->title_.size(), plat::kSheetTitleChars - 1);
    std::memcpy(buffer, sheet->title_.data(), n * sizeof(char16_t));
    buffer[n] = 0;
  } else if (msg == plat::PSCB_INITIALIZED && hwnd) {
    // Once the sheet's window exists, it is noted and subclassed. WM_INITDIALOG is posted so
    // OnInitDialog runs after the sheet's own initialization.
    sheet->hwnd_ = hwnd;
    sheet->sheetProc_ = reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongW(hwnd, plat::GWL_WNDPROC));
    plat::SetWindowLongW(hwnd, plat::GWL_WNDPROC, reinterpret_cast<plat::LONG_PTR>(&COptionsSheet::SubclassProc));
    plat::PostMessageW(hwnd, plat::WM_INITDIALOG, 0, 0);
  }
  return 0;
}

int OptionsMain(plat::HINSTANCE instance) {
  InitLocalizer();
  plat::InitCommonControls();
  // Unregisters any earlier registration of the owner class so it can be registered again for this
  // instance.
  plat::UnregisterClassW(u"052DF53E-3074-4d3d-85BF-94F1D21E010C", instance);
  plat::WNDCLASSW wc{};
  wc.lpfnWndProc = plat::DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = u"052DF53E-3074-4d3d-85BF-94F1D21E010C";
  plat::RegisterClassW(&wc);
  const std::u16string title = Text(IDS_SHEET_TITLE);
  // A visible zero-size window at (-1, -1) that serves only as the sheet's owner.
  plat::HWND owner = plat::CreateWindowExW(0, wc.lpszClassName, title.c_str(), plat::WS_VISIBLE, -1, -1, 0, 0, nullptr,
                                           nullptr, instance, nullptr);
  CTabChannels channels;
  CTabFont font;
  CTabViewStyle style;
  COptionsSheet sheet(channels, font, style);
  // Pages and sheet live on this stack frame and outlast the modal loop; the owner window is
  // destroyed afterwards.
  sheet.DoModal(owner);
  if (owner) plat::DestroyWindow(owner);
  return 0;
}
