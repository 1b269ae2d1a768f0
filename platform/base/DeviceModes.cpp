/*
 * Makes device folders and files with owner-only modes, and strips group and other rights from
 * this user's existing paths.
 */
#include "platform/base/DeviceModes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

bool MakeDeviceFolder(const std::string& hostPath) {
  if (::mkdir(hostPath.c_str(), kDeviceFolderMode) == 0) return true;
  struct stat st;
  // errno is checked before stat can overwrite it, and the path must really be a folder.
  return errno == EEXIST && ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenDeviceFile(const std::string& hostPath, int flags) {
  return ::open(hostPath.c_str(), flags | O_CREAT | O_CLOEXEC, kDeviceFileMode);
}

void KeepToOwner(const std::string& hostPath) {
  struct stat st;
  // Paths of another user are left alone.
  if (::stat(hostPath.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  const mode_t mode = st.st_mode & 07777;
  // Only the group and other bits are cleared; the owner, setuid, setgid and sticky bits are kept.
  if (mode & (S_IRWXG | S_IRWXO)) ::chmod(hostPath.c_str(), mode & ~(S_IRWXG | S_IRWXO) & 07777);
}

}  // namespace plat
