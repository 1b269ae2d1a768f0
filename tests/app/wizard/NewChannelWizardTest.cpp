// The add-channels wizard run modally over a device of its own: the pages and
// their soft keys, navigation and its dead ends, the checks of each page and
// their messages, the feed-address page adding a channel by the feed's title,
// the template page copying its template, and every page's look at both
// screen sizes. Downloads, the file picker and the catalogue load are played
// by the test through the wizard's own hooks.
#include "app/wizard/NewChannelWizard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "core/Localizer.h"
#include "core/Streams.h"
#include "database/Channel.h"
#include "database/ChannelLanguages.h"
#include "layout/DialogTitle.h"
#include "platform/controls/MenuBar.h"
#include "platform/controls/ShellExecute.h"
#include "platform/controls/StandardControls.h"
#include "platform/display/ScreenComposer.h"
#include "platform/files/Files.h"
#include "tests/app/MainWindowFixture.h"
#include "update/script/PluginChannels.h"
#include "update/tidy/TidyDocument.h"
#include "tests/support/DeviceFiles.h"
#include "tests/support/HelpRequests.h"

#ifndef ORV_APP_SHOTS
// Screenshots of the pages are written under this folder; without a definition from the build they
// go to the working directory.
#define ORV_APP_SHOTS "."
#endif

namespace apptest {
namespace {

using namespace AddChannelsWizard;

// A private message in the WM_APP range, posted from OnInit, so the script runs only once the
// modal loop is pumping messages and never during the wizard's own initialisation.
constexpr plat::UINT kRunScript = plat::WM_APP + 7;
// What Run answers when the script left the wizard open.
constexpr plat::INT_PTR kStillOpen = 42;

// The wizard with its outside world played by the test: the script runs once
// the modal loop pumps, and the wizard is closed with kStillOpen when the
// script left it open.
class ScriptedWizard : public NewChannelWizard {
 public:
  // Runs once, inside the modal loop, with the wizard itself; every page change and check of a
  // test happens here while the dialog is live.
  std::function<void(ScriptedWizard&)> script;
  // Answers of the hooks; each call is logged.
  std::function<bool(const std::u16string&, Tidy::Document*)> download;
  // Answers PickFile; left unset, PickFile answers 2 and leaves the request untouched.
  std::function<plat::INT_PTR(FileDialogRequest&)> pick;
  // Left unset, every catalogue load fails.
  std::function<bool(CatalogRequest&)> loadCatalog;
  // Filled in step with captions: entry i of each belongs to the same DownloadDocument call.
  std::vector<std::u16string> downloads;
  std::vector<plat::UINT> captions;
  // Copies of each request as it arrived, taken before the pick hook writes its file, so a test
  // sees what the wizard itself put in the request.
  std::vector<FileDialogRequest> picks;

  // Logs the address and caption, then lets the download hook fill the document; without a hook
  // every download fails.
  bool DownloadDocument(const std::u16string& address, plat::UINT captionId, Tidy::Document* document) override {
    downloads.push_back(address);
    captions.push_back(captionId);
    return download ? download(address, document) : false;
  }
  // The second argument is ignored.
  plat::INT_PTR PickFile(FileDialogRequest& request, bool) override {
    picks.push_back(request);
    return pick ? pick(request) : 2;
  }
  bool LoadCatalog(CatalogRequest& request) override { return loadCatalog ? loadCatalog(request) : false; }

 protected:
  // The base initialisation runs first so the pages exist when the posted script message is
  // handled.
  void OnInit() override {
    NewChannelWizard::OnInit();
    plat::PostMessageW(GetHwnd(), kRunScript, 0, 0);
  }
  // Every message but kRunScript goes to the base. After the script, a window still visible means
  // the script left the wizard open, and EndWith(kStillOpen) makes Run return instead of waiting
  // for a user.
  bool ProcessDerivedMessage(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam,
                             plat::LRESULT& result) override {
    if (msg != kRunScript) return NewChannelWizard::ProcessDerivedMessage(hwnd, msg, wParam, lParam, result);
    if (script) script(*this);
    if (plat::IsWindowVisible(hwnd)) EndWith(kStillOpen);
    // Setting the result and returning true marks the message handled, so the base wizard never
    // sees it.
    result = 0;
    return true;
  }
};

// Reads at most 1023 characters into a zeroed buffer, so a failed read gives an empty string and
// longer text is cut.
std::u16string TextOf(plat::HWND window) {
  char16_t buffer[1024] = {};
  plat::GetWindowTextW(window, buffer, 1024);
  return buffer;
}

// Sent, not posted, so the command's effects are done when Press returns; lParam 0 makes it look
// like a menu or soft-key command, not a control notification.
void Press(NewChannelWizard& w, int id) { plat::SendMessageW(w.GetHwnd(), plat::WM_COMMAND, id, 0); }

// The command and text of soft key index (0 left, 1 right).
std::pair<int, std::u16string> KeyOf(const NewChannelWizard& w, int index) {
  // TBIF_BYINDEX makes the wParam of TB_GETBUTTONINFOW a button index rather than a command id;
  // the text is read into 64 characters.
  char16_t text[64] = {};
  plat::TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  info.dwMask = plat::TBIF_BYINDEX | plat::TBIF_COMMAND | plat::TBIF_TEXT;
  info.pszText = text;
  info.cchText = 64;
  // A missing bar or a negative answer from the toolbar gives {-1, u""}, which matches no command.
  plat::HWND bar = w.GetSoftKeyBar().GetBar();
  if (!bar || plat::SendMessageW(bar, plat::TB_GETBUTTONINFOW, static_cast<plat::WPARAM>(index),
                                 reinterpret_cast<plat::LPARAM>(&info)) < 0)
    return {-1, u""};
  return {info.idCommand, text};
}

// Empty when the wizard has no current page.
std::u16string PageName(const NewChannelWizard& w) {
  const Page* page = w.GetCurrentPage();
  return page ? page->GetLayoutName() : u"";
}

// The visible children of the dialog that take room.
std::vector<plat::HWND> VisibleControls(const NewChannelWizard& w) {
  // Walks only the dialog's direct children in z-order, keeping those that are visible and have a
  // non-empty rectangle.
  std::vector<plat::HWND> shown;
  for (plat::HWND c = plat::GetWindow(w.GetHwnd(), plat::GW_CHILD); c; c = plat::GetWindow(c, plat::GW_HWNDNEXT)) {
    plat::RECT r{};
    plat::GetWindowRect(c, &r);
    if (plat::IsWindowVisible(c) && r.right > r.left && r.bottom > r.top) shown.push_back(c);
  }
  return shown;
}

// State image 2 is the checked box and 1 the unchecked one, as list-view check boxes use them.
void SetCheck(plat::HWND list, int index, bool checked) {
  plat::LVITEMW item{};
  item.state = plat::INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
  item.stateMask = plat::LVIS_STATEIMAGEMASK;
  plat::SendMessageW(list, plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(index),
                     reinterpret_cast<plat::LPARAM>(&item));
}

// The state image index sits in bits 12 to 15 of the item state, so shifting by 12 recovers it; 2
// means checked.
bool IsChecked(plat::HWND list, int index) {
  const auto state = static_cast<plat::UINT>(
      plat::SendMessageW(list, plat::LVM_GETITEMSTATE, static_cast<plat::WPARAM>(index), plat::LVIS_STATEIMAGEMASK));
  return ((state & plat::LVIS_STATEIMAGEMASK) >> 12) == 2;
}

// The size comes from Remaining, clamped at zero; an empty file is not read, and a failed read
// returns an empty string, so an empty result cannot tell a failure from an empty file.
std::string ReadDeviceFile(const std::u16string& path) {
  CFileReader reader(path);
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(reader.Remaining(), 0)), '\0');
  if (!bytes.empty() && !reader.Read(bytes.data(), bytes.size())) return {};
  return bytes;
}

