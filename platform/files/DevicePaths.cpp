// Device paths, mounts and the resolution of device names onto host entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/Device.h"
#include "platform/base/DeviceModes.h"
#include "platform/base/Text.h"
#include "platform/files/DeviceMounts.h"
#include "platform/files/FilesInternal.h"

namespace plat::files {

namespace {

// Process-wide mount table. generation is the device generation the mounts were read for;
// initialised marks that they were read at all, since generation alone cannot tell a first use.
struct MountTable {
  std::mutex lock;
  unsigned generation = 0;
  bool initialised = false;
  std::vector<MountInfo> mounts;
};

MountTable& Table() {
  // A function-local static is initialised once even when first calls race, so every caller shares
  // one table.
  static MountTable* t = new MountTable;  // lives for the whole process
  return *t;
}

// The folders every device has.
constexpr const char* kStandardFolders[] = {"My Documents", "Program Files", "Windows", "Temp", "Application Data"};

// The device's recorded mounts (DeviceMountsFile), in the order written;
// lines that do not parse are skipped.
std::vector<MountInfo> ReadDeviceMounts() {
  std::vector<MountInfo> out;
  std::ifstream in(DeviceMountsFile());
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab1 = line.find('\t');
    // A line needs two tabs, holding device path, host folder and card flag; e.g. \Storage Card,
    // /mnt/sd and 1 give parts {Storage Card}, host /mnt/sd, card true.
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    auto parsed = ParseDevicePath(Utf8ToUtf16(line.substr(0, tab1)));
    const std::string host = line.substr(tab1 + 1, tab2 - tab1 - 1);
    // The device path must name something below the root, and the host path must be absolute.
    if (!parsed || parsed->parts.empty() || host.empty() || host[0] != '/') continue;
    // Only a third field of exactly "1" marks a storage card; an empty field, "0" or "1 " does
    // not.
    out.push_back(MountInfo{parsed->parts, host, line.compare(tab2 + 1, std::string::npos, "1") == 0});
  }
  return out;
}

// Caller holds the table's lock: forgets the mounts of an earlier device and
// makes sure the device has its standard folders.
void Refresh(MountTable& t) {
  // A new device generation drops every mount, including those MountFolder added only in memory,
  // and rereads the record.
  const unsigned gen = DeviceGeneration();
  if (!t.initialised || t.generation != gen) {
    t.mounts.clear();
    t.generation = gen;
    t.initialised = true;
    const std::string fs = DeviceFsRoot();
    for (const char* name : kStandardFolders) {
      // Another case of the name may be there already (made by hand).
      if (FindHostEntry(fs, Utf8ToUtf16(name)).empty()) MakeDeviceFolder(fs + "/" + name);
    }
    // Recorded mounts are not checked here, so one whose host folder is gone stays in the table
    // and Resolve reports it missing.
    t.mounts = ReadDeviceMounts();
  }
}

// Case-insensitive, part by part; e.g. {storage card} matches {Storage Card, a.txt} but not
// {Storage}.
bool PrefixMatches(const std::vector<std::u16string>& prefix, const std::vector<std::u16string>& parts) {
  if (prefix.size() > parts.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (!EqualsNoCase(prefix[i], parts[i])) return false;
  return true;
}

// stat follows links, so a link to a folder counts as a folder.
bool IsHostDir(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A host name the device can name: valid UTF-8 that converts back unchanged
// and holds no character a device name may not hold.
bool DeviceNameOf(const std::string& hostName, std::u16string* out) {
  std::u16string name = Utf8ToUtf16(hostName);
  if (Utf16ToUtf8(name) != hostName) return false;
  // A single name of MAX_PATH or more UTF-16 units is left out.
  if (name.empty() || name.size() >= MAX_PATH) return false;
  // * and ? are refused as well, since ParseDevicePath accepts them only as wildcards.
  for (char16_t c : name)
    if (IsForbiddenNameChar(c) || c == u'*' || c == u'?') return false;
  *out = std::move(name);
  return true;
}

}  // namespace

// Control characters below 0x20 and the listed separators are never allowed; * and ? are left to
// callers, which treat them as wildcards.
bool IsForbiddenNameChar(char16_t c) {
  return c < 0x20 || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'|' || c == u'"' ||
         c == u'\\';
}

// Splits on backslashes and drops empty parts, so doubled backslashes count once; "." is dropped
// and ".." removes the part before it, never climbing above the root. E.g. \a\\b\..\c gives {a,
// c}.
std::optional<DevicePath> ParseDevicePath(std::u16string_view path, bool allowWildcards) {
  if (path.empty() || path[0] != u'\\') {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  // Length is checked on the whole path in UTF-16 units, before splitting.
  if (path.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
  }
  std::vector<std::u16string> raw;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) raw.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  DevicePath out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::u16string& part = raw[i];
    const bool last = i + 1 == raw.size();
    for (char16_t c : part) {
      if (c != u'\\' && IsForbiddenNameChar(c)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
      }
      // Wildcards pass only in the last part and only when asked for: \dir\*.txt can parse,
      // \d*r\x.txt never does.
      if ((c == u'*' || c == u'?') && !(allowWildcards && last)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
      }
    }
    // Characters are checked before "." and ".." apply, so a bad part that a later ".." removes
    // still fails the parse.
    if (part == u".") continue;
    if (part == u"..") {
      if (!out.parts.empty()) out.parts.pop_back();
      continue;
    }
    out.parts.push_back(part);
  }
  return out;
}

// A null pointer fails with ERROR_INVALID_PARAMETER rather than being read.
std::optional<DevicePath> ParseDevicePath(const WCHAR* path, bool allowWildcards) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  return ParseDevicePath(std::u16string_view(path, StrLen(path)), allowWildcards);
}

