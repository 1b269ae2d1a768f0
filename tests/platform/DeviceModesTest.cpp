// The device's folders and files are its user's alone, whatever the umask:
// each way the device makes a folder or a file, and a device made before
// with wider modes, which is closed at its root once a program opens it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Device.h"
#include "platform/base/DeviceProcesses.h"
#include "platform/base/ScreenSettings.h"
#include "platform/controls/Clipboard.h"
#include "platform/controls/StandardControls.h"
#include "platform/files/DeviceMounts.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"
#include "platform/registry/Registry.h"
#include "platform/windows/Cursor.h"
#include "platform/windows/Windows.h"
#include "tests/platform/WindowsTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDevice.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// The mode bits of a host path, or -1 when it is not there.
int ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

std::string Octal(int mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

// The process's umask, set for the test and put back after it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class DeviceModesTest : public orvtest::DeviceTest {
 protected:
  void TearDown() override { SetDeviceRoot(device_.Root()); }
};

struct Making {
  const char* label;
  std::function<bool()> make;
  std::vector<std::string> folders;  // made by it, relative to the device folder
  std::vector<std::string> files;
};

// A fresh device under a umask that takes nothing away: every folder the
// device makes is 0700 and every file 0600, the registry's store, journal and
// index included; nothing in the device folder gives the group or others any
// right.
TEST_F(DeviceModesTest, AFreshDeviceKeepsItsFoldersAndFilesToItsUser) {
  ScopedUmask noMask(0);
  const std::string root = device_.Scratch() + "/fresh";
  SetDeviceRoot(root);
  ASSERT_EQ(DeviceRoot(), root);

  // A host folder of the user's mounted on the device, with a file another program left readable to all.
  const std::string card = device_.Scratch() + "/card";
  fs::create_directories(card);
  orvtest::WriteHostFile(card + "/Given.txt", "given");
  ASSERT_EQ(::chmod((card + "/Given.txt").c_str(), 0644), 0);
  // A file of the device made before with a wider mode, replaced whole.
  const auto makeOld = [&] {
    orvtest::WriteHostFile(root + "/fs/Old.txt", "old");
    return ::chmod((root + "/fs/Old.txt").c_str(), 0644) == 0;
  };

  HKEY key = nullptr;
  HANDLE event = nullptr;
  HWND window = nullptr;
  const std::string pid = std::to_string(::getpid());
  const Making cases[] = {
      {"the device", [] { return true; }, {"", "fs", "run"}, {}},
      {"a new file",
       [] {
         HANDLE f = CreateFileW(u"\\New.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
         return f != INVALID_HANDLE_VALUE && CloseHandle(f);
       },
       {},
       {"fs/New.txt"}},
      {"a folder", [] { return CreateDirectoryW(u"\\Folder", nullptr) != FALSE; }, {"fs/Folder"}, {}},
      {"a file written whole", [] { return ReplaceFileContents(u"\\Folder\\Whole.txt", "abc", 3); }, {},
       {"fs/Folder/Whole.txt"}},
      {"a 0644 file replaced whole", [&] { return makeOld() && ReplaceFileContents(u"\\Old.txt", "new", 3); }, {},
       {"fs/Old.txt"}},
      {"a mount and the folders above it",
       [&] { return AddDeviceMount(u"\\Above\\Card", card, false); },
       {"fs/Above"},
       {"mounts"}},
      {"a copy of a 0644 file of the mounted folder",
       [] { return CopyFileW(u"\\Above\\Card\\Given.txt", u"\\Copy.txt", TRUE) != FALSE; }, {}, {"fs/Copy.txt"}},
      {"the registry",
       [&] {
         DWORD v = 1;
         return RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Modes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) == ERROR_SUCCESS &&
                RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) ==
                    ERROR_SUCCESS &&
                RegFlushKey(key) == ERROR_SUCCESS;
       },
       {},
       {"registry.db", "registry.db-wal", "registry.db-shm", "run/registry-changes"}},
      {"a named object",
       [&] { return (event = CreateEventW(nullptr, TRUE, FALSE, u"OrvModesEvent")) != nullptr; }, {},
       {"run/named-objects"}},
      {"a window",
       [&] {
         wmtest::EnsureClass(u"OrvModesWindow", DefWindowProcW);
         window = CreateWindowExW(0, u"OrvModesWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
         return window != nullptr;
       },
       {},
       {"run/windows"}},
      {"the wait cursor", [] { return SetCursor(LoadCursorW(nullptr, IDC_WAIT)), true; }, {},
       {"run/waitcursor." + pid}},
      {"the clipboard",
       [] { return SetClipboardTextOfDevice(u"text") && OpenClipboard(nullptr) && CloseClipboard(); }, {},
       {"run/clipboard.txt", "run/clipboard.lock"}},
      {"the screen", [] { return WriteDeviceScreen(ScreenSettings{}); }, {}, {"screen"}},
      {"the device's processes", [] { return RecordThisProcessOnDevice(); }, {"processes"}, {}},
  };
  for (const Making& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.make());
    for (const std::string& folder : c.folders)
      EXPECT_EQ(Octal(ModeOf(root + (folder.empty() ? "" : "/" + folder))), "0700") << folder;
    for (const std::string& file : c.files) EXPECT_EQ(Octal(ModeOf(root + "/" + file)), "0600") << file;
  }

  // Whatever else was made on the way.
  int seen = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    ++seen;
    const std::string path = it->path().string();
    if (it->is_symlink()) ADD_FAILURE() << "a link in the device: " << path;
    else if (it->is_directory()) EXPECT_EQ(Octal(ModeOf(path)), "0700") << path;
    else EXPECT_EQ(Octal(ModeOf(path)), "0600") << path;
  }
  EXPECT_GT(seen, 20);

  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  DestroyWindow(window);
  CloseHandle(event);
  RegCloseKey(key);
}