// The marker only changes the url, so two templates with the same channels still differ in bytes:
// TemplateXml({"A"}, "m") gives a url ending in "/m" followed by one channel named A. Names go in
// unescaped.
std::string TemplateXml(const std::vector<std::string>& channels, const std::string& marker = "") {
  std::string xml = "<?xml version=\"1.0\"?><template><url>http://127.0.0.1:9/" + marker + "</url>";
  for (const std::string& name : channels) xml += "<channel><name>" + name + "</name></channel>";
  return xml + "</template>";
}

// The title goes in as given, whitespace included, so callers can check how the wizard trims it;
// the one item keeps the feed valid.
std::string Feed(const std::string& title) {
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
         "</title><item><title>One</title><guid>one</guid></item></channel></rss>";
}

class NewChannelWizardTest : public MainWindowTest {
 protected:
  void SetUp() override {
    // Base setup first so the global options exist before they are changed.
    MainWindowTest::SetUp();
    // Added channels wait for an update that the tests do not run.
    GetGlobalOptions().SetStartUpdateForAddedChannels(0);
  }

  // Runs modally with no owner window and returns the wizard's end result.
  plat::INT_PTR Run(ScriptedWizard& wizard) { return wizard.Run(nullptr); }

  // The wizard on the page the start page's choice leads to.
  static void Choose(ScriptedWizard& w, int choice) {
    // Selects the start page's radio button at choice and presses Next; where the wizard lands
    // still depends on its own checks.
    w.GetStartPage().Choose(choice);
    Press(w, NewChannelWizard::kCmdNext);
  }

  // Channel names and their "@url" and "@type".
  std::map<std::u16string, std::pair<std::u16string, std::u16string>> Channels() {
    // Read under the channel-set lock; a missing property reads as an empty string, and keying by
    // name orders the result by name.
    std::map<std::u16string, std::pair<std::u16string, std::u16string>> out;
    CSyncLock lock(GetChannelSet());
    for (int i = 0; i < GetChannelSet()->GetCount(); ++i) {
      IChannel* c = GetChannelSet()->GetAt(i);
      const CStringToStringMap& p = c->GetProperties();
      const auto url = p.find(u"@url");
      const auto type = p.find(u"@type");
      out[c->GetName()] = {url == p.end() ? u"" : url->second, type == p.end() ? u"" : type->second};
    }
    return out;
  }

  // One id per recorded box, in the order shown; a box whose text matches none of the listed
  // resource strings shows as 0, and if several matched the last in the list would win.
  std::vector<plat::UINT> BoxIds() const {
    std::vector<plat::UINT> ids;
    for (const AskedBox& box : boxes) {
      plat::UINT found = 0;
      for (plat::UINT id : {161u, 163u, 164u, 168u, 185u, 188u, 193u, 203u, 204u, 222u, 277u, 346u, 347u, 382u, 383u})
        if (box.text == LocalizeResourceString(id)) found = id;
      ids.push_back(found);
    }
    return ids;
  }
};

// ---------------------------------------------------------------------------
// Pages, soft keys and navigation

TEST_F(NewChannelWizardTest, EachChoiceLeadsToItsPageWithItsSoftKeysAndControls) {
  // rightKey is the command the right soft key should carry on the chosen page, sipButton whether
  // the input panel button shows there.
  struct Case {
    int choice;
    const char16_t* page;
    int rightKey;
    bool sipButton;
  };
  const Case cases[] = {
      {0, u"new_channel_catalog", NewChannelWizard::kCmdNext, false},   // languages
      {1, u"new_channel_rss_atom", NewChannelWizard::kCmdDone, true},
      {2, u"new_channel_search", NewChannelWizard::kCmdNext, true},
      {3, u"new_channel_opml", NewChannelWizard::kCmdNext, true},
      {4, u"new_channel_template", NewChannelWizard::kCmdDone, false},
  };
  // Each choice gets a fresh wizard so no page state carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    ScriptedWizard w;
    w.script = [&](ScriptedWizard& w) {
      EXPECT_EQ(PageName(w), u"new_channel_general");
      EXPECT_EQ(KeyOf(w, 0), std::make_pair(NewChannelWizard::kCmdCancel, Localize(u"Cancel")));
      EXPECT_EQ(KeyOf(w, 1), std::make_pair(NewChannelWizard::kCmdNext, Localize(u"Next")));
      EXPECT_FALSE(w.IsInputPanelButtonShown());
      // An ASSERT inside the script only leaves the lambda; the wizard then ends with kStillOpen
      // and the check of Run below fails too.
      ASSERT_EQ(w.GetStartPage().GetRadioButtons().size(), 5u);
      EXPECT_EQ(plat::GetFocus(), w.GetStartPage().GetRadioButtons()[0]);

      Choose(w, c.choice);
      EXPECT_EQ(PageName(w), c.page);
      // Depth 2 is the start page plus the chosen page.
      EXPECT_EQ(w.GetStackDepth(), 2u);
      EXPECT_EQ(KeyOf(w, 0).first, NewChannelWizard::kCmdBack);
      EXPECT_EQ(KeyOf(w, 1).first, c.rightKey);
      EXPECT_EQ(KeyOf(w, 1).second, Localize(c.rightKey == NewChannelWizard::kCmdDone ? u"Done" : u"Next"));
      EXPECT_EQ(w.IsInputPanelButtonShown(), c.sipButton);
      // Exactly the page's controls show.
      std::vector<plat::HWND> expected = w.GetCurrentPage()->GetControls();
      std::vector<plat::HWND> shown = VisibleControls(w);
      std::sort(expected.begin(), expected.end());
      std::sort(shown.begin(), shown.end());
      EXPECT_EQ(shown, expected);

      // The device's Back key, pressed and released, steps back once.
      plat::SendMessageW(w.GetHwnd(), plat::WM_HOTKEY, 0, plat::MAKELPARAM(0, plat::VK_TBACK));
      plat::SendMessageW(w.GetHwnd(), plat::WM_HOTKEY, 0, plat::MAKELPARAM(plat::MOD_KEYUP, plat::VK_TBACK));
      EXPECT_EQ(PageName(w), u"new_channel_general");
      EXPECT_FALSE(w.IsInputPanelButtonShown());
      EXPECT_EQ(KeyOf(w, 0).first, NewChannelWizard::kCmdCancel);
      // Back from the first page cancels.
      Press(w, NewChannelWizard::kCmdBack);
    };
    // Back on the start page ends the wizard with 2, the same as Cancel.
    EXPECT_EQ(Run(w), 2);
  }
}

