// Files and folders by name: move, copy, delete, folders, attributes, find,
// safe replace, special folders, the program's path, free space.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/Device.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"
#include "tests/support/TempDevice.h"

namespace {

using namespace plat;

class FilesOpsTest : public orvtest::DeviceTest {
 protected:
  // Clears each global override a test may set (simulated disk limit, flush failure, injected
  // faults, module path) so the next test starts without them; -1 turns the simulations off, as
  // the tests below use it. Doing this in TearDown means it still runs after a failed ASSERT.
  void TearDown() override {
    SimulateDiskFull(-1);
    SimulateFlushFailure(-1);
    ResetFileFaults();
    SetModuleDevicePath(u"");
  }
  // Maps a host-relative path to the host file behind a device path, e.g. Fs("D/in.txt") gives
  // FsRoot() + "/D/in.txt", the file the device names "\D\in.txt".
  std::string Fs(const std::string& rel) const { return device_.FsRoot() + "/" + rel; }
  static bool HostExists(const std::string& hostPath) { return std::filesystem::exists(hostPath); }
  void HostDir(const std::string& rel) { std::filesystem::create_directories(Fs(rel)); }
  // Host entries of "\": the standard folders and the test's own, sorted.
  static std::vector<std::string> RootWith(std::vector<std::string> own) {
    // These five are the folders a fresh device already has, so a test can compare the full
    // listing of "\" while naming only its own entries. For example, RootWith({"D", "b.txt"})
    // sorts byte-wise, uppercase before lowercase, to Application Data, D, My Documents, Program
    // Files, Temp, Windows, b.txt.
    for (const char* f : {"Application Data", "My Documents", "Program Files", "Temp", "Windows"}) own.push_back(f);
    std::sort(own.begin(), own.end());
    return own;
  }
  // Host entries of a folder, sorted.
  std::vector<std::string> HostNames(const std::string& rel) {
    std::vector<std::string> names;
    // directory_iterator gives no set order, so the names are sorted to make listings comparable
    // with RootWith.
    for (const auto& e : std::filesystem::directory_iterator(Fs(rel))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Content of a device file, or "<missing>".
  static std::string Content(const std::u16string& name) {
    // Reads through the device API rather than the host, so a lookup such as "\D\moved.txt" for a
    // host folder "D" goes through the device's own name matching.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    // The buffer is sized from the low 32 bits of the file size before reading; an empty file
    // skips ReadFile and yields "".
    std::string out(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    // A failed read gives "<unreadable>", which can match neither real content nor "<missing>".
    if (!out.empty() && !ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr)) out = "<unreadable>";
    CloseHandle(h);
    return out;
  }
  // One search hit; the defaulted comparison lets a test check name, attributes and size in one
  // EXPECT.
  struct Found {
    std::u16string name;
    DWORD attributes;
    DWORD size;
    bool operator==(const Found&) const = default;
  };
  // Returns every hit in search order and stores a last-error code in *error, which must be
  // non-null. If FindFirstFileW fails, that code is its failure; otherwise it is what the final
  // failing FindNextFileW left, expected to be ERROR_NO_MORE_FILES.
  static std::vector<Found> Find(const std::u16string& pattern, DWORD* error) {
    std::vector<Found> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return out;
    }
    // do-while because FindFirstFileW has already filled fd with the first hit; only the low size
    // word is kept.
    do out.push_back({fd.cFileName, fd.dwFileAttributes, fd.nFileSizeLow}); while (FindNextFileW(h, &fd));
    *error = GetLastError();
    FindClose(h);
    return out;
  }
  // a.txt "A", b.txt "B", D\in.txt "I" in the host folder of "\".
  static void Populate(const std::string& fs) {
    // Creating "D" first also creates the root folder if needed, so the three writes below have
    // somewhere to go.
    std::filesystem::create_directories(fs + "/D");
    orvtest::WriteHostFile(fs + "/a.txt", "A");
    orvtest::WriteHostFile(fs + "/b.txt", "B");
    orvtest::WriteHostFile(fs + "/D/in.txt", "I");
  }
  // Same layout in the fixture's own device.
  void Populate() { Populate(device_.FsRoot()); }
};

// MoveReplace is MoveFileExW with MOVEFILE_REPLACE_EXISTING. Copy passes TRUE (fail if the target
// exists) and CopyOver passes FALSE.
enum class Op { Move, MoveReplace, Copy, CopyOver };

// One table row. error is checked only when ok is false.
struct ChangeCase {
  Op op;
  const char16_t* from;
  const char16_t* to;
  bool ok;
  DWORD error;
  // Contents afterwards ("<missing>" for none).
  std::vector<std::pair<const char16_t*, const char*>> after;
};

TEST_F(FilesOpsTest, MoveAndCopyTable) {
  // Rows show that name lookup ignores case ("\A.TXT" finds a.txt, "\d" finds D) and that a folder
  // cannot be moved into itself. They also show that a copy onto itself fails with
  // ERROR_SHARING_VIOLATION, and that a folder can neither be copied nor replaced by a file.
  const ChangeCase cases[] = {
      {Op::Move, u"\\a.txt", u"\\c.txt", true, 0, {{u"\\a.txt", "<missing>"}, {u"\\c.txt", "A"}}},
      {Op::Move, u"\\A.TXT", u"\\b.txt", false, ERROR_ALREADY_EXISTS, {{u"\\a.txt", "A"}, {u"\\b.txt", "B"}}},
      {Op::Move, u"\\nothing.txt", u"\\x.txt", false, ERROR_FILE_NOT_FOUND, {{u"\\x.txt", "<missing>"}}},
      {Op::Move, u"\\a.txt", u"\\Nowhere\\x.txt", false, ERROR_PATH_NOT_FOUND, {{u"\\a.txt", "A"}}},
      {Op::Move, u"\\a.txt", u"\\d\\moved.txt", true, 0, {{u"\\a.txt", "<missing>"}, {u"\\D\\moved.txt", "A"}}},
      {Op::Move, u"\\D", u"\\E", true, 0, {{u"\\E\\in.txt", "I"}, {u"\\D\\in.txt", "<missing>"}}},
      {Op::Move, u"\\D", u"\\D\\Inside", false, ERROR_ACCESS_DENIED, {{u"\\D\\in.txt", "I"}}},
      {Op::MoveReplace, u"\\a.txt", u"\\b.txt", true, 0, {{u"\\a.txt", "<missing>"}, {u"\\b.txt", "A"}}},
      {Op::MoveReplace, u"\\a.txt", u"\\new.txt", true, 0, {{u"\\new.txt", "A"}}},
      {Op::MoveReplace, u"\\a.txt", u"\\D", false, ERROR_ACCESS_DENIED, {{u"\\a.txt", "A"}, {u"\\D\\in.txt", "I"}}},
      {Op::MoveReplace, u"\\D", u"\\b.txt", false, ERROR_ACCESS_DENIED, {{u"\\b.txt", "B"}, {u"\\D\\in.txt", "I"}}},
      {Op::Copy, u"\\a.txt", u"\\c.txt", true, 0, {{u"\\a.txt", "A"}, {u"\\c.txt", "A"}}},
      {Op::Copy, u"\\a.txt", u"\\B.TXT", false, ERROR_FILE_EXISTS, {{u"\\b.txt", "B"}}},
      {Op::CopyOver, u"\\a.txt", u"\\B.TXT", true, 0, {{u"\\a.txt", "A"}, {u"\\b.txt", "A"}}},
      {Op::CopyOver, u"\\a.txt", u"\\a.txt", false, ERROR_SHARING_VIOLATION, {{u"\\a.txt", "A"}}},
      {Op::Copy, u"\\D", u"\\x", false, ERROR_ACCESS_DENIED, {{u"\\x", "<missing>"}}},
      {Op::Copy, u"\\missing", u"\\x", false, ERROR_FILE_NOT_FOUND, {{u"\\x", "<missing>"}}},
      {Op::CopyOver, u"\\a.txt", u"\\D", false, ERROR_ACCESS_DENIED, {{u"\\D\\in.txt", "I"}}},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Labels failures, e.g. "case 1: \A.TXT -> \b.txt".
    SCOPED_TRACE("case " + std::to_string(i++) + ": " + Utf16ToUtf8(c.from) + " -> " + Utf16ToUtf8(c.to));
    orvtest::ScopedTempDevice fresh;  // each case on a device of its own
    // Filled through the fresh device's own FsRoot rather than the fixture's, so no row sees
    // another row's changes.
    Populate(fresh.FsRoot());
    // A value no call sets, so a failing row can only match its expected error if the call itself
    // set it.
    SetLastError(0xDEAD);
    BOOL ok = FALSE;
    switch (c.op) {
      case Op::Move: ok = MoveFileW(c.from, c.to); break;
      case Op::MoveReplace: ok = MoveFileExW(c.from, c.to, MOVEFILE_REPLACE_EXISTING); break;
      case Op::Copy: ok = CopyFileW(c.from, c.to, TRUE); break;
      case Op::CopyOver: ok = CopyFileW(c.from, c.to, FALSE); break;
    }
    EXPECT_EQ(ok != FALSE, c.ok);
    // Errors are compared only on failure, since a Win32 call that succeeds need not set the last
    // error.
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    for (const auto& [name, content] : c.after) EXPECT_EQ(Content(name), content) << Utf16ToUtf8(name);
    // No side file or second case of a name is left behind.
    std::vector<std::string> names;
    // Only the top level of "\" is scanned. A name containing ".tmp" would be a leftover side
    // file, and "B.TXT" would be a second entry made beside b.txt by the rows that write to
    // "\B.TXT".
    for (const auto& e : std::filesystem::directory_iterator(fresh.FsRoot())) names.push_back(e.path().filename());
    for (const auto& n : names) {
      EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
      EXPECT_NE(n, "B.TXT");
    }
  }
}

// A replacing move onto a name spelled in another case must leave one host entry with the existing
// spelling, b.txt, now holding A. Otherwise a.txt would vanish and B.TXT would stand beside b.txt.
TEST_F(FilesOpsTest, ReplacingMoveOverOtherCaseKeepsOneEntry) {
  Populate();
  ASSERT_TRUE(MoveFileExW(u"\\a.txt", u"\\B.TXT", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(HostNames(""), RootWith({"D", "b.txt"}));
  EXPECT_EQ(orvtest::ReadHostFile(Fs("b.txt")), "A");
}

// "\Storage Card" is mounted on a separate host folder under Scratch(), so the move and copy below
// go between two host folders rather than within one.
TEST_F(FilesOpsTest, MoveAndCopyAcrossHostFileSystemsOfMounts) {
  Populate();
  const std::string card = device_.Scratch() + "/card";
  std::filesystem::create_directories(card);
  ASSERT_TRUE(MountFolder(u"\\Storage Card", card, true));
  // HIDDEN alone is set first, so the exact-equality checks below show the attribute crossing the
  // mount both ways, with nothing such as ARCHIVE added.
  ASSERT_TRUE(SetFileAttributesW(u"\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(MoveFileW(u"\\a.txt", u"\\Storage Card\\a.txt"));
  EXPECT_EQ(orvtest::ReadHostFile(card + "/a.txt"), "A");
  EXPECT_FALSE(HostExists(Fs("a.txt")));
  EXPECT_EQ(GetFileAttributesW(u"\\Storage Card\\a.txt"), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(CopyFileW(u"\\Storage Card\\a.txt", u"\\b.txt", FALSE));
  EXPECT_EQ(orvtest::ReadHostFile(Fs("b.txt")), "A");
  EXPECT_EQ(GetFileAttributesW(u"\\b.txt"), FILE_ATTRIBUTE_HIDDEN);
}

// Rows run in order on one device: the first deletes a.txt through "\A.txt", so the second finds
// nothing to delete. Refused cases are a folder, a read-only file and the root.
TEST_F(FilesOpsTest, DeleteTable) {
  Populate();
  orvtest::WriteHostFile(Fs("ro.txt"), "R");
  // Read-only is set through the device, so DeleteFileW has to honour the device attribute even
  // though the host file itself could be removed.
  ASSERT_TRUE(SetFileAttributesW(u"\\ro.txt", FILE_ATTRIBUTE_READONLY));
  const struct {
    const char16_t* name;
    bool ok;
    DWORD error;
  } cases[] = {
      {u"\\A.txt", true, 0},
      {u"\\a.txt", false, ERROR_FILE_NOT_FOUND},
      {u"\\Nowhere\\a.txt", false, ERROR_PATH_NOT_FOUND},
      {u"\\D", false, ERROR_ACCESS_DENIED},
      {u"\\ro.txt", false, ERROR_ACCESS_DENIED},
      {u"\\", false, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    SetLastError(0xDEAD);
    EXPECT_EQ(DeleteFileW(c.name) != FALSE, c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  EXPECT_FALSE(HostExists(Fs("a.txt")));
  EXPECT_TRUE(HostExists(Fs("ro.txt")));
  // Clearing the attribute makes the same delete succeed, which shows the earlier refusal came
  // from read-only alone.
  ASSERT_TRUE(SetFileAttributesW(u"\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"\\ro.txt"));
  EXPECT_FALSE(HostExists(Fs("ro.txt")));
}

// Rows depend on earlier rows: "\New" is created first, so "\new" collides, "\NEW\Sub" finds its
// parent, and New can only be removed once SUB is gone. A missing last name gives
// ERROR_FILE_NOT_FOUND, and a missing folder on the way gives ERROR_PATH_NOT_FOUND.
TEST_F(FilesOpsTest, FolderTable) {
  Populate();
  const struct {
    bool create;
    const char16_t* name;
    bool ok;
    DWORD error;
  } cases[] = {
      {true, u"\\New", true, 0},
      {true, u"\\new", false, ERROR_ALREADY_EXISTS},
      {true, u"\\a.txt", false, ERROR_ALREADY_EXISTS},
      {true, u"\\", false, ERROR_ALREADY_EXISTS},
      {true, u"\\Missing\\Sub", false, ERROR_PATH_NOT_FOUND},
      {true, u"\\NEW\\Sub", true, 0},
      {false, u"\\new", false, ERROR_DIR_NOT_EMPTY},
      {false, u"\\New\\SUB", true, 0},
      {false, u"\\New\\Sub", false, ERROR_FILE_NOT_FOUND},
      {false, u"\\Missing\\Sub", false, ERROR_PATH_NOT_FOUND},
      {false, u"\\a.txt", false, ERROR_ACCESS_DENIED},
      {false, u"\\", false, ERROR_ACCESS_DENIED},
      {false, u"\\d", false, ERROR_DIR_NOT_EMPTY},
      {false, u"\\New", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.create ? "create " : "remove ") + Utf16ToUtf8(c.name));
    SetLastError(0xDEAD);
    const BOOL ok = c.create ? CreateDirectoryW(c.name, nullptr) : RemoveDirectoryW(c.name);
    EXPECT_EQ(ok != FALSE, c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // The final listing shows New and Sub gone and the populated entries untouched.
  EXPECT_EQ(HostNames(""), RootWith({"D", "a.txt", "b.txt"}));
}

TEST_F(FilesOpsTest, AttributesTable) {
  orvtest::WriteHostFile(Fs("f.txt"), "f");
  HostDir("Dir");
  // Entries written straight on the host, with no device attributes set, read as ARCHIVE for a
  // file and DIRECTORY for a folder.
  EXPECT_EQ(GetFileAttributesW(u"\\f.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"\\DIR"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"\\"), FILE_ATTRIBUTE_DIRECTORY);
  // Each set replaces the whole attribute set rather than adding to it. DIRECTORY asked for on a
  // file is dropped, and DIRECTORY is always kept on a folder, so NORMAL on "\Dir" reads back as
  // just DIRECTORY.
  const struct {
    const char16_t* name;
    DWORD set;
    DWORD get;
  } cases[] = {
      {u"\\f.txt", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {u"\\f.txt", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {u"\\F.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {u"\\f.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_READONLY,
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_READONLY},
      {u"\\f.txt", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {u"\\Dir", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {u"\\Dir", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name) + " set " + std::to_string(c.set));
    ASSERT_TRUE(SetFileAttributesW(c.name, c.set));
    EXPECT_EQ(GetFileAttributesW(c.name), c.get);
  }
  // Cleared so the codes checked next come from these calls.
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(u"\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"\\missing\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(SetFileAttributesW(u"\\missing", FILE_ATTRIBUTE_HIDDEN));
}

TEST_F(FilesOpsTest, AttributesStayWithTheFile) {
  orvtest::WriteHostFile(Fs("f.txt"), "f");
  HostDir("Dir");
  const DWORD attrs = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
  ASSERT_TRUE(SetFileAttributesW(u"\\f.txt", attrs));
  ASSERT_TRUE(SetFileAttributesW(u"\\Dir", FILE_ATTRIBUTE_READONLY));
  // Kept on the host entry, so another process (here: the same device opened
  // afresh) and a renamed file see them.
  plat::SetDeviceRoot(device_.Root());
  EXPECT_EQ(GetFileAttributesW(u"\\f.txt"), attrs);
  ASSERT_TRUE(MoveFileW(u"\\f.txt", u"\\Dir\\g.txt"));
  EXPECT_EQ(GetFileAttributesW(u"\\Dir\\g.txt"), attrs);
  // A read-only folder still takes new files, as on the device.
  HANDLE h = CreateFileW(u"\\Dir\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  // Attributes given at creation.
  h = CreateFileW(u"\\hidden.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "x", 1, &n, nullptr));  // the creating handle writes even when read-only is asked
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"\\hidden.txt"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(orvtest::ReadHostFile(Fs("hidden.txt")), "x");
}

// error is what Find leaves behind, ERROR_NO_MORE_FILES after a full listing.
struct FindCase {
  const char16_t* pattern;
  std::vector<const char16_t*> names;  // empty: fails
  DWORD error;
};

// The layout mixes cases, a double extension, a name with no extension, and an empty subfolder.
TEST_F(FilesOpsTest, FindWithWildcards) {
  HostDir("F/dir");
  orvtest::WriteHostFile(Fs("F/a.cnl"), "1");
  orvtest::WriteHostFile(Fs("F/B.CNL"), "22");
  orvtest::WriteHostFile(Fs("F/c.txt"), "333");
  orvtest::WriteHostFile(Fs("F/abc.cnl.bak"), "4444");
  orvtest::WriteHostFile(Fs("F/noext"), "");
  const FindCase cases[] = {
      {u"\\F\\*", {u"a.cnl", u"abc.cnl.bak", u"B.CNL", u"c.txt", u"dir", u"noext"}, ERROR_NO_MORE_FILES},
      {u"\\f\\*.*", {u"a.cnl", u"abc.cnl.bak", u"B.CNL", u"c.txt", u"dir", u"noext"}, ERROR_NO_MORE_FILES},
      {u"\\F\\*.cnl", {u"a.cnl", u"B.CNL"}, ERROR_NO_MORE_FILES},
      {u"\\F\\*.CNL", {u"a.cnl", u"B.CNL"}, ERROR_NO_MORE_FILES},
      {u"\\F\\?.cnl", {u"a.cnl", u"B.CNL"}, ERROR_NO_MORE_FILES},
      {u"\\F\\a*", {u"a.cnl", u"abc.cnl.bak"}, ERROR_NO_MORE_FILES},
      {u"\\F\\*c*", {u"a.cnl", u"abc.cnl.bak", u"B.CNL", u"c.txt"}, ERROR_NO_MORE_FILES},
      {u"\\F\\??.cnl", {}, ERROR_FILE_NOT_FOUND},
      {u"\\F\\b.cnl", {u"B.CNL"}, ERROR_NO_MORE_FILES},
      {u"\\F\\*.xyz", {}, ERROR_FILE_NOT_FOUND},
      {u"\\F\\Dir\\*", {}, ERROR_FILE_NOT_FOUND},
      {u"\\Nope\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"\\F\\c.txt\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"\\F*\\*", {}, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.pattern));
    DWORD error = 0;
    const auto found = Find(c.pattern, &error);
    std::vector<std::u16string> names;
    for (const auto& f : found) names.push_back(f.name);
    EXPECT_EQ(names, std::vector<std::u16string>(c.names.begin(), c.names.end()));
    EXPECT_EQ(error, c.error);
  }
  DWORD error = 0;
  const auto all = Find(u"\\F\\*", &error);
  ASSERT_EQ(all.size(), 6u);
  // In that order c.txt is index 3 and dir index 4. Sizes come from the host files, e.g. "333"
  // gives 3, and the folder reports 0.
  EXPECT_EQ(all[0], (Found{u"a.cnl", FILE_ATTRIBUTE_ARCHIVE, 1}));
  EXPECT_EQ(all[3], (Found{u"c.txt", FILE_ATTRIBUTE_ARCHIVE, 3}));
  EXPECT_EQ(all[4], (Found{u"dir", FILE_ATTRIBUTE_DIRECTORY, 0}));
  // The handle ends with ERROR_NO_MORE_FILES and keeps saying so.
  WIN32_FIND_DATAW fd;
  // An exact name gives one hit, so the first FindNextFileW already fails, and later calls keep
  // giving the same code rather than a different error.
  HANDLE h = FindFirstFileW(u"\\F\\c.txt", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_FALSE(FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  // Closing an invalid handle fails rather than succeeding.
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

// Rows run in order on folder R, and diskLeft caps the bytes that may be written. Row 2 needs 25
// bytes with 5 left and fails, so target.bin keeps "short" from row 1. Row 3 fails even one byte
// with 0 left. Row 5 leaves no other.bin at all. The "\R" row names target.bin only to check it is
// untouched.
TEST_F(FilesOpsTest, ReplaceFileContentsTable) {
  HostDir("R");
  orvtest::WriteHostFile(Fs("R/target.bin"), "old contents");
  ASSERT_TRUE(SetFileAttributesW(u"\\R\\target.bin", FILE_ATTRIBUTE_HIDDEN));
  orvtest::WriteHostFile(Fs("R/ro.bin"), "read-only");
  ASSERT_TRUE(SetFileAttributesW(u"\\R\\ro.bin", FILE_ATTRIBUTE_READONLY));
  const struct {
    const char16_t* name;
    const char* data;
    std::int64_t diskLeft;  // -1: no limit
    bool ok;
    DWORD error;
    const char* hostName;
    const char* after;
  } cases[] = {
      {u"\\R\\TARGET.BIN", "short", -1, true, 0, "target.bin", "short"},
      {u"\\R\\target.bin", "a much longer new content", 5, false, ERROR_DISK_FULL, "target.bin", "short"},
      {u"\\R\\target.bin", "x", 0, false, ERROR_DISK_FULL, "target.bin", "short"},
      {u"\\R\\new.bin", "fresh", -1, true, 0, "new.bin", "fresh"},
      {u"\\R\\other.bin", "never", 2, false, ERROR_DISK_FULL, "other.bin", nullptr},
      {u"\\R\\ro.bin", "changed", -1, false, ERROR_ACCESS_DENIED, "ro.bin", "read-only"},
      {u"\\R", "folder", -1, false, ERROR_ACCESS_DENIED, "target.bin", "short"},
      {u"\\Missing\\x.bin", "x", -1, false, ERROR_PATH_NOT_FOUND, "x.bin", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name) + " <- " + c.data);
    // The cap is set just around the call and lifted right after, so the reads and listings below
    // are not limited by it.
    SimulateDiskFull(c.diskLeft);
    SetLastError(0xDEAD);
    EXPECT_EQ(ReplaceFileContents(c.name, c.data, std::strlen(c.data)), c.ok);
    SimulateDiskFull(-1);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    const std::string host = Fs(std::string("R/") + c.hostName);
    if (c.after) {
      EXPECT_EQ(orvtest::ReadHostFile(host), c.after);
    } else {
      EXPECT_FALSE(HostExists(host));
    }
    // The side file never stays.
    for (const auto& n : HostNames("R")) EXPECT_TRUE(n == "target.bin" || n == "ro.bin" || n == "new.bin") << n;
  }
  // HIDDEN, set before any row, survives two replacements of the content.
  EXPECT_EQ(GetFileAttributesW(u"\\R\\target.bin"), FILE_ATTRIBUTE_HIDDEN);
}

// A batch of a file changed in place and three replaced ones: a flush that
// fails, whichever it is, fails the batch before any rename and leaves no
// side file.
TEST_F(FilesOpsTest, ReplaceBatchFailsWholeWhenAnyFlushFails) {
  // failing runs from -1 (no failure) through 0 to 3, one value for each of the four files in the
  // batch. Only -1 should commit.
  const char* names[] = {"one.bin", "two.bin", "three.bin"};
  for (int failing = -1; failing < 4; ++failing) {
    SCOPED_TRACE("failing flush " + std::to_string(failing));
    // The folder is rebuilt each round so files from the previous round cannot affect this one.
    std::filesystem::remove_all(Fs("B"));
    HostDir("B");
    orvtest::WriteHostFile(Fs("B/inplace.bin"), "kept");
    for (const char* name : names) orvtest::WriteHostFile(Fs(std::string("B/") + name), std::string("old ") + name);
    FileReplaceBatch batch;
    // inplace.bin is only flushed, not rewritten, yet a failure on it must still stop the three
    // replacements.
    ASSERT_TRUE(batch.AddFlush(u"\\B\\inplace.bin"));
    for (const char* name : names) {
      const std::string data = std::string("new ") + name;
      ASSERT_TRUE(batch.Add(u"\\B\\" + Utf8ToUtf16(name), data.data(), data.size()));
    }
    SimulateFlushFailure(failing);
    SetLastError(0);
    const bool committed = batch.Commit();
    SimulateFlushFailure(-1);
    EXPECT_EQ(committed, failing < 0);
    if (!committed) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    }
    for (const char* name : names) {
      EXPECT_EQ(orvtest::ReadHostFile(Fs(std::string("B/") + name)), std::string(committed ? "new " : "old ") + name);
    }
    // Exactly the four original names, committed or not, so no side file is left.
    EXPECT_EQ(HostNames("B"), (std::vector<std::string>{"inplace.bin", "one.bin", "three.bin", "two.bin"}));
  }
}

// Each kind of injected failure fails exactly the n-th call of its kind: a
// replacement (one open for writing, one write, one flush, one rename, one
// flush of its folder) fails whole and leaves the old file; the next one
// goes in.
TEST_F(FilesOpsTest, InjectedFailureFailsTheNthCallOfItsKind) {
  struct Case {
    FileOperation kind;
    DWORD error;
  };
  const Case cases[] = {{FileOperation::kOpenForWrite, ERROR_ACCESS_DENIED},
                        {FileOperation::kWrite, ERROR_WRITE_FAULT},
                        {FileOperation::kFlush, ERROR_WRITE_FAULT},
                        {FileOperation::kRename, ERROR_ACCESS_DENIED},
                        {FileOperation::kFlushFolder, ERROR_WRITE_FAULT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    orvtest::WriteHostFile(Fs("f.bin"), "old");
    ResetFileFaults();
    // The fault hits the second call of this kind. The first replacement makes exactly one such
    // call and succeeds, the second replacement makes call 2 and fails, and the third makes call 3
    // and succeeds again.
    FailFileOperation(c.kind, 2);
    EXPECT_TRUE(ReplaceFileContents(u"\\f.bin", "one", 3));
    EXPECT_EQ(CountFileOperations(c.kind), 1);
    SetLastError(0);
    EXPECT_FALSE(ReplaceFileContents(u"\\f.bin", "two", 3));
    EXPECT_EQ(GetLastError(), c.error);
    // The failed replacement leaves the content written by the first one.
    EXPECT_EQ(orvtest::ReadHostFile(Fs("f.bin")), "one");
    EXPECT_TRUE(ReplaceFileContents(u"\\f.bin", "three", 5));
    EXPECT_EQ(orvtest::ReadHostFile(Fs("f.bin")), "three");
    EXPECT_EQ(HostNames(""), RootWith({"f.bin"}));
    // Removed so the next kind starts from a fresh "old" file; the fault counts are reset at the
    // top of the loop.
    std::filesystem::remove(Fs("f.bin"));
  }
  // Handles: an open for writing, a write, a flush, a move.
  ResetFileFaults();
  // With counts reset, index 1 is the very next open for writing, which fails without creating the
  // file.
  FailFileOperation(FileOperation::kOpenForWrite, 1);
  EXPECT_EQ(CreateFileW(u"\\h.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(HostExists(Fs("h.bin")));
  HANDLE h = CreateFileW(u"\\h.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Count + 1 aims at the next call whatever has been counted so far: if one write has run, index
  // 2 is the WriteFile just below. The failed write reports 0 bytes written.
  FailFileOperation(FileOperation::kWrite, CountFileOperations(FileOperation::kWrite) + 1);
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(h, "abc", 3, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  FailFileOperation(FileOperation::kFlush, CountFileOperations(FileOperation::kFlush) + 1);
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  FailFileOperation(FileOperation::kRename, CountFileOperations(FileOperation::kRename) + 1);
  EXPECT_FALSE(MoveFileW(u"\\h.bin", u"\\g.bin"));
  EXPECT_TRUE(MoveFileW(u"\\h.bin", u"\\g.bin"));
  // "abc" rather than "abcabc" shows the failed write added nothing.
  EXPECT_EQ(orvtest::ReadHostFile(Fs("g.bin")), "abc");
}

// A read-only path refuses every change at or below it, for any user (root
// included), and nothing beside it.
TEST_F(FilesOpsTest, ReadOnlyPathRefusesChangesForAnyUser) {
  HostDir("RO/sub");
  HostDir("ROX");
  orvtest::WriteHostFile(Fs("RO/sub/a.txt"), "A");
  orvtest::WriteHostFile(Fs("x.txt"), "X");
  // Marks "\RO" and everything under it read-only. The checks cover opening for writing, creating,
  // replacing, deleting, moving out and in, making a folder, and copying in.
  SetReadOnlyPath(u"\\RO");
  EXPECT_EQ(CreateFileW(u"\\RO\\sub\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileW(u"\\RO\\b.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReplaceFileContents(u"\\RO\\sub\\a.txt", "B", 1));
  EXPECT_FALSE(DeleteFileW(u"\\RO\\sub\\a.txt"));
  EXPECT_FALSE(MoveFileW(u"\\RO\\sub\\a.txt", u"\\a.txt"));
  EXPECT_FALSE(MoveFileW(u"\\x.txt", u"\\RO\\x.txt"));
  EXPECT_FALSE(CreateDirectoryW(u"\\RO\\new", nullptr));
  EXPECT_FALSE(CopyFileW(u"\\x.txt", u"\\RO\\x.txt", FALSE));
  // Reading goes on; a folder that only begins with the same name is not in it.
  HANDLE h = CreateFileW(u"\\RO\\sub\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // "\ROX" only shares a prefix, so matching must stop at a path separator for this write to go
  // through.
  EXPECT_TRUE(ReplaceFileContents(u"\\ROX\\y.txt", "Y", 1));
  // Clearing faults also lifts the read-only path, as the replacement that succeeds next shows.
  ResetFileFaults();
  EXPECT_TRUE(ReplaceFileContents(u"\\RO\\sub\\a.txt", "B", 1));
  EXPECT_EQ(orvtest::ReadHostFile(Fs("RO/sub/a.txt")), "B");
  // x.txt is unchanged after the refused move and copy.
  EXPECT_EQ(orvtest::ReadHostFile(Fs("x.txt")), "X");
}

// A rename that fails, whichever it is, or a flush of a folder after the
// renames, puts back the files renamed before it: the batch goes in whole or
// not at all, and leaves no side file.
TEST_F(FilesOpsTest, ReplaceBatchFailsWholeWhenAnyRenameOrFolderFlushFails) {
  // Four targets in two folders. B/new.bin does not exist beforehand, so a batch that fails must
  // remove it rather than restore it.
  const char* names[] = {"B/one.bin", "B/two.bin", "B/new.bin", "C/three.bin"};
  struct Case {
    FileOperation kind;
    int failing;  // the call of that kind that fails; 0: none
  };
  // failing 0 fails nothing; 1 to 4 fail each of the four renames in turn, and the two folder
  // flushes cover B and C.
  const Case cases[] = {{FileOperation::kRename, 0},      {FileOperation::kRename, 1},
                        {FileOperation::kRename, 2},      {FileOperation::kRename, 3},
                        {FileOperation::kRename, 4},      {FileOperation::kFlushFolder, 1},
                        {FileOperation::kFlushFolder, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + " failing " + std::to_string(c.failing));
    std::filesystem::remove_all(Fs("B"));
    std::filesystem::remove_all(Fs("C"));
    HostDir("B");
    HostDir("C");
    for (const char* name : names) {
      if (std::string(name) != "B/new.bin") orvtest::WriteHostFile(Fs(name), std::string("old ") + name);
    }
    FileReplaceBatch batch;
    for (const char* name : names) {
      const std::string data = std::string("new ") + name;
      std::u16string device = u"\\" + Utf8ToUtf16(name);
      // Host-style names become device paths, e.g. "B/one.bin" becomes "\B\one.bin".
      std::replace(device.begin(), device.end(), u'/', u'\\');
      ASSERT_TRUE(batch.Add(device, data.data(), data.size()));
    }
    ResetFileFaults();
    // Reset just before Commit, so call numbers count only the commit's own calls.
    FailFileOperation(c.kind, c.failing);
    SetLastError(0);
    const bool committed = batch.Commit();
    // Read at once, before ResetFileFaults, so the code is the one Commit left.
    const DWORD error = GetLastError();
    ResetFileFaults();
    EXPECT_EQ(committed, c.failing == 0);
    if (!committed) {
      EXPECT_EQ(error, c.kind == FileOperation::kRename ? static_cast<DWORD>(ERROR_ACCESS_DENIED)
                                                        : static_cast<DWORD>(ERROR_WRITE_FAULT));
    }
    for (const char* name : names) {
      if (committed) {
        EXPECT_EQ(orvtest::ReadHostFile(Fs(name)), std::string("new ") + name);
      } else if (std::string(name) == "B/new.bin") {
        EXPECT_FALSE(HostExists(Fs(name)));
      } else {
        EXPECT_EQ(orvtest::ReadHostFile(Fs(name)), std::string("old ") + name);
      }
    }
    // B holds one.bin and two.bin, plus new.bin only after a commit; C always holds just
    // three.bin.
    EXPECT_EQ(HostNames("B").size(), committed ? 3u : 2u);
    EXPECT_EQ(HostNames("C").size(), 1u);
  }
}

TEST_F(FilesOpsTest, CopyThatFailsLeavesTargetWhole) {
  Populate();
  // With no space left, the copy over b.txt fails before b.txt is changed, and the listing shows
  // no partial file left beside it.
  SimulateDiskFull(0);
  EXPECT_FALSE(CopyFileW(u"\\a.txt", u"\\b.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  SimulateDiskFull(-1);
  EXPECT_EQ(orvtest::ReadHostFile(Fs("b.txt")), "B");
  EXPECT_EQ(HostNames(""), RootWith({"D", "a.txt", "b.txt"}));
}

TEST_F(FilesOpsTest, SpecialFoldersAndTempPath) {
  const struct {
    int csidl;
    const char16_t* path;
    // Folders not marked standard exist only once asked for with create TRUE; asking again with
    // TRUE when the folder exists still succeeds.
    bool standard;  // every device has it from the start
  } cases[] = {
      {CSIDL_PERSONAL, u"\\My Documents", true},
      {CSIDL_PROGRAM_FILES, u"\\Program Files", true},
      {CSIDL_WINDOWS, u"\\Windows", true},
      {CSIDL_APPDATA, u"\\Application Data", true},
      {CSIDL_STARTUP, u"\\Windows\\StartUp", false},
      {CSIDL_PROGRAMS, u"\\Windows\\Start Menu\\Programs", false},
      {CSIDL_MYPICTURES, u"\\My Documents\\My Pictures", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    WCHAR buf[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, buf, c.csidl, FALSE));
    EXPECT_EQ(std::u16string(buf), c.path);
    EXPECT_EQ(GetFileAttributesW(c.path), c.standard ? FILE_ATTRIBUTE_DIRECTORY : INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, buf, c.csidl, TRUE));
    EXPECT_EQ(GetFileAttributesW(c.path), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, buf, c.csidl, TRUE));  // already there
  }
  WCHAR buf[MAX_PATH];
  // An id outside the table is expected to fail.
  EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, buf, 0x7777, FALSE));

  // The length excludes the terminator: "\Temp\" is 6. With a buffer of 3 the call returns 7, the
  // size needed including the terminator.
  EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 6u);
  EXPECT_EQ(std::u16string(buf), u"\\Temp\\");
  EXPECT_EQ(GetFileAttributesW(u"\\Temp"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetTempPathW(3, buf), 7u);  // too small: the size needed
}

TEST_F(FilesOpsTest, ModuleFileNameIsADevicePath) {
  WCHAR buf[MAX_PATH];
  // The default path is a device path under the program folder that contains the test binary's
  // name, and ModuleDevicePath returns the same string.
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  const std::u16string def(buf, n);
  EXPECT_EQ(def.rfind(u"\\Program Files\\Orv News\\", 0), 0u) << Utf16ToUtf8(def);
  EXPECT_NE(def.find(u"test_platform"), std::u16string::npos) << Utf16ToUtf8(def);
  EXPECT_EQ(ModuleDevicePath(), def);

  const std::u16string program = u"\\Program Files\\Orv News\\Orv News.exe";
  SetModuleDevicePath(program);
  // Once overridden, the length returned is the override's length without terminator.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, MAX_PATH), program.size());
  EXPECT_EQ(std::u16string(buf), program);
  WCHAR small[8];
  // A buffer of 8 takes 7 characters plus a terminator ("\Progra"), returns the buffer size 8 and
  // sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), u"\\Progra");
  // An empty override brings back the default path, which TearDown also relies on.
  SetModuleDevicePath(u"");
  EXPECT_EQ(std::u16string(buf, GetModuleFileNameW(nullptr, buf, MAX_PATH)), def);
}

TEST_F(FilesOpsTest, FreeSpaceOfTheHostFolderBehindThePath) {
  ULARGE_INTEGER avail{}, total{}, free{};
  // create_directories does nothing if the folder is already there.
  HostDir("My Documents");
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\My Documents", &avail, &total, &free));
  struct statvfs vfs;
  ASSERT_EQ(statvfs(device_.FsRoot().c_str(), &vfs), 0);
  // Total space must be that of the host file system holding FsRoot, so it is compared with
  // statvfs: fragment size times block count.
  EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(vfs.f_frsize) * vfs.f_blocks);
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(avail.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // Null total and free pointers are accepted, and a missing path fails with ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"\\Missing", &avail, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
