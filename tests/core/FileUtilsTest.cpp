/*
 * Tests the file-utility layer: splitting and joining backslash paths, the escaped text forms of
 * settings maps and lists, and file and folder operations on an emulated device. The string tests
 * are parameterized suites whose cases carry a name that becomes the test's name in listings.
 * Device tests use a fixture that mounts a scratch host folder at "\Storage Card" before each test
 * and clears injected faults and the step hook after it. Fault injection (FailFileOperation,
 * SimulateDiskFull, SetReadOnlyPath, SetFileStepHook) lets tests check that moves and copies which
 * fail leave their targets as they were.
 */
#include "core/FileUtils.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/VORegistry.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"
#include "tests/support/TempDevice.h"

using namespace plat;

namespace {

// ---- Paths ---------------------------------------------------------------------

struct SplitCase {
  // name becomes the test name through the suite's lambda, so it must be a valid identifier;
  // folder, file and extension are compared only when ok is true, so failing cases leave them
  // empty.
  const char* name;
  std::u16string path;
  bool ok;
  std::u16string folder;
  std::u16string file;
  std::u16string extension;
};

// Names the case in test listings.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitPathCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathCases, Splits) {
  const SplitCase& c = GetParam();
  // Outputs start as "?" so that an expected empty part proves SplitPath wrote it; on a failing
  // case the outputs are not checked at all.
  std::u16string folder = u"?", name = u"?", extension = u"?";
  // ASSERT stops the case here on a wrong result, so the part checks never run against a result
  // that was not expected.
  ASSERT_EQ(SplitPath(c.path, &folder, &name, &extension), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(folder, c.folder);
  EXPECT_EQ(name, c.file);
  EXPECT_EQ(extension, c.extension);
}

// The last backslash divides folder from name and the last dot divides name from extension
// ("archive.tar.gz" gives "archive.tar" and "gz"); a file in the root keeps "\" as its folder, and
// a trailing backslash gives an empty name. An empty segment or any of : / * ? < > " | or a
// control character rejects the path, while the empty path is accepted with all parts empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPathCases,
    ::testing::Values(
        SplitCase{"card_feeds_file", u"\\Storage Card\\Feeds\\news.cnl", true, u"\\Storage Card\\Feeds", u"news", u"cnl"},
        SplitCase{"dot_in_folder_only", u"\\My.Folder\\readme", true, u"\\My.Folder", u"readme", u""},
        SplitCase{"last_dot_wins", u"\\a\\archive.tar.gz", true, u"\\a", u"archive.tar", u"gz"},
        SplitCase{"file_in_root", u"\\news.cnl", true, u"\\", u"news", u"cnl"},
        SplitCase{"no_folder", u"news.cnl", true, u"", u"news", u"cnl"},
        SplitCase{"trailing_backslash", u"\\a\\b\\", true, u"\\a\\b", u"", u""},
        SplitCase{"dot_file", u"\\a\\.hidden", true, u"\\a", u"", u"hidden"},
        SplitCase{"empty", u"", true, u"", u"", u""},
        SplitCase{"double_backslash", u"\\a\\\\b.txt", false, u"", u"", u""},
        SplitCase{"colon", u"\\a\\c:d.txt", false, u"", u"", u""},
        SplitCase{"slash", u"\\a/b.txt", false, u"", u"", u""},
        SplitCase{"asterisk", u"\\a\\*.txt", false, u"", u"", u""},
        SplitCase{"question_mark", u"\\a\\?.txt", false, u"", u"", u""},
        SplitCase{"angle_brackets", u"\\a\\<b>", false, u"", u"", u""},
        SplitCase{"quote", u"\\a\\\"b\"", false, u"", u"", u""},
        SplitCase{"bar", u"\\a\\b|c", false, u"", u"", u""},
        SplitCase{"control_character", u"\\a\\b\tc", false, u"", u"", u""}),
    [](const auto& info) { return std::string(info.param.name); });

// expected is the full joined path for folder followed by name.
struct CombineCase {
  std::u16string folder;
  std::u16string name;
  std::u16string expected;
};

// Names the case in test listings.
void PrintTo(const CombineCase& c, std::ostream* os) { *os << plat::Utf16ToUtf8(c.folder) << " + " << plat::Utf16ToUtf8(c.name); }

class CombinePathCases : public ::testing::TestWithParam<CombineCase> {};