TEST_F(NewChannelWizardTest, CancelEndsWithTwoFromAnyPageAndGoToPageKnowsOnlyThePages) {
  // Both the wizard's own Cancel command and the dialog's IDCANCEL are tried on each of the five
  // pages, ten runs in all.
  for (int command : {NewChannelWizard::kCmdCancel, static_cast<int>(plat::IDCANCEL)}) {
    for (int choice = 0; choice < 5; ++choice) {
      ScriptedWizard w;
      w.script = [&](ScriptedWizard& w) {
        Choose(w, choice);
        // An unknown page name is refused and must leave the page stack as it was.
        EXPECT_FALSE(w.GoToPage(u"m_pageNowhere"));
        EXPECT_EQ(w.GetStackDepth(), 2u);
        Press(w, command);
      };
      EXPECT_EQ(Run(w), 2) << command << " on choice " << choice;
    }
  }
  // No cancelled run may leave a channel behind.
  EXPECT_TRUE(Channels().empty());
}

// ---------------------------------------------------------------------------
// Checks and their messages

TEST_F(NewChannelWizardTest, ChecksTellTheUserAndKeepThePage) {
  // prepare runs after the page is chosen; a command of 0 means nothing is pressed and the check
  // is started by prepare itself; message and style are what the one box must show.
  struct Case {
    const char* what;
    int choice;
    std::function<void(ScriptedWizard&)> prepare;
    int command;
    plat::UINT message;
    plat::UINT style;
  };
  // 201 characters, one more than the 200 the next test shows accepted.
  const std::u16string longSearch(201, u'x');
  const Case cases[] = {
      {"empty address", 1, [](ScriptedWizard& w) { plat::SetWindowTextW(w.GetFeedAddressPage().GetAddressBox(), u""); },
       NewChannelWizard::kCmdDone, 161, 0x10},
      {"blank address, Check and Get Name", 1,
       [](ScriptedWizard& w) {
         plat::SetWindowTextW(w.GetFeedAddressPage().GetAddressBox(), u"   ");
         w.GetFeedAddressPage().CheckAndGetName();
       },
       0, 161, 0x10},
      {"empty search", 2, [](ScriptedWizard& w) { plat::SetWindowTextW(w.GetSearchPage().GetTextBox(), u""); },
       NewChannelWizard::kCmdNext, 203, 0x30},
      {"201-character search", 2,
       [&](ScriptedWizard& w) { plat::SetWindowTextW(w.GetSearchPage().GetTextBox(), longSearch.c_str()); },
       NewChannelWizard::kCmdNext, 222, 0x30},
      {"empty OPML address", 3, [](ScriptedWizard& w) { plat::SetWindowTextW(w.GetWebOpmlPage().GetAddressBox(), u""); },
       NewChannelWizard::kCmdNext, 188, 0x30},
      {"no language", 0,
       [](ScriptedWizard& w) {
         for (int i = 0; i < static_cast<int>(w.GetLanguagesPage().GetCodes().size()); ++i)
           SetCheck(w.GetLanguagesPage().GetList(), i, false);
       },
       NewChannelWizard::kCmdNext, 185, 0x30},
      {"no template", 4, nullptr, NewChannelWizard::kCmdDone, 193, 0x10},
      // Enter on a last page is Done, on a middle page Next.
      {"Enter on the feed page", 1, [](ScriptedWizard& w) { plat::SetWindowTextW(w.GetFeedAddressPage().GetAddressBox(), u""); },
       plat::IDOK, 161, 0x10},
      {"Enter on the search page", 2, [](ScriptedWizard& w) { plat::SetWindowTextW(w.GetSearchPage().GetTextBox(), u""); },
       plat::IDOK, 203, 0x30},
      {"Enter on the template page", 4, nullptr, plat::IDOK, 193, 0x10},
  };
  // boxes is shared across the fixture, so it is cleared for each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    ScriptedWizard w;
    bool loaded = false;
    // The assignment makes the hook both record the call and answer true; a refused page must
    // never reach it.
    w.loadCatalog = [&](CatalogRequest&) { return loaded = true; };
    std::u16string page;
    w.script = [&](ScriptedWizard& w) {
      Choose(w, c.choice);
      page = PageName(w);
      if (c.prepare) c.prepare(w);
      // Skipped for the case whose prepare already ran the check.
      if (c.command) Press(w, c.command);
      EXPECT_EQ(PageName(w), page) << "the wizard stays on the page";
      EXPECT_EQ(w.GetStackDepth(), 2u);
    };
    // A refused step leaves the wizard open, so the script's end closes it with kStillOpen.
    EXPECT_EQ(Run(w), kStillOpen);
    EXPECT_EQ(BoxIds(), std::vector<plat::UINT>{c.message});
    // Guards the index when no box was recorded; the size check above has already failed then.
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].type, c.style);
    }
    EXPECT_TRUE(w.downloads.empty());
    EXPECT_FALSE(loaded);
  }
  EXPECT_TRUE(Channels().empty());
  // Nothing was stored by a refused next.
  EXPECT_EQ(OpenSettingsKey().GetString(u"LastSearch", u""), u"");
}