// count 0 gives the root; a count beyond parts.size() is cut to it. E.g. {a, b, c} with 2 gives
// \a\b.
std::u16string JoinDevicePath(const std::vector<std::u16string>& parts, std::size_t count) {
  if (count == 0) return u"\\";
  std::u16string s;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    s += u'\\';
    s += parts[i];
  }
  return s;
}

// Returns a copy taken under the lock, so callers iterate without holding it and a later
// MountFolder leaves their list alone.
std::vector<MountInfo> Mounts() {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Refresh(t);
  return t.mounts;
}

// Only mounts exactly one level below folder; liveOnly also drops those whose host folder is not a
// directory now. E.g. folder {} lists \Storage Card but not \a\b.
std::vector<MountInfo> MountsInside(const std::vector<std::u16string>& folder, bool liveOnly) {
  std::vector<MountInfo> out;
  for (auto& m : Mounts()) {
    if (m.parts.size() == folder.size() + 1 && PrefixMatches(folder, m.parts) && (!liveOnly || IsHostDir(m.host)))
      out.push_back(std::move(m));
  }
  return out;
}

// The exact UTF-8 name is tried first with lstat, so a dangling link of that name still counts.
// Otherwise the folder is scanned for a case-insensitive match; when several host names match
// (a.txt and A.TXT) the bytewise smallest wins, so readdir order does not decide. Empty when
// nothing matches or the folder cannot be opened.
std::string FindHostEntry(const std::string& hostFolder, std::u16string_view name) {
  const std::string exact = Utf16ToUtf8(name);
  struct stat st;
  if (::lstat((hostFolder + "/" + exact).c_str(), &st) == 0) return exact;
  DIR* dir = ::opendir(hostFolder.c_str());
  if (!dir) return {};
  std::string best;
  while (dirent* e = ::readdir(dir)) {
    std::string hostName = e->d_name;
    if (hostName == "." || hostName == "..") continue;
    std::u16string deviceName;
    if (!DeviceNameOf(hostName, &deviceName)) continue;
    if (!EqualsNoCase(deviceName, name)) continue;
    if (best.empty() || hostName < best) best = hostName;
  }
  ::closedir(dir);
  return best;
}

// Pairs each host entry the device can name with that device name, in readdir order; other entries
// are left out.
std::vector<std::pair<std::u16string, std::string>> ListHostFolder(const std::string& hostFolder) {
  std::vector<std::pair<std::u16string, std::string>> out;
  DIR* dir = ::opendir(hostFolder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string hostName = e->d_name;
    if (hostName == "." || hostName == "..") continue;
    std::u16string deviceName;
    if (DeviceNameOf(hostName, &deviceName)) out.emplace_back(std::move(deviceName), std::move(hostName));
  }
  ::closedir(dir);
  return out;
}

