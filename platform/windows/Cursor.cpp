// The cursor of each program; the wait cursor is a marker file of the device's
// run-time folder ("waitcursor.<pid>") that the screen composition looks for.
#include "platform/windows/Cursor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/base/Device.h"
#include "platform/base/DeviceModes.h"
#include "platform/ipc/ScreenNotice.h"

namespace plat {
namespace {

// Every marker is this prefix followed by the decimal pid of the program that shows the wait
// cursor; WaitCursorShownOnDevice reads the pid back from the text after the prefix.
constexpr char kMarkerPrefix[] = "waitcursor.";

HCURSOR MakeCursor() {
  // A stock cursor only needs an identity: an empty 1x1 icon.
  BYTE mask[4] = {0x80, 0, 0, 0};
  // Without a color bitmap the mask bitmap holds two rows: the top row is the AND mask (bit set)
  // and the bottom row the XOR mask (bit clear), which leaves the one pixel transparent; each
  // monochrome row is padded to two bytes, hence four bytes for 1x2.
  HBITMAP bitmap = CreateBitmap(1, 2, 1, 1, mask);
  ICONINFO ii{FALSE, 0, 0, bitmap, nullptr};
  HCURSOR cursor = CreateIconIndirect(&ii);
  DeleteObject(bitmap);
  return cursor;
}

// Two separate handles, because LoadCursorW hands them out and SetCursor tells the wait cursor
// apart only by comparing handles.
struct Cursors {
  HCURSOR arrow = MakeCursor();
  HCURSOR wait = MakeCursor();
};
Cursors& Stock() {
  static auto* c = new Cursors;  // the system's: never destroyed
  return *c;
}

std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}
// The cursor last passed to SetCursor for the whole process; read and written only under Lock().
HCURSOR g_current = nullptr;

std::string Marker() { return DeviceRunDir() + "/" + kMarkerPrefix + std::to_string(::getpid()); }

}  // namespace

// Only the stock names with a null instance are known, and the names are compared as pointers, so
// only the IDC_ARROW and IDC_WAIT values themselves match; any other request fails with
// ERROR_INVALID_PARAMETER.
HCURSOR LoadCursorW(HINSTANCE instance, const WCHAR* name) {
  if (!instance && name == IDC_ARROW) return Stock().arrow;
  if (!instance && name == IDC_WAIT) return Stock().wait;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> g(Lock());
  HCURSOR previous = g_current;
  g_current = cursor;
  // The marker file changes only when the cursor moves into or out of the wait cursor; switching
  // between other cursors, or setting the wait cursor twice, touches no file and sends no notice.
  const bool wasWaiting = previous && previous == Stock().wait;
  const bool waiting = cursor && cursor == Stock().wait;
  if (waiting != wasWaiting) {
    if (waiting) {
      MakeDeviceFolder(DeviceRunDir());
      // The file's existence is the whole signal, so it is created empty and closed at once; the
      // run-time folder is made first in case it does not exist yet.
      if (const int fd = OpenDeviceFile(Marker(), O_WRONLY); fd >= 0) ::close(fd);
    } else {
      std::remove(Marker().c_str());
    }
    // Tells the screen composition to look for markers again after one was added or removed.
    NotifyScreenChanged();
  }
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> g(Lock());
  return g_current;
}

bool WaitCursorShownOnDevice() {
  DIR* dir = ::opendir(DeviceRunDir().c_str());
  if (!dir) return false;
  bool shown = false;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(kMarkerPrefix, 0) != 0) continue;
    // The pid text starts right after the prefix; sizeof counts the terminating null, hence the
    // minus one. A name without digits parses as 0 and is treated as stale.
    const long pid = std::strtol(name.c_str() + sizeof kMarkerPrefix - 1, nullptr, 10);
    // Signal 0 only tests whether the process exists; EPERM means it exists but belongs to another
    // user, so its marker still counts. The first live marker found ends the scan.
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
      shown = true;
      break;
    }
    // Markers whose pid is not a running process are deleted while scanning, so they do not pile
    // up.
    std::remove((DeviceRunDir() + "/" + name).c_str());  // its program has ended
  }
  ::closedir(dir);
  return shown;
}

void DrawWaitCursor(std::uint16_t* pixels, int width, int height, std::size_t stride, int dpi) {
  // A ring of eight segments, alternately dark and light blue.
  const double outer = 14.0 * dpi / 96, inner = 8.0 * dpi / 96;
  // The ring's radii scale from 96 dpi: 14 and 8 pixels at 96 dpi, 28 and 16 at 192; the centre
  // may fall between pixels.
  const double cx = width / 2.0, cy = height / 2.0;
  // Colors are packed as RGB565: the top 5 bits of red, 6 of green and 5 of blue.
  constexpr std::uint16_t kDark = (0x00 >> 3) << 11 | (0x52 >> 2) << 5 | (0xA5 >> 3);
  constexpr std::uint16_t kLight = (0x9C >> 3) << 11 | (0xCC >> 2) << 5 | (0xF0 >> 3);
  // Only the square around the outer radius is visited, clamped to the buffer so a ring larger
  // than the buffer is cut off rather than written outside it.
  const int y0 = std::max(0, static_cast<int>(cy - outer)), y1 = std::min(height, static_cast<int>(cy + outer) + 1);
  const int x0 = std::max(0, static_cast<int>(cx - outer)), x1 = std::min(width, static_cast<int>(cx + outer) + 1);
  for (int y = y0; y < y1; ++y) {
    // stride is in bytes, so the row address is computed on a byte pointer before it is viewed as
    // 16-bit pixels.
    auto* row = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(pixels) + y * stride);
    for (int x = x0; x < x1; ++x) {
      // Distance is measured from the pixel's centre, which keeps the ring symmetric around a
      // centre that sits between pixels.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d = std::sqrt(dx * dx + dy * dy);
      if (d < inner || d > outer) continue;
      // atan2 gives -pi..pi; shifting by pi and dividing by a quarter of pi yields 0..8 eighths,
      // and masking with 7 folds the value 8 that exactly 2 pi would give back into 0.
      const int segment = static_cast<int>(std::floor((std::atan2(dy, dx) + M_PI) / (M_PI / 4))) & 7;
      row[x] = segment % 2 ? kLight : kDark;
    }
  }
}

}  // namespace plat