TEST_F(NewChannelWizardTest, SearchOfTwoHundredCharactersAsksTheCatalogueAndAFailedLoadReturnsUnchanged) {
  // 200 UTF-16 units with the first outside ASCII, exactly at the accepted length.
  const std::u16string text = u"\u00e9" + std::u16string(199, u'n');
  ScriptedWizard w;
  std::vector<std::pair<std::u16string, std::u16string>> asked;  // OPML address, search text
  // Records what each load asked for and fails it, so the wizard must come back to the asking
  // page.
  w.loadCatalog = [&](CatalogRequest& r) {
    asked.emplace_back(r.GetOpmlAddress(), r.GetSearchText());
    return false;
  };
  w.script = [&](ScriptedWizard& w) {
    Choose(w, 2);
    plat::SetWindowTextW(w.GetSearchPage().GetTextBox(), text.c_str());
    Press(w, plat::IDOK);  // Enter: next
    // The load failed: back on the search page, its text kept.
    EXPECT_EQ(PageName(w), u"new_channel_search");
    EXPECT_EQ(TextOf(w.GetSearchPage().GetTextBox()), text);
    EXPECT_EQ(w.GetStackDepth(), 2u);

    // "Online catalog" after the search asks by language.
    Press(w, NewChannelWizard::kCmdBack);
    Choose(w, 0);
    EXPECT_EQ(PageName(w), u"new_channel_catalog");
    Press(w, NewChannelWizard::kCmdNext);
    EXPECT_EQ(w.GetStackDepth(), 2u) << "the failed load went back to the languages page";
  };
  EXPECT_EQ(Run(w), kStillOpen);
  ASSERT_EQ(asked.size(), 2u);
  // The search asks with no OPML address and the text as typed; the languages page asks with both
  // empty.
  EXPECT_EQ(asked[0], std::make_pair(std::u16string(), text));
  EXPECT_EQ(asked[1], std::make_pair(std::u16string(), std::u16string()));
  // The search text is stored even though its load failed.
  EXPECT_EQ(OpenSettingsKey().GetString(u"LastSearch", u""), text);
  EXPECT_TRUE(boxes.empty());
}

// Only an empty search is refused: blanks are a search text like any other
// and go to the catalogue as typed.
TEST_F(NewChannelWizardTest, ASearchOfBlanksAsksTheCatalogue) {
  ScriptedWizard w;
  // Each load records its search text and fails, keeping the wizard on the search page.
  std::vector<std::u16string> asked;
  w.loadCatalog = [&](CatalogRequest& r) {
    asked.push_back(r.GetSearchText());
    return false;
  };
  w.script = [&](ScriptedWizard& w) {
    Choose(w, 2);
    plat::SetWindowTextW(w.GetSearchPage().GetTextBox(), u"   ");
    Press(w, NewChannelWizard::kCmdNext);
  };
  EXPECT_EQ(Run(w), kStillOpen);
  EXPECT_EQ(asked, std::vector<std::u16string>{u"   "});
  EXPECT_TRUE(boxes.empty()) << "no \"Please enter search string.\"";
}

// Help on any page, asked by the key (WM_HELP) or reflected from one of its
// controls, opens the help file at the page's layout name.
TEST_F(NewChannelWizardTest, HelpOnEveryPageOpensThatPagesTopic) {
  // Collects the help references opened while it lives.
  orvtest::HelpRequests help;
  std::vector<std::string> pages;
  ScriptedWizard w;
  w.script = [&](ScriptedWizard& w) {
    // Records the current page, then asks help by both messages; each must answer 1, so every page
    // yields two references.
    auto ask = [&] {
      pages.push_back(plat::Utf16ToUtf8(PageName(w)));
      for (plat::UINT message : {plat::WM_HELP, plat::UINT{0x2000 + plat::WM_HELP}})
        EXPECT_EQ(plat::SendMessageW(w.GetHwnd(), message, 0, 0), 1);
    };
    ask();
    // Each choice's page is visited and left with Back, so the next Choose starts from the start
    // page.
    for (int choice : {0, 1, 2, 3, 4}) {
      Choose(w, choice);
      ask();
      Press(w, NewChannelWizard::kCmdBack);
    }
  };
  EXPECT_EQ(Run(w), kStillOpen);
  EXPECT_EQ(pages, (std::vector<std::string>{"new_channel_general", "new_channel_catalog", "new_channel_rss_atom",
                                             "new_channel_search", "new_channel_opml", "new_channel_template"}));
  std::vector<std::string> expected;
  // Two identical references per page, one for each message.
  for (const std::string& page : pages) expected.insert(expected.end(), 2, "file:OrvNews.htm#" + page);
  EXPECT_EQ(help.References(), expected);
}

TEST_F(NewChannelWizardTest, AnEmptyCatalogueSaysWhyByHowItWasAskedAndGoesBack) {
  struct Case {
    int choice;
    plat::UINT message;
    plat::UINT style;
  };
  // The languages page answers an empty catalogue with one message and style, the search and OPML
  // pages with another.
  for (const Case& c : {Case{0, 168, 0x10}, Case{2, 204, 0x30}, Case{3, 204, 0x30}}) {
    SCOPED_TRACE(c.choice);
    boxes.clear();
    ScriptedWizard w;
    // Clearing the request and answering true is a load that succeeds with nothing in it.
    w.loadCatalog = [](CatalogRequest& r) {
      r.Clear();
      return true;
    };
    w.script = [&](ScriptedWizard& w) {
      Choose(w, c.choice);
      const std::u16string asking = PageName(w);
      if (c.choice == 2) plat::SetWindowTextW(w.GetSearchPage().GetTextBox(), u"news");
      // Any non-empty address passes the OPML page's check.
      if (c.choice == 3) plat::SetWindowTextW(w.GetWebOpmlPage().GetAddressBox(), u"http://127.0.0.1:9/list.opml");
      Press(w, NewChannelWizard::kCmdNext);
      EXPECT_EQ(PageName(w), asking);
      EXPECT_EQ(w.GetStackDepth(), 2u);
    };
    EXPECT_EQ(Run(w), kStillOpen);
    EXPECT_EQ(BoxIds(), std::vector<plat::UINT>{c.message});
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].type, c.style);
    }
  }
  // The OPML address is stored even though its catalogue came back empty.
  EXPECT_EQ(OpenSettingsKey().GetString(u"LastWebOpmlUrl", u""), u"http://127.0.0.1:9/list.opml");
}