// The mount with the longest matching prefix wins, so a mount at \Card\sub beats one at \Card for
// paths below sub.
std::optional<Resolved> Resolve(const DevicePath& path) {
  const auto mounts = Mounts();
  const MountInfo* best = nullptr;
  for (const auto& m : mounts)
    if (PrefixMatches(m.parts, path.parts) && (!best || m.parts.size() > best->parts.size())) best = &m;

  Resolved r;
  // Without a mount the walk starts at the device's file root.
  std::string host = best ? best->host : DeviceFsRoot();
  const std::size_t first = best ? best->parts.size() : 0;
  if (best && !IsHostDir(host)) {
    // The mount's host folder is gone (a card taken out): the mount point is
    // missing, and nothing below it can be reached.
    if (first < path.parts.size()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return std::nullopt;
    }
    // The mount point itself still resolves, marked missing, so it can be listed; its host is not
    // looked at.
    r.parentExists = true;
    r.isMountPoint = true;
    r.isCard = best->card;
    r.mountMissing = true;
    r.host = host;
    return r;
  }
  // The root or a mount point needs no walk; parentHost and hostName come from splitting the host
  // folder at its last slash, e.g. /mnt/sd gives /mnt and sd.
  if (first == path.parts.size()) {
    r.parentExists = true;
    r.exists = ::stat(host.c_str(), &r.st) == 0;
    r.isRoot = path.parts.empty();
    r.isMountPoint = best != nullptr;
    r.isCard = best && best->card;
    r.host = host;
    const auto slash = host.find_last_of('/');
    r.parentHost = slash == std::string::npos ? host : host.substr(0, slash);
    r.hostName = slash == std::string::npos ? host : host.substr(slash + 1);
    return r;
  }
  // Every part but the last must name an existing host folder, found case-insensitively; only the
  // last may be missing.
  for (std::size_t i = first; i < path.parts.size(); ++i) {
    const bool last = i + 1 == path.parts.size();
    std::string name = FindHostEntry(host, path.parts[i]);
    if (!last) {
      struct stat st;
      if (name.empty() || ::stat((host + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
      }
      host += "/" + name;
      continue;
    }
    r.parentExists = true;
    r.parentHost = host;
    if (name.empty()) {
      // A missing last part keeps the caller's spelling in UTF-8, so a create makes it in the case
      // the caller wrote.
      r.hostName = Utf16ToUtf8(path.parts[i]);
      r.host = host + "/" + r.hostName;
    } else {
      r.hostName = name;
      r.host = host + "/" + name;
      r.exists = ::stat(r.host.c_str(), &r.st) == 0;
      if (!r.exists) {
        // A dangling link stands in the way: treat it as an existing file
        // that cannot be opened rather than creating through it.
        r.exists = ::lstat(r.host.c_str(), &r.st) == 0;
      }
    }
  }
  return r;
}

std::optional<Resolved> ResolveName(const WCHAR* name) {
  auto parsed = ParseDevicePath(name);
  if (!parsed) return std::nullopt;
  return Resolve(*parsed);
}

// Maps errno to a device error; unlisted values, and cases such as EISDIR, EXDEV and EINVAL,
// become ERROR_ACCESS_DENIED.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
    case EXDEV:
    case EINVAL: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
    case EMFILE:
    case ENFILE: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_ACCESS_DENIED;
  }
}

// Reads errno when called, so it must follow the failing system call before anything else can
// change errno.
BOOL FailErrno() { return Fail(ErrorFromErrno(errno)); }

}  // namespace plat::files

