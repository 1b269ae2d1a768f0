// A channel another program holds, at each screen shape: the person chooses
// it in the channel list, deletes it (Menu, Channel, Delete Channel), asks
// for its clean update (the held row's pop-up) and clears its articles
// (Menu, Articles, Clear Channel). Each is refused with a message that names
// the channel, and the list, the channel's files and its articles stay as
// they were. Once the other program lets go, the same taps clean it (its old
// articles gone, the feed's new ones stored), clear it and delete it; a
// clear while the storage is full says it is not saved yet, and the next
// clear saves it.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Localizer.h"
#include "database/Article.h"
#include "database/Channel.h"
#include "database/ChannelSet.h"
#include "database/GlobalOptions.h"
#include "database/ViewState.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"
#include "platform/controls/StandardControls.h"
#include "platform/gdi/Gdi.h"
#include "platform/windows/Windows.h"
#include "tests/database/HeldMutex.h"
#include "tests/support/DeviceUser.h"
#include "tests/support/FeedChannels.h"
#include "tests/support/LiveArticles.h"
#include "tests/support/MainProgramE2E.h"
#include "tests/support/ScreenDriver.h"
#include "tests/support/TempDevice.h"
#include "tests/support/UpdateLock.h"
#include "tools/device/DeviceInstall.h"
#include "tools/loopback/HttpTestServer.h"

namespace {

using orvtest::DeviceUser;
using orvtest::ScreenDriver;
using plat::display::WindowLine;

// The messages of a delete, and of a clean update or a clear, that could not
// be done.
constexpr plat::UINT kNotDeleted = 366;
constexpr plat::UINT kNotCleared = 367;
// Cleared, but not saved yet.
constexpr plat::UINT kClearNotSaved = 368;
// How long the program waits for a channel another program holds before it
// gives the work up: short, so that each refusal comes at once.
constexpr const char* kChannelWaitMs = "250";

// The row pop-up of a channel with "DeveloperMode" on: Clean Update,
// separator, Update, separator, Mark as Read, Clear, Delete, separator,
// Properties.
constexpr const char* kRowMenu = "C-U-MXD-P";
// A held tap, well past the time that makes a press on a row a hold.
constexpr int kHoldMs = 1200;

std::string Feed(const std::string& title, const std::string& tag, int items) {
  return orvtest::RssFeed(title, items, tag);
}

struct Stored {
  std::string title;
  bool deleted = false;
  bool operator==(const Stored&) const = default;
};

// Every article the device stores for the channel (tombstones too), sorted by
// title, read as another program reads them; empty when there is no channel.
std::vector<Stored> StoredArticles(const std::u16string& name) {
  std::vector<Stored> out;
  orvtest::VisitStoredArticles(name, [&out](IChannel&, IArticle* article) {
    out.push_back({plat::Utf16ToUtf8(article->GetTitle()), article->IsDeleted()});
  });
  std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) { return a.title < b.title; });
  return out;
}

bool ChannelListed(const std::u16string& name) {
  CChannelSet set;
  return set.Open() && set.FindByName(name) != nullptr;
}

// The device's content folder, where the channels' files lie.
std::u16string ContentFolder() {
  CChannelSet set;
  return set.Open() ? GetGlobalOptions().GetContentFolder() : std::u16string();
}

// Every file under the folder with its bytes, read as plain files (with no
// channel's lock, which another program may hold).
std::map<std::string, std::string> FilesUnder(const std::u16string& folder) {
  std::map<std::string, std::string> files;
  const std::filesystem::path root = plat::HostPathFromDevicePath(folder);
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), root).string()] = orvtest::ReadHostFile(entry.path().string());
  return files;
}

struct Shape {
  plat::ScreenSettings settings;
  const char* name;
};

