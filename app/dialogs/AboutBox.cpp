/*
 * Shows an about box built on an empty dialog template: a centred icon, the bold caption and a
 * localized version-and-build line, stacked and centred vertically below the dialog's title
 * header. OnInit creates the three static controls at zero size and then calls Layout, which
 * WM_SIZE repeats once the title control exists. Message handling follows the vertical scroll
 * position so the header is redrawn as it scrolls, and answers help requests with the topic after
 * the "#" of the help link. The icon loaded in OnInit belongs to the box and is destroyed with it.
 */
#include "app/dialogs/AboutBox.h"

#include <string>

#include "app/dialogs/HelpTopic.h"
#include "core/FontStorage.h"
#include "core/Localizer.h"
#include "core/StringUtils.h"
#include "layout/DialogAutoFit.h"
#include "layout/DialogFontCache.h"
#include "layout/DialogTitle.h"
#include "layout/Fonts.h"
#include "layout/ScreenScale.h"
#include "platform/base/Text.h"
#include "platform/controls/StandardControls.h"
#include "platform/ipc/Ipc.h"
#include "platform/resources/Resources.h"

namespace {

constexpr plat::UINT kHelpMessage = 0x53;             // WM_HELP
constexpr plat::UINT kReflectedHelpMessage = 0x2053;  // its reflected form
constexpr plat::DWORD kTextStyle = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_GROUP | plat::SS_CENTER;
constexpr int kIconSize = 32;  // at 96 dpi
constexpr int kSpacing = 8;    // between the rows, at 96 dpi

// Decimal digits of value as UTF-16, by way of std::to_string; a negative number keeps its minus
// sign.
std::u16string Number(int value) { return plat::Utf8ToUtf16(std::to_string(value)); }

}  // namespace

std::u16string AboutBox::VersionText() {
  // Joins the three version numbers with dots, e.g. 2, 1 and 7 give "2.1.7".
  return Number(kVersionMajor) + u"." + Number(kVersionMinor) + u"." + Number(kVersionRevision);
}

std::u16string AboutBox::BuildText() { return Number(kBuild); }

AboutBox::AboutBox(const std::u16string& caption, const std::u16string& version, const std::u16string& build,
                   const std::u16string& helpLink)
    : caption_(caption), version_(version), build_(build), helpLink_(helpLink) {
  SetTitle(caption_);
}

AboutBox::~AboutBox() {
  // The icon comes from LoadImageW in OnInit, so the box owns it; only a loaded icon is destroyed.
  if (icon_ != nullptr) plat::DestroyIcon(icon_);
}

plat::INT_PTR AboutBox::DoModal(plat::HWND owner) { return RunEmptyTemplateDialog(*this, owner); }

void AboutBox::OnInit() {
  // A failed registration gives 0, which ProcessDerivedMessage guards against, so message 0 is
  // never taken for a scroll notice.
  scrollMessage_ = plat::RegisterWindowMessageW(u"PPCD_ScrollMessage");
  softKeys_.CreateDoneCancel(hwnd_);
  // The localized pattern gets the version for its first %s and the build for its second.
  versionLine_ = FormatWithTexts(Localize(u"Version %s, Build %s"), {version_, build_});
  plat::SetWindowTextW(hwnd_, caption_.c_str());

  // Requested at 32 pixels scaled to the screen, the height Layout gives its control; a failed
  // load leaves icon_ null and the icon control empty.
  icon_ = static_cast<plat::HICON>(plat::LoadImageW(plat::GetModuleHandleW(nullptr), plat::MAKEINTRESOURCEW(kIconId),
                                                    plat::IMAGE_ICON, ScaleX(kIconSize), ScaleY(kIconSize), 0));
  // All three controls start at zero size: Layout places and sizes them afterwards.
  iconControl_ = plat::CreateWindowExW(0, u"STATIC", u"", plat::WS_CHILD | plat::WS_VISIBLE | plat::SS_ICON |
                                                             plat::SS_CENTERIMAGE,
                                       0, 0, 0, 0, hwnd_, nullptr, nullptr, nullptr);
  if (iconControl_ != nullptr && icon_ != nullptr) {
    plat::SendMessageW(iconControl_, plat::STM_SETICON, reinterpret_cast<plat::WPARAM>(icon_), 0);
  }
  titleControl_ = plat::CreateWindowExW(0, u"STATIC", caption_.c_str(), kTextStyle, 0, 0, 0, 0, hwnd_, nullptr,
                                        nullptr, nullptr);
  versionControl_ = plat::CreateWindowExW(0, u"STATIC", versionLine_.c_str(), kTextStyle, 0, 0, 0, 0, hwnd_,
                                          nullptr, nullptr, nullptr);
  GetDialogFontCache().ApplyToDialog(hwnd_);
  // The title stands out in the bold dialog font.
  if (titleControl_ != nullptr) SetWindowFont(titleControl_, GetDialogFontCache().GetFont(true), false);
  GetLocalizer().LocalizeDialog(hwnd_);
  GetLocalizer().LocalizeMenuBar(hwnd_, false);
  // Layout runs last so the text heights are measured with the fonts just set.
  Layout();
}

