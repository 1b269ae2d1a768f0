// The help viewer's window in this process: what a help reference shows, the
// links of its page, the soft keys and Back, a request of another start, and
// what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/HelpViewer.h"
#include "platform/base/Text.h"
#include "platform/controls/MenuBar.h"
#include "platform/controls/Shell.h"
#include "platform/controls/ShellExecute.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"
#include "platform/registry/Registry.h"
#include "platform/windows/SystemMetrics.h"
#include "tests/support/TempDevice.h"

namespace {

using namespace plat;
using hosts::HelpViewer;

// Help files of known geometry: A's contents (30 px high) with a row of 30 px
// for each link below it, then its sections "Two" and "Three"; B with its
// contents and "B two"; C without fragments or headings.
constexpr const char* kFileA =
    "<html><head><title>A title</title><style>body { margin: 0 }</style></head><body>"
    "<h1 id=\"Main_Contents\" style=\"margin:0;height:30px;font-size:20px\">Contents A</h1>"
    "<div style=\"height:30px\"><a href=\"#two\" style=\"font-size:20px\">in the page</a></div>"
    "<div style=\"height:30px\"><a href=\"A.htm#three\" style=\"font-size:20px\">this file</a></div>"
    "<div style=\"height:30px\"><a href=\"file:B.htm#b2\" style=\"font-size:20px\">file beside</a></div>"
    "<div style=\"height:30px\"><a href=\"http://example.org/help\" style=\"font-size:20px\">the web</a></div>"
    "<div style=\"height:30px\"><a href=\"Missing.htm#x\" style=\"font-size:20px\">missing</a></div>"
    "<div style=\"height:900px\"></div><h2 id=\"two\">Two</h2><div style=\"height:900px\"></div>"
    "<h2 id=\"three\">Three</h2><div style=\"height:900px\"></div></body></html>";
constexpr const char* kFileB =
    "<title>B title</title><h1 id=\"Main_Contents\">Contents B</h1><div style=\"height:900px\"></div>"
    "<h2 id=\"b2\">B two</h2>";
constexpr const char* kFileC = "<title>C title</title><p>Plain text only.</p>";

class HelpViewerTest : public orvtest::DeviceTest {
 protected:
  void SetUp() override {
    // An end asked for by an earlier viewer of this thread is not this test's.
    MSG quit{};
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    ASSERT_TRUE(CreateDirectoryW(u"\\Help", nullptr));
    orvtest::WriteHostFile(device_.FsRoot() + "/Help/A.htm", kFileA);
    orvtest::WriteHostFile(device_.FsRoot() + "/Help/B.htm", kFileB);
    orvtest::WriteHostFile(device_.FsRoot() + "/Help/C.htm", kFileC);
    SetDesktopOpenerForTesting([this](const std::string& target) {
      opened_.push_back(target);
      return true;
    });
  }
  void TearDown() override { SetDesktopOpenerForTesting({}); }

