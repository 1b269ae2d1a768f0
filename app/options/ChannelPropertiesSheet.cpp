/*
 * Builds the channel properties sheet: a general page that shows a channel's name, its address and
 * its size on disk, plus updating and cleaning pages, all keyed by the channel's name. The general
 * page reads the channel once, under the channel set's lock, when it initialises. It validates the
 * typed name and feed address, and on apply renames the channel and stores a changed feed address.
 * A rename updates the page's own key and, through the handler the sheet installs, the name the
 * other two pages use, so a later apply still finds the channel.
 */
#include "app/options/ChannelPropertiesSheet.h"

#include "app/options/FolderSizeLabel.h"
#include "core/Localizer.h"
#include "core/ProductStrings.h"
#include "core/StringUtils.h"
#include "core/Synchronized.h"
#include "database/ChannelSet.h"
#include "layout/WindowHelpers.h"
#include "platform/base/Text.h"
#include "platform/controls/StandardControls.h"
#include "platform/inet/Inet.h"
#include "update/jobs/UpdateManager.h"

namespace {

// String resource ids, passed to ShowMessageBox or looked up through Text.
constexpr plat::UINT kEnterChannelName = 162;
constexpr plat::UINT kNameTaken = 163;
constexpr plat::UINT kEnterChannelUrl = 161;
constexpr plat::UINT kRenameFailed = 165;
constexpr plat::UINT kTodaySelectionNotSaved = 358;
constexpr plat::UINT kSizeFormat = 200;
constexpr plat::UINT kCounting = 266;

constexpr plat::UINT kBadFeedAddress = 384;

// The localised resource string with the product name applied by ApplyProductName.
std::u16string Text(plat::UINT id) { return ApplyProductName(LocalizeResourceString(id)); }

// A feed address the update can fetch: a device path or file:// address, or
// an http or https address with a host ("http://" is assumed when no scheme
// is written, as the download does), without blanks or control characters.
bool IsUsableFeedAddress(const std::u16string& address) {
  // An empty address is refused before address[0] is read.
  if (address.empty()) return false;
  // Any character at or below 0x20, or DEL, refuses the address, so an address with a blank in it
  // fails here before any parsing.
  for (char16_t c : address)
    if (c <= 0x20 || c == 0x7F) return false;
  if (address[0] == u'\\' || (address.size() >= 7 && plat::EqualsNoCase(address.substr(0, 7), u"file://"))) return true;
  const std::u16string full = address.find(u"://") == std::u16string::npos ? u"http://" + address : address;
  // InternetCrackUrlW writes the host name into this 1024-character buffer, whose length goes in
  // dwHostNameLength.
  std::vector<char16_t> host(1024);
  plat::URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host.data();
  parts.dwHostNameLength = static_cast<plat::DWORD>(host.size());
  if (!plat::InternetCrackUrlW(full.c_str(), 0, 0, &parts)) return false;
  // Only http or https with a non-empty host passes, so a parsed ftp address is refused here.
  return (parts.nScheme == plat::INTERNET_SCHEME_HTTP || parts.nScheme == plat::INTERNET_SCHEME_HTTPS) &&
         host[0] != 0;
}

// The value of key in properties, or an empty string when the key is absent.
std::u16string Property(const CStringToStringMap& properties, const char16_t* key) {
  auto found = properties.find(key);
  return found == properties.end() ? std::u16string() : found->second;
}

}  // namespace

// ---- ChannelGeneralPage -----------------------------------------------------------

ChannelGeneralPage::ChannelGeneralPage(const std::u16string& channelName)
    : SheetPage(267, 186, u"channel_properties_general"),
      channelName_(channelName),
      sizeLabel_(std::make_unique<FolderSizeLabel>()) {}

// Stops the size label's count before the page's members are destroyed.
ChannelGeneralPage::~ChannelGeneralPage() {
  sizePaths_.clear();
  sizeLabel_->Stop();
}

void ChannelGeneralPage::OnInitPage() {
  {
    // The lock is held only while the channel is read; it is released before any control is built.
    CSyncLock lock(GetChannelSet());
    IChannel* channel = GetChannelSet()->FindByName(channelName_);
    if (!channel) return;  // the page stays empty
    found_ = true;
    const CStringToStringMap& properties = channel->GetProperties();
    // A channel whose @type equals kChannelTypeRss is a feed, and its address comes from @url; any
    // other channel's address comes from url.
    feed_ = Property(properties, u"@type") == kChannelTypeRss;
    shownAddress_ = Property(properties, feed_ ? u"@url" : u"url");
    // OnApply compares the typed address against storedAddress_ to tell whether it changed.
    storedAddress_ = shownAddress_;
    // The size label counts both the data folder and the channel file.
    sizePaths_ = {channel->GetDataFolder(), channel->GetFilePath()};
  }
  AddLabel(Text(264), kIdNameLabel);
  AddEdit(kIdName, channelName_);
  AddLabel(Text(258), kIdUrlLabel);
  AddEdit(kIdUrl, shownAddress_);
  sizeLabel_->Attach(hwnd_, AddLabel(u"", kIdSize));
  // Start gets the format text and the text shown while counting; the count's timer messages come
  // back through OnPageMessage.
  sizeLabel_->Start(Text(kSizeFormat), Text(kCounting), sizePaths_);
  BindRows();
  // Only a feed's address can be edited; for any other channel the field is read-only.
  if (!feed_) plat::SendMessageW(Item(kIdUrl), plat::EM_SETREADONLY, plat::TRUE, 0);
}