TEST_F(NewChannelWizardTest, CatalogueDoneCreatesTheCheckedEntriesOnly) {
  const std::string opml =
      "<?xml version=\"1.0\"?><opml version=\"1.0\"><head/><body>"
      "<outline text=\"Alpha\" xmlUrl=\"http://127.0.0.1:9/alpha.xml\"/>"
      "<outline text=\"Beta\" xmlUrl=\"http://127.0.0.1:9/beta.xml\"/></body></opml>";
  // The first run presses Done with nothing checked, the second checks the second entry; channels
  // found afterwards come from both runs.
  for (bool checkOne : {false, true}) {
    SCOPED_TRACE(checkOne);
    ScriptedWizard w;
    w.loadCatalog = [&](CatalogRequest& r) {
      r.Clear();
      Tidy::Document document;
      // Init answering 0 is success here; the request is filled only if both the parse and
      // ReadDocument succeed.
      return document.Init() == 0 && document.ParseUtf8(opml, true) && r.ReadDocument(&document);
    };
    w.script = [&](ScriptedWizard& w) {
      Choose(w, 3);
      Press(w, NewChannelWizard::kCmdNext);
      ASSERT_EQ(PageName(w), u"new_channel_catalog");
      EXPECT_EQ(plat::GetFocus(), w.GetCatalogPage().GetTree());
      if (checkOne) {
        plat::HWND tree = w.GetCatalogPage().GetTree();
        // The second top-level item: the root item first, then the next item after it.
        auto second = reinterpret_cast<plat::HTREEITEM>(plat::SendMessageW(
            tree, plat::TVM_GETNEXTITEM, plat::TVGN_NEXT,
            plat::SendMessageW(tree, plat::TVM_GETNEXTITEM, plat::TVGN_ROOT, 0)));
        ASSERT_NE(second, nullptr);
        plat::TVITEMW item{};
        item.mask = plat::TVIF_STATE;
        item.hItem = second;
        // State image 2 marks the tree item checked.
        item.state = plat::INDEXTOSTATEIMAGEMASK(2);
        item.stateMask = plat::TVIS_STATEIMAGEMASK;
        plat::SendMessageW(tree, plat::TVM_SETITEMW, 0, reinterpret_cast<plat::LPARAM>(&item));
      }
      Press(w, plat::IDOK);  // Enter on the last page: done
    };
    EXPECT_EQ(Run(w), 1);
  }
  // A single channel across both runs shows that the first run, with nothing checked, added none.
  const auto channels = Channels();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels.begin()->first, u"Beta");
  EXPECT_EQ(channels.begin()->second, std::make_pair(std::u16string(u"http://127.0.0.1:9/beta.xml"),
                                                     std::u16string(u"@RSS")));
}

// ---------------------------------------------------------------------------
// Feed-address page