class BusyChannelE2E : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override { ::setenv("ORVNEWS_TEST_CHANNEL_WAIT_MS", kChannelWaitMs, 1); }
  void TearDown() override {
    ::unsetenv("ORVNEWS_TEST_CHANNEL_WAIT_MS");
    ::unsetenv("ORVNEWS_TEST_FULL_WHILE");
  }

  // A window of the program over its main window: a message box.
  std::optional<WindowLine> Over(ScreenDriver& device, const WindowLine& main) {
    for (const WindowLine& w : device.Windows()) {
      if (w.pid != program_ || !w.visible || w.hwnd == main.hwnd || w.cls == orvtest::kHiddenClass ||
          w.cls == plat::Utf16ToUtf8(plat::kMenuBarClassName) || w.cls == "#32768" || w.right - w.left < 100)
        continue;
      return w;
    }
    return std::nullopt;
  }

  // The box shows exactly this text: where a message box of the type lays
  // the text out, the screen holds what the box's label draws of it, and
  // the box lies on the screen whole. Why not, in *why.
  static bool BoxSays(ScreenDriver& device, const WindowLine& box, const std::u16string& text, plat::UINT type,
                      std::string* why) {
    using namespace plat;
    const MessageBoxGeometry geo = LayOutMessageBox(text, type);
    if (box.left != geo.left || box.top != geo.top || box.right - box.left != geo.width ||
        box.bottom - box.top != geo.height) {
      *why = "the box is not where a box of the text lies";
      return false;
    }
    if (box.left < 0 || box.top < 0 || box.right > device.Screen().width || box.bottom > device.Screen().height) {
      *why = "the box is not on the screen whole";
      return false;
    }
    const int textLeft = 2 * geo.pad + geo.iconSize;
    const int width = geo.width - textLeft - geo.pad, height = geo.textHeight;
    // Nothing of the text is cut off at the label's foot.
    RECT need{0, 0, width, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    // Drawn in the screen's own format, as the program's window is.
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, width, height);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT r{0, 0, width, height};
    FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, oldBitmap);
    SelectObject(dc, oldFont);
    DeleteDC(dc);
    const PixelImage expected = ReadBitmapPixels(bitmap);
    DeleteObject(bitmap);
    if (need.bottom > height) {
      *why = "the text needs " + std::to_string(need.bottom) + " rows, the box gives it " + std::to_string(height);
      return false;
    }
    const PixelImage screen = device.ComposedScreen();
    const int left = box.left + textLeft, top = box.top + geo.captionHeight + geo.pad;
    int differ = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const DWORD a = screen.pixels[static_cast<std::size_t>(top + y) * screen.width + left + x];
        const DWORD b = expected.pixels[static_cast<std::size_t>(y) * expected.width + x];
        for (int shift : {0, 8, 16})
          if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 8) {
            ++differ;
            break;
          }
      }
    if (differ == 0) return true;
    *why = std::to_string(differ) + " pixels of the text differ";
    return false;
  }

  // Waits for a message box over the main window that says exactly the
  // text; false (with what the screen showed) when none did.
  bool WaitForBox(ScreenDriver& device, const WindowLine& main, const std::u16string& text, plat::UINT type,
                  WindowLine* box) {
    std::string why = "no box";
    const bool shown = ScreenDriver::WaitUntil(
        [&] {
          const auto over = Over(device, main);
          if (!over) {
            why = "no box";
            return false;
          }
          *box = *over;
          return BoxSays(device, *over, text, type, &why);
        },
        15000);
    if (!shown) ADD_FAILURE() << "the message \"" << plat::Utf16ToUtf8(text) << "\" did not show: " << why;
    return shown;
  }

  // The message box's button i of n, as the box lays them out.
  static plat::POINT BoxButton(const WindowLine& box, plat::UINT type, int i, int n) {
    const plat::MessageBoxGeometry geo = plat::LayOutMessageBox(u"", type);
    const int width = (box.right - box.left - (n + 1) * geo.pad) / n;
    return plat::POINT{box.left + geo.pad + i * (width + geo.pad) + width / 2,
                       box.bottom - geo.pad - geo.buttonHeight / 2};
  }

  // Holds the list's row i and taps the pop-up's item (a letter of
  // kRowMenu), once the pop-up shows with those items.
  void ChooseFromRow(DeviceUser& user, const WindowLine& main, int row, char item) {
    ScreenDriver& device = user.Device();
    const auto rows = user.ListRows(main);
    ASSERT_LT(row, static_cast<int>(rows.size())) << "the screen shows " << rows.size() << " rows";
    const int x = (main.left + main.right) / 2, y = (rows[row].first + rows[row].second) / 2;
    ASSERT_TRUE(device.Hold(x, y, kHoldMs));
    const auto menu = user.WaitForMenu();
    ASSERT_TRUE(menu.has_value()) << "no pop-up for row " << row << "\n" << user.WindowList();
    const std::string layout = kRowMenu;
    int top = menu->top + user.Px(1), height = 2 * user.Px(1);
    for (char c : layout) height += user.Px(c == '-' ? 7 : 24);
    ASSERT_EQ(menu->bottom - menu->top, height) << "the pop-up does not hold the items " << layout;
    for (char c : layout) {
      if (c == item) break;
      top += user.Px(c == '-' ? 7 : 24);
    }
    ASSERT_TRUE(device.Tap((menu->left + menu->right) / 2, top + user.Px(12)));
    ASSERT_TRUE(user.WaitForMenu(false) == std::nullopt) << "the pop-up stayed";
  }

  // The right soft key's menu, its row's cascade and that one's item, each
  // by a tap.
  void ChooseFromMenu(DeviceUser& user, int row, int item) {
    ScreenDriver& device = user.Device();
    ASSERT_TRUE(device.Key("soft2"));
    const auto menu = user.WaitForMenu();
    ASSERT_TRUE(menu.has_value()) << user.WindowList();
    const plat::POINT opens = user.MenuRow(*menu, row);
    ASSERT_TRUE(device.Tap(opens.x, opens.y));
    std::optional<WindowLine> cascade;
    ASSERT_TRUE(ScreenDriver::WaitUntil([&] {
      for (const WindowLine& w : device.Windows())
        if (w.visible && w.cls == "#32768" && w.hwnd != menu->hwnd) return (cascade = w).has_value();
      return false;
    })) << "no cascade for row " << row << "\n" << user.WindowList();
    const plat::POINT chosen = user.MenuRow(*cascade, item);
    ASSERT_TRUE(device.Tap(chosen.x, chosen.y));
    ASSERT_FALSE(user.WaitForMenu(false).has_value()) << "the menu stayed";
  }
  // Menu, Channel, Delete Channel.
  void DeleteByMenu(DeviceUser& user) { ChooseFromMenu(user, 2, 1); }
  // Menu, Articles, Clear Channel.
  void ClearByMenu(DeviceUser& user) { ChooseFromMenu(user, 1, 2); }

  // The main window's pixels, for what the list shows.
  static std::vector<plat::DWORD> ListPixels(ScreenDriver& device, const WindowLine& main) {
    const plat::PixelImage screen = device.ComposedScreen();
    std::vector<plat::DWORD> out;
    for (int y = main.top; y < main.bottom && y < screen.height; ++y)
      for (int x = main.left; x < main.right && x < screen.width; ++x)
        out.push_back(screen.pixels[static_cast<std::size_t>(y) * screen.width + x]);
    return out;
  }

  pid_t program_ = -1;
};

