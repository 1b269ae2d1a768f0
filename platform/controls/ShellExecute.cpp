// ShellExecuteEx and CreateProcessW: the device's own programs with the help
// viewer, addresses and pictures for the desktop's opener; nothing else.
#include "platform/controls/ShellExecute.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Device.h"
#include "platform/base/Spawn.h"
#include "platform/base/Text.h"
#include "platform/controls/Shell.h"
#include "platform/files/Files.h"

namespace plat {
namespace {

// One mutex guards all three test hooks. Each hook is allocated with new and never deleted, so it
// stays usable while other static objects are destroyed at exit and may still log.
std::mutex& HookLock() {
  static auto* m = new std::mutex;
  return *m;
}
DesktopOpener& TestOpener() {
  static auto* o = new DesktopOpener;
  return *o;
}
std::function<void(const std::string&)>& TestLog() {
  static auto* l = new std::function<void(const std::string&)>;
  return *l;
}
ProgramStarter& TestStarter() {
  static auto* s = new ProgramStarter;
  return *s;
}

// Copies the hook under the lock and calls it after the lock is released. A hook that logs again
// or resets a hook therefore cannot deadlock on the non-recursive mutex.
void Log(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> g(HookLock());
    log = TestLog();
  }
  if (log) log(line);
  else std::fprintf(stderr, "orv-shell: %s\n", line.c_str());
}

// Logs the reason, sets the last error and returns FALSE, so a branch can end with return
// Refuse(...). SetResult later turns that last error into hInstApp.
BOOL Refuse(DWORD error, const std::string& why) {
  Log(why);
  SetLastError(error);
  return FALSE;
}

// A test opener takes precedence over the real one. Otherwise the opener runs detached with the
// target as its single argument, and its pid is not used.
BOOL Open(const std::string& target) {
  DesktopOpener test;
  {
    std::lock_guard<std::mutex> g(HookLock());
    test = TestOpener();
  }
  if (test) {
    if (test(target)) return TRUE;
    return Refuse(ERROR_FILE_NOT_FOUND, "the desktop's opener failed on " + target);
  }
  const char* chosen = std::getenv("ORVNEWS_OPENER");
  // An unset or empty variable falls back to the default opener.
  const std::string opener = FindOnPath(chosen && *chosen ? chosen : "xdg-open");
  SpawnOptions detached;
  detached.detached = true;
  int pid = 0;
  // SpawnProcess reports failure as an errno-style code, which is why strerror formats it. Every
  // start failure is reported as ERROR_FILE_NOT_FOUND.
  if (int err = SpawnProcess({opener, target}, detached, &pid))
    return Refuse(ERROR_FILE_NOT_FOUND, "cannot start " + opener + ": " + std::strerror(err));
  return TRUE;
}

// ---- Settings and paths ------------------------------------------------------

std::u16string ProductSetting(const WCHAR* name) {
  // Returns empty when the key is missing, the value is not REG_SZ, or the value holds fewer than
  // 2 bytes. Callers treat empty as "use the default".
  HKEY key = nullptr;
  std::u16string value;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orv Software House\\Orv News", 0, 0, &key) != ERROR_SUCCESS)
    return value;
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns the byte size. For example, 12 bytes become 6
  // UTF-16 units at the next line.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size >= 2) {
    std::u16string buffer(size / 2, u'\0');
    // The value is assigned from c_str(), so the terminating null and anything after the first
    // null are dropped. A stored "\Apps" plus null (12 bytes) yields "\Apps".
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS)
      value.assign(buffer.c_str());
  }
  RegCloseKey(key);
  return value;
}

// Stops at one character, so "\" stays "\", while "\A\\" becomes "\A".
std::u16string WithoutTrailingSlashes(std::u16string path) {
  while (path.size() > 1 && path.back() == u'\\') path.pop_back();
  return path;
}

std::u16string InstallFolder() {
  std::u16string folder = WithoutTrailingSlashes(ProductSetting(u"InstallFolder"));
  return folder.empty() ? u"\\Program Files\\Orv News" : folder;
}

std::u16string ContentFolder() {
  std::u16string folder = WithoutTrailingSlashes(ProductSetting(u"ContentFolder"));
  return folder.empty() ? InstallFolder() + u"\\Content" : folder;
}

// An absolute device path without "." or ".." parts.
bool PlainDevicePath(const std::u16string& path) {
  if (path.empty() || path[0] != u'\\') return false;
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t end = path.find(u'\\', at);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string_view part(path.data() + at, end - at);
    if (part == u"." || part == u"..") return false;
    at = end + 1;
  }
  return true;
}

