// The device's help viewer ("PegHelp.exe") as a person meets it in the
// whole-program tests: its window in front, the section it shows at the top
// (its window's text is that section's heading, and the top of its page
// shows a heading), the links the page shows, and the viewer's process.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Text.h"
#include "platform/controls/MenuBar.h"
#include "platform/windows/Windows.h"
#include "tests/support/ScreenDriver.h"

namespace orvtest {

class HelpViewerScreen {
 public:
  // The viewer's window class; the help file's colours of headings and links.
  static constexpr const char* kClass = "PegHelp";
  static constexpr plat::DWORD kHeadingColour = 0x1F4E8C;
  static constexpr plat::DWORD kLinkColour = 0x0033CC;

  explicit HelpViewerScreen(ScreenDriver& device) : device_(device) {}

  int Px(int v) const { return (v * device_.Screen().dpi + 48) / 96; }

  // The viewer's window while one is shown.
  std::optional<plat::display::WindowLine> Window() {
    for (const auto& w : device_.Windows())
      if (w.visible && w.cls == kClass && w.right > w.left) return w;
    return std::nullopt;
  }
  // How many viewer windows the device has, shown or not.
  int Count() {
    int n = 0;
    for (const auto& w : device_.Windows()) n += w.cls == kClass ? 1 : 0;
    return n;
  }
  // The viewer is the window in front (the topmost one at the middle of the
  // screen) and its window's text is the heading.
  bool InFrontWith(const std::string& heading) {
    const auto viewer = Window();
    return viewer && viewer->title == heading && TopAt(device_.Screen().width / 2, device_.Screen().height / 2) == viewer->hwnd;
  }
  // Waits until the viewer is in front with that heading as its text, then
  // until the screen holds still.
  bool Shows(const std::string& heading, int boundMs = 20000) {
    return ScreenDriver::WaitUntil([&] { return InFrontWith(heading); }, boundMs) && device_.WaitForStillScreen();
  }
  // Shows the topic: as Shows, and a heading begins at the top of the page.
  // Both are waited for together: a viewer asked for the topic it already
  // names, scrolled down from it, shows that text before it moves.
  bool ShowsTopic(const std::string& heading, int boundMs = 20000) {
    return ScreenDriver::WaitUntil([&] { return InFrontWith(heading) && HeadingAtTop(); }, boundMs) &&
           device_.WaitForStillScreen() && InFrontWith(heading) && HeadingAtTop();
  }
  // Text in the headings' colour in the first lines of the page.
  bool HeadingAtTop() {
    const auto viewer = Window();
    if (!viewer) return false;
    return ColourRows(*viewer, kHeadingColour, viewer->top, viewer->top + Px(32)).size() >= static_cast<std::size_t>(Px(8));
  }
  // The links the page shows, top first, each as the point to tap: a little
  // into its first letters, above its underline (a row of the link colour
  // longer than any letter).
  std::vector<plat::POINT> Links() {
    std::vector<plat::POINT> links;
    const auto viewer = Window();
    if (!viewer) return links;
    const plat::PixelImage screen = device_.ComposedScreen();
    int lastLine = -100;
    for (int y = std::max(0, viewer->top); y < std::min(screen.height, viewer->bottom); ++y) {
      int run = 0, start = 0;
      for (int x = std::max(0, viewer->left); x < std::min(screen.width, viewer->right - Px(16)); ++x) {
        if (!Near(screen.pixels[static_cast<std::size_t>(y) * screen.width + x], kLinkColour)) {
          run = 0;
          continue;
        }
        if (run++ == 0) start = x;
        if (run == Px(30)) break;
      }
      if (run < Px(30)) continue;
      if (y > lastLine + 1) links.push_back(plat::POINT{start + Px(8), y - Px(5)});
      lastLine = y;
    }
    return links;
  }
  // The pixels of the viewer's page, to tell whether it moved.
  std::vector<plat::DWORD> Page() {
    std::vector<plat::DWORD> out;
    const auto viewer = Window();
    if (!viewer) return out;
    const plat::PixelImage screen = device_.ComposedScreen();
    for (int y = std::max(0, viewer->top); y < std::min(screen.height, viewer->bottom); ++y)
      for (int x = std::max(0, viewer->left); x < std::min(screen.width, viewer->right); ++x)
        out.push_back(screen.pixels[static_cast<std::size_t>(y) * screen.width + x]);
    return out;
  }
  // The viewer processes that run on the device.
  std::vector<pid_t> Processes() {
    std::vector<pid_t> out;
    for (pid_t pid : device_.ProgramsRunning()) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "PegHelp") out.push_back(pid);
    }
    return out;
  }
  bool Gone(int boundMs = 20000) {
    return ScreenDriver::WaitUntil([&] { return !Window().has_value(); }, boundMs);
  }

 private:
  // The topmost visible window at a point (0 when none), the soft-key bars aside.
  unsigned TopAt(int x, int y) {
    for (const auto& w : device_.Windows())  // topmost first
      if (w.visible && x >= w.left && x < w.right && y >= w.top && y < w.bottom &&
          w.cls != plat::Utf16ToUtf8(plat::kMenuBarClassName))
        return w.hwnd;
    return 0;
  }
  static bool Near(plat::DWORD a, plat::DWORD rgb) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > 24) return false;
    return true;
  }
  // The screen rows between top and bottom inside the window (its scroll bar
  // aside) that hold the colour, each with the leftmost x that does.
  std::vector<std::pair<int, int>> ColourRows(const plat::display::WindowLine& w, plat::DWORD rgb, int top, int bottom) {
    std::vector<std::pair<int, int>> rows;
    const plat::PixelImage screen = device_.ComposedScreen();
    for (int y = std::max(0, top); y < std::min({screen.height, bottom, static_cast<int>(w.bottom)}); ++y)
      for (int x = std::max(0, static_cast<int>(w.left)); x < std::min(screen.width, static_cast<int>(w.right) - Px(16)); ++x)
        if (Near(screen.pixels[static_cast<std::size_t>(y) * screen.width + x], rgb)) {
          rows.emplace_back(y, x);
          break;
        }
    return rows;
  }

  ScreenDriver& device_;
};

}  // namespace orvtest
