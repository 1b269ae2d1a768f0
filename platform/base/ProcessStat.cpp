/*
 * Reads /proc/<pid>/stat with raw open and read into a stack buffer and parses it without
 * allocating. StatPath builds the path by hand, ReadStatText fills the buffer, and
 * ParseProcessStat counts fields from the last ')'. ReadProcessStat treats a zombie as absent,
 * while ReadProcessStartTimeRaw still returns its start time. ProcessRunning compares a live
 * process's start time with the one recorded.
 */
#include "platform/base/ProcessStat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace plat {
namespace {

// "/proc/<pid>/stat" into buf (at least 32 bytes) without allocating.
void StatPath(int pid, char* buf) {
  const char head[] = "/proc/";
  const char tail[] = "/stat";
  char digits[16];
  int n = 0;
  unsigned value = static_cast<unsigned>(pid);
  // Digits come out lowest first, so 345 is stored as "543" and copied back in reverse below.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 15);
  char* p = buf;
  for (const char* h = head; *h;) *p++ = *h++;
  while (n > 0) *p++ = digits[--n];
  for (const char* t = tail; *t;) *p++ = *t++;
  *p = 0;
}

// Reads the whole stat file of pid into buf; its length, or -1.
long ReadStatText(int pid, char* buf, unsigned long size) {
  // "/proc/", up to 10 digits, "/stat" and the terminator take at most 22 bytes.
  char path[32];
  StatPath(pid, path);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  unsigned long got = 0;
  while (got < size) {
    const ssize_t r = ::read(fd, buf + got, size - got);
    // A read interrupted by a signal is retried.
    if (r < 0 && errno == EINTR) continue;
    // Zero means end of file.
    if (r <= 0) break;
    got += static_cast<unsigned long>(r);
  }
  ::close(fd);
  return static_cast<long>(got);
}

}  // namespace

bool ParseProcessStat(std::string_view text, ProcessStat* out) {
  // The command name may itself contain ')', so the last one ends it.
  const std::size_t close = text.rfind(')');
  // Needs ") " followed by at least one state character.
  if (close == std::string_view::npos || close + 2 >= text.size() || text[close + 1] != ' ') return false;
  ProcessStat st;
  const char state = text[close + 2];
  // 'Z' is a zombie; 'X' and 'x' are a dead process.
  st.ended = state == 'Z' || state == 'X' || state == 'x';
  // Field 3 is the state; the parent is field 4, the start time field 22.
  std::size_t at = close + 2;
  bool parent = false, start = false;
  for (int field = 3; field <= 22; ++field) {
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    if (field == 4 || field == 22) {
      if (end == at) return false;
      unsigned long long value = 0;
      bool negative = false;
      for (std::size_t i = at; i < end; ++i) {
        const char c = text[i];
        // A '-' is accepted only as the first character.
        if (i == at && c == '-') {
          negative = true;
          continue;
        }
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (field == 4) {
        // A negative parent is stored as 0.
        st.parent = negative ? 0 : static_cast<int>(value);
        parent = true;
      } else {
        if (negative) return false;
        st.start = value;
        start = true;
      }
    }
    // Stops at a newline or the end of the text; with fewer than 22 fields, start stays unset and
    // the parse fails below.
    if (end >= text.size() || text[end] != ' ') break;
    at = end + 1;
  }
  if (!parent || !start) return false;
  *out = st;
  return true;
}

std::optional<ProcessStat> ReadProcessStat(int pid) {
  if (pid <= 0) return std::nullopt;
  char buf[1024];
  const long n = ReadStatText(pid, buf, sizeof buf);
  ProcessStat st;
  if (n <= 0 || !ParseProcessStat(std::string_view(buf, static_cast<std::size_t>(n)), &st) || st.ended)
    return std::nullopt;
  return st;
}

bool ReadProcessStartTimeRaw(int pid, unsigned long long* start) {
  if (pid <= 0) return false;
  char buf[1024];
  const long n = ReadStatText(pid, buf, sizeof buf);
  ProcessStat st;
  if (n <= 0 || !ParseProcessStat(std::string_view(buf, static_cast<std::size_t>(n)), &st)) return false;
  *start = st.start;
  return true;
}

bool ProcessRunning(int pid, unsigned long long start) {
  const auto st = ReadProcessStat(pid);
  // A different start time means the id now names a later process.
  return st && st->start == start;
}

}  // namespace plat