std::u16string FolderOf(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  // A slash at position 0 or no slash at all gives "\". For example, "\x.exe" gives "\" and
  // "\A\B\c.exe" gives "\A\B".
  return slash == std::u16string::npos || slash == 0 ? u"\\" : path.substr(0, slash);
}

std::u16string NameOf(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Needs a backslash right after the folder and at least one character beyond it. So the folder
// itself and a sibling such as "\ContentX\a" do not match, and the prefix compares
// case-insensitively.
bool Inside(const std::u16string& path, const std::u16string& folder) {
  return path.size() > folder.size() + 1 && path[folder.size()] == u'\\' &&
         EqualsNoCase(std::u16string_view(path).substr(0, folder.size()), folder);
}

// stat follows symbolic links. With executable set, the file must also pass access(X_OK).
bool IsRegularFile(const std::string& host, bool executable) {
  struct stat st{};
  return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (!executable || ::access(host.c_str(), X_OK) == 0);
}

// ---- What may be opened ------------------------------------------------------

bool IsProgramOfDevice(const std::u16string& path) {
  // Compares the whole parent folder with the install folder rather than a prefix, so programs in
  // its sub-folders are not the device's own.
  return PlainDevicePath(path) && EndsWithNoCase(path, u".exe") && EqualsNoCase(FolderOf(path), InstallFolder());
}

// The host program behind a device program's path ("Name" for "Name.exe"); empty when none.
std::string ProgramHostPath(const std::u16string& path) {
  std::string host = HostPathFromDevicePath(path);
  // First tries the host path as given. If that file is missing, it drops the last four characters
  // (".exe"), so "...\App.exe" finds a host file "App".
  if (!IsRegularFile(host, true) && host.size() > 4) host.resize(host.size() - 4);
  return IsRegularFile(host, true) ? host : std::string();
}

// ---- The programs of the device's "\Windows" folder ---------------------------

constexpr const char16_t* kWindowsFolder = u"\\Windows";
constexpr const char16_t* kHelpViewerName = u"PegHelp.exe";
// The programs there, each built into ORV_DEVICE_WINDOWS_DIR as its name less ".exe".
constexpr const char16_t* kWindowsPrograms[] = {kHelpViewerName};

// The "\Windows" program a name or path means ("\Windows\Name.exe"), or empty.
std::u16string WindowsProgram(const std::u16string& program) {
  // A bare name with no backslash matches by name alone. A path must be plain and sit directly in
  // "\Windows". The result uses the table's spelling, so "\windows\peghelp.exe" gives
  // "\Windows\PegHelp.exe".
  if (program.find(u'\\') != std::u16string::npos &&
      (!PlainDevicePath(program) || !EqualsNoCase(FolderOf(program), kWindowsFolder)))
    return {};
  for (const char16_t* name : kWindowsPrograms)
    if (EqualsNoCase(NameOf(program), name)) return std::u16string(kWindowsFolder) + u"\\" + name;
  return {};
}

std::string WindowsProgramHostPath(const std::u16string& path) {
  std::u16string name = NameOf(path);
  // Strips four characters for ".exe". This is only reached with paths WindowsProgram returned,
  // and every name in kWindowsPrograms ends so.
  name.resize(name.size() - 4);
  const std::string host = std::string(ORV_DEVICE_WINDOWS_DIR) + "/" + Utf16ToUtf8(name);
  return IsRegularFile(host, true) ? host : std::string();
}

BOOL StartProgram(const std::u16string& path, const std::u16string& parameters, int show, DWORD* pid) {
  ProgramStarter test;
  {
    std::lock_guard<std::mutex> g(HookLock());
    test = TestStarter();
  }
  // A test starter sees the device path and parameters, so tests need no host binaries.
  if (test) {
    if (test(path, parameters)) return TRUE;
    return Refuse(ERROR_FILE_NOT_FOUND, "could not start " + Utf16ToUtf8(path));
  }
  const std::string host = WindowsProgram(path).empty() ? ProgramHostPath(path) : WindowsProgramHostPath(path);
  if (host.empty())
    return Refuse(ERROR_FILE_NOT_FOUND, "no program " + Utf16ToUtf8(path) + " on the device");
  std::vector<std::string> args{host};
  // The parameters are passed unsplit, as one argument.
  if (!parameters.empty()) args.push_back(Utf16ToUtf8(parameters));
  SpawnOptions options;
  options.environment = {"ORVNEWS_DEVICE=" + DeviceRoot(), "ORVNEWS_SHOWCMD=" + std::to_string(show)};
  options.detached = true;
  int started = 0;
  if (int err = SpawnProcess(args, options, &started))
    return Refuse(ERROR_FILE_NOT_FOUND, "cannot start " + Utf16ToUtf8(path) + ": " + std::strerror(err));
  // pid is optional; ShellExecuteEx passes null.
  if (pid) *pid = static_cast<DWORD>(started);
  return TRUE;
}

// A program of the "\Windows" folder: the help viewer starts only for a help
// file of the device.
BOOL StartWindowsProgram(const std::u16string& path, const std::u16string& parameters, int show, DWORD* pid) {
  if (EqualsNoCase(NameOf(path), kHelpViewerName)) {
    std::u16string file, topic;
    // ResolveHelpReference leaves its own last error, which becomes the refusal's error and picks
    // the message. Programs of "\Windows" other than the help viewer start without this check.
    if (!ResolveHelpReference(parameters, &file, &topic)) {
      const DWORD error = GetLastError();
      return Refuse(error, (error == ERROR_FILE_NOT_FOUND ? "no help file for " : "refused the help reference ") +
                               Utf16ToUtf8(parameters));
    }
  }
  return StartProgram(path, parameters, show, pid);
}

std::optional<std::u16string> SchemeOf(const std::u16string& target) {
  const std::size_t colon = target.find(u':');
  if (colon == std::u16string::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char16_t c = target[i];
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
    if (!ok) return std::nullopt;
  }
  return ToLower(std::u16string_view(target).substr(0, colon));
}

BOOL OpenAddress(const std::u16string& target, const std::u16string& scheme) {
  // Tab and newline count as control characters too, so they are refused before anything reaches
  // the opener.
  for (char16_t c : target)
    if (c < 0x20 || c == 0x7F) return Refuse(ERROR_NO_ASSOCIATION, "refused an address with control characters");
  // The colon sits at scheme.size(), so this requires "://" right after it. "http:x" is refused,
  // while mailto needs no slashes.
  if (scheme != u"mailto" && target.compare(scheme.size(), 3, u"://") != 0)
    return Refuse(ERROR_NO_ASSOCIATION, "refused " + Utf16ToUtf8(target) + ": not an address");
  return Open(Utf16ToUtf8(target));
}

BOOL OpenPicture(const std::u16string& path) {
  // The path must be a picture name, plain, and inside the content folder. The opener then
  // receives the host path, not the device path.
  if (!IsPictureFileName(path) || !PlainDevicePath(path) || !Inside(path, ContentFolder()))
    return Refuse(ERROR_NO_ASSOCIATION, "refused " + Utf16ToUtf8(path) + ": only pictures of the content folder open");
  const std::string host = HostPathFromDevicePath(path);
  if (!IsRegularFile(host, false)) return Refuse(ERROR_FILE_NOT_FOUND, "no picture " + Utf16ToUtf8(path));
  return Open(host);
}

void SetResult(SHELLEXECUTEINFO* info, BOOL ok) {
  // The header defines success as any value above 32; 42 is such a value. On failure, only
  // ERROR_FILE_NOT_FOUND maps to SE_ERR_FNF, and every other error maps to SE_ERR_NOASSOC.
  const std::uintptr_t code = ok ? 42 : GetLastError() == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_NOASSOC;
  info->hInstApp = reinterpret_cast<HINSTANCE>(code);
}

}  // namespace