TEST_F(NewChannelWizardTest, FeedAddressPageNamesTheChannelAndRefusesWhatTheDatabaseWould) {
  AddChannel(u"Taken");
  // Searches down from 400 for the longest run of 'n' the database accepts as a name.
  std::size_t longest = 400;
  while (longest > 0 && !CChannel::IsValidName(std::u16string(longest, u'n'))) --longest;
  // Keeps the truncation case meaningful: the longest valid name must be well above short names.
  ASSERT_GT(longest, 20u);
  const std::u16string longestName(longest, u'n');
  struct Case {
    const char* what;
    std::u16string name;     // typed
    bool reachable;
    std::string title;       // the feed's
    // Stored into the fixture's answer, which the recorded boxes reply with when the wizard asks
    // whether to add anyway.
    int answer;              // to the "add anyway" question
    plat::INT_PTR result;
    std::vector<plat::UINT> messages;
    std::u16string created;  // empty: nothing
  };
  const Case cases[] = {
      {"title names the channel", u"", true, "  Morning\n\tNews  ", plat::IDYES, 1, {}, u"Morning News"},
      {"typed name wins", u"  Mine ", true, "Feed title", plat::IDYES, 1, {}, u"Mine"},
      {"title of blanks", u"", true, " \n ", plat::IDYES, kStillOpen, {164}, u""},
      {"name taken, other case", u"TAKEN", true, "x", plat::IDYES, kStillOpen, {163}, u""},
      {"title taken", u"", true, "Taken", plat::IDYES, kStillOpen, {163}, u""},
      // A title too long for a file names the channel by its longest start that fits.
      {"title too long for a file", u"", true, std::string(400, 'n'), plat::IDYES, 1, {}, longestName},
      {"typed name too long for a file", std::u16string(400, u'n'), true, "x", plat::IDYES, kStillOpen, {347}, u""},
      {"not a feed, no name", u"", true, "<html>", plat::IDYES, kStillOpen, {382}, u""},
      {"not a feed, named, No", u"Page", true, "<html>", plat::IDNO, kStillOpen, {383}, u""},
      {"not a feed, named, Yes", u"Page", true, "<html>", plat::IDYES, 1, {383}, u"Page"},
      {"title with path characters", u"", true, "../up/..", plat::IDYES, 1, {}, u"../up/.."},
      {"unreachable, no name", u"", false, "", plat::IDYES, kStillOpen, {}, u""},
      {"unreachable, named, No", u"Named", false, "", plat::IDNO, kStillOpen, {277}, u""},
      {"unreachable, named, Yes", u"Named", false, "", plat::IDYES, 1, {277}, u"Named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    // answer is what the box stub replies, so each case sets its own.
    answer = c.answer;
    ScriptedWizard w;
    // The title "<html>" selects an HTML page instead of a feed; an unreachable case fails every
    // download.
    w.download = [&](const std::u16string&, Tidy::Document* d) {
      if (c.title == "<html>") return c.reachable && d->ParseUtf8("<html><body><p>A page</p></body></html>", true);
      return c.reachable && d->ParseUtf8(Feed(c.title), true);
    };
    w.script = [&](ScriptedWizard& w) {
      Choose(w, 1);
      FeedAddressPage& page = w.GetFeedAddressPage();
      EXPECT_EQ(TextOf(page.GetAddressBox()), u"http://");
      EXPECT_EQ(plat::GetFocus(), page.GetAddressBox());
      // The blanks around the address must be trimmed before the download.
      plat::SetWindowTextW(page.GetAddressBox(), u" http://127.0.0.1:9/feed.xml ");
      plat::SetWindowTextW(page.GetNameBox(), c.name.c_str());
      Press(w, NewChannelWizard::kCmdDone);
    };
    const auto before = Channels();
    EXPECT_EQ(Run(w), c.result);
    EXPECT_EQ(BoxIds(), c.messages);
    EXPECT_EQ(w.downloads, std::vector<std::u16string>{u"http://127.0.0.1:9/feed.xml"});
    // Every case downloads once, always with caption 182.
    EXPECT_EQ(w.captions, std::vector<plat::UINT>{182});
    auto after = Channels();
    // Nothing created means the whole channel map must be unchanged.
    if (c.created.empty()) {
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_EQ(after.count(c.created), 1u);
    EXPECT_EQ(after[c.created], std::make_pair(std::u16string(u"http://127.0.0.1:9/feed.xml"), std::u16string(u"@RSS")));
    EXPECT_EQ(after.size(), before.size() + 1);
    CSyncLock lock(GetChannelSet());
    // Removing the new channel keeps the next case's before-and-after comparison on the same set.
    GetChannelSet()->RemoveChannel(c.created);
  }
  // The channel files stay inside the content folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(device_.FsRoot()))
    EXPECT_EQ(entry.path().filename().string().find(".."), std::string::npos) << entry.path();
}

TEST_F(NewChannelWizardTest, CheckAndGetNamePutsTheFeedTitleInTheNameBox) {
  struct Case {
    bool reachable;
    std::string title;
    std::u16string name;  // in the box afterwards
    std::vector<plat::UINT> messages;
  };
  // Title whitespace and line breaks collapse into single spaces; an empty title shows message 164
  // and keeps the typed name; an unreachable feed shows no box and keeps it too.
  for (const Case& c : {Case{true, " The\r\nTitle ", u"The Title", {}}, Case{true, "", u"kept", {164}},
                        Case{false, "", u"kept", {}}}) {
    SCOPED_TRACE(c.title);
    boxes.clear();
    ScriptedWizard w;
    w.download = [&](const std::u16string&, Tidy::Document* d) {
      return c.reachable && d->ParseUtf8(Feed(c.title), true);
    };
    w.script = [&](ScriptedWizard& w) {
      Choose(w, 1);
      plat::SetWindowTextW(w.GetFeedAddressPage().GetNameBox(), u"kept");
      // Sent as the button's BN_CLICKED notification with no control handle, as if the button were
      // pressed.
      plat::SendMessageW(w.GetHwnd(), plat::WM_COMMAND, plat::MAKEWPARAM(kCheckAndGetNameId, plat::BN_CLICKED), 0);
      EXPECT_EQ(TextOf(w.GetFeedAddressPage().GetNameBox()), c.name);
      EXPECT_EQ(PageName(w), u"new_channel_rss_atom");
    };
    EXPECT_EQ(Run(w), kStillOpen);
    EXPECT_EQ(BoxIds(), c.messages);
    EXPECT_EQ(w.downloads.size(), 1u);
  }
  EXPECT_TRUE(Channels().empty());
}

// ---------------------------------------------------------------------------
// Web-OPML and template pages

TEST_F(NewChannelWizardTest, BrowseForOpmlPutsThePickedPathInTheAddressBox) {
  ScriptedWizard w;
  // The pick hook answers 1 with a device path in place of a web address.
  w.pick = [](FileDialogRequest& r) {
    r.file = u"\\My Documents\\feeds.opml";
    return 1;
  };
  std::u16string asked;
  // Records the address the load was asked for and fails it.
  w.loadCatalog = [&](CatalogRequest& r) {
    asked = r.GetOpmlAddress();
    return false;
  };
  plat::HWND dialog = nullptr;
  w.script = [&](ScriptedWizard& w) {
    dialog = w.GetHwnd();
    Choose(w, 3);
    EXPECT_EQ(TextOf(w.GetWebOpmlPage().GetAddressBox()), u"http://");
    plat::SendMessageW(w.GetHwnd(), plat::WM_COMMAND, plat::MAKEWPARAM(kOpmlBrowseId, plat::BN_CLICKED), 0);
    EXPECT_EQ(TextOf(w.GetWebOpmlPage().GetAddressBox()), u"\\My Documents\\feeds.opml");
    Press(w, NewChannelWizard::kCmdNext);
  };
  EXPECT_EQ(Run(w), kStillOpen);
  ASSERT_EQ(w.picks.size(), 1u);
  // The file dialog is owned by the wizard's own window.
  EXPECT_EQ(w.picks[0].owner, dialog);
  EXPECT_EQ(w.picks[0].defaultExtension, u"opml");
  EXPECT_EQ(w.picks[0].flags, 0x1800u);
  // The wizard starts the OPML pick with no file; the recorded copy predates the hook's write.
  EXPECT_TRUE(w.picks[0].file.empty());
  // The picked path reaches the catalogue request as it was picked.
  EXPECT_EQ(asked, u"\\My Documents\\feeds.opml");
  EXPECT_EQ(OpenSettingsKey().GetString(u"LastWebOpmlUrl", u""), u"\\My Documents\\feeds.opml");
}

// Each test starts with a three-channel template in My Documents; target_ is where Done should
// copy it in the templates folder, under the same file name.
class TemplatePageTest : public NewChannelWizardTest {
 protected:
  void SetUp() override {
    NewChannelWizardTest::SetUp();
    ASSERT_TRUE(CreateFolderTree(u"\\My Documents"));
    ASSERT_TRUE(orvtest::WriteDeviceFile(kSource, TemplateXml({"One", "Two", "Three"}, "new")));
    target_ = CombinePath(GetGlobalOptions().GetTemplatesFolder(), u"sports.xml");
  }

  // Opens the template, leaves the items of unchecked unmarked, presses Done.
  plat::INT_PTR OpenAndDone(const std::vector<int>& unchecked) {
    // Each call runs a fresh wizard whose file picker always answers with kSource.
    ScriptedWizard w;
    w.pick = [](FileDialogRequest& r) {
      r.file = kSource;
      return 1;
    };
    w.script = [&](ScriptedWizard& w) {
      Choose(w, 4);
      plat::SendMessageW(w.GetHwnd(), plat::WM_COMMAND, plat::MAKEWPARAM(kTemplateOpenId, plat::BN_CLICKED), 0);
      plat::HWND list = w.GetTemplatePage().GetList();
      // The opened template must list its three channels.
      EXPECT_EQ(plat::SendMessageW(list, plat::LVM_GETITEMCOUNT, 0, 0), 3);
      for (int i : unchecked) SetCheck(list, i, false);
      Press(w, NewChannelWizard::kCmdDone);
    };
    const plat::INT_PTR result = Run(w);
    // Exactly one pick per run, started at the root folder with the xml extension.
    EXPECT_EQ(w.picks.size(), 1u);
    if (!w.picks.empty()) {
      EXPECT_EQ(w.picks[0].file, u"\\");
      EXPECT_EQ(w.picks[0].defaultExtension, u"xml");
    }
    return result;
  }

  static constexpr const char16_t* kSource = u"\\My Documents\\sports.xml";
  std::u16string target_;
};

TEST_F(TemplatePageTest, DoneCopiesTheTemplateAndAddsTheCheckedChannelsReadingTheCopy) {
  // Index 1 is "Two", so One and Three are added.
  EXPECT_EQ(OpenAndDone({1}), 1);
  // The copy must be byte-identical to the source.
  EXPECT_EQ(ReadDeviceFile(target_), TemplateXml({"One", "Two", "Three"}, "new"));
  const auto channels = Channels();
  ASSERT_EQ(channels.size(), 2u);
  for (const char16_t* name : {u"One", u"Three"}) {
    ASSERT_EQ(channels.count(name), 1u) << plat::Utf16ToUtf8(name);
    // Each channel's address points at the copy in the templates folder, not at the source in My
    // Documents.
    EXPECT_EQ(channels.at(name).first, CPluginChannels::BuildChannelAddress(u"file", target_, name));
    EXPECT_EQ(channels.at(name).second, u"@Ridudo");
  }
}

TEST_F(TemplatePageTest, DoneWithEveryItemUncheckedStillCopiesAndEnds) {
  // All three left unchecked: the copy is still made and Done still ends the wizard with 1.
  EXPECT_EQ(OpenAndDone({0, 1, 2}), 1);
  EXPECT_EQ(ReadDeviceFile(target_), TemplateXml({"One", "Two", "Three"}, "new"));
  EXPECT_TRUE(Channels().empty());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TemplatePageTest, TheInstalledTemplatesAreListedUncheckedAndTheCheckedOnesAdded) {
  const std::u16string folder = GetGlobalOptions().GetTemplatesFolder();
  ASSERT_TRUE(CreateFolderTree(folder));
  const std::u16string weather = CombinePath(folder, u"weather.xml");
  const std::u16string cities = CombinePath(folder, u"Cities.xml");
  ASSERT_TRUE(orvtest::WriteDeviceFile(weather, TemplateXml({"Rain", "Sun"}, "w")));
  ASSERT_TRUE(orvtest::WriteDeviceFile(cities, TemplateXml({"Paris"}, "c")));
  // A file that is not a template must not add any item to the list.
  ASSERT_TRUE(orvtest::WriteDeviceFile(CombinePath(folder, u"notes.txt"), "not a template"));
  ScriptedWizard w;
  std::vector<std::u16string> listed;
  std::vector<bool> checked;
  w.script = [&](ScriptedWizard& w) {
    Choose(w, 4);
    plat::HWND list = w.GetTemplatePage().GetList();
    // Reads each item's text and check state before anything is changed.
    for (int i = 0; i < static_cast<int>(plat::SendMessageW(list, plat::LVM_GETITEMCOUNT, 0, 0)); ++i) {
      char16_t text[64] = {};
      plat::LVITEMW item{};
      item.iSubItem = 0;
      item.pszText = text;
      item.cchTextMax = 64;
      plat::SendMessageW(list, plat::LVM_GETITEMTEXTW, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(&item));
      listed.push_back(text);
      checked.push_back(IsChecked(list, i));
    }
    // In the sorted list, Cities.xml (Paris) comes first and weather.xml (Rain, Sun) second, so
    // index 2 is Sun.
    SetCheck(list, 2, true);  // "Sun"
    Press(w, NewChannelWizard::kCmdDone);
  };
  EXPECT_EQ(Run(w), 1);
  // Installed templates are listed without the file picker.
  EXPECT_TRUE(w.picks.empty()) << "nothing was picked";
  // The files in the order of their names, each file's channels in its order.
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"Paris", u"Rain", u"Sun"}));
  EXPECT_EQ(checked, (std::vector<bool>{false, false, false}));
  const auto channels = Channels();
  ASSERT_EQ(channels.size(), 1u);
  ASSERT_EQ(channels.count(u"Sun"), 1u);
  // An installed template's channel points at the installed file itself; nothing is copied.
  EXPECT_EQ(channels.at(u"Sun").first, CPluginChannels::BuildChannelAddress(u"file", weather, u"Sun"));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TemplatePageTest, ASameNamedTemplateInUseIsReplacedOnlyWhenTheUserAgrees) {
  // An older template of the same file name, already used by a channel of the template type.
  const std::string old = TemplateXml({"Old"}, "old");
  ASSERT_TRUE(CreateFolderTree(GetGlobalOptions().GetTemplatesFolder()));
  ASSERT_TRUE(orvtest::WriteDeviceFile(target_, old));
  AddChannel(u"Old", 0, CPluginChannels::BuildChannelAddress(u"file", target_, u"Old"));
  {
    CSyncLock lock(GetChannelSet());
    GetChannelSet()->FindByName(u"Old")->SetProperty(u"@type", u"@Ridudo");
  }

  // The first run answers No: the wizard stays open, the one question shows, and neither the file
  // nor the channels change.
  answer = plat::IDNO;
  EXPECT_EQ(OpenAndDone({}), kStillOpen);
  EXPECT_EQ(BoxIds(), std::vector<plat::UINT>{346});
  if (!boxes.empty()) {
    EXPECT_EQ(boxes[0].type, 0x24u);
  }
  EXPECT_EQ(ReadDeviceFile(target_), old) << "refused: the template in use stays";
  EXPECT_EQ(Channels().size(), 1u);

  // The second run answers Yes: the template is replaced and the checked channel One is added.
  boxes.clear();
  answer = plat::IDYES;
  EXPECT_EQ(OpenAndDone({1, 2}), 1);
  EXPECT_EQ(BoxIds(), std::vector<plat::UINT>{346});
  EXPECT_EQ(ReadDeviceFile(target_), TemplateXml({"One", "Two", "Three"}, "new"));
  EXPECT_EQ(Channels().count(u"One"), 1u);
  // Nothing is left beside the template.
  std::vector<std::string> files;
  // Lists the device's templates folder on the host; any second file there would be a leftover of
  // the replacement.
  for (const auto& entry : std::filesystem::directory_iterator(device_.Scratch() + "/Templates"))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"sports.xml"});
}

