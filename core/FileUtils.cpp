/*
 * File and folder helpers over the platform file API: finding standard folders, testing paths,
 * splitting and joining backslash paths, replacing, copying, moving and deleting files and whole
 * trees, reading a file whole, listing a folder and parsing two escaped text forms of settings.
 * When something is replaced, whatever stood at the target stays until the new entry is in place:
 * a file is renamed over in one step, and anything else is first moved aside under a free ".old"
 * name, brought back on failure and deleted on success. Tree operations recurse through
 * CFileFinder, which yields either files or folders, never "." or "..". Failures come back as
 * false or an empty value, and several calls restore the platform's last error after cleaning up,
 * so the caller still sees the cause.
 */
#include "core/FileUtils.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/ProductStrings.h"
#include "core/VORegistry.h"
#include "platform/base/Module.h"
#include "platform/base/Text.h"

using namespace plat;

namespace {

DWORD AttributesOf(const std::u16string& path) {
  // An empty path is answered as missing without asking the system.
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(path.c_str());
}

bool IsDotEntry(const char16_t* name) {
  // Matches exactly "." and ".."; names such as ".x" or "..." are real entries.
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// a equals b or lies below it, ignoring case.
bool IsSameOrBelow(const std::u16string& a, const std::u16string& b) {
  // Trailing backslashes are stripped from b, but a lone root is kept. The match has to end at a
  // separator, so "\A\BC" is not below "\A\B", while "\a\b\c" is below "\A\B\" because case is
  // ignored. The root "\" covers every path.
  std::u16string base = b;
  while (base.size() > 1 && base.back() == u'\\') base.pop_back();
  if (a.size() < base.size()) return false;
  if (!EqualsNoCase(std::u16string_view(a).substr(0, base.size()), base)) return false;
  return a.size() == base.size() || a[base.size()] == u'\\' || base == u"\\";
}

template <class Buffer>
bool ReadWhole(const std::u16string& path, Buffer& bytes, std::uint64_t maxBytes, DWORD share) {
  bytes.clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  // INVALID_FILE_SIZE is also a valid low half of a large size, so it counts as an error only when
  // the last error, cleared just before, is set.
  SetLastError(ERROR_SUCCESS);
  const DWORD low = GetFileSize(file, &high);
  const std::uint64_t size = (static_cast<std::uint64_t>(high) << 32) | low;
  // A file above maxBytes fails with the buffer left empty.
  bool ok = !(low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) && size <= maxBytes;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      // ReadFile takes a DWORD count, so the file is read in chunks of at most 1 GiB.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30));
      DWORD read = 0;
      // A zero-byte read before the expected end counts as failure, so a file that shrank after
      // its size was taken cannot loop forever.
      ok = ReadFile(file, bytes.data() + done, chunk, &read, nullptr) && read > 0;
      done += read;
    }
  }
  CloseHandle(file);
  // No partial contents survive any failure.
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace

// ---- Locations -----------------------------------------------------------------

std::u16string GetSpecialFolderPath(int id, const std::u16string& def) {
  char16_t buffer[MAX_PATH + 1] = {};
  // The last character is forced to zero so the copy is terminated; an empty result falls back to
  // def.
  if (SHGetSpecialFolderPath(nullptr, buffer, id, FALSE) && buffer[0] != 0) {
    buffer[MAX_PATH] = 0;
    return std::u16string(buffer);
  }
  return def;
}

std::u16string GetProgramFilesFolder() { return GetSpecialFolderPath(CSIDL_PROGRAM_FILES, u"\\Program Files"); }

std::u16string GetMyDocumentsFolder() { return GetSpecialFolderPath(CSIDL_PERSONAL, u"\\My Documents"); }

std::u16string GetInstallFolder(bool fromRegistry) {
  std::u16string folder;
  // The registry value is used only when asked for and not empty; otherwise the folder is Program
  // Files plus the product name.
  if (fromRegistry) folder = OpenSettingsKey().GetString(u"InstallFolder", u"");
  if (folder.empty()) folder = CombinePath(GetProgramFilesFolder(), GetProductName());
  return folder;
}

std::u16string GetDefaultContentFolder() { return CombinePath(GetInstallFolder(true), u"Content"); }

std::u16string GetContentFolder() {
  std::u16string folder = OpenSettingsKey().GetString(u"ContentFolder", u"");
  if (folder.empty()) folder = GetDefaultContentFolder();
  return folder;
}

std::u16string GetModuleFolder() {
  char16_t buffer[MAX_PATH + 1] = {};
  // A name that does not fit comes back truncated at MAX_PATH, so the length is clamped. The
  // folder is everything before the last backslash: "\Program Files\App\app.exe" gives "\Program
  // Files\App", and a name with no backslash gives an empty string.
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n == 0) return std::u16string();
  std::u16string path(buffer, n > MAX_PATH ? MAX_PATH : n);
  std::size_t slash = FindLastChar(path, u'\\');
  if (slash == std::u16string::npos) return std::u16string();
  return path.substr(0, slash);
}

