/*
 * Exercises the record bank kept in "data.bin" with its index "dataidx.bin", and the
 * article-properties bank built on it, through real device files and a named mutex. Helpers write
 * and read raw files and build index bytes by hand: the "OBI1" magic, a little-endian entry count,
 * then 24-byte entries of digest, offset and size. Tests check the layout, pending records and
 * forced saves, how damaged indexes are read and set aside, the compaction threshold, and saves or
 * compactions that fail or are killed at named fault points. They also cover lock timeouts and two
 * writer processes sharing one bank. Property records carry a 4-byte plain length before a zlib
 * stream, or 0 before a plain map.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "core/Md5.h"
#include "core/RecordEncoding.h"
#include "core/VORegistry.h"
#include "database/DataBank.h"
#include "platform/base/Time.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"
#include "tests/database/HeldMutex.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDevice.h"

namespace {

// Every bank object in these tests, child processes included, uses this folder and this mutex
// name, so they all share one pair of files and one lock.
const std::u16string kFolder = u"\\Content\\News";
const std::u16string kMutex = u"CL.News";

// Gives each n its own MD5 hex key from a letter and a run of 'x's; for example, n = 27 hashes
// "article B" followed by "xx". Keys are hex text, which is why "not a key" is refused below.
std::u16string Key(int n) { return GetMd5Hex(u"article " + std::u16string(1, char16_t(u'A' + n % 26)) +
                                             std::u16string(n / 26 + 1, u'x')); }

// Byte i is (n*31 + i*7) mod 256, so n = 1 gives 31, 38, 45 and so on. The prefix does not depend
// on size, so Bytes(0, 100) begins with Bytes(0, 10). Different seeds give different records, so a
// test can tell which version of a record came back.
std::vector<std::uint8_t> Bytes(int n, std::size_t size) {
  std::vector<std::uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(n * 31 + i * 7);
  return v;
}

// Returns an empty vector when the file cannot be opened, so a missing file compares equal to an
// empty one.
std::vector<std::uint8_t> ReadDevice(const std::u16string& path) {
  std::vector<std::uint8_t> out;
  plat::HANDLE h = plat::CreateFileW(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr,
                                     plat::OPEN_EXISTING, 0, nullptr);
  if (h == plat::INVALID_HANDLE_VALUE) return out;
  std::uint8_t buf[4096];
  plat::DWORD read = 0;
  while (plat::ReadFile(h, buf, sizeof(buf), &read, nullptr) && read > 0) out.insert(out.end(), buf, buf + read);
  plat::CloseHandle(h);
  return out;
}

void WriteDevice(const std::u16string& path, const std::vector<std::uint8_t>& bytes) {
  // CREATE_ALWAYS truncates, so an empty vector leaves a 0-byte file; the ASSERTs return only from
  // this helper.
  plat::HANDLE h = plat::CreateFileW(path.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
  plat::DWORD written = 0;
  if (!bytes.empty()) {
    ASSERT_TRUE(plat::WriteFile(h, bytes.data(), static_cast<plat::DWORD>(bytes.size()), &written, nullptr));
  }
  plat::CloseHandle(h);
}

std::uint64_t DeviceFileSize(const std::u16string& path) { return ReadDevice(path).size(); }

// Little-endian whatever the host order; -4 becomes FC FF FF FF.
void AppendInt(std::vector<std::uint8_t>& out, std::int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

// One index entry is 16 digest bytes, then offset, then size: 24 bytes. That is why 8 + 24 + 10
// keeps the header, one whole entry and part of the next.
void AppendEntry(std::vector<std::uint8_t>& out, const std::u16string& key, std::int32_t offset, std::uint32_t size) {
  std::uint8_t digest[16];
  ASSERT_TRUE(DigestTextToBytes(key, digest));
  out.insert(out.end(), digest, digest + 16);
  AppendInt(out, offset);
  AppendInt(out, static_cast<std::int32_t>(size));
}

class DataBankTest : public orvtest::DeviceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateFolderTree(kFolder));
    // Each test starts and ends with no fault-point hook, so a hook set by one test cannot act in
    // another.
    CDataBankFile::SetFaultPoint(nullptr);
  }
  void TearDown() override { CDataBankFile::SetFaultPoint(nullptr); }

  std::u16string Path(const char16_t* name) { return CombinePath(kFolder, name); }

  // Saves records 0..count-1 of the given size.
  void Store(int count, std::size_t size, int seed = 0) {
    CDataBankFile bank(kFolder, kMutex);
    for (int i = 0; i < count; ++i) ASSERT_TRUE(bank.Put(Key(i), Bytes(i + seed, size)));
    ASSERT_TRUE(bank.Save());
  }

  // Opens a fresh object so the records come from the files on disk, not from a writer's memory,
  // and requires that the index was read without damage.
  void ExpectRecords(int count, std::size_t size, int seed = 0) {
    CDataBankFile bank(kFolder, kMutex);
    for (int i = 0; i < count; ++i) {
      std::vector<std::uint8_t> data;
      ASSERT_TRUE(bank.Get(Key(i), data)) << i;
      EXPECT_EQ(data, Bytes(i + seed, size)) << i;
    }
    EXPECT_FALSE(bank.WasIndexDamaged());
  }
};

TEST_F(DataBankTest, StoresAndReadsBackAcrossObjects) {
  Store(20, 300);
  ExpectRecords(20, 300);
  CDataBankFile bank(kFolder, kMutex);
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(bank.Get(Key(99), data));
  EXPECT_FALSE(bank.Get(u"not a key", data));
  // A key that is not hex text is refused for writing as well as for reading.
  EXPECT_FALSE(bank.Put(u"not a key", Bytes(1, 3)));
  // Keys are taken in either case.
  std::u16string upper = Key(3);
  for (auto& c : upper) c = static_cast<char16_t>(std::toupper(c));
  EXPECT_TRUE(bank.Get(upper, data));
}

TEST_F(DataBankTest, IndexFileLayout) {
  {
    CDataBankFile bank(kFolder, kMutex);
    ASSERT_TRUE(bank.Put(Key(1), Bytes(1, 10)));
    ASSERT_TRUE(bank.Save());
  }
  const std::vector<std::uint8_t> index = ReadDevice(Path(u"dataidx.bin"));
  // The magic, a count of 1, then one entry at offset 0 with size 10: 32 bytes in all.
  std::vector<std::uint8_t> expected = {'O', 'B', 'I', '1', 1, 0, 0, 0};
  AppendEntry(expected, Key(1), 0, 10);
  EXPECT_EQ(index, expected);
  EXPECT_EQ(ReadDevice(Path(u"data.bin")), Bytes(1, 10));
  // A completed save leaves no side index behind.
  EXPECT_FALSE(FileExists(Path(u"dataidx.bak")));
}

TEST_F(DataBankTest, PutTwiceAndRemove) {
  CDataBankFile bank(kFolder, kMutex);
  ASSERT_TRUE(bank.Put(Key(1), Bytes(1, 100)));
  ASSERT_TRUE(bank.Put(Key(1), Bytes(2, 40)));
  // Only the latest value of a key counts as pending: 40 bytes, not 140.
  EXPECT_EQ(bank.GetPendingBytes(), 40u);
  std::vector<std::uint8_t> data;
  // Pending records are read from memory, before "data.bin" exists.
  ASSERT_TRUE(bank.Get(Key(1), data));
  EXPECT_EQ(data, Bytes(2, 40));
  ASSERT_TRUE(bank.Save());
  EXPECT_EQ(DeviceFileSize(Path(u"data.bin")), 40u);
  // An empty value removes the record; the removal stays pending until the next save.
  ASSERT_TRUE(bank.Put(Key(1), {}));
  EXPECT_EQ(bank.IsDirty(), 1);
  EXPECT_FALSE(bank.Get(Key(1), data));
  ASSERT_TRUE(bank.Save());
  EXPECT_EQ(bank.IsDirty(), 0);
  CDataBankFile again(kFolder, kMutex);
  EXPECT_FALSE(again.Get(Key(1), data));
}

TEST_F(DataBankTest, ManyPendingBytesForceASave) {
  CDataBankFile bank(kFolder, kMutex);
  // Five records of 100,000 bytes are 500,000 pending bytes, still under the limit, so nothing is
  // written yet.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(bank.Put(Key(i), Bytes(i, 100000)));
  EXPECT_FALSE(FileExists(Path(u"data.bin")));
  ASSERT_TRUE(bank.Put(Key(5), Bytes(5, 100000)));  // 600,000 > 524,288
  // The Put that crossed the limit saved everything itself, so nothing is left pending.
  EXPECT_EQ(bank.GetPendingBytes(), 0u);
  EXPECT_EQ(DeviceFileSize(Path(u"data.bin")), 600000u);
}

TEST_F(DataBankTest, EmptyIndexesAreValid) {
  // A count of 0 and a negative count are both read as an empty, undamaged index.
  for (std::int32_t n : {0, -4}) {
    std::vector<std::uint8_t> index = {'O', 'B', 'I', '1'};
    AppendInt(index, n);
    WriteDevice(Path(u"dataidx.bin"), index);
    CDataBankFile bank(kFolder, kMutex);
    std::vector<std::uint8_t> data;
    EXPECT_FALSE(bank.Get(Key(0), data));
    EXPECT_TRUE(bank.IsLoaded());
    EXPECT_EQ(bank.GetEntryCount(), 0u);
    EXPECT_FALSE(bank.WasIndexDamaged());
  }
}

TEST_F(DataBankTest, DamagedIndexKeepsWhatIsSound) {
  // data.bin holds 100 bytes. Key(0) names [0,10), Key(1) names [10,20), and Key(2) takes each
  // case's bad range.
  WriteDevice(Path(u"data.bin"), Bytes(0, 100));
  struct Case {
    const char* what;
    std::int32_t offset;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"past the end", 90, 20}, {"far past the end", 0x7FFFFF00, 16}, {"negative offset", -1, 10},
      {"overlapping", 15, 10},  {"covering", 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> index = {'O', 'B', 'I', '1'};
    AppendInt(index, 3);
    AppendEntry(index, Key(0), 0, 10);
    AppendEntry(index, Key(1), 10, 10);
    AppendEntry(index, Key(2), c.offset, c.size);
    WriteDevice(Path(u"dataidx.bin"), index);
    CDataBankFile bank(kFolder, kMutex);
    std::vector<std::uint8_t> data;
    EXPECT_FALSE(bank.Get(Key(2), data));
    EXPECT_TRUE(bank.WasIndexDamaged());
    // Traces: "overlapping" (15, 10) keeps Key(0) because 15 >= 10 and drops Key(1) because 25 >
    // 10. "covering" (0, 100) drops both. "past the end" (90, 20) and the negative offset touch
    // neither.
    const bool overlaps = c.offset >= 0 && c.offset < 20;
    // Entries overlapping the bad one are left out with it; the others stay.
    EXPECT_EQ(bank.Get(Key(0), data), !overlaps || c.offset >= 10);
    const std::vector<std::uint8_t> whole = Bytes(0, 100);
    // When Key(0) is returned, it must be the first 10 bytes of data.bin.
    if (!data.empty()) {
      EXPECT_EQ(data, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 10));
    }
    // The sum is taken in 64 bits, so an offset near 0x7FFFFFFF plus a size cannot wrap around.
    EXPECT_EQ(bank.Get(Key(1), data), !overlaps || c.offset + static_cast<std::int64_t>(c.size) <= 10);
  }
}

TEST_F(DataBankTest, CutShortIndexKeepsTheWholeEntries) {
  WriteDevice(Path(u"data.bin"), Bytes(0, 100));
  std::vector<std::uint8_t> index = {'O', 'B', 'I', '1'};
  // The count claims 1000 entries, but only two follow, and the second loses its last 5 bytes.
  AppendInt(index, 1000);
  AppendEntry(index, Key(0), 0, 10);
  AppendEntry(index, Key(1), 10, 10);
  index.resize(index.size() - 5);
  WriteDevice(Path(u"dataidx.bin"), index);
  CDataBankFile bank(kFolder, kMutex);
  std::vector<std::uint8_t> data;
  EXPECT_TRUE(bank.Get(Key(0), data));
  EXPECT_FALSE(bank.Get(Key(1), data));
  EXPECT_TRUE(bank.WasIndexDamaged());
}

TEST_F(DataBankTest, BadMagicIsAnEmptyBank) {
  WriteDevice(Path(u"data.bin"), Bytes(0, 100));
  // A wrong fourth magic byte makes the whole index count as damaged, so the entry after it is
  // never used.
  std::vector<std::uint8_t> index = {'O', 'B', 'I', '2', 1, 0, 0, 0};
  AppendEntry(index, Key(0), 0, 10);
  WriteDevice(Path(u"dataidx.bin"), index);
  CDataBankFile bank(kFolder, kMutex);
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(bank.Get(Key(0), data));
  EXPECT_TRUE(bank.WasIndexDamaged());
}

// An index found damaged is no empty bank to compact: "data.bin" still holds
// the records it named. Both files are set aside before anything writes, and
// neither a save nor the removal of a record compacts or deletes them; an
// index that cannot be read at all is not written over.
TEST_F(DataBankTest, DamagedIndexIsSetAsideAndNeverCompactedAway) {
  // damage spoils the stored index in one way; readable says whether a bank can still open that
  // path as a file.
  struct Case {
    const char* what;
    void (*damage)(const std::u16string& index);
    bool readable;
  };
  const Case cases[] = {
      {"0 bytes", [](const std::u16string& index) { WriteDevice(index, {}); }, true},
      {"bad magic",
       [](const std::u16string& index) {
         std::vector<std::uint8_t> bytes = ReadDevice(index);
         // Changes the last magic byte, so "OBI1" becomes "OBI9".
         bytes[3] = '9';
         WriteDevice(index, bytes);
       },
       true},
      {"cut short",
       [](const std::u16string& index) {
         std::vector<std::uint8_t> bytes = ReadDevice(index);
         // Keeps the header, the first entry and 10 bytes of the second.
         bytes.resize(8 + 24 + 10);
         WriteDevice(index, bytes);
       },
       true},
      {"unreadable",
       [](const std::u16string& index) {
         // A folder with the index's name cannot be opened as a file, so the save fails below and
         // the bank stays dirty.
         ASSERT_TRUE(plat::DeleteFileW(index.c_str()));
         ASSERT_TRUE(CreateFolderTree(index));
       },
       false},
  };
  for (const Case& c : cases) {
    for (bool removeOne : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (removeOne ? ", a record removed" : ", a record put"));
      DeleteFolderTree(kFolder);
      ASSERT_TRUE(CreateFolderTree(kFolder));
      // Five records of 1000 bytes make data.bin 5000 bytes.
      Store(5, 1000);
      const std::vector<std::uint8_t> data = ReadDevice(Path(u"data.bin"));
      ASSERT_EQ(data.size(), 5000u);
      c.damage(Path(u"dataidx.bin"));
      const std::vector<std::uint8_t> damagedIndex = ReadDevice(Path(u"dataidx.bin"));
      {
        CDataBankFile bank(kFolder, kMutex);
        if (removeOne) {
          ASSERT_TRUE(bank.Put(Key(0), {}));
        } else {
          ASSERT_TRUE(bank.Put(Key(9), Bytes(9, 10)));
        }
        EXPECT_EQ(bank.Save(), c.readable);
        EXPECT_EQ(bank.IsDirty(), c.readable ? 0 : 1);
        EXPECT_TRUE(bank.WasIndexDamaged());
      }
      // Every stored byte is still there, in place and set aside.
      const std::vector<std::uint8_t> after = ReadDevice(Path(u"data.bin"));
      // data.bin may have grown by the appended record, but the original 5000 bytes stay at its
      // front, even after a removal that would otherwise make the save compact.
      ASSERT_GE(after.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin()));
      if (c.readable) {
        // The ".damaged" copies hold the bytes as they were before this save.
        EXPECT_EQ(ReadDevice(Path(u"data.bin.damaged")), data);
        EXPECT_EQ(ReadDevice(Path(u"dataidx.bin.damaged")), damagedIndex);
        // The new index names what was put since and what it still could read.
        CDataBankFile again(kFolder, kMutex);
        std::vector<std::uint8_t> record;
        EXPECT_EQ(again.Get(Key(9), record), !removeOne);
        for (int i = 0; i < 5; ++i) {
          // Records the damaged index no longer named may be missing. Any record returned must
          // hold its own bytes, and the removed Key(0) must not come back.
          if (!again.Get(Key(i), record)) continue;
          EXPECT_FALSE(removeOne && i == 0) << "a removed record came back";
          EXPECT_EQ(record, Bytes(i, 1000)) << i;
        }
      } else {
        EXPECT_TRUE(DirectoryExists(Path(u"dataidx.bin")));
      }
    }
  }
}

// An index damaged again after a copy was set aside: the new pair of copies
// goes beside the first, which stays as it was; the same damage met again
// (another object reading the same files) makes no further copy.
TEST_F(DataBankTest, EachDamagedIndexIsSetAsideBesideTheCopiesBefore) {
  Store(3, 100);
  const std::u16string index = Path(u"dataidx.bin");
  std::vector<std::uint8_t> bytes = ReadDevice(index);
  bytes.resize(8 + 24 + 10);  // the second entry cut short
  WriteDevice(index, bytes);
  const std::vector<std::uint8_t> firstIndex = ReadDevice(index);
  const std::vector<std::uint8_t> firstData = ReadDevice(Path(u"data.bin"));
  std::vector<std::uint8_t> record;
  // The first reader sets the damaged pair aside. The second reader meets the same damage and must
  // make no further copy.
  for (int reader = 0; reader < 2; ++reader) {
    CDataBankFile bank(kFolder, kMutex);
    EXPECT_TRUE(bank.Get(Key(0), record));
    EXPECT_TRUE(bank.WasIndexDamaged());
  }
  ASSERT_EQ(ReadDevice(Path(u"dataidx.bin.damaged")), firstIndex);
  EXPECT_FALSE(FileExists(Path(u"dataidx.bin.damaged.2")));
  {
    // A record put and saved writes a new index; then that one is damaged.
    CDataBankFile bank(kFolder, kMutex);
    ASSERT_TRUE(bank.Put(Key(7), Bytes(7, 50)));
    ASSERT_TRUE(bank.Save());
  }
  bytes = ReadDevice(index);
  // Spoiling the first magic byte makes the bank empty, so even Key(0) is lost to the reader
  // below.
  bytes[0] = 'X';
  WriteDevice(index, bytes);
  const std::vector<std::uint8_t> secondIndex = ReadDevice(index);
  const std::vector<std::uint8_t> secondData = ReadDevice(Path(u"data.bin"));
  {
    CDataBankFile bank(kFolder, kMutex);
    EXPECT_FALSE(bank.Get(Key(0), record));
    EXPECT_TRUE(bank.WasIndexDamaged());
  }
  EXPECT_EQ(ReadDevice(Path(u"dataidx.bin.damaged")), firstIndex);
  EXPECT_EQ(ReadDevice(Path(u"data.bin.damaged")), firstData);
  // The second set-aside pair takes the suffix ".2" and leaves the first pair as it was.
  EXPECT_EQ(ReadDevice(Path(u"dataidx.bin.damaged.2")), secondIndex);
  EXPECT_EQ(ReadDevice(Path(u"data.bin.damaged.2")), secondData);
}

// A record that cannot be read because the channel is busy is not "no
// record": GetProperties fails, so no caller takes it for an empty map.
TEST_F(DataBankTest, BusyMutexIsNoEmptyRecord) {
  {
    CArticlesPropertiesFile bank(kFolder, kMutex);
    ASSERT_TRUE(bank.PutProperties(Key(0), {{u"text", u"stored"}}));
    ASSERT_TRUE(bank.Save());
  }
  // The third argument is a short wait for the mutex, so the busy case below fails quickly instead
  // of blocking.
  CArticlesPropertiesFile bank(kFolder, kMutex, 20);
  // The map is filled beforehand to show that a failed read still leaves it empty.
  CStringToStringMap map{{u"left", u"over"}};
  {
    orvtest::HeldMutex busy(kMutex);
    ASSERT_TRUE(busy.Held());
    EXPECT_FALSE(bank.GetProperties(Key(0), map));
    EXPECT_TRUE(map.empty());
    // A key without any record needs no file: still an empty map.
    ASSERT_TRUE(bank.PutProperties(Key(1), {}));
    EXPECT_TRUE(bank.GetProperties(Key(1), map));
  }
  EXPECT_TRUE(bank.GetProperties(Key(0), map));
  EXPECT_EQ(map[u"text"], u"stored");
  // A key that was never stored reads as success with an empty map, unlike the busy case above.
  EXPECT_TRUE(bank.GetProperties(Key(2), map));
  EXPECT_TRUE(map.empty());
}

TEST_F(DataBankTest, CompactsOnlyPastOneAndAHalfTimesTheLiveBytes) {
  struct Case {
    std::size_t firstSize;
    bool compacted;
  };
  // Records B (100) and A (first size, then 100): data = 200 + first, live = 200.
  const Case cases[] = {{100, false}, {101, true}};
  // Case 100: 200 bytes after the first save, plus 100 makes 300, which is not above 1.5 × 200 =
  // 300, so the file stays. Case 101: 301 is above 300, so it compacts to 200.
  for (const Case& c : cases) {
    DeleteFileIfExists(Path(u"data.bin"));
    DeleteFileIfExists(Path(u"dataidx.bin"));
    CDataBankFile bank(kFolder, kMutex);
    ASSERT_TRUE(bank.Put(Key(1), Bytes(1, 100)));
    ASSERT_TRUE(bank.Put(Key(0), Bytes(9, c.firstSize)));
    ASSERT_TRUE(bank.Save());
    ASSERT_TRUE(bank.Put(Key(0), Bytes(0, 100)));
    ASSERT_TRUE(bank.Save());
    EXPECT_EQ(DeviceFileSize(Path(u"data.bin")), c.compacted ? 200u : 300u);
    // Compaction leaves no temporary file behind.
    EXPECT_FALSE(FileExists(Path(u"datacomp.bak")));
    ExpectRecords(2, 100);
  }
}

TEST_F(DataBankTest, CompactingAnEmptyBankDeletesItsFiles) {
  Store(3, 50);
  CDataBankFile bank(kFolder, kMutex);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bank.Put(Key(i), {}));
  EXPECT_FALSE(bank.Compact());  // changes pending
  // With every record removed, the save deletes both files instead of keeping an empty pair.
  ASSERT_TRUE(bank.Save());      // nothing live is left: compacted away
  EXPECT_FALSE(FileExists(Path(u"data.bin")));
  EXPECT_FALSE(FileExists(Path(u"dataidx.bin")));
  // Compacting a bank that has no files and nothing pending succeeds with nothing to do.
  EXPECT_TRUE(bank.Compact());
}

TEST_F(DataBankTest, StrayCompactedFileDoesNotStopCompaction) {
  // Rewriting all four records takes data.bin to 800 bytes with 400 live, above 600, so the save
  // compacts.
  Store(4, 100);
  WriteDevice(Path(u"datacomp.bak"), Bytes(7, 333));  // describes nothing
  {
    CDataBankFile bank(kFolder, kMutex);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(bank.Put(Key(i), Bytes(i + 1, 100)));
    ASSERT_TRUE(bank.Save());
  }
  // The stray file is gone after compaction, and it was not mistaken for a compacted copy of the
  // records.
  EXPECT_FALSE(FileExists(Path(u"datacomp.bak")));
  EXPECT_EQ(DeviceFileSize(Path(u"data.bin")), 400u);
  ExpectRecords(4, 100, 1);
}

// A save that fails part-way takes the records it appended back out of
// "data.bin": records no index names would look like records an index lost
// (and be copied aside as such by the next save).
TEST_F(DataBankTest, AFailedSaveTakesBackTheRecordsItAppended) {
  struct Case {
    const char* what;
    // The n-th operation of this kind fails, counted from ResetFileFaults. With three records put,
    // the index is the fourth write.
    plat::FileOperation kind;
    int n;
  };
  const Case cases[] = {
      {"the second record's write", plat::FileOperation::kWrite, 2},
      {"the index write", plat::FileOperation::kWrite, 4},
      {"the flush of the data", plat::FileOperation::kFlush, 1},
      {"the rename of the index", plat::FileOperation::kRename, 1},
  };
  for (const Case& c : cases) {
    for (bool stored : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (stored ? ", over stored records" : ", the first save"));
      DeleteFolderTree(kFolder);
      ASSERT_TRUE(CreateFolderTree(kFolder));
      if (stored) Store(2, 100, 5);
      const std::vector<std::uint8_t> data = ReadDevice(Path(u"data.bin"));
      const std::vector<std::uint8_t> index = ReadDevice(Path(u"dataidx.bin"));
      {
        CDataBankFile bank(kFolder, kMutex);
        for (int i = 10; i < 13; ++i) ASSERT_TRUE(bank.Put(Key(i), Bytes(i, 100)));
        // Clears faults and their counts before arming, so counting starts at this save.
        plat::ResetFileFaults();
        plat::FailFileOperation(c.kind, c.n);
        EXPECT_FALSE(bank.Save());
        plat::ResetFileFaults();
        // After the failure, both files are byte for byte as before. On a first save, that means
        // missing or empty.
        EXPECT_EQ(ReadDevice(Path(u"data.bin")), data);
        EXPECT_EQ(ReadDevice(Path(u"dataidx.bin")), index);
        // The records are still pending in the object, so a second save writes them.
        ASSERT_TRUE(bank.Save());
      }
      // No damaged copies are made, because the failed save left no records that no index names.
      EXPECT_FALSE(FileExists(Path(u"data.bin.damaged")));
      EXPECT_FALSE(FileExists(Path(u"dataidx.bin.damaged")));
      CDataBankFile bank(kFolder, kMutex);
      for (int i = 10; i < 13; ++i) {
        std::vector<std::uint8_t> record;
        ASSERT_TRUE(bank.Get(Key(i), record)) << i;
        EXPECT_EQ(record, Bytes(i, 100)) << i;
      }
    }
  }
}

// A lock that times out is "not loaded": nothing stored is lost by a later save.
TEST_F(DataBankTest, LockTimeoutIsNotAnEmptyBank) {
  Store(5, 64);
  orvtest::ChildProcess holder([](orvtest::ChildContext& ctx) {
    plat::HANDLE m = plat::CreateMutexW(nullptr, plat::FALSE, kMutex.c_str());
    // The holder takes the bank's mutex and keeps it until it is sent "release".
    if (m == nullptr || plat::WaitForSingleObject(m, 5000) != plat::WAIT_OBJECT_0) return 2;
    ctx.Ready();
    if (!ctx.WaitFor("release")) return 3;
    plat::ReleaseMutex(m);
    plat::CloseHandle(m);
    return 0;
  });
  ASSERT_TRUE(holder.WaitReady());
  // The waits for the mutex time out here, so the index is never loaded.
  CDataBankFile bank(kFolder, kMutex, 50);
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(bank.Get(Key(0), data));
  EXPECT_FALSE(bank.IsLoaded());
  // The Put is accepted and stays pending while the bank is not loaded.
  ASSERT_TRUE(bank.Put(Key(7), Bytes(7, 64)));
  EXPECT_FALSE(bank.Save());
  EXPECT_EQ(bank.IsDirty(), 1);
  holder.Send("release");
  EXPECT_EQ(holder.Wait(), 0);
  // Once the lock is free, the save loads the index first, so the five stored records survive
  // beside Key(7).
  EXPECT_TRUE(bank.Save());
  EXPECT_TRUE(bank.Get(Key(0), data));
  EXPECT_EQ(data, Bytes(0, 64));
  ExpectRecords(5, 64);
  CDataBankFile again(kFolder, kMutex);
  ASSERT_TRUE(again.Get(Key(7), data));
  EXPECT_EQ(data, Bytes(7, 64));
}

// The fault-point name at which the child is killed; null kills nowhere.
const char* g_killStep = nullptr;
void KillAtStep(const char* step) {
  if (g_killStep != nullptr && std::strcmp(step, g_killStep) == 0) std::raise(SIGKILL);
}

TEST_F(DataBankTest, SaveKilledAtEveryStepKeepsCommittedRecords) {
  const char* steps[] = {"save.data-written", "save.index-written", "save.index-replaced"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    DeleteFileIfExists(Path(u"data.bin"));
    DeleteFileIfExists(Path(u"dataidx.bin"));
    Store(6, 80);
    const int result = orvtest::RunInChild([step](orvtest::ChildContext&) {
      g_killStep = step;
      CDataBankFile::SetFaultPoint(KillAtStep);
      CDataBankFile bank(kFolder, kMutex);
      for (int i = 0; i < 3; ++i) bank.Put(Key(i), Bytes(i + 50, 80));  // replaced
      bank.Put(Key(10), Bytes(10, 80));                                  // new
      bank.Save();
      return 1;  // not reached
    });
    EXPECT_EQ(result, 128 + SIGKILL);
    // Until the index is replaced, the old index still names the old records, so the appended data
    // is ignored.
    const bool committed = std::strcmp(step, "save.index-replaced") == 0;
    CDataBankFile bank(kFolder, kMutex);
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(bank.Get(Key(i), data)) << i;
      // Committed keys 0 to 2 hold seed i + 50; otherwise every key keeps its first seed i.
      EXPECT_EQ(data, Bytes(i < 3 && committed ? i + 50 : i, 80)) << i;
    }
    EXPECT_EQ(bank.Get(Key(10), data), committed);
    EXPECT_FALSE(bank.WasIndexDamaged());
    // Whatever step was cut, the next open leaves no side index.
    EXPECT_FALSE(FileExists(Path(u"dataidx.bak")));
  }
}

TEST_F(DataBankTest, CompactionKilledAtEveryStepKeepsEveryRecord) {
  const char* steps[] = {"compact.index-written", "compact.data-written", "compact.index-replaced",
                         "compact.data-replaced"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    DeleteFileIfExists(Path(u"data.bin"));
    DeleteFileIfExists(Path(u"dataidx.bin"));
    // 6 × 90 = 540 live bytes. Rewriting four records adds 360, and 900 is above 1.5 × 540 = 810.
    Store(6, 90);
    const int result = orvtest::RunInChild([step](orvtest::ChildContext&) {
      g_killStep = step;
      CDataBankFile::SetFaultPoint(KillAtStep);
      CDataBankFile bank(kFolder, kMutex);
      // Replacing four of six records leaves more garbage than live bytes,
      // so the save goes on to compact.
      for (int i = 0; i < 4; ++i) bank.Put(Key(i), Bytes(i + 20, 90));
      bank.Save();
      return 1;
    });
    EXPECT_EQ(result, 128 + SIGKILL);
    {
      CDataBankFile bank(kFolder, kMutex);
      std::vector<std::uint8_t> data;
      for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(bank.Get(Key(i), data)) << i;
        EXPECT_EQ(data, Bytes(i < 4 ? i + 20 : i, 90)) << i;
      }
      EXPECT_FALSE(bank.WasIndexDamaged());
      // The next open clears up after a kill at any compaction step, leaving no temporary files.
      EXPECT_FALSE(FileExists(Path(u"datacomp.bak")));
      EXPECT_FALSE(FileExists(Path(u"dataidx.bak")));
      // Compaction still works afterwards.
      EXPECT_TRUE(bank.Compact());
    }
    // The explicit Compact shrinks data.bin to exactly the six live records.
    EXPECT_EQ(DeviceFileSize(Path(u"data.bin")), 6u * 90u);
    ExpectRecords(4, 90, 20);
  }
}

TEST_F(DataBankTest, CompactionCutShortIsUndone) {
  Store(4, 50);
  {
    CDataBankFile bank(kFolder, kMutex);
    for (int i = 0; i < 3; ++i) bank.Put(Key(i), Bytes(i, 50));
    ASSERT_TRUE(bank.Save());  // 350 bytes, 200 live: compacted
  }
  ASSERT_EQ(DeviceFileSize(Path(u"data.bin")), 200u);
  // A half-written compacted file and a half-written side index.
  WriteDevice(Path(u"datacomp.bak"), Bytes(1, 70));
  // A 5-byte side index: the magic and one byte of the count.
  WriteDevice(Path(u"dataidx.bak"), {'O', 'B', 'I', '1', 4});
  // Opening the bank removes both leftovers and keeps every record as compacted.
  ExpectRecords(4, 50);
  EXPECT_FALSE(FileExists(Path(u"datacomp.bak")));
  EXPECT_FALSE(FileExists(Path(u"dataidx.bak")));
}

// Two processes write records to one bank, each keeping its object (and its
// view of the index) alive across the other's saves and compactions.
TEST_F(DataBankTest, TwoProcessesLoseNeithersRecords) {
  // Each child writes 15 keys of its own range over three rounds and saves after every third put.
  // The two processes' saves interleave, stale versions pile up, and those can trigger compaction.
  auto writer = [](int base) {
    return [base](orvtest::ChildContext& ctx) {
      CDataBankFile bank(kFolder, kMutex);
      ctx.Ready();
      if (!ctx.WaitFor("go")) return 2;
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 15; ++i) {
          if (!bank.Put(Key(base + i), Bytes(base + i + round, 200))) return 3;
          if (i % 3 == 2 && !bank.Save()) return 4;
        }
      }
      std::vector<std::uint8_t> data;
      for (int i = 0; i < 15; ++i) {
        // The last round used seed base + i + 2; each child checks its own view before its final
        // save.
        if (!bank.Get(Key(base + i), data) || data != Bytes(base + i + 2, 200)) return 5;
      }
      return bank.Save() ? 0 : 6;
    };
  };
  orvtest::ChildProcess a(writer(0));
  orvtest::ChildProcess b(writer(100));
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  a.Send("go");
  b.Send("go");
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  CDataBankFile bank(kFolder, kMutex);
  std::vector<std::uint8_t> data;
  for (int base : {0, 100}) {
    for (int i = 0; i < 15; ++i) {
      ASSERT_TRUE(bank.Get(Key(base + i), data)) << base + i;
      EXPECT_EQ(data, Bytes(base + i + 2, 200)) << base + i;
    }
  }
  // Exactly the 30 written keys remain, with no duplicates from the interleaved saves.
  EXPECT_EQ(bank.GetEntryCount(), 30u);
}

// ---- Article properties ---------------------------------------------------

CStringToStringMap SampleMap(int n) {
  // The 500-character description makes the map compress well; the non-ASCII characters check that
  // text survives the round trip.
  CStringToStringMap map;
  map[u"title"] = u"Article number " + std::u16string(1, char16_t(u'0' + n % 10));
  map[u"description"] = std::u16string(500, u'a') + u"\u00e9\u4e2d";
  map[u"link"] = u"http://example.com/" + std::u16string(n % 7 + 1, u'p');
  return map;
}

// Reads the record's first 4 bytes in host order; 0xFFFFFFFF marks a missing record or one shorter
// than 4 bytes.
std::uint32_t FirstWord(CDataBankFile& bank, const std::u16string& key) {
  std::vector<std::uint8_t> record;
  if (!bank.Get(key, record) || record.size() < 4) return 0xFFFFFFFFu;
  std::uint32_t v = 0;
  std::memcpy(&v, record.data(), 4);
  return v;
}

class PropertiesTest : public DataBankTest {
 protected:
  void SetUp() override {
    DataBankTest::SetUp();
    // A manual clock lets the test step time past the interval at which the compression setting is
    // re-read.
    plat::SetClock(&clock_);
  }
  void TearDown() override {
    plat::SetClock(nullptr);
    DataBankTest::TearDown();
  }
  plat::ManualClock clock_;
};

TEST_F(PropertiesTest, CompressedAndPlainRecordsInOneBank) {
  CArticlesPropertiesFile bank(kFolder, kMutex);
  // Compression starts on, and opening the bank writes CompressData = 1 to the settings.
  EXPECT_EQ(bank.IsCompressionOn(), 1);
  EXPECT_EQ(OpenSettingsKey().GetDWORD(u"CompressData", CVORegistry::kNoDefault), 1u);
  ASSERT_TRUE(bank.PutProperties(Key(0), SampleMap(0)));

  OpenSettingsKey().SetDWORD(u"CompressData", 0);
  clock_.Advance(10000);
  EXPECT_EQ(bank.IsCompressionOn(), 1);  // read at most every 10 s
  clock_.Advance(1);
  // One more unit past 10000 is enough to re-read the setting.
  EXPECT_EQ(bank.IsCompressionOn(), 0);
  ASSERT_TRUE(bank.PutProperties(Key(1), SampleMap(1)));
  ASSERT_TRUE(bank.Save());

  CArticlesPropertiesFile again(kFolder, kMutex);
  CBufferWriter serialised;
  ASSERT_TRUE(WriteStringMap(serialised, SampleMap(0)));
  // The compressed record starts with the serialised length; the record written with compression
  // off starts with 0.
  EXPECT_EQ(FirstWord(again, Key(0)), serialised.GetSize());
  EXPECT_EQ(FirstWord(again, Key(1)), 0u);
  // The compressed record is a zlib stream: zlib itself reads it back.
  std::vector<std::uint8_t> record;
  ASSERT_TRUE(again.Get(Key(0), record));
  std::vector<std::uint8_t> plain(serialised.GetSize());
  uLongf length = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &length, record.data() + 4, record.size() - 4), Z_OK);
  ASSERT_EQ(length, serialised.GetSize());
  EXPECT_EQ(std::memcmp(plain.data(), serialised.GetData(), length), 0);
  EXPECT_LT(record.size(), serialised.GetSize());
  for (int i = 0; i < 2; ++i) {
    CStringToStringMap map;
    // The stale entry must be replaced by the stored map, not merged with it.
    map[u"stale"] = u"x";
    ASSERT_TRUE(again.GetProperties(Key(i), map));
    EXPECT_EQ(map, SampleMap(i));
  }
}

TEST_F(PropertiesTest, RecordsOfZlibAtEveryLevelStillRead) {
  CArticlesPropertiesFile bank(kFolder, kMutex);
  CBufferWriter serialised;
  ASSERT_TRUE(WriteStringMap(serialised, SampleMap(3)));
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    // Level 0 writes stored blocks larger than the input, so the buffer adds 64 bytes above the
    // bound.
    std::vector<std::uint8_t> record(4 + BankCompressBound(serialised.GetSize()) + 64);
    uLongf length = record.size() - 4;
    ASSERT_EQ(compress2(record.data() + 4, &length, serialised.GetData(), serialised.GetSize(), level), Z_OK);
    record.resize(4 + length);
    const std::uint32_t n = static_cast<std::uint32_t>(serialised.GetSize());
    // The header is the plain length in host order, as FirstWord reads it.
    std::memcpy(record.data(), &n, 4);
    ASSERT_TRUE(bank.Put(Key(level), record));
  }
  ASSERT_TRUE(bank.Save());
  CArticlesPropertiesFile again(kFolder, kMutex);
  for (int level : {0, 1, 6, 9}) {
    CStringToStringMap map;
    ASSERT_TRUE(again.GetProperties(Key(level), map)) << level;
    EXPECT_EQ(map, SampleMap(3)) << level;
  }
}

TEST_F(PropertiesTest, EmptyMapRemovesTheRecord) {
  CArticlesPropertiesFile bank(kFolder, kMutex);
  ASSERT_TRUE(bank.PutProperties(Key(0), SampleMap(0)));
  ASSERT_TRUE(bank.Save());
  ASSERT_TRUE(bank.PutProperties(Key(0), {}));
  CStringToStringMap map;
  // GetProperties reports success with an empty map, while the raw Get shows that the record is
  // gone.
  EXPECT_TRUE(bank.GetProperties(Key(0), map));
  EXPECT_TRUE(map.empty());
  std::vector<std::uint8_t> record;
  EXPECT_FALSE(bank.Get(Key(0), record));
}

class FailingCompression : public CArticlesPropertiesFile {
 public:
  using CArticlesPropertiesFile::CArticlesPropertiesFile;
 protected:
  // Compression always fails, so every map goes down the plain path.
  bool CompressRecord(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t*) override { return false; }
};

TEST_F(PropertiesTest, FailedCompressionStoresThePlainMap) {
  FailingCompression bank(kFolder, kMutex);
  ASSERT_TRUE(bank.PutProperties(Key(0), SampleMap(0)));
  // A failed compression stores the map with a 0 header instead of failing the Put.
  EXPECT_EQ(FirstWord(bank, Key(0)), 0u);
  CStringToStringMap map;
  ASSERT_TRUE(bank.GetProperties(Key(0), map));
  EXPECT_EQ(map, SampleMap(0));
}

TEST_F(PropertiesTest, MalformedRecordsAreRefused) {
  CArticlesPropertiesFile bank(kFolder, kMutex);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> record;
  };
  const Case cases[] = {
      {"shorter than 4 bytes", {1, 2, 3}},
      {"claims more than 0xFFFFFF bytes", {0, 0, 0, 1, 1, 2, 3}},
      {"does not decompress", {10, 0, 0, 0, 1, 2, 3, 4}},
      {"plain map cut short", {0, 0, 0, 0, 2, 0, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    // Each case overwrites Key(1) with raw bytes, bypassing PutProperties.
    ASSERT_TRUE(bank.Put(Key(1), c.record));
    CStringToStringMap map;
    EXPECT_FALSE(bank.GetProperties(Key(1), map)) << c.what;
    // On each refusal, the map comes back empty instead of partly filled.
    EXPECT_TRUE(map.empty()) << c.what;
  }
}

}  // namespace
