// The registry's store in the device folder as a user's machine may leave it:
// a store or folder the user cannot write, a device folder deep in the host's
// tree, a store file that cannot grow when it is flushed.
#include <gtest/gtest.h>

#include <grp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/Device.h"
#include "platform/base/Handle.h"
#include "platform/files/Files.h"
#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDevice.h"

namespace {

using namespace plat;
using orvtest::ChildContext;

constexpr const char16_t* kProductKey = u"Software\\Orv Software House\\Orv News";

HKEY CreateKey(HKEY root, const char16_t* path, LONG* result = nullptr, DWORD* disposition = nullptr) {
  HKEY k = nullptr;
  const LONG r = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, disposition);
  if (result) *result = r;
  return r == ERROR_SUCCESS ? k : nullptr;
}

LONG SetDword(HKEY k, const char16_t* name, DWORD v) {
  return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

LONG SetBytes(HKEY k, const char16_t* name, const std::vector<BYTE>& data) {
  return RegSetValueExW(k, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

// The DWORD value, or 0xDEAD when it cannot be read as one.
DWORD GetDword(HKEY k, const char16_t* name) {
  DWORD v = 0, size = sizeof v, type = 0;
  if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != 4)
    return 0xDEAD;
  return v;
}

std::vector<BYTE> GetBytes(HKEY k, const char16_t* name) {
  std::vector<BYTE> data(1 << 16);
  DWORD size = static_cast<DWORD>(data.size()), type = 0;
  if (RegQueryValueExW(k, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

// Makes this child process a user whom the files' modes bind: root gives up
// its rights for "nobody"; any other user is bound by them already.
bool BecomeBoundByFileModes() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && geteuid() == 65534;
}

bool HostExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class RegistryDeviceStoreTest : public orvtest::DeviceTest {
 protected:
  std::string Store() const { return device_.Root() + "/registry.db"; }
};

// ---- A store the user cannot write ------------------------------------------

struct ReadOnlyCase {
  const char* label;
  bool storeExists;  // else: none, or an empty file (storeMode not 0)
  bool journalLeft;  // the last writer ended without closing the store
  mode_t storeMode;  // of registry.db and the journal files beside it
  mode_t folderMode; // of the device folder
  bool writable;     // the files the user can write are enough to write to the store
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.label; }

class RegistryReadOnlyStoreTest : public RegistryDeviceStoreTest,
                                  public testing::WithParamInterface<ReadOnlyCase> {};

// Settings are written by the device's owner, then read by a user who may not
// write the store: every stored setting reads as stored, and each write
// either goes in or fails with ERROR_ACCESS_DENIED, changing nothing.
TEST_P(RegistryReadOnlyStoreTest, StoredSettingsReadAndWritesFailPlainly) {
  const ReadOnlyCase& c = GetParam();
  const std::string root = device_.Root();
  const std::string elsewhere = device_.Scratch() + "/other-device";
  // The unprivileged user must reach the device folder.
  ASSERT_EQ(::chmod(root.substr(0, root.find_last_of('/')).c_str(), 0755), 0);

  if (!c.storeExists && c.storeMode != 0) {
    orvtest::WriteHostFile(Store(), "");
    ASSERT_EQ(::chmod(Store().c_str(), c.storeMode), 0);
  }
  if (c.storeExists) {
    const int written = orvtest::RunInChild([&](ChildContext&) {
      HKEY k = CreateKey(HKEY_CURRENT_USER, kProductKey);
      if (!k) return 1;
      if (SetDword(k, u"Stored", 7) != ERROR_SUCCESS) return 2;
      if (SetBytes(k, u"Name", {'O', 'r', 'v'}) != ERROR_SUCCESS) return 3;
      RegCloseKey(k);
      if (!c.journalLeft) {
        // Another device's registry in use closes this one's store whole.
        SetDeviceRoot(elsewhere);
        HKEY other = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &other);
      }
      return 0;
    });
    ASSERT_EQ(written, 0);
    ASSERT_EQ(HostExists(Store() + "-wal"), c.journalLeft);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (HostExists(Store() + suffix)) {
        ASSERT_EQ(::chmod((Store() + suffix).c_str(), c.storeMode), 0);
      }
    }
  }
  ASSERT_EQ(::chmod(root.c_str(), c.folderMode), 0);

  // Each check is numbered; the child ends with the number of the first that fails.
  const int read = orvtest::RunInChild([&](ChildContext&) {
    if (!BecomeBoundByFileModes()) return 90;
    if (::access(root.c_str(), R_OK | X_OK) != 0) return 91;  // the temporary folder is out of reach
    const LONG denied = c.writable ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    HKEY k = nullptr;
    if (!c.storeExists) {
      if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &k) != ERROR_FILE_NOT_FOUND) return 1;
      char16_t name[64];
      DWORD cch = 64;
      if (RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS)
        return 2;
      LONG r = 0;
      if (CreateKey(HKEY_CURRENT_USER, kProductKey, &r) || r != ERROR_ACCESS_DENIED) return 3;
      return 0;
    }
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return 1;
    if (GetDword(k, u"Stored") != 7) return 2;
    if (GetBytes(k, u"name") != std::vector<BYTE>{'O', 'r', 'v'}) return 3;
    DWORD disposition = 0;
    HKEY again = CreateKey(HKEY_CURRENT_USER, kProductKey, nullptr, &disposition);
    if (!again || disposition != REG_OPENED_EXISTING_KEY) return 4;
    if (SetDword(again, u"Stored", 8) != denied) return 5;
    LONG r = 0;
    CreateKey(again, u"Channels", &r);
    if (r != denied) return 6;
    if (RegDeleteValueW(again, u"Name") != denied) return 7;
    if (GetDword(k, u"Stored") != (c.writable ? 8u : 7u)) return 8;
    if (RegFlushKey(again) != ERROR_SUCCESS) return 9;
    return 0;
  });
  ::chmod(root.c_str(), 0755);
  for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((Store() + suffix).c_str(), 0644);
  ASSERT_EQ(read, 0) << "the first check that failed (90: no other user to become, 91: the device folder out of reach)";

  // What was stored is intact, as the owner reads it.
  if (!c.storeExists) {
    EXPECT_EQ(HostExists(Store()), c.storeMode != 0);
    return;
  }
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, u"Stored"), c.writable ? 8u : 7u);
  const std::vector<BYTE> name = c.writable ? std::vector<BYTE>() : std::vector<BYTE>{'O', 'r', 'v'};
  EXPECT_EQ(GetBytes(k, u"Name"), name);
  HKEY channels = nullptr;
  EXPECT_EQ(RegOpenKeyExW(k, u"Channels", 0, KEY_READ, &channels), c.writable ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  if (channels) RegCloseKey(channels);
  RegCloseKey(k);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RegistryReadOnlyStoreTest,
    testing::Values(ReadOnlyCase{"store_file_read_only", true, true, 0444, 0777, false},
                    ReadOnlyCase{"store_file_read_only_closed", true, false, 0444, 0777, false},
                    ReadOnlyCase{"folder_read_only_files_writable", true, true, 0666, 0555, true},
                    ReadOnlyCase{"folder_read_only_closed", true, false, 0666, 0555, false},
                    ReadOnlyCase{"all_read_only", true, true, 0444, 0555, false},
                    ReadOnlyCase{"all_read_only_closed", true, false, 0444, 0555, false},
                    ReadOnlyCase{"no_store_in_read_only_folder", false, false, 0, 0555, false},
                    ReadOnlyCase{"empty_store_file_read_only", false, false, 0444, 0777, false}),
    [](const testing::TestParamInfo<ReadOnlyCase>& info) { return info.param.label; });