// An empty opener restores the real desktop opener.
void SetDesktopOpenerForTesting(DesktopOpener opener) {
  std::lock_guard<std::mutex> g(HookLock());
  TestOpener() = std::move(opener);
}

void SetProgramStarterForTesting(ProgramStarter starter) {
  std::lock_guard<std::mutex> g(HookLock());
  TestStarter() = std::move(starter);
}

bool ResolveHelpReference(std::u16string_view reference, std::u16string* file, std::u16string* topic) {
  std::u16string name(reference);
  // Example: "file:Guide.htm#intro" gives the name "Guide.htm" and the topic "intro", and the file
  // becomes the install folder plus "\Guide.htm". The prefix matches case-insensitively, and only
  // the first "#" splits.
  if (name.size() >= 5 && EqualsNoCase(std::u16string_view(name).substr(0, 5), u"file:")) name.erase(0, 5);
  std::u16string anchor;
  if (std::size_t hash = name.find(u'#'); hash != std::u16string::npos) {
    anchor = name.substr(hash + 1);
    name.resize(hash);
  }
  const std::u16string path = !name.empty() && name[0] == u'\\' ? name : InstallFolder() + u"\\" + name;
  // The shape is checked before existence, so a ".." or non-HTML reference reports
  // ERROR_NO_ASSOCIATION even when no file is there.
  if (!PlainDevicePath(path) || !(EndsWithNoCase(path, u".htm") || EndsWithNoCase(path, u".html"))) {
    SetLastError(ERROR_NO_ASSOCIATION);
    return false;
  }
  if (!IsRegularFile(HostPathFromDevicePath(path), false)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // The outputs are written only on success, and each may be null.
  if (file) *file = path;
  if (topic) *topic = anchor;
  return true;
}

void SetShellLogForTesting(std::function<void(const std::string& line)> log) {
  std::lock_guard<std::mutex> g(HookLock());
  TestLog() = std::move(log);
}

BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) {
  // cbSize must equal this build's structure size exactly.
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFO) || !info->lpFile || !info->lpFile[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared before any branch, so hProcess is null after every call that passes validation.
  info->hProcess = nullptr;
  const std::u16string file(info->lpFile);
  BOOL ok = FALSE;
  // A null or empty verb means "open".
  if (info->lpVerb && info->lpVerb[0] && !EqualsNoCase(info->lpVerb, u"open")) {
    ok = Refuse(ERROR_NO_ASSOCIATION, "refused the verb " + Utf16ToUtf8(info->lpVerb));
  } else if (file[0] == u'\\') {
    const std::u16string parameters = info->lpParameters ? info->lpParameters : u"";
    if (IsProgramOfDevice(file)) ok = StartProgram(file, parameters, info->nShow, nullptr);
    else if (const std::u16string windows = WindowsProgram(file); !windows.empty())
      ok = StartWindowsProgram(windows, parameters, info->nShow, nullptr);
    else if (EndsWithNoCase(file, u".exe") || EndsWithNoCase(file, u".lnk"))
      ok = Refuse(ERROR_NO_ASSOCIATION, "refused " + Utf16ToUtf8(file) + ": not a program of this system");
    else ok = OpenPicture(file);
  } else if (auto scheme = SchemeOf(file); scheme && (*scheme == u"http" || *scheme == u"https" || *scheme == u"mailto")) {
    ok = OpenAddress(file, *scheme);
  } else {
    ok = Refuse(ERROR_NO_ASSOCIATION, "refused " + Utf16ToUtf8(file) + ": nothing opens it");
  }
  // Reads the last error set by whichever branch failed.
  SetResult(info, ok);
  return ok;
}