TEST_P(BusyChannelE2E, DeleteCleanUpdateAndClearOfAHeldChannelAreRefusedAndToldThenDoneOnceLetGo) {
  const std::u16string gamma = u"Gamma";
  orvtest::HttpTestServer server;
  server.Serve("/alpha.xml", Feed("Alpha", "alpha", 2));
  server.Serve("/beta.xml", Feed("Beta", "beta", 2));
  server.Serve("/gamma.xml", Feed("Gamma", "gamma", 3));
  ScreenDriver device(GetParam().settings);
  ASSERT_TRUE(device.Ready());
  DeviceUser user(device);
  ASSERT_TRUE(orvtest::InstallWithFeedChannels({{u"Alpha", server.Url("/alpha.xml")},
                                                {u"Beta", server.Url("/beta.xml")},
                                                {gamma, server.Url("/gamma.xml")}}));
  // "orv-install --developer-mode on": the row pop-up offers the clean update.
  ASSERT_TRUE(SetDeveloperMode(true));
  // The program finds the storage full while this file is there.
  const std::string full = plat::HostPathFromDevicePath(u"\\My Documents\\Holiday video.wmv");
  ::setenv("ORVNEWS_TEST_FULL_WHILE", full.c_str(), 1);
  program_ = user.StartMainProgram("Orv News", 30000, orvtest::MainProgramWithSwitchesPath());
  ASSERT_GT(program_, 0);
  // The left soft key updates the channels: Gamma holds its three articles.
  ASSERT_TRUE(user.Settled());
  ASSERT_TRUE(device.Key("soft1"));
  const std::vector<Stored> held{{"gamma 0"}, {"gamma 1"}, {"gamma 2"}};
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return StoredArticles(gamma) == held; }, 30000));
  ASSERT_TRUE(ScreenDriver::WaitUntil(orvtest::UpdateLockRemoved, 30000));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return StoredArticles(u"Beta").size() == 2; }, 30000));
  const WindowLine main = *user.MainWindow(program_, "Orv News");
  ASSERT_TRUE(user.Settled());
  ASSERT_EQ(user.ListRows(main).size(), 3u) << "the channel rows the screen shows";

  // The arrows choose Gamma, the third row, as the list shows it from now on.
  for (int press = 0; press < 2; ++press) ASSERT_TRUE(user.KeyAndSettle("down"));
  ASSERT_EQ(CDBViewState().GetCurrentChannelName(), gamma);
  const std::vector<plat::DWORD> list = ListPixels(device, main);
  const std::u16string content = ContentFolder();
  const std::map<std::string, std::string> files = FilesUnder(content);
  ASSERT_FALSE(files.empty());
  const std::size_t gammaRequests = server.RequestCount("/gamma.xml");
  const std::u16string notDeleted = plat::FormatString(LocalizeResourceString(kNotDeleted).c_str(), gamma.c_str());
  const std::u16string notCleared = plat::FormatString(LocalizeResourceString(kNotCleared).c_str(), gamma.c_str());
  ASSERT_FALSE(notDeleted.empty());
  ASSERT_FALSE(notCleared.empty());
  const std::u16string clearQuestion = plat::FormatString(LocalizeResourceString(166).c_str(), gamma.c_str());
  const plat::UINT question = plat::MB_YESNO | plat::MB_ICONQUESTION, told = plat::MB_OK | plat::MB_ICONERROR;
  WindowLine box;

  // The list as it was once the message is answered: the same rows, Gamma
  // chosen, nothing over it.
  auto listAsBefore = [&](const std::string& after) {
    ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !Over(device, main).has_value(); }, 10000)) << after;
    EXPECT_TRUE(device.WaitForStillScreen()) << after;
    EXPECT_TRUE(ListPixels(device, main) == list) << "the list does not show as before " << after;
  };
  // The question asked, answered Yes, and the message that follows, answered
  // OK; each shown and taken as a screenshot first.
  auto yesThenOk = [&](const std::u16string& asked, const char* askedShot, const std::u16string& message,
                       const char* messageShot) {
    ASSERT_TRUE(WaitForBox(device, main, asked, question, &box));
    ASSERT_TRUE(user.Settled());
    EXPECT_FALSE(device.Screenshot(askedShot).empty());
    const plat::POINT yes = BoxButton(box, question, 0, 2);
    ASSERT_TRUE(device.Tap(yes.x, yes.y));
    ASSERT_TRUE(WaitForBox(device, main, message, told, &box));
    ASSERT_TRUE(user.Settled());
    EXPECT_FALSE(device.Screenshot(messageShot).empty());
    const plat::POINT ok = BoxButton(box, told, 0, 1);
    ASSERT_TRUE(device.Tap(ok.x, ok.y));
  };
  {
    // Another program holds Gamma.
    orvtest::HeldMutex busy(std::u16string(kChannelMutexPrefix) + gamma);
    ASSERT_TRUE(busy.Held());

    // Menu, Channel, Delete Channel, and Yes to the question: the message
    // names the channel.
    ASSERT_NO_FATAL_FAILURE(DeleteByMenu(user));
    ASSERT_NO_FATAL_FAILURE(yesThenOk(plat::FormatString(LocalizeResourceString(141).c_str(), gamma.c_str()),
                                      "1-delete-question", notDeleted, "2-not-deleted"));
    ASSERT_NO_FATAL_FAILURE(listAsBefore("the delete"));
    EXPECT_FALSE(device.Screenshot("3-after-not-deleted").empty());

    // Clean Update: told at once, and no update starts.
    ASSERT_NO_FATAL_FAILURE(ChooseFromRow(user, main, 2, 'C'));
    ASSERT_TRUE(WaitForBox(device, main, notCleared, told, &box));
    ASSERT_TRUE(user.Settled());
    EXPECT_FALSE(device.Screenshot("4-not-cleared").empty());
    ASSERT_TRUE(device.Key("return"));
    ASSERT_NO_FATAL_FAILURE(listAsBefore("the clean update"));
    EXPECT_TRUE(orvtest::UpdateLockRemoved());
    EXPECT_EQ(server.RequestCount("/gamma.xml"), gammaRequests);

    // Menu, Articles, Clear Channel, and Yes: the articles cannot be
    // cleared, and the message says so.
    ASSERT_NO_FATAL_FAILURE(ClearByMenu(user));
    ASSERT_NO_FATAL_FAILURE(yesThenOk(clearQuestion, "5-clear-question", notCleared, "6-articles-not-cleared"));
    ASSERT_NO_FATAL_FAILURE(listAsBefore("the clear"));
    // Nothing of the content folder changed.
    EXPECT_TRUE(FilesUnder(content) == files) << "the channels' files changed";
  }
  // Let go: the channel and its articles are all there.
  EXPECT_TRUE(ChannelListed(gamma));
  EXPECT_EQ(StoredArticles(gamma), held);

  // The same Clean Update now: the old articles go, the feed's new ones come.
  server.Serve("/gamma.xml", Feed("Gamma", "fresh", 2));
  ASSERT_NO_FATAL_FAILURE(ChooseFromRow(user, main, 2, 'C'));
  const std::vector<Stored> fresh{{"fresh 0"}, {"fresh 1"}};
  EXPECT_TRUE(ScreenDriver::WaitUntil([&] { return StoredArticles(gamma) == fresh; }, 30000))
      << StoredArticles(gamma).size() << " articles";
  ASSERT_TRUE(ScreenDriver::WaitUntil(orvtest::UpdateLockRemoved, 30000));
  ASSERT_TRUE(user.Settled());
  EXPECT_FALSE(Over(device, main).has_value()) << "a message after the clean update";
  EXPECT_FALSE(device.Screenshot("7-cleaned").empty());

  // The storage fills up, and the same Clear Channel: the articles go from
  // the list, but the message says the clear is not saved yet, and the
  // articles stay stored.
  orvtest::WriteHostFile(full, std::string(4096, 'v'));
  ASSERT_NO_FATAL_FAILURE(ClearByMenu(user));
  ASSERT_TRUE(WaitForBox(device, main, clearQuestion, question, &box));
  plat::POINT clearYes = BoxButton(box, question, 0, 2);
  ASSERT_TRUE(device.Tap(clearYes.x, clearYes.y));
  const std::u16string notSaved = plat::FormatString(LocalizeResourceString(kClearNotSaved).c_str(), gamma.c_str());
  ASSERT_FALSE(notSaved.empty());
  ASSERT_TRUE(WaitForBox(device, main, notSaved, told, &box));
  ASSERT_TRUE(user.Settled());
  EXPECT_FALSE(device.Screenshot("8-clear-not-saved").empty());
  const plat::POINT savedOk = BoxButton(box, told, 0, 1);
  ASSERT_TRUE(device.Tap(savedOk.x, savedOk.y));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !Over(device, main).has_value(); }, 10000));
  EXPECT_EQ(StoredArticles(gamma), fresh);

  // Room again, and Clear Channel once more: Yes, no message, and none of
  // the articles is left.
  std::error_code removed;
  ASSERT_TRUE(std::filesystem::remove(full, removed)) << removed.message();
  ASSERT_NO_FATAL_FAILURE(ClearByMenu(user));
  ASSERT_TRUE(WaitForBox(device, main, clearQuestion, question, &box));
  clearYes = BoxButton(box, question, 0, 2);
  ASSERT_TRUE(device.Tap(clearYes.x, clearYes.y));
  const auto noneLive = [&] {
    const std::vector<Stored> stored = StoredArticles(gamma);
    return stored.size() == fresh.size() &&
           std::all_of(stored.begin(), stored.end(), [](const Stored& article) { return article.deleted; });
  };
  EXPECT_TRUE(ScreenDriver::WaitUntil(noneLive, 10000)) << StoredArticles(gamma).size() << " articles";
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !Over(device, main).has_value(); }, 10000));
  ASSERT_TRUE(user.Settled());
  EXPECT_FALSE(Over(device, main).has_value()) << "a message after the clear";
  EXPECT_FALSE(device.Screenshot("9-cleared").empty());

  // The same Delete now: Yes, and the channel goes from the list and the files.
  ASSERT_NO_FATAL_FAILURE(DeleteByMenu(user));
  ASSERT_TRUE(WaitForBox(device, main, plat::FormatString(LocalizeResourceString(141).c_str(), gamma.c_str()),
                         question, &box));
  const plat::POINT yes = BoxButton(box, question, 0, 2);
  ASSERT_TRUE(device.Tap(yes.x, yes.y));
  EXPECT_TRUE(ScreenDriver::WaitUntil([&] { return !ChannelListed(gamma); }, 10000));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !Over(device, main).has_value(); }, 10000));
  ASSERT_TRUE(user.Settled());
  EXPECT_FALSE(Over(device, main).has_value()) << "a message after the delete";
  EXPECT_EQ(user.ListRows(main).size(), 2u) << "the channel rows the screen shows";
  for (const auto& [path, bytes] : FilesUnder(content))
    EXPECT_EQ(path.find("Gamma"), std::string::npos) << path << " is left";
  EXPECT_FALSE(device.Screenshot("10-deleted").empty());
  EXPECT_EQ(orvtest::ExitMainProgram(device, program_), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, BusyChannelE2E,
                         ::testing::Values(Shape{{240, 320, 96}, "240x320"}, Shape{{480, 640, 192}, "480x640"},
                                           Shape{{320, 240, 96}, "320x240"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