bool ChannelGeneralPage::OnPageMessage(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM, plat::LRESULT& result) {
  // A timer message the size label claims is handled with result 0; every other message gets the
  // default handling.
  if (msg == plat::WM_TIMER && sizeLabel_->OnTimer(wParam)) {
    result = 0;
    return true;
  }
  return false;
}

bool ChannelGeneralPage::Validate() {
  if (!found_) return true;  // nothing to check; apply refuses
  // Names are compared trimmed, so '  News ' is taken as 'News'.
  const std::u16string name = TrimSpace(GetText(Item(kIdName)));
  if (name.empty()) {
    ShowMessageBox(hwnd_, kEnterChannelName, plat::MB_OK | plat::MB_ICONERROR);
    plat::SetFocus(Item(kIdName));
    return false;
  }
  if (feed_ && TrimSpace(GetText(Item(kIdUrl))).empty()) {
    ShowMessageBox(hwnd_, kEnterChannelUrl, plat::MB_OK | plat::MB_ICONERROR);
    plat::SetFocus(Item(kIdUrl));
    return false;
  }
  // A changed address must be one the update can fetch; the stored one is
  // kept as it is.
  if (feed_ && GetText(Item(kIdUrl)) != storedAddress_ && !IsUsableFeedAddress(TrimSpace(GetText(Item(kIdUrl))))) {
    ShowMessageBox(hwnd_, kBadFeedAddress, plat::MB_OK | plat::MB_ICONERROR);
    plat::SetFocus(Item(kIdUrl));
    return false;
  }
  // A name that differs only in case from the current one is not checked for a clash: 'news' to
  // 'News' passes straight through.
  if (!plat::EqualsNoCase(name, channelName_)) {
    CSyncLock lock(GetChannelSet());
    CChannel* other = GetChannelSet()->FindByNameNoCase(name);
    // Another channel with the same name in any case is a clash; finding this same channel under
    // it is not.
    if (other && other != GetChannelSet()->FindByName(channelName_)) {
      ShowMessageBox(hwnd_, kNameTaken, plat::MB_OK | plat::MB_ICONERROR);
      plat::SetFocus(Item(kIdName));
      return false;
    }
  }
  return true;
}

bool ChannelGeneralPage::OnApply() {
  // Validate runs again, so apply never writes a name or address it would refuse.
  if (!found_ || !Validate()) return false;
  const std::u16string name = TrimSpace(GetText(Item(kIdName)));
  const std::u16string typed = GetText(Item(kIdUrl));
  // An unchanged address is compared untrimmed, so blanks in the stored one never count as a
  // change.
  const std::u16string address = typed == storedAddress_ ? typed : TrimSpace(typed);
  CSyncLock lock(GetChannelSet());
  IChannel* channel = GetChannelSet()->FindByName(channelName_);
  // The channel may be gone since the page opened; apply then fails.
  if (!channel) return false;
  // A case-only change of name is not applied as a rename.
  if (!plat::EqualsNoCase(name, channelName_)) {
    if (!channel->Rename(name)) {
      ShowMessageBox(hwnd_, kRenameFailed, plat::MB_OK | plat::MB_ICONERROR);
      return false;
    }
    // A second apply (another page refused the first) finds the channel by
    // its new name.
    channelName_ = channel->GetName();
    // The name field shows the name the channel took.
    SetText(Item(kIdName), channelName_);
    // The sheet's handler passes the new name to the updating and cleaning pages.
    if (renamed_) renamed_(channelName_);
    // The rename stands; the Today item's selection did not follow it.
    if (GetChannelSet()->TakeTodaySelectionNotSaved(channelName_))
      ShowMessageBox(hwnd_, kTodaySelectionNotSaved, plat::MB_OK | plat::MB_ICONEXCLAMATION);
  }
  // StopUpdatingChannel is called before @url is replaced.
  if (feed_ && address != storedAddress_) {
    CUpdateManager::GetInstance()->StopUpdatingChannel(channel);
    channel->SetProperty(u"@url", address);
    // Both copies follow the new address, so a second apply sees no change.
    storedAddress_ = address;
    shownAddress_ = address;
  }
  return true;
}

// ---- ChannelPropertiesSheet -------------------------------------------------------------

ChannelPropertiesSheet::ChannelPropertiesSheet(const std::u16string& channelName)
    : PropertySheet(186), general_(channelName), updating_(channelName), cleaning_(channelName) {
  // Keeps the other two pages keyed by the channel's current name after a rename.
  general_.SetRenamedHandler([this](const std::u16string& name) {
    updating_.SetChannelName(name);
    cleaning_.SetChannelName(name);
  });
  AddPage(general_);
  AddPage(updating_);
  AddPage(cleaning_);
}

ChannelPropertiesSheet::~ChannelPropertiesSheet() = default;

// Builds the sheet on the stack, shows it modally and returns DoModal's result.
plat::INT_PTR ChannelPropertiesSheet::Run(plat::HWND owner, const std::u16string& channelName) {
  ChannelPropertiesSheet sheet(channelName);
  return sheet.DoModal(owner);
}