// ---- A device folder deep in the host's tree ----------------------------------

class RegistryLongPathTest : public RegistryDeviceStoreTest, public testing::WithParamInterface<std::size_t> {};

// A device folder whose path is as long as asked holds files and settings
// alike: what one process stores, another reads.
TEST_P(RegistryLongPathTest, ADeepDeviceFolderKeepsItsSettings) {
  const std::size_t length = GetParam();
  std::string deep = device_.Scratch();
  while (deep.size() < length) {
    const std::size_t part = std::min<std::size_t>(200, length - deep.size() - 1);
    deep += "/" + std::string(std::max<std::size_t>(part, 1), 'd');
  }
  ASSERT_EQ(deep.size(), length);
  SetDeviceRoot(deep);
  ASSERT_EQ(DeviceRoot(), deep);

  HANDLE f = CreateFileW(u"\\probe.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << "the device's files work at this depth";
  CloseHandle(f);

  const int written = orvtest::RunInChild([](ChildContext&) {
    HKEY k = CreateKey(HKEY_CURRENT_USER, kProductKey);
    if (!k) return 1;
    if (SetDword(k, u"Depth", 42) != ERROR_SUCCESS) return 2;
    if (RegFlushKey(k) != ERROR_SUCCESS) return 3;
    RegCloseKey(k);
    return 0;
  });
  EXPECT_EQ(written, 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, u"Depth"), 42u);
  EXPECT_EQ(SetDword(k, u"Back", 43), ERROR_SUCCESS);
  RegCloseKey(k);
  const int read = orvtest::RunInChild([](ChildContext&) {
    HKEY ck = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &ck) != ERROR_SUCCESS) return 1;
    return GetDword(ck, u"Back") == 43 ? 0 : 2;
  });
  EXPECT_EQ(read, 0);
  SetDeviceRoot(device_.Root());
}

