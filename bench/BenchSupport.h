// Small helpers shared by the benchmark programs.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Synchronized.h"
#include "database/Channel.h"
#include "database/ChannelSet.h"
#include "platform/base/Device.h"
#include "tests/support/LiveArticles.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The process's peak resident memory in KB.
inline long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A field of /proc/self/status in KB (0 when absent).
inline long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
  std::fclose(f);
  return kb;
}
// Resident memory now, and the most since the last ResetPeak (false where
// the system cannot reset it), in KB.
inline long ResidentKb() { return StatusKb("VmRSS:"); }
inline long PeakSinceResetKb() { return StatusKb("VmHWM:"); }
inline bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool written = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && written;
}

// Runs this program again with `args` (for a figure one process must
// measure alone, such as its peak memory) and returns the first line it
// prints; empty when it cannot be run.
inline std::string RunSelf(const std::string& args) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::string();
  exe[n] = '\0';
  FILE* p = popen((std::string(exe) + " " + args).c_str(), "r");
  if (!p) return std::string();
  char line[512] = {};
  std::string out = std::fgets(line, sizeof line, p) ? line : "";
  while (std::fgets(line, sizeof line, p)) {
  }
  pclose(p);
  return out;
}

// What a run of this program with "--open N" printed (it opens item N in a
// process of its own): the time it took, the memory it added at its peak,
// and up to two more figures. False when the run printed none.
struct OpenedAlone {
  double ms = 0;
  long peakKb = 0;
  long more[2] = {0, 0};
};
inline bool OpenAlone(int n, OpenedAlone* out) {
  return std::sscanf(RunSelf("--open " + std::to_string(n)).c_str(), "%lf %ld %ld %ld", &out->ms, &out->peakKb,
                     &out->more[0], &out->more[1]) >= 2;
}

// CPU time the process has used so far (user, system), in seconds: unlike
// wall time, barely moved by other programs loading the machine.
struct CpuTimes {
  double user = 0, system = 0;
};
inline CpuTimes ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6, u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6};
}

// A fresh device in a new folder under /tmp; empty when it cannot be made.
inline std::string MakeTempDevice() {
  char tmpl[] = "/tmp/orvbench.XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (root == nullptr) return std::string();
  plat::SetDeviceRoot(root);
  return root;
}

using orvtest::LiveArticles;

}  // namespace bench