void AboutBox::Layout() {
  plat::RECT client{};
  plat::GetClientRect(hwnd_, &client);
  const int top = GetDialogHeaderHeight();
  const int margin = ScaleX(kSpacing);
  const int width = client.right - client.left - 2 * margin;
  // A client no wider than both margins leaves the controls where they are.
  if (width <= 0) return;
  const int iconHeight = ScaleY(kIconSize);
  // Each text height is measured at the available width, so a caption that wraps takes more than
  // one line.
  const int titleHeight = titleControl_ ? DialogAutoFit::ClassHeight(titleControl_, width) : 0;
  const int versionHeight = versionControl_ ? DialogAutoFit::ClassHeight(versionControl_, width) : 0;
  const int spacing = ScaleY(kSpacing);
  const int block = iconHeight + spacing + titleHeight + spacing + versionHeight;
  const int area = client.bottom - top;
  // The block is centred in the area under the header; e.g. client bottom 320, header 26, icon 32,
  // spacings 8, title 20, version 16 give block 84 and y = 26 + (294 - 84) / 2 = 131. A block
  // taller than the area starts right under the header.
  int y = top + (area > block ? (area - block) / 2 : 0);
  // The icon is centred on the whole client width, not on the width inside the margins.
  const int iconX = client.left + (client.right - client.left - ScaleX(kIconSize)) / 2;
  if (iconControl_) plat::MoveWindow(iconControl_, iconX, y, ScaleX(kIconSize), iconHeight, plat::TRUE);
  y += iconHeight + spacing;
  if (titleControl_) plat::MoveWindow(titleControl_, margin, y, width, titleHeight, plat::TRUE);
  y += titleHeight + spacing;
  if (versionControl_) plat::MoveWindow(versionControl_, margin, y, width, versionHeight, plat::TRUE);
}

bool AboutBox::ProcessDerivedMessage(plat::HWND hwnd, plat::UINT msg, plat::WPARAM, plat::LPARAM,
                                     plat::LRESULT& result) {
  // The standard and the registered scroll messages both count; msg != 0 keeps an unregistered
  // scrollMessage_ of 0 from matching.
  if (msg == plat::WM_VSCROLL || (msg != 0 && msg == scrollMessage_)) {
    // The part of the title header that scrolling brings into view is drawn again.
    const int now = plat::GetScrollPos(hwnd, plat::SB_VERT);
    // The old and new positions tell which band of the header to repaint; returning false still
    // lets the default handling scroll.
    InvalidateHeaderOnScroll(hwnd, scrollPos_, now);
    scrollPos_ = now;
    return false;
  }
  switch (msg) {
    case plat::WM_SIZE:
      // A size change before the title control exists, or when its creation failed, is not laid
      // out.
      if (titleControl_ != nullptr) Layout();
      return false;
    case kHelpMessage:
    case kReflectedHelpMessage: {
      // The topic is what follows "#" in the help link.
      const std::size_t hash = helpLink_.find(u'#');
      // E.g. "help.htm#about" gives "about"; a link without "#" gives an empty topic, which
      // ShowHelpTopic turns into its main contents.
      const std::u16string topic = hash == std::u16string::npos ? std::u16string() : helpLink_.substr(hash + 1);
      ShowHelpTopic(topic.c_str());
      // Result 1 with true marks the help request as handled.
      result = 1;
      return true;
    }
    default:
      return false;
  }
}