INSTANTIATE_TEST_SUITE_P(Depths, RegistryLongPathTest, testing::Values(std::size_t{650}, std::size_t{4000}),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return std::to_string(info.param) + "_bytes";
                         });

// ---- A flush that cannot reach the disk -----------------------------------------

// The store's file cannot grow when 240 KB of settings are flushed: the flush
// fails, and every setting, those stored before and the new ones, stays
// readable; a later flush that can grow the file puts them in it.
TEST_F(RegistryDeviceStoreTest, AFlushThatCannotGrowTheStoreFailsAndLosesNothing) {
  constexpr int kValues = 60;
  const auto valueData = [](int i) { return std::vector<BYTE>(4096, static_cast<BYTE>(i + 1)); };
  const auto valueName = [](int i) { return u"Big" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                                            std::u16string(1, static_cast<char16_t>(u'a' + i % 26)); };
  const std::string store = Store();
  off_t sizeBefore = 0;
  const int child = orvtest::RunInChild([&](ChildContext&) {
    std::signal(SIGXFSZ, SIG_IGN);
    HKEY k = CreateKey(HKEY_CURRENT_USER, kProductKey);
    if (!k || SetDword(k, u"Before", 1) != ERROR_SUCCESS) return 1;
    if (RegFlushKey(k) != ERROR_SUCCESS) return 2;
    struct stat st;
    if (::stat(store.c_str(), &st) != 0) return 3;
    for (int i = 0; i < kValues; i++)
      if (SetBytes(k, valueName(i).c_str(), valueData(i)) != ERROR_SUCCESS) return 4;
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 5;
    limit.rlim_cur = static_cast<rlim_t>(st.st_size);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 5;
    const LONG r = RegFlushKey(k);
    if (r == ERROR_SUCCESS) return 6;
    if (r != ERROR_WRITE_FAULT && r != ERROR_DISK_FULL) return 7;
    return GetBytes(k, valueName(kValues - 1).c_str()) == valueData(kValues - 1) ? 0 : 8;
  });
  ASSERT_EQ(child, 0) << "the first check that failed";
  struct stat st;
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  sizeBefore = st.st_size;

  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, u"Before"), 1u);
  for (int i = 0; i < kValues; i++) EXPECT_EQ(GetBytes(k, valueName(i).c_str()), valueData(i)) << i;
  EXPECT_EQ(RegFlushKey(k), ERROR_SUCCESS);
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_GT(st.st_size, sizeBefore + kValues * 4096);
  RegCloseKey(k);
}

// ---- A write whose change stamps cannot move -----------------------------------

