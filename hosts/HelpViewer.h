// PegHelp, the device's help viewer ("\Windows\PegHelp.exe"). Started with a
// help reference ("file:Name.htm#topic", see plat::ResolveHelpReference) it
// shows the help file in the HTML viewer, full screen above its soft keys,
// with the topic's fragment at the top ("Main_Contents" when the reference
// names none, or names one the file does not have).
//
//   - The page scrolls under the finger (with momentum after a fling, as
//     article pages do), by the wheel and by the arrow keys.
//   - A link to a fragment of the page, or to a topic of a help file, shows
//     it the same way; web and mail addresses go to the device's opener.
//   - "Contents" (left soft key) shows "Main_Contents"; "Close" (right soft
//     key) ends the viewer; Back goes to where the reader was before the last
//     jump, and ends the viewer when there is none.
//   - The window's text is the heading of the section at the top of the page
//     (the page's title above the first heading).
//   - One viewer runs per device: a second start hands its reference to the
//     running one, which shows it in front and keeps the place it left for
//     Back. The reference travels as a registry value named by the starting
//     process's id under HKEY_CURRENT_USER kHelpRequestsKey, announced by the
//     registered message kHelpRequestMessage with that id as wParam.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/Windows.h"

namespace hosts {

// The viewer's window class, also the name of its single-instance mutex.
inline constexpr const char16_t* kHelpViewerClass = u"PegHelp";
// The running viewer shows the reference kept as the value named by wParam;
// it answers 1 when it shows it, 0 when the reference names no help file.
inline constexpr const char16_t* kHelpRequestMessage = u"PegHelpRequest";
inline constexpr const char16_t* kHelpRequestsKey = u"Software\\PegHelp\\Requests";
// The topic shown when none is asked for, and by "Contents".
inline constexpr const char16_t* kHelpContentsTopic = u"Main_Contents";
// The soft keys' commands.
inline constexpr int kHelpContentsCommand = 1;
inline constexpr int kHelpCloseCommand = 2;

class HelpViewer {
 public:
  HelpViewer();
  ~HelpViewer();
  HelpViewer(const HelpViewer&) = delete;
  HelpViewer& operator=(const HelpViewer&) = delete;

  // Makes the window with its soft keys and shows the reference; false (and
  // no window) when the reference names no help file that can be read.
  bool Create(const std::u16string& reference);
  // Shows a reference in the window, keeping the place shown now for Back;
  // false when it names no help file that can be read (nothing changes).
  bool Open(const std::u16string& reference);
  // The contents, keeping the place shown now for Back.
  void Contents();
  // Back to the place before the last jump; false when there is none.
  bool Back();

  plat::HWND GetWindow() const { return window_; }
  // The HTML viewer control and its page window.
  plat::HWND GetViewer() const { return viewer_; }
  plat::HWND GetPage() const { return page_; }
  const std::u16string& GetFile() const { return file_; }

 private:
  struct Place {
    std::u16string file;
    int top = 0;
  };
  static plat::LRESULT WindowProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
  static plat::LRESULT PageProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
  bool OnMessage(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam, plat::LRESULT& result);
  // A link of the page: true when the viewer took it (the control follows
  // the rest, links to fragments of its page).
  bool OnLink(const std::u16string& target);
  bool OnRequest(plat::WPARAM requester);
  void SetPage(const std::u16string& file, const std::u16string& page);
  void ShowTopic(const std::u16string& topic);
  void Remember();
  int PageTop() const;
  void ScrollPageTo(int top);
  void UpdateCaption();
  void Fit();

  plat::HWND window_ = nullptr;
  plat::HWND viewer_ = nullptr;
  plat::HWND page_ = nullptr;
  plat::HWND bar_ = nullptr;
  plat::WNDPROC pageProc_ = nullptr;
  plat::UINT requestMessage_ = 0;
  std::u16string file_;
  std::u16string title_;
  std::vector<Place> history_;
};

// The program: hands the reference to the viewer running on the device, or
// runs one until it is closed. The exit code: 0 when the reference was
// shown, 1 when it names no help file or no viewer could show it.
int RunHelpViewer(const std::u16string& reference);

}  // namespace hosts