namespace plat {

using namespace plat::files;

// Mounts in memory only; the record is left to AddDeviceMount. A storage card must sit directly
// below the root, e.g. \Storage Card, not \a\Card.
bool MountFolder(std::u16string_view devicePath, const std::string& hostFolder, bool storageCard) {
  auto parsed = ParseDevicePath(devicePath);
  if (!parsed) return false;
  if (parsed->parts.empty() || (storageCard && parsed->parts.size() != 1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // realpath makes the stored host folder absolute, with links and relative parts resolved.
  char* real = ::realpath(hostFolder.c_str(), nullptr);
  if (!real) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string host = real;
  ::free(real);
  if (!IsHostDir(host)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // The folders above the mount point exist on the device, so the mount can be
  // reached and is listed in its parent.
  for (std::size_t depth = 1; depth < parsed->parts.size(); ++depth) {
    // Each ancestor resolves through mounts already in the table, so a folder above may be made
    // inside another mount's host folder.
    DevicePath above;
    above.parts.assign(parsed->parts.begin(), parsed->parts.begin() + static_cast<std::ptrdiff_t>(depth));
    auto r = Resolve(above);
    if (!r) return false;
    // A folder made meanwhile by someone else (EEXIST) counts as success.
    if (!r->exists && ::mkdir(r->host.c_str(), kDeviceFolderMode) != 0 && errno != EEXIST) {
      FailErrno();
      return false;
    }
  }
  // The ancestors are made before the lock is taken, since Resolve takes the same lock through
  // Mounts and std::mutex is not recursive.
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Refresh(t);
  for (auto& m : t.mounts) {
    // Remounting the same device path replaces host and card flag in place, so a path never has
    // two entries; parts take the new spelling.
    if (m.parts.size() == parsed->parts.size() && PrefixMatches(m.parts, parsed->parts)) {
      m.parts = parsed->parts;
      m.host = host;
      m.card = storageCard;
      return true;
    }
  }
  t.mounts.push_back(MountInfo{parsed->parts, host, storageCard});
  return true;
}

// Removes only the exact path, compared case-insensitively, and only from memory; mounts above or
// below it stay.
bool UnmountFolder(std::u16string_view devicePath) {
  auto parsed = ParseDevicePath(devicePath);
  if (!parsed) return false;
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Refresh(t);
  for (auto it = t.mounts.begin(); it != t.mounts.end(); ++it) {
    if (it->parts.size() == parsed->parts.size() && PrefixMatches(it->parts, parsed->parts)) {
      t.mounts.erase(it);
      return true;
    }
  }
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

// Empty on any failure, including a mount whose host folder is gone; a missing last part still
// gives the host path it would have.
std::string HostPathFromDevicePath(std::u16string_view devicePath) {
  auto parsed = ParseDevicePath(devicePath);
  if (!parsed) return {};
  auto r = Resolve(*parsed);
  if (!r) return {};
  if (r->mountMissing) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return r->host;
}

std::string DeviceMountsFile() { return DeviceRoot() + "/mounts"; }

namespace {

// Rewrites the record without the mount at the device folder (and with the
// given line appended when not empty): a side file renamed over the record.
bool RewriteDeviceMounts(const std::vector<std::u16string>& parts, const std::string& addLine) {
  // Lines with no tab or an unparsable device path are dropped, as is the line for this exact
  // path, compared case-insensitively.
  std::vector<std::string> keep;
  {
    std::ifstream in(DeviceMountsFile());
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t tab = line.find('\t');
      auto parsed = ParseDevicePath(Utf8ToUtf16(line.substr(0, tab)));
      if (!parsed || tab == std::string::npos) continue;
      if (parsed->parts.size() == parts.size() && PrefixMatches(parts, parsed->parts)) continue;
      keep.push_back(line);
    }
  }
  if (!addLine.empty()) keep.push_back(addLine);
  const std::string file = DeviceMountsFile();
  const std::string side = file + ".new";
  {
    // Made with the device's file mode, then written.
    if (const int fd = OpenDeviceFile(side, O_WRONLY | O_TRUNC); fd >= 0) ::close(fd);
    std::ofstream out(side, std::ios::trunc);
    for (const std::string& line : keep) out << line << '\n';
    out.flush();
    // A failed write removes the side file and leaves the record as it was.
    if (!out) {
      ::unlink(side.c_str());
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
  }
  // rename replaces the record in one step, so a reader sees either the old list or the new one.
  if (::rename(side.c_str(), file.c_str()) != 0) {
    FailErrno();
    ::unlink(side.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Mounts in memory first, so a bad path or missing host folder fails before the record changes.
bool AddDeviceMount(std::u16string_view devicePath, const std::string& hostFolder, bool storageCard) {
  if (!MountFolder(devicePath, hostFolder, storageCard)) return false;
  auto parsed = ParseDevicePath(devicePath);
  char* real = ::realpath(hostFolder.c_str(), nullptr);
  if (!parsed || !real) {
    if (real) ::free(real);
    return false;
  }
  std::string host = real;
  ::free(real);
  // The line is what ReadDeviceMounts parses; the device path is written normalised, so \a\.\b is
  // recorded as \a\b.
  const std::string line =
      Utf16ToUtf8(JoinDevicePath(parsed->parts, parsed->parts.size())) + "\t" + host + "\t" + (storageCard ? "1" : "0");
  return RewriteDeviceMounts(parsed->parts, line);
}

bool RemoveDeviceMount(std::u16string_view devicePath) {
  auto parsed = ParseDevicePath(devicePath);
  if (!parsed) return false;
  // The result is ignored, so a path that is recorded but not in the table is still removed from
  // the record.
  UnmountFolder(devicePath);
  return RewriteDeviceMounts(parsed->parts, std::string());
}

}  // namespace plat