// Makes this child process another user: root gives up its rights for
// "nobody". False where the test does not run as root.
bool BecomeAnotherUser() {
  return geteuid() == 0 && setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
         geteuid() == 65534;
}

// Whether a process of another user can read the host file (1), cannot (0),
// or the test cannot tell (90: not run as root).
int AnotherUserReads(const std::string& path) {
  return orvtest::RunInChild([&](orvtest::ChildContext&) {
    if (!BecomeAnotherUser()) return 90;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
  });
}

// A device made before with wider modes: opening it takes the group's and
// others' rights from its folder, the owner's stay, and nothing below needs
// to change, since no other user reaches it any more.
TEST_F(DeviceModesTest, OpeningADeviceMadeBeforeClosesItsFolder) {
  // Other users reach the scratch folder, as they would a home folder.
  const std::string base = device_.Scratch().substr(0, device_.Scratch().find_last_of('/'));
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(device_.Scratch().c_str(), 0755), 0);
  const struct {
    mode_t before;
    const char* after;
  } cases[] = {{0755, "0700"}, {0777, "0700"}, {0711, "0700"}, {0555, "0500"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(Octal(static_cast<int>(c.before)));
    const std::string root = device_.Scratch() + "/before-" + std::to_string(++n);
    fs::create_directories(root + "/fs");
    orvtest::WriteHostFile(root + "/fs/Feeds.txt", "https://user:password@example.org/feed");
    ASSERT_EQ(::chmod((root + "/fs/Feeds.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((root + "/fs").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.c_str(), c.before), 0);
    const int before = AnotherUserReads(root + "/fs/Feeds.txt");
    if (before == 90) GTEST_SKIP() << "a process of another user needs a test run as root";
    EXPECT_EQ(before, 1) << "the device made before is open to other users";

    SetDeviceRoot(root);
    EXPECT_EQ(Octal(ModeOf(root)), c.after);
    EXPECT_EQ(Octal(ModeOf(root + "/fs/Feeds.txt")), "0644") << "files already there stay";
    EXPECT_EQ(AnotherUserReads(root + "/fs/Feeds.txt"), 0);
    ::chmod(root.c_str(), 0700);  // so the temporary folder can be removed
  }
}

}  // namespace