BOOL CreateProcessW(const WCHAR* application, const WCHAR* commandLine, void*, void*, BOOL, DWORD, void*,
                    const WCHAR*, void*, PROCESS_INFORMATION* info) {
  std::u16string program = application ? application : u"";
  std::u16string rest = commandLine ? commandLine : u"";
  // With no application, the program is the first word of the command line and the remainder
  // becomes its parameters. With an application, the whole command line is passed as parameters.
  if (program.empty()) {
    // The first word of the command line, perhaps in quotes.
    std::size_t at = 0;
    while (at < rest.size() && rest[at] == u' ') ++at;
    std::size_t end;
    // Quoted form: `"\Windows\PegHelp.exe" file:a.htm` gives that program and the rest
    // "file:a.htm". Without a closing quote, the program takes everything after the opening quote.
    if (at < rest.size() && rest[at] == u'"') {
      end = rest.find(u'"', at + 1);
      program = rest.substr(at + 1, end == std::u16string::npos ? std::u16string::npos : end - at - 1);
      end = end == std::u16string::npos ? rest.size() : end + 1;
    } else {
      end = rest.find(u' ', at);
      if (end == std::u16string::npos) end = rest.size();
      program = rest.substr(at, end - at);
    }
    while (end < rest.size() && rest[end] == u' ') ++end;
    rest.erase(0, end);
  }
  if (program.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Zeroed up front, so hProcess and hThread stay null and dwProcessId is 0 on failure.
  if (info) *info = PROCESS_INFORMATION{};
  // "\Windows" programs are recognised by bare name or by path, before install-folder programs.
  const std::u16string windows = WindowsProgram(program);
  if (windows.empty() && !IsProgramOfDevice(program))
    return Refuse(ERROR_NO_ASSOCIATION, "refused to start " + Utf16ToUtf8(program) + ": not a program of this system");
  DWORD pid = 0;
  if (!(windows.empty() ? StartProgram(program, rest, SW_SHOWNORMAL, &pid)
                        : StartWindowsProgram(windows, rest, SW_SHOWNORMAL, &pid)))
    return FALSE;
  if (info) info->dwProcessId = pid;
  return TRUE;
}

BOOL IsStartableProgram(const WCHAR* path) {
  if (!path) return FALSE;
  const std::u16string p(path);
  // Unlike ShellExecuteEx's own check, this also requires the host file to exist. Programs of
  // "\Windows" never count.
  return IsProgramOfDevice(p) && !ProgramHostPath(p).empty() ? TRUE : FALSE;
}

}  // namespace plat