// Exactly one backslash joins the parts whatever either side carries: "\a\" + "b" and "\a" + "\b"
// both give "\a\b". An empty folder yields a root path "\b", an empty name returns the folder
// unchanged, and wildcards pass through.
TEST_P(CombinePathCases, OneBackslashBetween) {
  const CombineCase& c = GetParam();
  EXPECT_EQ(CombinePath(c.folder, c.name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CombinePathCases,
                         ::testing::Values(CombineCase{u"\\a", u"b", u"\\a\\b"},
                                           CombineCase{u"\\a\\", u"b", u"\\a\\b"},
                                           CombineCase{u"\\a", u"\\b", u"\\a\\b"},
                                           CombineCase{u"\\", u"b", u"\\b"},
                                           CombineCase{u"", u"b", u"\\b"},
                                           CombineCase{u"", u"\\b", u"\\b"},
                                           CombineCase{u"\\a", u"", u"\\a"},
                                           CombineCase{u"\\a", u"*.*", u"\\a\\*.*"}));

// The result is the index of the last match: backslashes in "\a\b\c" sit at 0, 2 and 4, so 4; npos
// when the character is absent, including in an empty string.
TEST(FileUtilsPaths, FindLastChar) {
  EXPECT_EQ(FindLastChar(u"\\a\\b\\c", u'\\'), 4u);
  EXPECT_EQ(FindLastChar(u"abc", u'\\'), std::u16string::npos);
  EXPECT_EQ(FindLastChar(u"", u'x'), std::u16string::npos);
}

// ---- Text forms of settings -------------------------------------------------

struct MapCase {
  const char* name;
  std::u16string text;
  CStringToStringMap expected;
};

// Names the case in test listings.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class StringToMapCases : public ::testing::TestWithParam<MapCase> {};

TEST_P(StringToMapCases, Parses) {
  const MapCase& c = GetParam();
  // The map starts with an entry that no expected map holds, so each case also checks that
  // StringToMap clears what was there before parsing.
  CStringToStringMap map{{u"stale", u"entry"}};
  StringToMap(c.text, map);
  EXPECT_EQ(map, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringToMapCases,
    ::testing::Values(
        MapCase{"two_pairs", u"a:1|b:2|", {{u"a", u"1"}, {u"b", u"2"}}},
        MapCase{"tail_ignored", u"a:1|b:2", {{u"a", u"1"}}},
        MapCase{"empty", u"", {}},
        MapCase{"escaped_separators", u"a\\|b:c\\:d|", {{u"a|b", u"c:d"}}},
        MapCase{"escaped_backslash", u"k\\\\:v|", {{u"k\\", u"v"}}},
        MapCase{"last_colon_divides", u"http://x:80|", {{u"http://x", u"80"}}},
        MapCase{"later_key_replaces", u"a:1|a:2|", {{u"a", u"2"}}},
        MapCase{"empty_value", u"a:|", {{u"a", u""}}},
        MapCase{"no_colon_empty_value", u"a|", {{u"a", u""}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ListCase {
  const char* name;
  std::u16string text;
  std::vector<std::u16string> expected;
};

// Names the case in test listings.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class StringToListCases : public ::testing::TestWithParam<ListCase> {};

TEST_P(StringToListCases, Parses) {
  const ListCase& c = GetParam();
  // The stale key again shows the set is cleared first; the loop also checks that every parsed
  // item maps to 0, and keys are gathered in the map's iteration order.
  CStringToIntMap set{{u"stale", 0}};
  StringToList(c.text, set);
  std::vector<std::u16string> keys;
  for (const auto& entry : set) {
    keys.push_back(entry.first);
    EXPECT_EQ(entry.second, 0);
  }
  EXPECT_EQ(keys, c.expected);
}

// Items follow the map form's rules for "|" and escapes, but ":" is plain text; a repeated item is
// kept once, a lone "|" gives one empty item, and an unterminated tail is dropped.
INSTANTIATE_TEST_SUITE_P(Cases, StringToListCases,
                         ::testing::Values(ListCase{"items", u"News|Sport|", {u"News", u"Sport"}},
                                           ListCase{"tail_ignored", u"News|Sport", {u"News"}},
                                           ListCase{"escapes", u"a\\|b|c\\\\|", {u"a|b", u"c\\"}},
                                           ListCase{"colon_is_plain", u"a:b|", {u"a:b"}},
                                           ListCase{"duplicates_once", u"x|x|", {u"x"}},
                                           ListCase{"empty_item", u"|", {u""}},
                                           ListCase{"empty", u"", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- On a device ----------------------------------------------------------------

class FileUtilsTest : public orvtest::DeviceTest {
 protected:
  // Each test gets a fresh host folder mounted as the card; ASSERT in SetUp stops the test if the
  // mount fails, so no test runs without its card.
  void SetUp() override {
    cardHost_ = device_.Scratch() + "/card";
    std::filesystem::create_directories(cardHost_);
    ASSERT_TRUE(MountFolder(u"\\Storage Card", cardHost_, true));
  }
  // Faults and the hook are process-wide, so they are cleared here to keep one test's injected
  // failures out of the next.
  void TearDown() override {
    ResetFileFaults();
    SetFileStepHook(nullptr);
  }

  // CREATE_ALWAYS truncates an existing file, so calling this again rewrites the contents; the
  // default contents are "data".
  static void MakeFile(const std::u16string& path, const std::string& bytes = "data") {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }

  // Returns "<missing>" when the file cannot be opened, so a comparison against expected bytes
  // fails visibly instead of matching an empty file. The call below names plat::ReadFile because
  // an unqualified ReadFile here would find this member.
  static std::string ReadFile(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buf[256];
    DWORD read = 0;
    while (plat::ReadFile(file, buf, sizeof buf, &read, nullptr) && read > 0) out.append(buf, read);
    CloseHandle(file);
    return out;
  }

  // filesOnly true yields only files and false only folders, as FileFinderModes shows; names come
  // back in the finder's order.
  static std::vector<std::u16string> List(const std::u16string& folder, bool filesOnly) {
    std::vector<std::u16string> names;
    CFileFinder finder(folder, u"*.*", filesOnly);
    while (finder.FindNext()) names.push_back(finder.GetFileName());
    return names;
  }

  // Host folder behind the mounted card; tests delete it to stand for a card taken out.
  std::string cardHost_;
};

// With empty settings the install folder is the program-files default whichever argument is
// passed, and an id the lookup does not resolve returns the given fallback. Once InstallFolder is
// set only GetInstallFolder(true) honours it, and the default content folder follows it as install
// folder plus "\Content"; a ContentFolder setting then replaces the content folder outright.
TEST_F(FileUtilsTest, Locations) {
  EXPECT_EQ(GetProgramFilesFolder(), u"\\Program Files");
  EXPECT_EQ(GetMyDocumentsFolder(), u"\\My Documents");
  EXPECT_EQ(GetSpecialFolderPath(0x7777, u"\\Fallback"), u"\\Fallback");
  EXPECT_EQ(GetInstallFolder(false), u"\\Program Files\\Orv News");
  EXPECT_EQ(GetInstallFolder(true), u"\\Program Files\\Orv News");
  EXPECT_EQ(GetDefaultContentFolder(), u"\\Program Files\\Orv News\\Content");
  EXPECT_EQ(GetContentFolder(), u"\\Program Files\\Orv News\\Content");
  // The settings read were created with their defaults.
  EXPECT_EQ(OpenSettingsKey().GetString(u"ContentFolder", nullptr), u"");
  EXPECT_EQ(OpenSettingsKey().GetString(u"InstallFolder", nullptr), u"");

  ASSERT_TRUE(OpenSettingsKey().SetString(u"InstallFolder", u"\\Storage Card\\Orv"));
  EXPECT_EQ(GetInstallFolder(true), u"\\Storage Card\\Orv");
  EXPECT_EQ(GetInstallFolder(false), u"\\Program Files\\Orv News");
  EXPECT_EQ(GetDefaultContentFolder(), u"\\Storage Card\\Orv\\Content");
  ASSERT_TRUE(OpenSettingsKey().SetString(u"ContentFolder", u"\\Storage Card\\News"));
  EXPECT_EQ(GetContentFolder(), u"\\Storage Card\\News");
}

// The module folder is the module's path without its file name; the saved path is restored so the
// check below sees the default again.
TEST_F(FileUtilsTest, ModuleFolderIsTheProgramsFolder) {
  std::u16string saved = ModuleDevicePath();
  SetModuleDevicePath(u"\\Storage Card\\Orv\\Orv News.exe");
  EXPECT_EQ(GetModuleFolder(), u"\\Storage Card\\Orv");
  SetModuleDevicePath(saved);
  EXPECT_EQ(GetModuleFolder(), u"\\Program Files\\Orv News");
}

// DirectoryExists holds only for folders and FileExists only for files, both ignoring case;
// IsFolderNotEmpty is false for an empty folder, a missing path or a file, and free space is 0 for
// an empty path.
TEST_F(FileUtilsTest, ExistenceTests) {
  ASSERT_TRUE(CreateFolderTree(u"\\Data\\Sub"));
  MakeFile(u"\\Data\\file.txt");
  EXPECT_TRUE(DirectoryExists(u"\\Data"));
  EXPECT_FALSE(DirectoryExists(u"\\Data\\file.txt"));
  EXPECT_FALSE(DirectoryExists(u"\\Missing"));
  EXPECT_FALSE(DirectoryExists(u""));
  EXPECT_TRUE(FileExists(u"\\Data\\file.txt"));
  EXPECT_TRUE(FileExists(u"\\DATA\\FILE.TXT"));  // names ignore case
  EXPECT_FALSE(FileExists(u"\\Data"));
  EXPECT_FALSE(FileExists(u"\\Data\\none.txt"));
  EXPECT_TRUE(IsFolderNotEmpty(u"\\Data"));
  EXPECT_FALSE(IsFolderNotEmpty(u"\\Data\\Sub"));
  EXPECT_FALSE(IsFolderNotEmpty(u"\\Missing"));
  EXPECT_FALSE(IsFolderNotEmpty(u"\\Data\\file.txt"));
  EXPECT_GT(GetFreeDiskSpace(u"\\"), 0u);
  EXPECT_GT(GetFreeDiskSpace(u"\\Storage Card"), 0u);
  EXPECT_EQ(GetFreeDiskSpace(u""), 0u);
}

// Availability depends on the path's top folder: a mounted card counts while its host folder
// exists, an unknown top folder or an empty path does not, and a program-files path counts exactly
// when that folder exists.
TEST_F(FileUtilsTest, PathRootOfAStorageCard) {
  EXPECT_TRUE(IsPathRootAvailable(u"\\Storage Card\\News\\news.cnl"));
  EXPECT_TRUE(IsPathRootAvailable(u"\\Storage Card"));
  EXPECT_TRUE(IsPathRootAvailable(u"\\Program Files\\Orv News") == DirectoryExists(u"\\Program Files"));
  EXPECT_FALSE(IsPathRootAvailable(u"\\Other Card\\News"));
  EXPECT_FALSE(IsPathRootAvailable(u""));
  // A card taken out: its folder is gone from the device.
  std::filesystem::remove_all(cardHost_);
  EXPECT_FALSE(IsPathRootAvailable(u"\\Storage Card\\News\\news.cnl"));
}

// Cards are the mounted folders whose host folder still exists, so deleting a host folder or
// unmounting drops a card; the list is sorted before comparing because its order is not fixed.
TEST_F(FileUtilsTest, StorageCardsComeFromTheMounts) {
  EXPECT_EQ(GetStorageCardFolders(), (std::vector<std::u16string>{u"\\Storage Card"}));
  std::string second = device_.Scratch() + "/card2";
  std::filesystem::create_directories(second);
  ASSERT_TRUE(MountFolder(u"\\Storage Card2", second, true));
  std::vector<std::u16string> cards = GetStorageCardFolders();
  std::sort(cards.begin(), cards.end());
  EXPECT_EQ(cards, (std::vector<std::u16string>{u"\\Storage Card", u"\\Storage Card2"}));
  std::filesystem::remove_all(cardHost_);
  EXPECT_EQ(GetStorageCardFolders(), (std::vector<std::u16string>{u"\\Storage Card2"}));
  ASSERT_TRUE(UnmountFolder(u"\\Storage Card2"));
  EXPECT_TRUE(GetStorageCardFolders().empty());
}

// The bare name is tried first and then (1), (2) and so on: with pic.jpg and pic(1).jpg present
// the result is pic(2).jpg. The extension is passed with its dot, and the result is a name without
// its folder.
TEST_F(FileUtilsTest, UniqueFileNames) {
  ASSERT_TRUE(CreateFolderTree(u"\\Images"));
  EXPECT_EQ(MakeUniqueFileName(u"\\Images", u"pic", u".jpg"), u"pic.jpg");
  MakeFile(u"\\Images\\pic.jpg");
  MakeFile(u"\\Images\\pic(1).jpg");
  EXPECT_EQ(MakeUniqueFileName(u"\\Images", u"pic", u".jpg"), u"pic(2).jpg");
  // A folder of the name does not count.
  ASSERT_TRUE(CreateFolderTree(u"\\Images\\pic(2).jpg"));
  EXPECT_EQ(MakeUniqueFileName(u"\\Images", u"pic", u".jpg"), u"pic(2).jpg");
}

// Every missing level is created; an existing tree and a trailing backslash are accepted. A file
// blocking a level, an empty segment or a relative path fails, and the failure on "\Bad\\Path"
// leaves no "\Bad" behind.
TEST_F(FileUtilsTest, CreateFolderTree) {
  EXPECT_TRUE(CreateFolderTree(u"\\Storage Card\\Orv\\Content\\Channel 1"));
  EXPECT_TRUE(DirectoryExists(u"\\Storage Card\\Orv\\Content\\Channel 1"));
  EXPECT_TRUE(std::filesystem::is_directory(cardHost_ + "/Orv/Content/Channel 1"));
  EXPECT_TRUE(CreateFolderTree(u"\\Storage Card\\Orv"));  // already there
  EXPECT_TRUE(CreateFolderTree(u"\\Trailing\\"));
  EXPECT_TRUE(DirectoryExists(u"\\Trailing"));
  MakeFile(u"\\Storage Card\\blocker");
  EXPECT_FALSE(CreateFolderTree(u"\\Storage Card\\blocker\\below"));
  EXPECT_FALSE(CreateFolderTree(u"\\Bad\\\\Path"));
  EXPECT_FALSE(CreateFolderTree(u"relative\\path"));
  EXPECT_FALSE(DirectoryExists(u"\\Bad"));
}

// Files and sub-folders at every depth go with the folder while a sibling file stays; deleting a
// folder that is gone returns false.
TEST_F(FileUtilsTest, DeleteFolderTree) {
  ASSERT_TRUE(CreateFolderTree(u"\\Content\\A\\B"));
  MakeFile(u"\\Content\\top.txt");
  MakeFile(u"\\Content\\A\\a.txt");
  MakeFile(u"\\Content\\A\\B\\b.txt");
  MakeFile(u"\\Keep.txt");
  EXPECT_TRUE(DeleteFolderTree(u"\\Content"));
  EXPECT_FALSE(DirectoryExists(u"\\Content"));
  EXPECT_TRUE(FileExists(u"\\Keep.txt"));
  EXPECT_FALSE(DeleteFolderTree(u"\\Content"));
}

// True means the path holds no file afterwards: a missing path and a folder both return true, the
// folder untouched, while a read-only file cannot be removed and returns false.
TEST_F(FileUtilsTest, DeleteFileIfExists) {
  MakeFile(u"\\x.txt");
  ASSERT_TRUE(CreateFolderTree(u"\\Folder"));
  EXPECT_TRUE(DeleteFileIfExists(u"\\x.txt"));
  EXPECT_FALSE(FileExists(u"\\x.txt"));
  EXPECT_TRUE(DeleteFileIfExists(u"\\x.txt"));  // nothing there
  EXPECT_TRUE(DeleteFileIfExists(u"\\Folder"));  // a folder is left alone
  EXPECT_TRUE(DirectoryExists(u"\\Folder"));
  MakeFile(u"\\ro.txt");
  ASSERT_TRUE(SetFileAttributesW(u"\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(DeleteFileIfExists(u"\\ro.txt"));
}

// A move replaces a file at the target and takes away the source; a folder at the target goes with
// its contents. Paths equal ignoring case are a successful no-op, a missing source fails without
// touching the target, and a copy keeps its source.
TEST_F(FileUtilsTest, MoveAndCopyReplacing) {
  MakeFile(u"\\new.bin", "new");
  MakeFile(u"\\old.bin", "old");
  EXPECT_TRUE(MoveFileReplacing(u"\\new.bin", u"\\old.bin"));
  EXPECT_FALSE(FileExists(u"\\new.bin"));
  EXPECT_EQ(ReadFile(u"\\old.bin"), "new");

  // A folder standing at the target is removed with its contents.
  MakeFile(u"\\src.bin", "src");
  ASSERT_TRUE(CreateFolderTree(u"\\target\\inner"));
  MakeFile(u"\\target\\inner\\f");
  EXPECT_TRUE(MoveFileReplacing(u"\\src.bin", u"\\target"));
  EXPECT_EQ(ReadFile(u"\\target"), "src");

  // Equal paths ignoring case: nothing to do.
  EXPECT_TRUE(MoveFileReplacing(u"\\target", u"\\TARGET"));
  EXPECT_EQ(ReadFile(u"\\target"), "src");

  // A missing source leaves the target as it is.
  EXPECT_FALSE(MoveFileReplacing(u"\\missing", u"\\target"));
  EXPECT_FALSE(CopyFileReplacing(u"\\missing", u"\\target"));
  EXPECT_EQ(ReadFile(u"\\target"), "src");

  MakeFile(u"\\copy-from", "copied");
  EXPECT_TRUE(CopyFileReplacing(u"\\copy-from", u"\\target"));
  EXPECT_EQ(ReadFile(u"\\target"), "copied");
  EXPECT_EQ(ReadFile(u"\\copy-from"), "copied");
  // Onto the card.
  EXPECT_TRUE(CopyFileReplacing(u"\\copy-from", u"\\Storage Card\\c"));
  EXPECT_EQ(orvtest::ReadHostFile(cardHost_ + "/c"), "copied");
}

// The move merges into an existing destination, replacing same-named files so "older index" gives
// way to "index", then removes the source; the host read shows the bytes landed in the card's host
// folder.
TEST_F(FileUtilsTest, MoveContentFolderToTheCard) {
  ASSERT_TRUE(CreateFolderTree(u"\\Content\\Channel\\Images"));
  MakeFile(u"\\Content\\dataidx.bin", "index");
  MakeFile(u"\\Content\\Channel\\headers.bin", "headers");
  MakeFile(u"\\Content\\Channel\\Images\\a.jpg", "jpeg");
  ASSERT_TRUE(CreateFolderTree(u"\\Storage Card\\Content"));
  MakeFile(u"\\Storage Card\\Content\\dataidx.bin", "older index");

  EXPECT_TRUE(MoveFolderTree(u"\\Content", u"\\Storage Card\\Content"));
  EXPECT_FALSE(DirectoryExists(u"\\Content"));
  EXPECT_EQ(ReadFile(u"\\Storage Card\\Content\\dataidx.bin"), "index");
  EXPECT_EQ(ReadFile(u"\\Storage Card\\Content\\Channel\\headers.bin"), "headers");
  EXPECT_EQ(ReadFile(u"\\Storage Card\\Content\\Channel\\Images\\a.jpg"), "jpeg");
  EXPECT_EQ(orvtest::ReadHostFile(cardHost_ + "/Content/Channel/Images/a.jpg"), "jpeg");
}

// A file standing where the sub-folder must go makes the move fail; the source keeps every file
// that was not moved and the blocking file keeps its bytes.
TEST_F(FileUtilsTest, MoveFolderTreeStopsAtTheFirstFailure) {
  ASSERT_TRUE(CreateFolderTree(u"\\From\\Sub"));
  MakeFile(u"\\From\\Sub\\x.txt", "x");
  MakeFile(u"\\From\\a.txt", "a");
  ASSERT_TRUE(CreateFolderTree(u"\\To"));
  MakeFile(u"\\To\\Sub", "a file where a folder must go");
  EXPECT_FALSE(MoveFolderTree(u"\\From", u"\\To"));
  // Nothing was lost: the source keeps what was not moved.
  EXPECT_EQ(ReadFile(u"\\From\\Sub\\x.txt"), "x");
  EXPECT_EQ(ReadFile(u"\\From\\a.txt"), "a");
  EXPECT_EQ(ReadFile(u"\\To\\Sub"), "a file where a folder must go");
}

// A folder equal to itself ignoring case is a successful no-op; a destination inside the source,
// or a missing source, fails without creating the destination.
TEST_F(FileUtilsTest, MoveFolderTreeOntoItselfOrInsideItself) {
  ASSERT_TRUE(CreateFolderTree(u"\\Content\\Sub"));
  MakeFile(u"\\Content\\keep.txt", "keep");
  EXPECT_TRUE(MoveFolderTree(u"\\Content", u"\\CONTENT"));
  EXPECT_EQ(ReadFile(u"\\Content\\keep.txt"), "keep");
  EXPECT_FALSE(MoveFolderTree(u"\\Content", u"\\Content\\Sub\\Deeper"));
  EXPECT_EQ(ReadFile(u"\\Content\\keep.txt"), "keep");
  EXPECT_FALSE(DirectoryExists(u"\\Content\\Sub\\Deeper"));
  EXPECT_FALSE(MoveFolderTree(u"\\Missing", u"\\Elsewhere"));
  EXPECT_FALSE(DirectoryExists(u"\\Elsewhere"));
}

// A move or copy that fails leaves the target as it was, whatever stood
// there: a file, or a folder with its contents.
TEST_F(FileUtilsTest, FailedMoveOrCopyLeavesTheTargetAsItWas) {
  // copy chooses CopyFileReplacing over MoveFileReplacing, the two flags choose folder or file
  // shapes for each side, and fault installs the failure just before the call.
  struct Case {
    const char* name;
    bool copy;
    bool targetIsFolder;
    bool sourceIsFolder;
    void (*fault)();
  };
  const Case cases[] = {
      {"copy over a file, its write failing", true, false, false, [] { FailFileOperation(FileOperation::kWrite, 1); }},
      {"copy over a folder, its write failing", true, true, false, [] { FailFileOperation(FileOperation::kWrite, 1); }},
      {"copy over a file, the card full", true, false, false, [] { SimulateDiskFull(2); }},
      {"move over a folder, the source not movable", false, true, false, [] { SetReadOnlyPath(u"\\Src"); }},
      {"move of a folder over a file, the source not movable", false, false, true,
       [] { SetReadOnlyPath(u"\\Src"); }},
  };
  // Each case rebuilds \Src and \Dst from scratch, ignoring whether the deletes found anything, so
  // no case sees another's leftovers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFolderTree(u"\\Src");
    DeleteFolderTree(u"\\Dst");
    ASSERT_TRUE(CreateFolderTree(u"\\Src"));
    ASSERT_TRUE(CreateFolderTree(u"\\Dst"));
    const std::u16string from = u"\\Src\\new";
    const std::u16string to = u"\\Dst\\kept";
    if (c.sourceIsFolder) {
      ASSERT_TRUE(CreateFolderTree(from));
      MakeFile(from + u"\\inner", "new inner");
    } else {
      MakeFile(from, "new bytes");
    }
    if (c.targetIsFolder) {
      ASSERT_TRUE(CreateFolderTree(to));
      MakeFile(to + u"\\inner", "kept inner");
    } else {
      MakeFile(to, "kept bytes");
    }
    // Faults are cleared before installing this case's one and again before the checks, so only
    // the call under test meets the failure and the reads that verify it do not.
    ResetFileFaults();
    c.fault();
    EXPECT_FALSE(c.copy ? CopyFileReplacing(from, to) : MoveFileReplacing(from, to));
    ResetFileFaults();
    SimulateDiskFull(-1);
    if (c.targetIsFolder) {
      EXPECT_EQ(ReadFile(to + u"\\inner"), "kept inner");
    } else {
      EXPECT_EQ(ReadFile(to), "kept bytes");
    }
    EXPECT_EQ(ReadFile(c.sourceIsFolder ? from + u"\\inner" : from), c.sourceIsFolder ? "new inner" : "new bytes");
    // Nothing is left beside them.
    EXPECT_EQ(List(u"\\Dst", true).size() + List(u"\\Dst", false).size(), 1u);
  }
  // Without a fault the same calls replace what stood there.
  MakeFile(u"\\Src\\again", "again");
  EXPECT_TRUE(CopyFileReplacing(u"\\Src\\again", u"\\Dst\\kept"));
  EXPECT_EQ(ReadFile(u"\\Dst\\kept"), "again");
  EXPECT_TRUE(MoveFileReplacing(u"\\Src\\new", u"\\Dst\\kept"));
  EXPECT_EQ(ReadFile(u"\\Dst\\kept\\inner"), "new inner");
  EXPECT_EQ(List(u"\\Dst", true).size() + List(u"\\Dst", false).size(), 1u);
}

// Copies set aside never replace an earlier one: a later copy takes the next
// number, files set aside together share theirs, and bytes already kept are
// not copied again.
TEST_F(FileUtilsTest, CopiesSetAsideKeepEveryEarlierOne) {
  MakeFile(u"\\index", "index 1");
  // A missing file in the set is skipped, so only index.damaged is written here.
  EXPECT_TRUE(CopyFilesAside({u"\\index", u"\\data"}, u".damaged"));
  EXPECT_EQ(ReadFile(u"\\index.damaged"), "index 1");
  EXPECT_FALSE(FileExists(u"\\data.damaged"));
  // The same bytes again: kept already.
  EXPECT_TRUE(CopyFilesAside({u"\\index", u"\\data"}, u".damaged"));
  EXPECT_FALSE(FileExists(u"\\index.damaged.2"));

  MakeFile(u"\\data", "data 2");
  // data changed, so the whole set gets the next number: index.damaged.2 holds "index 1" beside
  // the equal index.damaged, because files set aside together share a number.
  EXPECT_TRUE(CopyFilesAside({u"\\index", u"\\data"}, u".damaged"));
  EXPECT_EQ(ReadFile(u"\\index.damaged"), "index 1");
  EXPECT_EQ(ReadFile(u"\\index.damaged.2"), "index 1");
  EXPECT_EQ(ReadFile(u"\\data.damaged.2"), "data 2");
  EXPECT_FALSE(FileExists(u"\\data.damaged"));

  // A folder standing at the next name counts as taken.
  MakeFile(u"\\index", "index 3");
  ASSERT_TRUE(CreateFolderTree(u"\\data.damaged.3"));
  // A number must be free for every file in the set; ".3" is taken for data by the folder, so ".4"
  // is chosen for both.
  EXPECT_EQ(FreeAsideSuffix({u"\\index", u"\\data"}, u".damaged"), u".damaged.4");
  EXPECT_TRUE(CopyFilesAside({u"\\index", u"\\data"}, u".damaged"));
  EXPECT_EQ(ReadFile(u"\\index.damaged.4"), "index 3");
  EXPECT_EQ(ReadFile(u"\\data.damaged.4"), "data 2");
  EXPECT_EQ(ReadFile(u"\\data.damaged.2"), "data 2");

  // A copy that fails leaves no half of a pair behind.
  MakeFile(u"\\index", "index 5");
  ResetFileFaults();
  FailFileOperation(FileOperation::kWrite, 2);
  // With the write fault the call fails and neither ".5" file remains, though index alone could
  // have been written.
  EXPECT_FALSE(CopyFilesAside({u"\\index", u"\\data"}, u".damaged"));
  ResetFileFaults();
  EXPECT_FALSE(FileExists(u"\\index.damaged.5"));
  EXPECT_FALSE(FileExists(u"\\data.damaged.5"));
}

namespace late {
// A file that another program puts into the folder being moved after the
// folder was listed: at its second move (the first is the sub-folder's file).
std::string g_folderHost;
// Counts "move" steps reported to the hook; on the second one late.txt is written into the
// source's host folder, and g_written keeps it to a single write.
int g_moves = 0;
bool g_written = false;
// Called by the file layer with the name of each step; only "move" steps count.
void WriteLateFile(const char* step) {
  if (g_written || std::string(step) != "move" || ++g_moves < 2) return;
  g_written = true;
  orvtest::WriteHostFile(g_folderHost + "/late.txt", "late");
}
}  // namespace late

TEST_F(FileUtilsTest, MoveFolderTreeNeverDeletesWhatItDidNotMove) {
  ASSERT_TRUE(CreateFolderTree(u"\\From\\Sub"));
  MakeFile(u"\\From\\a.txt", "a");
  MakeFile(u"\\From\\Sub\\b.txt", "b");
  late::g_folderHost = HostPathFromDevicePath(u"\\From");
  late::g_written = false;
  late::g_moves = 0;
  SetFileStepHook(&late::WriteLateFile);
  const bool moved = MoveFolderTree(u"\\From", u"\\To");
  SetFileStepHook(nullptr);
  ASSERT_TRUE(late::g_written);
  EXPECT_EQ(ReadFile(u"\\To\\a.txt"), "a");
  EXPECT_EQ(ReadFile(u"\\To\\Sub\\b.txt"), "b");
  // The late file is in one place or the other, as the result says.
  if (moved) {
    EXPECT_EQ(ReadFile(u"\\To\\late.txt"), "late");
    EXPECT_FALSE(DirectoryExists(u"\\From"));
  } else {
    EXPECT_EQ(ReadFile(u"\\From\\late.txt"), "late");
  }
}

// Files-only mode lists files, otherwise only folders; a missing folder yields nothing. The
// pattern filters names, GetFilePath joins folder and name, and a call after the last match starts
// the search again.
TEST_F(FileUtilsTest, FileFinderModes) {
  ASSERT_TRUE(CreateFolderTree(u"\\F\\Sub1"));
  ASSERT_TRUE(CreateFolderTree(u"\\F\\Sub2"));
  MakeFile(u"\\F\\a.txt");
  MakeFile(u"\\F\\b.cnl");
  EXPECT_EQ(List(u"\\F", true), (std::vector<std::u16string>{u"a.txt", u"b.cnl"}));
  EXPECT_EQ(List(u"\\F", false), (std::vector<std::u16string>{u"Sub1", u"Sub2"}));
  EXPECT_TRUE(List(u"\\Missing", true).empty());

  CFileFinder finder(u"\\F", u"*.cnl", true);
  ASSERT_TRUE(finder.FindNext());
  EXPECT_EQ(finder.GetFileName(), u"b.cnl");
  EXPECT_EQ(finder.GetFilePath(), u"\\F\\b.cnl");
  EXPECT_FALSE(finder.FindNext());
  // A further call starts over.
  ASSERT_TRUE(finder.FindNext());
  EXPECT_EQ(finder.GetFileName(), u"b.cnl");
}

// The disposition is passed through: CREATE_NEW makes the file once and fails with
// INVALID_HANDLE_VALUE once it exists.
TEST_F(FileUtilsTest, OpenFileHandle) {
  HANDLE file = OpenFileHandle(u"\\Storage Card\\h.bin", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(FileExists(u"\\Storage Card\\h.bin"));
  EXPECT_EQ(OpenFileHandle(u"\\Storage Card\\h.bin", GENERIC_WRITE, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
}

// A file is read only when its size is within maxBytes: 70000 bytes with a bound of 70000 succeeds
// and with 69999 fails. An empty file with bound 0 succeeds, and a missing file or a folder fails.
TEST_F(FileUtilsTest, ReadWholeFileUpToItsBound) {
  const std::string big(70000, 'x');
  MakeFile(u"\\Storage Card\\big.bin", big);
  MakeFile(u"\\Storage Card\\empty.bin", "");
  struct Case {
    const char16_t* path;
    std::uint64_t maxBytes;
    bool ok;
    std::string bytes;
  } cases[] = {
      {u"\\Storage Card\\big.bin", big.size(), true, big},
      {u"\\Storage Card\\big.bin", big.size() - 1, false, ""},
      {u"\\Storage Card\\empty.bin", 0, true, ""},
      {u"\\Storage Card\\missing.bin", 100, false, ""},
      {u"\\Storage Card", 100, false, ""},  // a folder
  };
  for (const auto& c : cases) {
    // Both outputs start non-empty so each case shows the string and byte-vector overloads replace
    // prior contents, leaving them empty on failure.
    std::string bytes = "left over";
    EXPECT_EQ(ReadWholeFile(c.path, bytes, c.maxBytes), c.ok) << Utf16ToUtf8(c.path) << " " << c.maxBytes;
    EXPECT_EQ(bytes, c.bytes) << Utf16ToUtf8(c.path) << " " << c.maxBytes;
    std::vector<std::uint8_t> raw{1, 2, 3};
    EXPECT_EQ(ReadWholeFile(c.path, raw, c.maxBytes), c.ok) << Utf16ToUtf8(c.path);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), c.bytes) << Utf16ToUtf8(c.path);
  }
}

// The sharing asked for decides whether a file another handle writes can be
// read meanwhile.
TEST_F(FileUtilsTest, ReadWholeFileSharesAsAsked) {
  const std::u16string path = u"\\Storage Card\\shared.bin";
  MakeFile(path, "shared");
  // The writer holds write access; a read asking for sharing 0 or only FILE_SHARE_READ conflicts
  // with it and fails, sharing read and write succeeds, and once the writer closes any sharing
  // works.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::string bytes;
  EXPECT_FALSE(ReadWholeFile(path, bytes, 100, 0));
  EXPECT_FALSE(ReadWholeFile(path, bytes, 100, FILE_SHARE_READ));
  EXPECT_TRUE(ReadWholeFile(path, bytes, 100, FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_EQ(bytes, "shared");
  CloseHandle(writer);
  EXPECT_TRUE(ReadWholeFile(path, bytes, 100, 0));
  EXPECT_EQ(bytes, "shared");
}

}  // namespace
