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

}  // namespace