std::vector<std::u16string> GetStorageCardFolders() {
  std::vector<std::u16string> cards;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFlashCard(&data);
  if (find == INVALID_HANDLE_VALUE) return cards;
  do {
    data.cFileName[MAX_PATH - 1] = 0;
    // Each card is returned as a root path, so a card named "Storage Card" becomes "\Storage
    // Card".
    if (data.cFileName[0] != 0) cards.push_back(CombinePath(u"\\", data.cFileName));
  } while (FindNextFlashCard(find, &data));
  FindClose(find);
  return cards;
}

// ---- Tests -----------------------------------------------------------------------

bool DirectoryExists(const std::u16string& path) {
  DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::u16string& path) {
  DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsPathRootAvailable(const std::u16string& path) {
  if (path.empty()) return false;
  // The search starts after the leading backslash, so the root of "\Storage Card\x\y" is "\Storage
  // Card", and a path with no second backslash is its own root. Either the directory or the
  // temporary attribute makes it count as present.
  std::size_t second = path.find(u'\\', 1);
  std::u16string root = second == std::u16string::npos ? path : path.substr(0, second);
  DWORD attributes = AttributesOf(root);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY)) != 0;
}

bool IsFolderNotEmpty(const std::u16string& path) {
  // A missing folder or a failed listing reads as empty; only an entry other than "." or ".."
  // makes it non-empty.
  if (!DirectoryExists(path)) return false;
  WIN32_FIND_DATAW data{};
  std::u16string pattern = CombinePath(path, u"*.*");
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    if (!IsDotEntry(data.cFileName)) {
      found = true;
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

std::uint64_t GetFreeDiskSpace(const std::u16string& path) {
  // 0 stands for an empty path or a failed query as well as a full disk; the value is what the
  // caller may use, not the total free space.
  if (path.empty()) return 0;
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

FileStamp GetFileStamp(const std::u16string& path) {
  FileStamp stamp;
  WIN32_FIND_DATAW data{};
  // Size and last-write time come from a directory listing, without opening the file; a missing
  // file returns exists false with the stamp's defaults.
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return stamp;
  stamp.exists = true;
  stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.time = FileTimeToULL(data.ftLastWriteTime);
  FindClose(find);
  return stamp;
}

// ---- Paths -----------------------------------------------------------------------

bool SplitPath(const std::u16string& path, std::u16string* folder, std::u16string* name,
               std::u16string* extension) {
  // Names holding a reserved character, a control character 1..31 or a doubled backslash are
  // refused with every output left untouched; '/' and ':' are among the refused ones, so only
  // backslash paths pass.
  for (std::size_t i = 0; i < path.size(); ++i) {
    char16_t c = path[i];
    switch (c) {
      case u'*': case u'/': case u'?': case u'>': case u'<': case u':': case u'"': case u'|':
        return false;
      default:
        break;
    }
    if (c >= 1 && c <= 31) return false;
    if (c == u'\\' && i + 1 < path.size() && path[i + 1] == u'\\') return false;
  }
  std::size_t slash = FindLastChar(path, u'\\');
  std::size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  std::size_t dot = FindLastChar(path, u'.');
  std::u16string ext;
  std::size_t nameEnd = path.size();
  // A dot counts only inside the last component: "\a\b.txt" gives folder "\a", name "b" and
  // extension "txt", "\a.b\c" has no extension, and ".cfg" gives an empty name with extension
  // "cfg".
  if (dot != std::u16string::npos && dot >= nameStart) {
    ext = path.substr(dot + 1);
    nameEnd = dot;
  }
  std::u16string dir = path.substr(0, nameStart);
  // The folder loses its trailing backslash unless it is the root, so "\x" yields the folder "\".
  if (dir.size() > 1 && dir.back() == u'\\') dir.pop_back();
  if (folder) *folder = dir;
  if (name) *name = path.substr(nameStart, nameEnd - nameStart);
  if (extension) *extension = ext;
  return true;
}

std::u16string CombinePath(const std::u16string& folder, const std::u16string& name) {
  // An empty folder makes the name rooted: "a" becomes "\a".
  if (folder.empty()) return !name.empty() && name[0] == u'\\' ? name : u"\\" + name;
  if (name.empty()) return folder;
  bool folderSlash = folder.back() == u'\\';
  bool nameSlash = name[0] == u'\\';
  // A separator is added only when neither side supplies one.
  if (folderSlash || nameSlash) return folder + name;
  return folder + u"\\" + name;
}

std::size_t FindLastChar(std::u16string_view text, char16_t ch) { return text.rfind(ch); }

std::u16string MakeUniqueFileName(const std::u16string& folder, const std::u16string& base,
                                  const std::u16string& extension) {
  return MakeUniqueFileName(base, extension,
                            [&folder](const std::u16string& name) { return FileExists(CombinePath(folder, name)); });
}

std::u16string MakeUniqueFileName(const std::u16string& base, const std::u16string& extension,
                                  const std::function<bool(const std::u16string&)>& taken) {
  // Tries base+extension, then base(1)+extension, base(2)+extension and so on until taken says no:
  // with "pic.jpg" and "pic(1).jpg" taken the result is "pic(2).jpg". There is no upper bound on
  // the count.
  std::u16string candidate = base + extension;
  for (unsigned n = 1; taken(candidate); ++n) {
    candidate = base + u"(" + Latin1ToUtf16(std::to_string(n)) + u")" + extension;
  }
  return candidate;
}

// ---- Changes ---------------------------------------------------------------------

HANDLE OpenFileHandle(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool DeleteFileIfExists(const std::u16string& path) {
  DWORD attributes = AttributesOf(path);
  // A missing path and a folder both count as success; only a file is deleted.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  return DeleteFileW(path.c_str()) != FALSE;
}

bool CreateFolderTree(const std::u16string& path) {
  if (DirectoryExists(path)) return true;
  std::u16string target = path;
  while (target.size() > 1 && target.back() == u'\\') target.pop_back();
  if (target != path) return CreateFolderTree(target);
  std::u16string parent;
  std::u16string name;
  std::u16string extension;
  if (!SplitPath(target, &parent, &name, &extension)) return false;
  // Reaching a path with no parent (the root level) without finding an existing folder fails the
  // whole call.
  if (parent.empty() || parent == target) return false;
  // Parents are made first, recursively: for "\a\b" the folder "\a" is created, then "\a\b".
  if (!CreateFolderTree(parent)) return false;
  if (!CreateDirectoryW(target.c_str(), nullptr)) return false;
  DWORD attributes = AttributesOf(target);
  // Success also needs the new entry to be a folder without the read-only attribute.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool DeleteFolderTree(const std::u16string& path) {
  if (!DirectoryExists(path)) return false;
  std::vector<std::u16string> entries;
  {
    // Names are collected before anything is deleted, so deleting does not disturb the
    // enumeration. Sub-folders go first, then files, then the folder itself; single failures are
    // ignored, and the result says only whether the folder itself was removed.
    CFileFinder folders(path, u"*.*", false);
    while (folders.FindNext()) entries.push_back(folders.GetFilePath());
  }
  for (const auto& folder : entries) DeleteFolderTree(folder);
  entries.clear();
  {
    CFileFinder files(path, u"*.*", true);
    while (files.FindNext()) entries.push_back(files.GetFilePath());
  }
  for (const auto& file : entries) DeleteFileW(file.c_str());
  return RemoveDirectoryW(path.c_str()) != FALSE;
}

namespace {

bool Exists(const std::u16string& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

// A name beside path where nothing stands.
std::u16string FreeNameBeside(const std::u16string& path, const std::u16string& extension) {
  // The suffix goes onto the whole path: "\a\f.txt" with ".old" gives "\a\f.txt.old", or
  // "\a\f.txt(1).old" when that already exists.
  return MakeUniqueFileName(path, extension, [](const std::u16string& name) { return Exists(name); });
}

// Runs place, which puts something at to, with whatever stood at to (a file
// or a folder tree) moved aside first: it comes back when place fails and is
// deleted once place succeeded, so a failure leaves to as it was.
bool PlaceOverAside(const std::u16string& to, const std::function<bool()>& place) {
  const DWORD attributes = AttributesOf(to);
  // With nothing at the target there is nothing to set aside.
  if (attributes == INVALID_FILE_ATTRIBUTES) return place();
  const std::u16string aside = FreeNameBeside(to, u".old");
  if (!MoveFileW(to.c_str(), aside.c_str())) return false;
  if (!place()) {
    // The error of place is saved first, so the move that restores the old entry cannot overwrite
    // it.
    const DWORD error = GetLastError();
    MoveFileW(aside.c_str(), to.c_str());
    SetLastError(error);
    return false;
  }
  // The attributes taken before the move decide whether the aside copy is removed as a tree or as
  // a file.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    DeleteFolderTree(aside);
  } else {
    DeleteFileW(aside.c_str());
  }
  return true;
}

// The two files hold the same bytes.
bool SameBytes(const std::u16string& a, const std::u16string& b) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE first = CreateFileW(a.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (first == INVALID_HANDLE_VALUE) return false;
  HANDLE second = CreateFileW(b.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (second == INVALID_HANDLE_VALUE) {
    CloseHandle(first);
    return false;
  }
  DWORD firstHigh = 0, secondHigh = 0;
  // Sizes are compared in both halves first, so files of different size are never read; after
  // that, 64 KiB blocks are compared until both reads return zero bytes.
  bool same = GetFileSize(first, &firstHigh) == GetFileSize(second, &secondHigh) && firstHigh == secondHigh;
  std::vector<std::uint8_t> one(65536), two(65536);
  while (same) {
    DWORD readOne = 0, readTwo = 0;
    if (!ReadFile(first, one.data(), static_cast<DWORD>(one.size()), &readOne, nullptr) ||
        !ReadFile(second, two.data(), static_cast<DWORD>(two.size()), &readTwo, nullptr) || readOne != readTwo) {
      same = false;
    } else if (readOne == 0) {
      break;
    } else {
      same = std::equal(one.begin(), one.begin() + readOne, two.begin());
    }
  }
  CloseHandle(first);
  CloseHandle(second);
  return same;
}

// suffix for the first copy, then suffix + ".2", ".3", ...
std::u16string AsideSuffix(const std::u16string& suffix, unsigned n) {
  // n = 1 gives suffix itself, and n = 3 gives suffix + ".3".
  return n < 2 ? suffix : suffix + u"." + Latin1ToUtf16(std::to_string(n));
}

}  // namespace

bool MoveFileReplacing(const std::u16string& from, const std::u16string& to) {
  // A path equal to itself, ignoring case, is left alone and reported as moved.
  if (EqualsNoCase(from, to)) return true;
  const DWORD source = AttributesOf(from);
  if (source == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD target = AttributesOf(to);
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (source & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // The old file stays until the new one takes its place.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }
  // Used when the target is a folder or the source is one; with no target, the move simply runs.
  return PlaceOverAside(to, [&] { return MoveFileW(from.c_str(), to.c_str()) != FALSE; });
}

bool CopyFileReplacing(const std::u16string& from, const std::u16string& to) {
  if (EqualsNoCase(from, to)) return true;
  // Only a file can be copied; a folder at the target is set aside first.
  if (!FileExists(from)) return false;
  if (DirectoryExists(to)) {
    return PlaceOverAside(to, [&] { return CopyFileW(from.c_str(), to.c_str(), TRUE) != FALSE; });
  }
  // The copy is made beside the target and renamed over it whole.
  const std::u16string side = FreeNameBeside(to, u".new");
  if (!CopyFileW(from.c_str(), side.c_str(), TRUE)) return false;
  if (!MoveFileExW(side.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    DeleteFileW(side.c_str());
    SetLastError(error);
    return false;
  }
  return true;
}

std::u16string FreeAsideSuffix(const std::vector<std::u16string>& paths, const std::u16string& suffix) {
  // The first n for which no path with that suffix exists for any of the paths; the loop has no
  // bound.
  for (unsigned n = 1;; ++n) {
    const std::u16string candidate = AsideSuffix(suffix, n);
    if (std::none_of(paths.begin(), paths.end(), [&](const std::u16string& p) { return Exists(p + candidate); })) {
      return candidate;
    }
  }
}

bool CopyFilesAside(const std::vector<std::u16string>& files, const std::u16string& suffix) {
  std::vector<std::u16string> present;
  for (const std::u16string& file : files) {
    if (FileExists(file)) present.push_back(file);
  }
  // Absent files are skipped, and with none present there is nothing to set aside.
  if (present.empty()) return true;
  // Copies of the same bytes set aside before are enough.
  for (unsigned n = 1;; ++n) {
    const std::u16string candidate = AsideSuffix(suffix, n);
    bool taken = false;
    bool same = true;
    // A set n is reused when, for every file, a copy exists exactly when the file is present and
    // holds the same bytes. Example: with suffix ".bak", a.dat and b.dat present and a.dat.bak and
    // b.dat.bak equal to them, nothing is copied. The scan stops at the first n where no copy of
    // any file exists.
    for (const std::u16string& file : files) {
      const bool copied = Exists(file + candidate);
      taken = taken || copied;
      const bool isPresent = std::find(present.begin(), present.end(), file) != present.end();
      if (copied != isPresent || (copied && !SameBytes(file, file + candidate))) same = false;
    }
    if (!taken) break;
    if (same) return true;
  }
  // The new suffix is free for all listed files, absent ones included, so one suffix never mixes
  // copies from different rounds; on a failed copy, the copies already made are removed and the
  // copy's error kept.
  const std::u16string chosen = FreeAsideSuffix(files, suffix);
  std::vector<std::u16string> made;
  for (const std::u16string& file : present) {
    if (!CopyFileW(file.c_str(), (file + chosen).c_str(), TRUE)) {
      const DWORD error = GetLastError();
      for (const std::u16string& copy : made) DeleteFileW(copy.c_str());
      SetLastError(error);
      return false;
    }
    made.push_back(file + chosen);
  }
  return true;
}

bool MoveFolderTree(const std::u16string& from, const std::u16string& to) {
  // Each path lying at or below the other means the same folder, ignoring case and trailing
  // backslashes.
  if (IsSameOrBelow(from, to) && IsSameOrBelow(to, from)) return true;
  // Moving a folder to a place inside itself is refused.
  if (IsSameOrBelow(to, from)) return false;
  if (!DirectoryExists(from)) return false;
  if (!CreateFolderTree(to)) return false;
  // What another program puts into the source while it moves is moved in a
  // later round; the source goes only once it is empty, so nothing that was
  // not moved is ever deleted.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::u16string> folders, files;
    {
      CFileFinder finder(from, u"*.*", false);
      while (finder.FindNext()) folders.push_back(finder.GetFileName());
    }
    {
      CFileFinder finder(from, u"*.*", true);
      while (finder.FindNext()) files.push_back(finder.GetFileName());
    }
    if (folders.empty() && files.empty()) break;
    for (const auto& name : folders) {
      // Sub-folders merge into folders that already exist, and files replace files of the same
      // name; the first failure stops the move, leaving part of it done and the source in place.
      if (!MoveFolderTree(CombinePath(from, name), CombinePath(to, name))) return false;
    }
    for (const auto& name : files) {
      if (!MoveFileReplacing(CombinePath(from, name), CombinePath(to, name))) return false;
    }
  }
  if (RemoveDirectoryW(from.c_str())) return true;
  // Everything was moved unless something arrived after the last round.
  return !IsFolderNotEmpty(from);
}

namespace {

// The names of a folder's files and of its sub-folders, each sorted.
void ListEntries(const std::u16string& folder, std::vector<std::u16string>& files,
                 std::vector<std::u16string>& folders) {
  {
    CFileFinder finder(folder, u"*.*", true);
    while (finder.FindNext()) files.push_back(finder.GetFileName());
  }
  {
    CFileFinder finder(folder, u"*.*", false);
    while (finder.FindNext()) folders.push_back(finder.GetFileName());
  }
  // Sorted, so two listings can be compared item by item whatever order the system enumerates in.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
}

}  // namespace

bool CopyEntryTree(const std::u16string& from, const std::u16string& to) {
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A file copy never overwrites, and a folder copy fails when the target folder already exists.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return CopyFileW(from.c_str(), to.c_str(), TRUE) != FALSE;
  // Copying a folder into itself would never end, so it is refused.
  if (IsSameOrBelow(to, from)) return false;
  if (!CreateDirectoryW(to.c_str(), nullptr)) return false;
  std::vector<std::u16string> files, folders;
  ListEntries(from, files, folders);
  for (const auto& name : folders) {
    // The first failure stops the copy and leaves what was copied so far.
    if (!CopyEntryTree(CombinePath(from, name), CombinePath(to, name))) return false;
  }
  for (const auto& name : files) {
    if (!CopyEntryTree(CombinePath(from, name), CombinePath(to, name))) return false;
  }
  return true;
}

bool SameEntryTree(const std::u16string& a, const std::u16string& b) {
  const DWORD first = GetFileAttributesW(a.c_str());
  const DWORD second = GetFileAttributesW(b.c_str());
  // Both entries must exist and be the same kind.
  if (first == INVALID_FILE_ATTRIBUTES || second == INVALID_FILE_ATTRIBUTES) return false;
  const bool folder = (first & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder != ((second & FILE_ATTRIBUTE_DIRECTORY) != 0)) return false;
  if (!folder) return SameBytes(a, b);
  std::vector<std::u16string> filesA, foldersA, filesB, foldersB;
  ListEntries(a, filesA, foldersA);
  ListEntries(b, filesB, foldersB);
  // Names must match exactly, case included, since the sorted lists are compared as they stand.
  if (filesA != filesB || foldersA != foldersB) return false;
  for (const auto& name : foldersA) {
    if (!SameEntryTree(CombinePath(a, name), CombinePath(b, name))) return false;
  }
  for (const auto& name : filesA) {
    if (!SameBytes(CombinePath(a, name), CombinePath(b, name))) return false;
  }
  return true;
}

bool DeleteEntryTree(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A missing entry counts as deleted only when the error is "not found"; any other failure to
  // read attributes returns false.
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DeleteFolderTree(path);
  return DeleteFileW(path.c_str()) != FALSE;
}

// ---- Reading ---------------------------------------------------------------------

bool ReadWholeFile(const std::u16string& path, std::string& bytes, std::uint64_t maxBytes, DWORD share) {
  return ReadWhole(path, bytes, maxBytes, share);
}

bool ReadWholeFile(const std::u16string& path, std::vector<std::uint8_t>& bytes, std::uint64_t maxBytes, DWORD share) {
  return ReadWhole(path, bytes, maxBytes, share);
}

// ---- Enumeration -----------------------------------------------------------------

CFileFinder::CFileFinder(const std::u16string& folder, const std::u16string& pattern, bool filesOnly)
    : folder_(folder), pattern_(pattern), filesOnly_(filesOnly) {}

CFileFinder::~CFileFinder() { CloseFind(); }

void CFileFinder::CloseFind() {
  // Clearing started_ means a later FindNext begins a new search from the start, including after
  // the listing has run out.
  if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  find_ = INVALID_HANDLE_VALUE;
  started_ = false;
}

bool CFileFinder::FindNext() {
  bool have;
  // The first call opens the search; later calls continue it, and an empty or missing folder
  // returns false with the name cleared.
  if (!started_) {
    std::u16string query = CombinePath(folder_, pattern_);
    find_ = FindFirstFileW(query.c_str(), &data_);
    if (find_ == INVALID_HANDLE_VALUE) {
      name_.clear();
      return false;
    }
    started_ = true;
    have = true;
  } else {
    have = FindNextFileW(find_, &data_) != FALSE;
  }
  while (have) {
    bool isFolder = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A files-only finder yields only non-folders, otherwise only folders, and "." and ".." never.
    if (isFolder != filesOnly_ && !IsDotEntry(data_.cFileName)) {
      data_.cFileName[MAX_PATH - 1] = 0;
      name_ = data_.cFileName;
      return true;
    }
    have = FindNextFileW(find_, &data_) != FALSE;
  }
  CloseFind();
  name_.clear();
  return false;
}

// ---- Text forms of settings ------------------------------------------------------

void StringToMap(const std::u16string& text, CStringToStringMap& map) {
  map.clear();
  // Each item ends at "|", and text after the last "|" is dropped. A backslash takes the next
  // character as it is, and a backslash at the very end is dropped. The last unescaped ":" splits
  // key from value: "a:b:c|" gives key "a:b" and value "c", "k\:1:v|x|" gives {"k:1" → "v", "x" →
  // ""}, and a later duplicate key wins.
  std::u16string item;       // the current item with escapes removed
  std::size_t colon = std::u16string::npos;  // position in item of its last unescaped ":"
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\\') {
      if (i + 1 < text.size()) item += text[++i];
      continue;
    }
    if (c == u':') {
      colon = item.size();
      item += c;
      continue;
    }
    if (c == u'|') {
      if (colon == std::u16string::npos) map[item] = std::u16string();
      else map[item.substr(0, colon)] = item.substr(colon + 1);
      item.clear();
      colon = std::u16string::npos;
      continue;
    }
    item += c;
  }
}

void StringToList(const std::u16string& text, CStringToIntMap& set) {
  set.clear();
  std::u16string item;
  // The same escaping as StringToMap; each item ended by "|" becomes a key mapped to 0, so
  // duplicates collapse into one entry and an unterminated last item is dropped.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\\') {
      if (i + 1 < text.size()) item += text[++i];
      continue;
    }
    if (c == u'|') {
      set[item] = 0;
      item.clear();
      continue;
    }
    item += c;
  }
}