TEST_F(TemplatePageTest, AnUnusedOrEqualTemplateIsReplacedWithoutAQuestion) {
  ASSERT_TRUE(CreateFolderTree(GetGlobalOptions().GetTemplatesFolder()));
  // Different content at the target, but no channel uses it, so it is replaced without asking.
  ASSERT_TRUE(orvtest::WriteDeviceFile(target_, TemplateXml({"Stale"}, "stale")));
  EXPECT_EQ(OpenAndDone({1, 2}), 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ReadDeviceFile(target_), TemplateXml({"One", "Two", "Three"}, "new"));
}

TEST_F(TemplatePageTest, ATemplateWithoutChannelsIsRefused) {
  // Overwrites the source from SetUp with a template that has a url but no channels.
  ASSERT_TRUE(orvtest::WriteDeviceFile(kSource, "<?xml version=\"1.0\"?><template><url>x</url></template>"));
  ScriptedWizard w;
  w.pick = [](FileDialogRequest& r) {
    r.file = kSource;
    return 1;
  };
  w.script = [&](ScriptedWizard& w) {
    Choose(w, 4);
    w.GetTemplatePage().OpenTemplate();
    Press(w, NewChannelWizard::kCmdDone);
  };
  EXPECT_EQ(Run(w), kStillOpen);
  // Message 193 shows twice, once when the template is opened and once when Done is pressed.
  EXPECT_EQ(BoxIds(), (std::vector<plat::UINT>{193, 193}));
  // A refused template is never copied.
  EXPECT_FALSE(FileExists(target_));
}

