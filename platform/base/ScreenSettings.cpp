/*
 * Parses and formats screen specs such as "480x640@192,landscape", checks them against the size
 * and DPI bounds, and reads and writes the device's "screen" file of key=value lines. Reading
 * keeps the defaults for missing keys but rejects the whole file on a bad number or an
 * out-of-range result. Writing makes a temporary file with the device file mode, fills it, and
 * renames it over the old one.
 */
#include "platform/base/ScreenSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>

#include "platform/base/Device.h"
#include "platform/base/DeviceModes.h"

namespace plat {
namespace {

bool ParseInt(std::string_view s, int* out) {
  if (s.empty()) return false;
  // from_chars refuses signs like '+', spaces and out-of-range values; the end check refuses
  // trailing text such as "12a".
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string ScreenFile() { return DeviceRoot() + "/screen"; }

}  // namespace

bool ValidScreenSettings(const ScreenSettings& s) {
  auto side = [](int v) { return v >= kMinScreenSide && v <= kMaxScreenSide; };
  return side(s.width) && side(s.height) && s.dpi >= kMinScreenDpi && s.dpi <= kMaxScreenDpi;
}

std::optional<ScreenSettings> ParseScreenSpec(const std::string& text) {
  std::string_view t(text);
  std::string_view turn;
  // Only text after the first comma is the orientation, and it must match exactly.
  if (auto comma = t.find(','); comma != std::string_view::npos) {
    turn = t.substr(comma + 1);
    t = t.substr(0, comma);
    if (turn != "landscape" && turn != "portrait") return std::nullopt;
  }
  ScreenSettings s;
  // Without '@' the default DPI of 192 stays.
  if (auto at = t.find('@'); at != std::string_view::npos) {
    if (!ParseInt(t.substr(at + 1), &s.dpi)) return std::nullopt;
    t = t.substr(0, at);
  }
  auto x = t.find('x');
  if (x == std::string_view::npos || !ParseInt(t.substr(0, x), &s.width) || !ParseInt(t.substr(x + 1), &s.height))
    return std::nullopt;
  // "480x640,landscape" becomes 640x480 and "640x480,portrait" becomes 480x640; a square panel is
  // never turned.
  if ((turn == "landscape" && !s.Landscape() && s.width != s.height) || (turn == "portrait" && s.Landscape()))
    s = s.Turned();
  // Bounds are checked after turning.
  if (!ValidScreenSettings(s)) return std::nullopt;
  return s;
}

std::string FormatScreenSpec(const ScreenSettings& s) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%dx%d@%d", s.width, s.height, s.dpi);
  return buf;
}

std::optional<ScreenSettings> ReadDeviceScreenFile() {
  std::ifstream f(ScreenFile());
  if (!f) return std::nullopt;
  ScreenSettings read;
  std::string line;
  // Lines without '=' and unknown keys are skipped.
  while (std::getline(f, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int v = 0;
    // One value that is not a number rejects the whole file.
    if (!ParseInt(std::string_view(line).substr(eq + 1), &v)) return std::nullopt;
    if (key == "width") read.width = v;
    else if (key == "height") read.height = v;
    else if (key == "dpi") read.dpi = v;
  }
  if (!ValidScreenSettings(read)) return std::nullopt;
  return read;
}

ScreenSettings ReadDeviceScreen() { return ReadDeviceScreenFile().value_or(ScreenSettings{}); }

bool WriteDeviceScreen(const ScreenSettings& s) {
  if (!ValidScreenSettings(s)) return false;
  std::string path = ScreenFile();
  // The process id in the name keeps two writers off the same temporary file.
  std::string tmp = path + ".new." + std::to_string(::getpid());
  {
    // Made with the device's file mode, then written.
    if (const int fd = OpenDeviceFile(tmp, O_WRONLY | O_TRUNC); fd >= 0) ::close(fd);
    // Truncating the file made just above keeps the mode it was created with.
    std::ofstream f(tmp, std::ios::trunc);
    f << "width=" << s.width << "\nheight=" << s.height << "\ndpi=" << s.dpi << "\n";
    f.flush();
    if (!f) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  // rename replaces the file in one step, so readers see the old file or the new one, never half
  // of one.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace plat
