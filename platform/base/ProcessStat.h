// What the kernel shows of a process in /proc/<pid>/stat: its parent, its
// start time and whether it has ended. The start time (clock ticks since the
// machine started) never changes for a process and differs for a later
// process that gets the same id, so a process id with its start time names
// one process for good.
#pragma once

#include <optional>
#include <string_view>

namespace plat {

struct ProcessStat {
  int parent = 0;
  unsigned long long start = 0;
  bool ended = false;  // a zombie: it has ended, only its parent has not reaped it
};

// Reads the text of a /proc/<pid>/stat file; false when it is not one. The
// command name may hold spaces and parentheses: the fields count from the
// last ')'. Allocates nothing and calls nothing, so a child between fork and
// exec may use it.
bool ParseProcessStat(std::string_view text, ProcessStat* out);

// The process as /proc shows it now; nullopt when there is no such process
// or it has ended.
std::optional<ProcessStat> ReadProcessStat(int pid);

// The start time of process pid, read with plain system calls only (for a
// child between fork and exec); false when it cannot be read.
bool ReadProcessStartTimeRaw(int pid, unsigned long long* start);

// True while the process pid with that start time runs (not ended).
bool ProcessRunning(int pid, unsigned long long start);

}  // namespace plat