// Every change moves the change stamps of its key (and the keys above it),
// which change notifications compare. When the store refuses to move them
// (here: a store whose keys refuse every update, as a failing read of their
// page would), the change fails whole: an error, nothing changed, nobody
// notified.
TEST_F(RegistryDeviceStoreTest, AChangeWhoseStampsCannotMoveFailsWhole) {
  struct Case {
    const char* label;
    LONG (*change)(HKEY key);
  };
  const Case cases[] = {
      {"set value", [](HKEY k) { return SetDword(k, u"Kept", 2); }},
      {"delete value", [](HKEY k) { return RegDeleteValueW(k, u"Kept"); }},
      {"compare and set", [](HKEY k) {
         const DWORD one = 1, two = 2;
         const REG_VALUE_MATCH now{REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one};
         return RegCompareAndSetValueW(k, u"Kept", &now, REG_DWORD, reinterpret_cast<const BYTE*>(&two), sizeof two);
       }},
      {"create key", [](HKEY k) {
         LONG r = 0;
         if (HKEY sub = CreateKey(k, u"Added", &r)) RegCloseKey(sub);
         return r;
       }},
      {"delete key", [](HKEY k) { return RegDeleteKeyW(k, u"Channels"); }},
  };
  HKEY k = CreateKey(HKEY_CURRENT_USER, kProductKey);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(SetDword(k, u"Kept", 1), ERROR_SUCCESS);
  HKEY channels = CreateKey(k, u"Channels");
  ASSERT_NE(channels, nullptr);
  RegCloseKey(channels);
  HANDLE values = CeFindFirstRegChange(k, TRUE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME);
  ASSERT_NE(values, INVALID_HANDLE_VALUE);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Store().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE UPDATE ON keys BEGIN SELECT RAISE(FAIL, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NE(c.change(k), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(k, u"Kept"), 1u);
    HKEY sub = nullptr;
    EXPECT_EQ(RegOpenKeyExW(k, u"Channels", 0, KEY_READ, &sub), ERROR_SUCCESS);
    if (sub) RegCloseKey(sub);
    EXPECT_EQ(RegOpenKeyExW(k, u"Added", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(WaitForSingleObject(values, 0), WAIT_TIMEOUT);
  }
  CeFindCloseRegChange(values);
  RegCloseKey(k);
}

// ---- A damaged store ----------------------------------------------------------

namespace damaged {

constexpr int kValues = 300;

std::u16string ValueName(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "V%03d", i);
  return std::u16string(name, name + std::strlen(name));
}

std::vector<BYTE> ValueData(int i) { return std::vector<BYTE>(60, static_cast<BYTE>(i + 1)); }

// Index of the page of a store file whose table rows hold name (a leaf page
// of a table holding its UTF-16LE bytes); -1 when none does.
long TablePageHolding(const std::string& bytes, std::u16string_view name) {
  if (bytes.size() < 100) return -1;
  std::size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  if (pageSize == 1) pageSize = 65536;
  const std::string needle(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  for (std::size_t page = 0; (page + 1) * pageSize <= bytes.size(); ++page) {
    const std::string_view p(bytes.data() + page * pageSize, pageSize);
    if (static_cast<unsigned char>(p[page == 0 ? 100 : 0]) == 0x0D && p.find(needle) != std::string_view::npos)
      return static_cast<long>(page);
  }
  return -1;
}

std::size_t PageSize(const std::string& bytes) {
  const std::size_t size = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  return size == 1 ? 65536 : size;
}

// A program's settings: the article count limit first, then many values, all
// flushed into the store's file as a program's close does.
int WriteSettings() {
  HKEY k = CreateKey(HKEY_CURRENT_USER, kProductKey);
  if (!k || SetDword(k, u"ArticleCountLimit", 77) != ERROR_SUCCESS) return 1;
  for (int i = 0; i < kValues; ++i)
    if (SetBytes(k, ValueName(i).c_str(), ValueData(i)) != ERROR_SUCCESS) return 2;
  if (RegFlushKey(k) != ERROR_SUCCESS) return 3;
  RegCloseKey(k);
  return 0;
}

// The next process: every value it reads is the one written (or missing),
// at least kept of them are there; what it writes now is read back. Its
// result: 0, or the first check that failed.
int ReadKeptAndWrite(int atLeastKept, bool someLost) {
  HKEY k = CreateKey(HKEY_CURRENT_USER, kProductKey);
  if (!k) return 10;
  int kept = 0;
  for (int i = 0; i < kValues; ++i) {
    const std::vector<BYTE> got = GetBytes(k, ValueName(i).c_str());
    if (got.empty()) continue;
    if (got != ValueData(i)) return 11;
    ++kept;
  }
  if (kept < atLeastKept) return 12;
  if (someLost && kept == kValues) return 13;
  if (atLeastKept > 0 && GetDword(k, u"ArticleCountLimit") != 77) return 14;
  if (SetDword(k, u"WrittenAfterwards", 5) != ERROR_SUCCESS) return 15;
  if (GetDword(k, u"WrittenAfterwards") != 5) return 16;
  if (RegFlushKey(k) != ERROR_SUCCESS) return 17;
  RegCloseKey(k);
  return 0;
}

}  // namespace damaged

// A store damaged from outside after the programs flushed it (a page of it
// overwritten or zeroed), or cut to nothing while a program has it open: the
// next process sets the damaged file aside beside it, never over an earlier
// one, starts a new store with what a plain read of it still gives, and what
// it writes then is there for the process after it; the note of the reset is
// taken once.
TEST_F(RegistryDeviceStoreTest, ADamagedStoreIsSetAsideAndStartedAfreshWithWhatCanBeRead) {
  using namespace damaged;
  enum class Damage { kPageOverwritten, kPageZeroed, kCutWhileOpen };
  struct Case {
    const char* label;
    Damage damage;
    int atLeastKept;  // values the next process must still find
    bool someLost;    // the damage must have taken some
  } const cases[] = {
      {"a page overwritten", Damage::kPageOverwritten, kValues - 80, true},
      {"a page zeroed", Damage::kPageZeroed, kValues - 80, true},
      {"cut to nothing while a program has it open", Damage::kCutWhileOpen, 0, false},
  };
  const std::string root = device_.Root();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm", "registry-damaged-1.db",
                             "registry-damaged-1.db-wal", "registry-damaged-2.db", "registry-damaged-2.db-wal"})
      ::unlink((root + "/" + name).c_str());

    std::string damagedBytes;
    if (c.damage == Damage::kCutWhileOpen) {
      orvtest::ChildProcess program([&](ChildContext& ctx) {
        if (const int r = WriteSettings(); r != 0) return r;
        ctx.Ready();
        if (!ctx.WaitFor("cut")) return 4;
        // Goes on as a program does, and flushes at its close.
        HKEY k = CreateKey(HKEY_CURRENT_USER, kProductKey);
        if (k) SetDword(k, u"AfterTheCut", 1);
        if (k) RegFlushKey(k);
        return 0;
      });
      ASSERT_TRUE(program.WaitReady());
      ASSERT_EQ(::truncate(Store().c_str(), 0), 0);
      program.Send("cut");
      ASSERT_EQ(program.Wait(), 0);
    } else {
      ASSERT_EQ(orvtest::RunInChild([](ChildContext&) { return WriteSettings(); }), 0);
      std::string bytes = orvtest::ReadHostFile(Store());
      const long page = TablePageHolding(bytes, ValueName(kValues / 2));
      ASSERT_GT(page, 0);
      const std::size_t size = PageSize(bytes);
      std::memset(bytes.data() + page * size, c.damage == Damage::kPageZeroed ? 0 : 0xA5, size);
      orvtest::WriteHostFile(Store(), bytes);
      damagedBytes = bytes;
    }
    const bool hadFile = orvtest::ReadHostFile(Store()).size() > 0;

    EXPECT_EQ(orvtest::RunInChild([&](ChildContext&) { return ReadKeptAndWrite(c.atLeastKept, c.someLost); }), 0)
        << "the first check that failed";
    // The damaged file is set aside as it was.
    if (!damagedBytes.empty()) EXPECT_TRUE(orvtest::ReadHostFile(root + "/registry-damaged-1.db") == damagedBytes);
    if (hadFile) EXPECT_TRUE(HostExists(root + "/registry-damaged-1.db"));

    // The process after it: the new store holds what was written into it, and
    // the note of the reset is taken once.
    EXPECT_EQ(orvtest::RunInChild([&](ChildContext&) {
                HKEY k = nullptr;
                if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return 20;
                if (GetDword(k, u"WrittenAfterwards") != 5) return 21;
                if (c.atLeastKept > 0 && GetDword(k, u"ArticleCountLimit") != 77) return 22;
                if (!hadFile) return 0;
                std::u16string aside;
                if (!RegReadStoreResetNote(&aside) || aside != u"registry-damaged-1.db") return 23;
                if (!RegTakeStoreResetNote(&aside) || aside != u"registry-damaged-1.db") return 24;
                if (RegTakeStoreResetNote(&aside) || RegReadStoreResetNote(&aside)) return 25;
                return 0;
              }),
              0)
        << "the first check that failed";
  }

  // Damaged again: set aside under a new name; the earlier copy stays as it was.
  const std::string earlier = orvtest::ReadHostFile(root + "/registry-damaged-1.db");
  ASSERT_FALSE(earlier.empty());
  ASSERT_EQ(orvtest::RunInChild([](ChildContext&) { return WriteSettings(); }), 0);
  std::string bytes = orvtest::ReadHostFile(Store());
  const long page = TablePageHolding(bytes, ValueName(kValues / 2));
  ASSERT_GT(page, 0);
  std::memset(bytes.data() + page * PageSize(bytes), 0xA5, PageSize(bytes));
  orvtest::WriteHostFile(Store(), bytes);
  EXPECT_EQ(orvtest::RunInChild([](ChildContext&) { return ReadKeptAndWrite(kValues - 80, true); }), 0);
  EXPECT_TRUE(orvtest::ReadHostFile(root + "/registry-damaged-1.db") == earlier);
  EXPECT_TRUE(orvtest::ReadHostFile(root + "/registry-damaged-2.db") == bytes);
}

}  // namespace
