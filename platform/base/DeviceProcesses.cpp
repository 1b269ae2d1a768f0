/*
 * Tracks the device's processes as empty files named "<pid>.<start>" in the processes folder.
 * Listing parses each name and keeps it only while ProcessRunning confirms that id with that start
 * time. Every other entry is deleted, so each listing also prunes the folder. Recording makes the
 * folder, prunes it, then creates the record file.
 */
#include "platform/base/DeviceProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/Device.h"
#include "platform/base/DeviceModes.h"
#include "platform/base/ProcessStat.h"

namespace plat {
namespace {

// For example, pid 1234 started at tick 5678 becomes "1234.5678".
std::string RecordName(const ProcessIdentity& p) { return std::to_string(p.pid) + "." + std::to_string(p.start); }

// "<pid>.<start>" back into its parts; false for any other name.
bool ParseRecordName(const std::string& name, ProcessIdentity* out) {
  const std::size_t dot = name.find('.');
  // Rejects names with no dot, such as "5.", or ".5".
  if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return false;
  // Both sides must be digits only, so a second dot or a sign fails.
  if (name.find_first_not_of("0123456789", 0) != dot || name.find_first_not_of("0123456789", dot + 1) != std::string::npos)
    return false;
  errno = 0;
  const unsigned long pid = std::strtoul(name.c_str(), nullptr, 10);
  const unsigned long long start = std::strtoull(name.c_str() + dot + 1, nullptr, 10);
  // errno catches overflow in either number, and a pid of 0 or above the int range is refused.
  if (errno != 0 || pid == 0 || pid > 0x7FFFFFFF) return false;
  out->pid = static_cast<int>(pid);
  out->start = start;
  return true;
}

}  // namespace

std::string DeviceProcessesFolder() { return DeviceRoot() + "/processes"; }

std::vector<ProcessIdentity> RunningDeviceProcesses() {
  std::vector<ProcessIdentity> running;
  const std::string folder = DeviceProcessesFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return running;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    ProcessIdentity p;
    // Records that do not parse, whose process ended, or whose id now names another process are
    // unlinked.
    if (ParseRecordName(name, &p) && ProcessRunning(p.pid, p.start)) running.push_back(p);
    else ::unlink((folder + "/" + name).c_str());
  }
  ::closedir(dir);
  return running;
}

bool RecordDeviceProcess(const ProcessIdentity& process) {
  if (process.pid <= 0) return false;
  const std::string folder = DeviceProcessesFolder();
  if (!MakeDeviceFolder(folder)) return false;
  // Records of processes that ended go, so the folder holds what runs.
  RunningDeviceProcesses();
  // O_CREAT is added, so a record that already exists is simply opened again.
  const int fd = OpenDeviceFile(folder + "/" + RecordName(process), O_WRONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool RecordThisProcessOnDevice() {
  // The start time comes from /proc; when it cannot be read, nothing is recorded.
  ProcessIdentity self{static_cast<int>(::getpid()), 0};
  const auto st = ReadProcessStat(self.pid);
  if (!st) return false;
  self.start = st->start;
  return RecordDeviceProcess(self);
}

}  // namespace plat