  // The window's text once the page has painted what it shows.
  static std::string Caption(const HelpViewer& viewer) {
    if (!viewer.GetWindow()) return "<no window>";
    UpdateWindow(viewer.GetPage());
    WCHAR text[256] = {};
    GetWindowTextW(viewer.GetWindow(), text, 256);
    return Utf16ToUtf8(text);
  }
  // A tap on the page at a point of its window.
  static void Tap(const HelpViewer& viewer, int x, int y) {
    SendMessageW(viewer.GetPage(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(viewer.GetPage(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  }
  static void BackKey(const HelpViewer& viewer, bool release = false) {
    SendMessageW(viewer.GetWindow(), WM_HOTKEY, 0, MAKELPARAM(release ? MOD_KEYUP : 0, VK_TBACK));
  }

  std::vector<std::string> opened_;
};

TEST_F(HelpViewerTest, AReferenceShowsItsTopicAtTheTopOrTheContents) {
  struct Case {
    const char* reference;
    const char* caption;
  };
  const Case cases[] = {
      {"file:\\Help\\A.htm#three", "Three"},
      {"file:\\Help\\A.htm#two", "Two"},
      {"file:\\Help\\A.htm", "Contents A"},           // no topic: the contents
      {"file:\\Help\\A.htm#nowhere", "Contents A"},   // a topic the file lacks
      {"\\Help\\B.htm#b2", "B two"},
      {"file:\\Help\\C.htm#nowhere", "C title"},      // no contents: the top, named by its title
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    HelpViewer viewer;
    ASSERT_TRUE(viewer.Create(Utf8ToUtf16(c.reference)));
    EXPECT_EQ(Caption(viewer), c.caption);
    EXPECT_TRUE(IsWindowVisible(viewer.GetWindow()));
    EXPECT_EQ(GetForegroundWindow(), viewer.GetWindow());
    EXPECT_EQ(FindWindowW(hosts::kHelpViewerClass, nullptr), viewer.GetWindow());
    // The soft keys: "Contents" and "Close".
    HWND bar = SHFindMenuBar(viewer.GetWindow());
    ASSERT_NE(bar, nullptr);
    WCHAR text[32] = {};
    SendMessageW(bar, TB_GETBUTTONTEXTW, hosts::kHelpContentsCommand, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::u16string(text), u"Contents");
    SendMessageW(bar, TB_GETBUTTONTEXTW, hosts::kHelpCloseCommand, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(std::u16string(text), u"Close");
  }
}

TEST_F(HelpViewerTest, WhatNamesNoHelpFileOpensNoWindow) {
  orvtest::WriteHostFile(device_.FsRoot() + "/Help/Huge.htm", std::string(5 * 1024 * 1024, 'x'));
  for (const char* reference : {"file:\\Help\\Nothing.htm#x", "file:\\Help\\notes.txt", "file:..\\Help\\A.htm", "",
                                "file:\\Help\\Huge.htm"}) {
    SCOPED_TRACE(reference);
    HelpViewer viewer;
    EXPECT_FALSE(viewer.Create(Utf8ToUtf16(reference)));
    EXPECT_EQ(viewer.GetWindow(), nullptr);
    EXPECT_EQ(FindWindowW(hosts::kHelpViewerClass, nullptr), nullptr);
  }
}

TEST_F(HelpViewerTest, LinksShowTheirTopicAndAddressesGoToTheOpener) {
  struct Case {
    const char* link;
    int y;  // the link's row on the contents
    const char* caption;
    const char* file;
    const char* opened;
    const char* back;  // after Back
  };
  const Case cases[] = {
      {"in the page", 45, "Two", "\\Help\\A.htm", "", "Contents A"},
      {"this file", 75, "Three", "\\Help\\A.htm", "", "Contents A"},
      {"a file beside", 105, "B two", "\\Help\\B.htm", "", "Contents A"},
      // Nothing to go back to: Back ends the viewer.
      {"the web", 135, "Contents A", "\\Help\\A.htm", "http://example.org/help", "<no window>"},
      {"a missing file", 165, "Contents A", "\\Help\\A.htm", "", "<no window>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    HelpViewer viewer;
    ASSERT_TRUE(viewer.Create(u"file:\\Help\\A.htm"));
    opened_.clear();
    Tap(viewer, 20, c.y);
    EXPECT_EQ(Caption(viewer), c.caption);
    EXPECT_EQ(viewer.GetFile(), Utf8ToUtf16(c.file));
    EXPECT_EQ(opened_, *c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
    BackKey(viewer);
    EXPECT_EQ(Caption(viewer), c.back);
  }
}

TEST_F(HelpViewerTest, BackRetracesTheJumpsAndThenCloses) {
  HelpViewer viewer;
  ASSERT_TRUE(viewer.Create(u"file:\\Help\\A.htm#three"));
  // "Contents", a link to the file beside, a scroll of the reader's own.
  SendMessageW(viewer.GetWindow(), WM_COMMAND, hosts::kHelpContentsCommand, 0);
  EXPECT_EQ(Caption(viewer), "Contents A");
  SendMessageW(viewer.GetPage(), WM_KEYDOWN, VK_DOWN, 0);
  const int read = GetScrollPos(viewer.GetPage(), SB_VERT);
  ASSERT_GT(read, 0);
  Tap(viewer, 20, 105 - read);
  EXPECT_EQ(Caption(viewer), "B two");
  // Back (its press; the release does nothing): the contents where they
  // were read, then the topic first shown, then the viewer ends.
  BackKey(viewer);
  BackKey(viewer, true);
  EXPECT_EQ(viewer.GetFile(), u"\\Help\\A.htm");
  EXPECT_EQ(GetScrollPos(viewer.GetPage(), SB_VERT), read);
  EXPECT_EQ(Caption(viewer), "Contents A");
  BackKey(viewer);
  EXPECT_EQ(Caption(viewer), "Three");
  BackKey(viewer);
  EXPECT_EQ(viewer.GetWindow(), nullptr);
  EXPECT_EQ(FindWindowW(hosts::kHelpViewerClass, nullptr), nullptr);
  MSG msg{};
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the program's loop ends";
}

TEST_F(HelpViewerTest, BackSkipsPlacesWhoseFileIsGoneAndKeepsTheLastSixtyFour) {
  HelpViewer viewer;
  ASSERT_TRUE(viewer.Create(u"file:\\Help\\B.htm#b2"));
  ASSERT_TRUE(viewer.Open(u"file:\\Help\\A.htm#two"));
  ASSERT_TRUE(viewer.Open(u"file:\\Help\\C.htm"));
  ASSERT_TRUE(DeleteFileW(u"\\Help\\A.htm"));
  EXPECT_TRUE(viewer.Back());
  EXPECT_EQ(viewer.GetFile(), u"\\Help\\B.htm");
  EXPECT_EQ(Caption(viewer), "B two");
  EXPECT_FALSE(viewer.Back());
  // Seventy jumps: the last sixty-four places are kept.
  for (int i = 0; i < 70; ++i) viewer.Contents();
  int steps = 0;
  while (viewer.Back()) ++steps;
  EXPECT_EQ(steps, 64);
}

TEST_F(HelpViewerTest, TheWindowFitsBelowATopBarThatComesLater) {
  HelpViewer viewer;
  ASSERT_TRUE(viewer.Create(u"file:\\Help\\A.htm"));
  RECT r{};
  GetWindowRect(viewer.GetWindow(), &r);
  EXPECT_EQ(r.top, 0);
  // The shell's top bar appears and says the work area changed.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"HHTaskBar";
  ASSERT_TRUE(RegisterClassW(&wc));
  HWND bar = CreateWindowExW(0, u"HHTaskBar", u"", WS_VISIBLE, 0, 0, ScreenWidth(), 26, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(bar, nullptr);
  SendMessageW(viewer.GetWindow(), WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
  GetWindowRect(viewer.GetWindow(), &r);
  EXPECT_EQ(r.top, 26);
  RECT page{};
  GetWindowRect(viewer.GetViewer(), &page);
  EXPECT_EQ(page.top, 26);
  EXPECT_EQ(page.bottom, r.bottom);
  DestroyWindow(bar);
}

TEST_F(HelpViewerTest, CloseEndsTheViewer) {
  HelpViewer viewer;
  ASSERT_TRUE(viewer.Create(u"file:\\Help\\A.htm#two"));
  SendMessageW(viewer.GetWindow(), WM_COMMAND, hosts::kHelpCloseCommand, 0);
  EXPECT_EQ(viewer.GetWindow(), nullptr);
  MSG msg{};
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(HelpViewerTest, ARequestOfAnotherStartIsShownAndTaken) {
  HelpViewer viewer;
  ASSERT_TRUE(viewer.Create(u"file:\\Help\\A.htm#two"));
  const UINT request = RegisterWindowMessageW(hosts::kHelpRequestMessage);
  auto ask = [&](WPARAM from, const char16_t* reference) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, hosts::kHelpRequestsKey, 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string name = Utf8ToUtf16(std::to_string(from));
    if (reference)
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(reference),
                     static_cast<DWORD>((std::u16string(reference).size() + 1) * 2));
    const LRESULT answer = SendMessageW(viewer.GetWindow(), request, from, 0);
    DWORD type = 0, size = 0;
    EXPECT_NE(RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS)
        << "the request is taken";
    RegCloseKey(key);
    return answer;
  };
  EXPECT_EQ(ask(4242, u"file:\\Help\\B.htm#b2"), 1);
  EXPECT_EQ(Caption(viewer), "B two");
  EXPECT_EQ(ask(4243, u"file:\\Help\\Nothing.htm#b2"), 0);
  EXPECT_EQ(ask(4244, nullptr), 0);
  EXPECT_EQ(Caption(viewer), "B two");
  // The place it left is kept for Back.
  BackKey(viewer);
  EXPECT_EQ(Caption(viewer), "Two");
}

}  // namespace