// ---------------------------------------------------------------------------
// The pages' look

class WizardScreensTest : public NewChannelWizardTest, public ::testing::WithParamInterface<int> {};

TEST_P(WizardScreensTest, EveryPageFitsTheScreenWithoutOverlaps) {
  // The parameter picks the small screen at 96 dpi or the large one at 192 dpi.
  const bool small = GetParam() == 240;
  UseScreen(small ? 240 : 480, small ? 320 : 640, small ? 96 : 192);
  const std::string opml =
      "<?xml version=\"1.0\"?><opml version=\"1.0\"><head/><body><outline text=\"News\">"
      "<outline text=\"World news\" xmlUrl=\"http://127.0.0.1:9/w.xml\"/>"
      "<outline text=\"Sport\" xmlUrl=\"http://127.0.0.1:9/s.xml\"/></outline>"
      "<outline text=\"Weather\" xmlUrl=\"http://127.0.0.1:9/weather.xml\"/></body></opml>";
  ASSERT_TRUE(CreateFolderTree(u"\\My Documents"));
  ASSERT_TRUE(orvtest::WriteDeviceFile(u"\\My Documents\\t.xml", TemplateXml({"First channel", "Second channel"})));
  std::filesystem::create_directories(ORV_APP_SHOTS);
  // With the default folder, the start page at 240 is saved as "./wizard-240-start.png".
  const std::string prefix = std::string(ORV_APP_SHOTS) + "/wizard-" + std::to_string(GetParam()) + "-";

  ScriptedWizard w;
  w.loadCatalog = [&](CatalogRequest& r) {
    r.Clear();
    Tidy::Document document;
    return document.Init() == 0 && document.ParseUtf8(opml, true) && r.ReadDocument(&document);
  };
  w.pick = [](FileDialogRequest& r) {
    r.file = u"\\My Documents\\t.xml";
    return 1;
  };
  w.script = [&](ScriptedWizard& w) {
    plat::RECT client{};
    plat::GetClientRect(w.GetHwnd(), &client);
    // The dialog's client area must span the full screen width.
    EXPECT_EQ(client.right, small ? 240 : 480);
    // Paints the dialog, saves a screenshot, then checks every visible control in client
    // coordinates: inside the client width and height, below the title, and clear of every control
    // checked before it.
    auto check = [&](const std::string& name) {
      SCOPED_TRACE(name);
      plat::UpdateWindow(w.GetHwnd());
      plat::display::ScreenComposer composer;
      EXPECT_TRUE(composer.SavePng(prefix + name + ".png"));
      const std::vector<plat::HWND> shown = VisibleControls(w);
      EXPECT_FALSE(shown.empty());
      std::vector<plat::RECT> rects;
      for (plat::HWND c : shown) {
        plat::RECT r{};
        plat::GetWindowRect(c, &r);
        // Two points convert the screen RECT into the dialog's client coordinates.
        plat::MapWindowPoints(nullptr, w.GetHwnd(), reinterpret_cast<plat::POINT*>(&r), 2);
        EXPECT_GE(r.left, 0);
        EXPECT_LE(r.right, client.right);
        EXPECT_GE(r.top, GetDialogHeaderHeight()) << "below the title";
        EXPECT_LE(r.bottom, client.bottom) << "on the screen";
        for (const plat::RECT& o : rects) {
          // Two rectangles are apart when one lies wholly left of, right of, above or below the
          // other; touching edges count as apart.
          const bool apart = r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top;
          EXPECT_TRUE(apart) << "controls overlap";
        }
        rects.push_back(r);
      }
    };
    check("start");
    for (int choice : {0, 1, 2, 3, 4}) {
      Choose(w, choice);
      // The template page is filled from the picked template so its list shows.
      if (choice == 4) w.GetTemplatePage().OpenTemplate();
      // The languages page also carries the layout name new_channel_catalog, so its shot gets a
      // suffix to stay apart from the catalogue tree's.
      check(plat::Utf16ToUtf8(PageName(w)) + (choice == 0 ? "-languages" : ""));
      if (choice == 0) {
        // Next loads the catalogue through the hook; expanding the first root item shows its
        // nested outlines in the shot.
        Press(w, NewChannelWizard::kCmdNext);
        ASSERT_EQ(PageName(w), u"new_channel_catalog");
        plat::SendMessageW(w.GetCatalogPage().GetTree(), plat::TVM_EXPAND, plat::TVE_EXPAND,
                           plat::SendMessageW(w.GetCatalogPage().GetTree(), plat::TVM_GETNEXTITEM, plat::TVGN_ROOT, 0));
        check("new_channel_catalog");
        // Two Backs: from the catalogue to the languages page, then to the start page.
        Press(w, NewChannelWizard::kCmdBack);
      }
      Press(w, NewChannelWizard::kCmdBack);
    }
    // Cancel on the start page ends the run with 2.
    Press(w, NewChannelWizard::kCmdCancel);
  };
  EXPECT_EQ(Run(w), 2);
}

// Every page is checked at both screen sizes.
INSTANTIATE_TEST_SUITE_P(Screens, WizardScreensTest, ::testing::Values(240, 480));

}  // namespace
}  // namespace apptest
