#include "platform/registry/RegistryStore.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "platform/base/Device.h"
#include "platform/base/DeviceModes.h"
#include "platform/base/PercentEscape.h"
#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/registry/Registry.h"

namespace plat::reg {

static_assert(std::endian::native == std::endian::little, "names are stored as UTF-16LE bytes");

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr std::size_t kMaxKeyNameLen = 255;
constexpr std::size_t kMaxValueNameLen = 16383;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " written INTEGER NOT NULL DEFAULT 0,"
    " valueSeq INTEGER NOT NULL DEFAULT 0,"
    " nameSeq INTEGER NOT NULL DEFAULT 0,"
    " treeValueSeq INTEGER NOT NULL DEFAULT 0,"
    " treeNameSeq INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, folded);"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, folded);";

ULONGLONG NowFileTime() {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return FILETIME_UNIX_EPOCH + static_cast<ULONGLONG>(us) * 10;
}

// Prepared statements of the current connection, kept for reuse (all SQL
// texts are literals, so their addresses name them). Used under the store lock.
struct StatementCache {
  sqlite3* db = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> stmts;
};

StatementCache& Statements() {
  static StatementCache* c = new StatementCache;
  return *c;
}

// Drops the cached statements; they are finalised unless they belong to the
// connection of a parent process (after fork), which must not be touched.
void ForgetStatements(bool finalize) {
  auto& c = Statements();
  if (finalize)
    for (auto& [sql, st] : c.stmts) sqlite3_finalize(st);
  c.stmts.clear();
  c.db = nullptr;
}

// Waits for other writers in short steps, so a blocked writer goes on soon
// after the lock is free; gives up after about twelve seconds.
int BusyWait(void*, int count) {
  if (count >= 6000) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(count < 200 ? 200 : 2000));
  return 1;
}

// A statement from the cache (or a fresh one when the cached one is in use),
// reset after use.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    auto& c = Statements();
    if (c.db != db) {
      c.stmts.clear();
      c.db = db;
    }
    auto it = c.stmts.find(sql);
    if (it != c.stmts.end() && !sqlite3_stmt_busy(it->second)) {
      s_ = it->second;
      cached_ = true;
    } else if (it == c.stmts.end()) {
      prepared_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
      cached_ = prepared_ == SQLITE_OK;
      if (cached_) c.stmts.emplace(sql, s_);
    } else {
      prepared_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
    }
    ok_ = s_ != nullptr;
  }
  ~Stmt() {
    if (cached_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    } else {
      sqlite3_finalize(s_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return ok_; }
  sqlite3_stmt* Raw() const { return s_; }
  Stmt& Int(int i, std::int64_t v) {
    if (ok_) sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Bytes(int i, const void* p, std::size_t n) {
    if (!ok_) return *this;
    if (n == 0)
      sqlite3_bind_zeroblob(s_, i, 0);
    else
      sqlite3_bind_blob64(s_, i, p, n, SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Text16(int i, std::u16string_view t) { return Bytes(i, t.data(), t.size() * 2); }

  // SQLITE_ROW, SQLITE_DONE or an error (that of the preparation when it failed).
  int Step() { return ok_ ? sqlite3_step(s_) : prepared_ != SQLITE_OK ? prepared_ : SQLITE_ERROR; }

  std::int64_t ColInt(int c) { return sqlite3_column_int64(s_, c); }
  std::u16string ColText16(int c) {
    const void* p = sqlite3_column_blob(s_, c);
    const int n = sqlite3_column_bytes(s_, c);
    std::u16string out(static_cast<std::size_t>(n) / 2, u'\0');
    if (p && n >= 2) std::memcpy(out.data(), p, out.size() * 2);
    return out;
  }
  std::vector<BYTE> ColBytes(int c) {
    const void* p = sqlite3_column_blob(s_, c);
    const int n = sqlite3_column_bytes(s_, c);
    std::vector<BYTE> out(static_cast<std::size_t>(n));
    if (p && n > 0) std::memcpy(out.data(), p, out.size());
    return out;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
  bool cached_ = false;
  int prepared_ = SQLITE_OK;
};

LONG ErrorOf(int rc, bool writing) {
  if (rc == SQLITE_FULL) return ERROR_DISK_FULL;
  if (rc == SQLITE_READONLY) return ERROR_ACCESS_DENIED;
  return writing ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
}

// Runs step again for as long as another process keeps the store busy.
template <class Step>
int Patiently(Step step) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kBusyTimeoutMs);
  for (;;) {
    const int rc = step();
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) return rc;
    if (std::chrono::steady_clock::now() > until) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ExecPatiently(sqlite3* db, const char* sql) {
  return Patiently([&] { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); });
}

// Splits a "\"-separated path into its non-empty parts.
std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

RegistryStore& RegistryStore::Instance() {
  static RegistryStore* store = new RegistryStore;  // lives for the whole process
  return *store;
}

namespace {

constexpr const char* kStoreName = "registry.db";
constexpr const char* kJournalName = "registry.db-wal";

// The host's own VFS, but taking the names it is given as they stand: the
// store is named through the folder's descriptor ("/proc/self/fd/N/..."),
// and resolving that link would give back the folder's full path, which may
// be longer than SQLite accepts.
sqlite3_vfs* FolderVfs() {
  static sqlite3_vfs* vfs = []() -> sqlite3_vfs* {
    sqlite3_vfs* host = sqlite3_vfs_find(nullptr);
    if (!host) return nullptr;
    auto* v = new sqlite3_vfs(*host);
    v->pNext = nullptr;
    v->zName = "orv-device-folder";
    v->xFullPathname = [](sqlite3_vfs*, const char* name, int nOut, char* out) -> int {
      const std::size_t n = std::strlen(name);
      if (name[0] != '/' || n + 1 > static_cast<std::size_t>(nOut)) return SQLITE_CANTOPEN;
      std::memcpy(out, name, n + 1);
      return SQLITE_OK;
    };
    if (sqlite3_vfs_register(v, 0) != SQLITE_OK) return nullptr;
    return v;
  }();
  return vfs;
}

// The name of the folder of fd as this process reaches it: through the
// descriptor where /proc offers that, else the folder's own path.
std::string FolderName(int fd, const std::string& path) {
  const std::string viaFd = "/proc/self/fd/" + std::to_string(fd);
  struct stat byFd {}, byName {};
  if (fstat(fd, &byFd) == 0 && stat(viaFd.c_str(), &byName) == 0 && byFd.st_dev == byName.st_dev &&
      byFd.st_ino == byName.st_ino)
    return viaFd;
  return path;
}

// Whether the store's tables and roots are in place (*complete), or not at
// all (an empty or new file); SQLITE_OK, or the error that kept them from
// being read.
int ReadSchema(sqlite3* db, bool* complete) {
  *complete = false;
  int tables = 0;
  {
    Stmt s(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('keys', 'vals')");
    const int rc = s.Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    tables = static_cast<int>(s.ColInt(0));
  }
  if (tables < 2) return SQLITE_OK;
  Stmt r(db, "SELECT count(*) FROM keys WHERE id IN (1, 2, 3) AND parent = 0");
  const int rc = r.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
  *complete = r.ColInt(0) == 3;
  return SQLITE_OK;
}

// Makes the tables and the roots in a store that lacks them.
bool MakeSchema(sqlite3* db) {
  if (ExecPatiently(db, "PRAGMA journal_mode=WAL") != SQLITE_OK || ExecPatiently(db, "BEGIN IMMEDIATE") != SQLITE_OK)
    return false;
  bool ok = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  const std::pair<std::int64_t, std::u16string_view> roots[] = {
      {kClassesRootId, u"HKEY_CLASSES_ROOT"}, {kCurrentUserId, u"HKEY_CURRENT_USER"},
      {kLocalMachineId, u"HKEY_LOCAL_MACHINE"}};
  for (const auto& [id, name] : roots) {
    if (!ok) break;
    Stmt s(db, "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(?1, 0, ?2, ?2)");
    ok = s.Int(1, id).Text16(2, name).Step() == SQLITE_DONE;
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}

// A file name as the path of a "file:" URI.
std::string UriPath(const std::string& path) {
  return PercentEscape(std::string_view(path),
                       [](unsigned c) { return c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F; });
}

// The identity, size and time of a file in folder, or its identity alone
// ("" when it is missing).
std::string FileMark(int folder, const char* name, bool contents = true) {
  struct stat st {};
  if (fstatat(folder, name, &st, 0) != 0) return {};
  std::string mark = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  if (contents)
    mark += ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec);
  return mark;
}

// Opens name with flags (and vfs); null when it cannot be opened.
sqlite3* OpenConnection(const std::string& name, int flags, const char* vfs) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, vfs) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  // SQLite makes a store 0644 whatever the umask, and its journal and index
  // take the store's mode when they are made: the store keeps its user's
  // rights alone, so what is made beside it does too.
  if (const char* file = sqlite3_db_filename(db, "main"); (flags & SQLITE_OPEN_CREATE) && file && *file) {
    for (const char* suffix : {"", "-wal", "-shm"}) KeepToOwner(std::string(file) + suffix);
  }
  sqlite3_busy_handler(db, BusyWait, nullptr);
  return db;
}

// Closes a connection this process opened, with the statements made on it.
void CloseConnection(sqlite3* db) {
  if (!db) return;
  if (Statements().db == db) ForgetStatements(true);
  sqlite3_close_v2(db);
}

// Whether an SQLite result says the file is not a sound store.
bool IsDamage(int rc) { return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB; }

// Checks every page of the store: SQLITE_OK, SQLITE_CORRUPT when a page is
// damaged, or the error that kept the check from running.
int CheckPages(sqlite3* db) {
  Stmt s(db, "PRAGMA quick_check(1)");
  const int rc = s.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
  const unsigned char* text = sqlite3_column_text(s.Raw(), 0);
  return text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT;
}

// One process at a time sets a damaged store aside; every other process opens
// the store only while none does (a lock on the device folder, dropped with
// the descriptor, so also by a process that dies).
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    Take(LOCK_SH);
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  void Exclusive() { Take(LOCK_EX); }

 private:
  void Take(int how) {
    if (fd_ < 0) return;
    while (flock(fd_, how) != 0 && errno == EINTR) {
    }
  }
  int fd_;
};

// What a plain read of a damaged store still gives: the rows of its tables,
// each read by its id, so a damaged page loses only the rows it held.
struct Salvage {
  struct Key {
    std::int64_t id, parent, written;
    std::vector<BYTE> name, folded;
  };
  struct Value {
    std::int64_t key, type;
    std::vector<BYTE> name, folded, data;
  };
  std::vector<Key> keys;
  std::vector<Value> vals;
};

// Reads table's rows (ordered by id) through row; where the table's pages stop
// answering, every id up to the table's highest is asked for one by one.
template <class Row>
void ReadRows(sqlite3* db, const char* scan, const char* byId, const char* table, Row row) {
  std::int64_t last = 0;
  {
    Stmt s(db, scan);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) last = row(s);
    if (rc == SQLITE_DONE) return;
  }
  std::int64_t highest = last + 65536;
  {
    Stmt q(db, "SELECT seq FROM sqlite_sequence WHERE name = ?1");
    if (q.ok() && sqlite3_bind_text(q.Raw(), 1, table, -1, SQLITE_STATIC) == SQLITE_OK && q.Step() == SQLITE_ROW)
      highest = std::max(q.ColInt(0), last);
  }
  for (std::int64_t id = last + 1; id <= highest; ++id) {
    Stmt s(db, byId);
    if (!s.ok()) return;  // not even the table's description can be read
    const int rc = s.Int(1, id).Step();
    if (rc == SQLITE_ROW) row(s);
    if ((rc & 0xFF) == SQLITE_NOTADB) return;
  }
}

void SalvageFrom(sqlite3* db, Salvage* out) {
  ReadRows(db, "SELECT id, parent, name, folded, written FROM keys ORDER BY id",
           "SELECT id, parent, name, folded, written FROM keys WHERE id = ?1", "keys", [&](Stmt& s) {
             out->keys.push_back({s.ColInt(0), s.ColInt(1), s.ColInt(4), s.ColBytes(2), s.ColBytes(3)});
             return s.ColInt(0);
           });
  ReadRows(db, "SELECT id, key, name, folded, type, data FROM vals ORDER BY id",
           "SELECT id, key, name, folded, type, data FROM vals WHERE id = ?1", "vals", [&](Stmt& s) {
             out->vals.push_back({s.ColInt(1), s.ColInt(4), s.ColBytes(2), s.ColBytes(3), s.ColBytes(5)});
             return s.ColInt(0);
           });
}

constexpr const char* kNewStoreName = "registry.db-new";

// Removes a file of the folder and the journal files SQLite keeps beside it.
void RemoveWithJournals(int folder, const std::string& name) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlinkat(folder, (name + suffix).c_str(), 0);
}

// Makes a store at kNewStoreName holding what was salvaged (keys whose parent
// was lost go with their values) and the note of the reset naming aside.
bool BuildNewStore(int folder, const std::string& folderName, const char* vfs, const Salvage& salvage,
                   const std::string& aside) {
  RemoveWithJournals(folder, kNewStoreName);
  sqlite3* db = OpenConnection(folderName + "/" + kNewStoreName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  if (!db) return false;
  bool ok = MakeSchema(db) && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const auto& k : salvage.keys) {
    if (!ok) break;
    if (k.parent == 0) continue;  // the roots are there already
    Stmt s(db, "INSERT OR IGNORE INTO keys(id, parent, name, folded, written) VALUES(?1, ?2, ?3, ?4, ?5)");
    ok = s.Int(1, k.id).Int(2, k.parent).Bytes(3, k.name.data(), k.name.size())
             .Bytes(4, k.folded.data(), k.folded.size()).Int(5, k.written).Step() == SQLITE_DONE;
  }
  // A key whose parent was lost cannot be reached: it goes, and those below it.
  while (ok) {
    Stmt d(db, "DELETE FROM keys WHERE parent <> 0 AND parent NOT IN (SELECT id FROM keys)");
    ok = d.Step() == SQLITE_DONE;
    if (sqlite3_changes(db) == 0) break;
  }
  for (const auto& v : salvage.vals) {
    if (!ok) break;
    Stmt s(db, "INSERT OR IGNORE INTO vals(key, name, folded, type, data) "
               "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM keys WHERE id = ?1)");
    ok = s.Int(1, v.key).Bytes(2, v.name.data(), v.name.size()).Bytes(3, v.folded.data(), v.folded.size())
             .Int(4, v.type).Bytes(5, v.data.data(), v.data.size()).Step() == SQLITE_DONE;
  }
  // The note: HKEY_LOCAL_MACHINE\System\Registry, "Reset" = the set-aside file's name.
  std::int64_t parent = kLocalMachineId;
  for (std::u16string_view part : {std::u16string_view(u"System"), std::u16string_view(u"Registry")}) {
    if (!ok) break;
    const std::u16string folded = ToUpper(part);
    Stmt add(db, "INSERT OR IGNORE INTO keys(parent, name, folded, written) VALUES(?1, ?2, ?3, ?4)");
    ok = add.Int(1, parent).Text16(2, part).Text16(3, folded).Int(4, static_cast<std::int64_t>(NowFileTime()))
             .Step() == SQLITE_DONE;
    Stmt find(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    ok = ok && find.Int(1, parent).Text16(2, folded).Step() == SQLITE_ROW;
    if (ok) parent = find.ColInt(0);
  }
  if (ok) {
    std::u16string text = Utf8ToUtf16(aside);
    text.push_back(u'\0');
    Stmt s(db, "INSERT OR REPLACE INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
    ok = s.Int(1, parent).Text16(2, u"Reset").Text16(3, u"RESET").Int(4, REG_SZ).Text16(5, text).Step() ==
         SQLITE_DONE;
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  CloseConnection(db);  // the last connection: its journal goes into the file
  if (!ok) RemoveWithJournals(folder, kNewStoreName);
  return ok;
}

// Moves from to to, never over a file that is there.
bool MoveNoReplace(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second name, then the first one goes.
  return linkat(folder, from, folder, to, 0) == 0 && unlinkat(folder, from, 0) == 0;
}

bool Exists(int folder, const std::string& name) {
  struct stat st {};
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool RegistryStore::Recover(const std::string& folderName, const char* vfs) {
  const std::string path = folderName + "/" + kStoreName;
  // Another process may have set it aside meanwhile.
  if (sqlite3* db = OpenConnection(path, SQLITE_OPEN_READWRITE, vfs)) {
    bool complete = false;
    int rc = ReadSchema(db, &complete);
    if (rc == SQLITE_OK && complete) rc = CheckPages(db);
    CloseConnection(db);
    if (!IsDamage(rc)) return true;
  }
  // What can still be read: through the journal where it can be read, else
  // the file alone.
  Salvage salvage;
  for (const std::string& name : {path, "file:" + UriPath(path) + "?immutable=1"}) {
    sqlite3* db = OpenConnection(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfs);
    if (!db) continue;
    SalvageFrom(db, &salvage);
    CloseConnection(db);
    if (!salvage.keys.empty() || !salvage.vals.empty()) break;
  }
  // Set aside under the first name free for it and its journal.
  std::string aside;
  for (int n = 1; n < 10000 && aside.empty(); ++n) {
    const std::string name = "registry-damaged-" + std::to_string(n) + ".db";
    if (!Exists(folderFd_, name) && !Exists(folderFd_, name + "-wal")) aside = name;
  }
  if (aside.empty() || !BuildNewStore(folderFd_, folderName, vfs, salvage, aside)) return false;
  if (!MoveNoReplace(folderFd_, kStoreName, aside.c_str())) {
    RemoveWithJournals(folderFd_, kNewStoreName);
    return false;
  }
  if (Exists(folderFd_, kJournalName)) MoveNoReplace(folderFd_, kJournalName, (aside + "-wal").c_str());
  // A journal left beside the new store would be read into it.
  unlinkat(folderFd_, kJournalName, 0);
  unlinkat(folderFd_, "registry.db-shm", 0);
  return renameat(folderFd_, kNewStoreName, folderFd_, kStoreName) == 0;
}

bool RegistryStore::OpenDb() {
  const std::string root = DeviceRoot();
  folderFd_ = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return false;
  sqlite3_vfs* vfs = FolderVfs();
  const std::string folder = vfs ? FolderName(folderFd_, root) : root;
  const char* vfsName = vfs && folder != root ? vfs->zName : nullptr;
  const std::string path = folder + "/" + kStoreName;
  bool complete = false;
  FolderLock lock(root);

  // The store as it is: read and written; made when it does not exist. A
  // store whose file cannot be written is opened for reading by SQLite. A
  // damaged store that can be written is set aside and started afresh with
  // what can still be read of it.
  for (bool recovered = false;;) {
    sqlite3* db = OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfsName);
    if (!db) break;
    int rc = ReadSchema(db, &complete);
    const bool readOnly = sqlite3_db_readonly(db, "main") == 1;
    if (rc == SQLITE_OK && !complete && !readOnly) complete = MakeSchema(db);
    if (rc == SQLITE_OK && complete && !readOnly) rc = CheckPages(db);
    if (rc == SQLITE_OK && complete) {
      if (!readOnly) ExecPatiently(db, "PRAGMA synchronous=NORMAL");
      db_ = db;
      access_ = readOnly ? Access::kReadOnly : Access::kReadWrite;
      storeMark_ = FileMark(folderFd_, kStoreName, false);
      return true;
    }
    CloseConnection(db);
    if (recovered || readOnly || !IsDamage(rc)) break;
    lock.Exclusive();
    if (!Recover(folder, vfsName)) break;
    recovered = true;
  }
  // Read only: through the journal and its index where they exist or can be
  // made; else the file alone, as long as no journal holds part of it. A
  // file without the tables reads as an empty store.
  struct stat st {};
  if (fstatat(folderFd_, kStoreName, &st, 0) != 0) return OpenEmpty();
  struct stat journal {};
  const bool journalHolds = fstatat(folderFd_, kJournalName, &journal, 0) == 0 && journal.st_size > 0;
  const std::pair<std::string, Access> views[] = {
      {path, Access::kReadOnly}, {"file:" + UriPath(path) + "?immutable=1", Access::kSnapshot}};
  for (const auto& [name, access] : views) {
    if (access == Access::kSnapshot && journalHolds) break;
    sqlite3* db = OpenConnection(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfsName);
    if (!db) continue;
    const int rc = ReadSchema(db, &complete);
    if (rc == SQLITE_OK && complete) {
      db_ = db;
      access_ = access;
      return true;
    }
    CloseConnection(db);
    if (rc == SQLITE_OK) return OpenEmpty();
  }
  return false;
}

bool RegistryStore::OpenEmpty() {
  sqlite3* db = OpenConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (!db || !MakeSchema(db)) {
    CloseConnection(db);
    return false;
  }
  db_ = db;
  access_ = Access::kEmpty;
  emptyMark_ = FileMark(folderFd_, kStoreName);
  return true;
}

void RegistryStore::CloseDb() {
  // A forked child must neither use nor close the connection of its parent:
  // it is left alone and a new one opened.
  const bool mine = pid_ == getpid();
  ForgetStatements(db_ && mine);
  if (db_ && mine) sqlite3_close_v2(db_);
  db_ = nullptr;
  if (folderFd_ >= 0) close(folderFd_);
  folderFd_ = -1;
}

bool RegistryStore::ViewOutdated() {
  struct stat st {};
  if (access_ == Access::kEmpty) return FileMark(folderFd_, kStoreName) != emptyMark_;
  // Another process set the store aside (it was damaged) and started a new one.
  if (access_ == Access::kReadWrite) return FileMark(folderFd_, kStoreName, false) != storeMark_;
  if (access_ == Access::kSnapshot) return fstatat(folderFd_, kJournalName, &st, 0) == 0 && st.st_size > 0;
  return false;
}

sqlite3* RegistryStore::Db() {
  const unsigned generation = DeviceGeneration();
  const int pid = getpid();
  if (db_ && generation_ == generation && pid_ == pid && !ViewOutdated()) return db_;
  CloseDb();
  generation_ = generation;
  pid_ = pid;
  if (!OpenDb()) {
    CloseDb();
    return nullptr;
  }
  return db_;
}

sqlite3* RegistryStore::WritableDb() {
  sqlite3* db = Db();
  if (!db || access_ == Access::kReadWrite) return db;
  // The store may have become writable since it was opened.
  CloseDb();
  if (!OpenDb()) {
    CloseDb();
    return nullptr;
  }
  return db_;
}

std::uint32_t* RegistryStore::ChangeWord() {
  std::lock_guard<std::mutex> g(changeLock_);
  const unsigned generation = DeviceGeneration();
  if (changeWord_ && changeGeneration_ == generation) return changeWord_;
  const std::string path = DeviceRunDir() + "/registry-changes";
  int fd = OpenDeviceFile(path, O_RDWR);
  if (fd < 0) return nullptr;
  void* p = MAP_FAILED;
  if (ftruncate(fd, 4096) == 0) p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  // Mappings of earlier devices stay: notifications made on them may still wait there.
  changeWord_ = static_cast<std::uint32_t*>(p);
  changeGeneration_ = generation;
  return changeWord_;
}

void RegistryStore::NotifyChanged() {
  std::uint32_t* word = ChangeWord();
  if (!word) return;
  std::atomic_ref<std::uint32_t>(*word).fetch_add(1);
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

LONG RegistryStore::KeyExists(sqlite3* db, std::int64_t key) {
  Stmt s(db, "SELECT 1 FROM keys WHERE id = ?1");
  const int rc = s.Int(1, key).Step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc == SQLITE_DONE) return kErrorKeyDeleted;
  return ErrorOf(rc, false);
}

int RegistryStore::Touch(sqlite3* db, std::int64_t key, bool names) {
  // Single-row updates only: a statement that changes several rows needs a
  // statement journal, which costs far more than the few rows here.
  std::vector<std::int64_t> ancestors;
  {
    Stmt up(db,
            "WITH RECURSIVE anc(id) AS (SELECT parent FROM keys WHERE id = ?1 UNION ALL "
            "SELECT k.parent FROM keys k JOIN anc ON k.id = anc.id WHERE anc.id <> 0) "
            "SELECT id FROM anc WHERE id <> 0");
    up.Int(1, key);
    int rc;
    while ((rc = up.Step()) == SQLITE_ROW) ancestors.push_back(up.ColInt(0));
    if (rc != SQLITE_DONE) return rc;
  }
  {
    Stmt s(db, names ? "UPDATE keys SET nameSeq = nameSeq + 1, treeNameSeq = treeNameSeq + 1, written = ?2 "
                       "WHERE id = ?1"
                     : "UPDATE keys SET valueSeq = valueSeq + 1, treeValueSeq = treeValueSeq + 1, written = ?2 "
                       "WHERE id = ?1");
    const int rc = s.Int(1, key).Int(2, static_cast<std::int64_t>(NowFileTime())).Step();
    if (rc != SQLITE_DONE) return rc;
  }
  for (std::int64_t id : ancestors) {
    Stmt s(db, names ? "UPDATE keys SET treeNameSeq = treeNameSeq + 1 WHERE id = ?1"
                     : "UPDATE keys SET treeValueSeq = treeValueSeq + 1 WHERE id = ?1");
    const int rc = s.Int(1, id).Step();
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_OK;
}

template <class Body>
LONG RegistryStore::Write(Body&& body) {
  LONG result;
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    sqlite3* db = WritableDb();
    if (!db) return ERROR_WRITE_FAULT;
    if (access_ != Access::kReadWrite) return ERROR_ACCESS_DENIED;
    int rc = ExecPatiently(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return ErrorOf(rc, true);
    result = body(db, &changed);
    if (result == ERROR_SUCCESS) {
      rc = ExecPatiently(db, "COMMIT");
      if (rc != SQLITE_OK) result = ErrorOf(rc, true);
    }
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // Wakes the change notifications of every process once the change is visible.
  if (result == ERROR_SUCCESS && changed) NotifyChanged();
  return result;
}

LONG RegistryStore::Resolve(sqlite3* db, std::int64_t base, std::u16string_view path, bool create,
                            std::int64_t* id, bool* created, bool* changed) {
  *created = false;
  const LONG exists = KeyExists(db, base);
  if (exists != ERROR_SUCCESS) return exists;
  const auto parts = SplitPath(path);
  for (auto part : parts)
    if (part.size() > kMaxKeyNameLen) return ERROR_INVALID_PARAMETER;
  std::int64_t cur = base;
  for (auto part : parts) {
    const std::u16string folded = ToUpper(part);
    Stmt find(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    const int rc = find.Int(1, cur).Text16(2, folded).Step();
    if (rc == SQLITE_ROW) {
      cur = find.ColInt(0);
      *created = false;
      continue;
    }
    if (rc != SQLITE_DONE) return ErrorOf(rc, create);
    if (!create) return ERROR_FILE_NOT_FOUND;
    Stmt add(db, "INSERT INTO keys(parent, name, folded, written) VALUES(?1, ?2, ?3, ?4)");
    const int arc = add.Int(1, cur).Text16(2, part).Text16(3, folded)
                        .Int(4, static_cast<std::int64_t>(NowFileTime())).Step();
    if (arc != SQLITE_DONE) return ErrorOf(arc, true);
    const std::int64_t added = sqlite3_last_insert_rowid(db);
    if (const int trc = Touch(db, cur, true); trc != SQLITE_OK) return ErrorOf(trc, true);
    cur = added;
    *created = true;
    *changed = true;
  }
  *id = cur;
  return ERROR_SUCCESS;
}

LONG RegistryStore::Open(std::int64_t base, std::u16string_view path, bool create, std::int64_t* id,
                         bool* created) {
  {
    // Most opens, with the create flag or without, find the key: no write
    // transaction is needed for them.
    std::lock_guard<std::mutex> g(lock_);
    sqlite3* db = Db();
    if (!db) return create ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    bool changed = false;
    const LONG r = Resolve(db, base, path, false, id, created, &changed);
    if (!create || r != ERROR_FILE_NOT_FOUND) return r;
  }
  return Write([&](sqlite3* db, bool* changed) { return Resolve(db, base, path, true, id, created, changed); });
}

LONG RegistryStore::Query(std::int64_t key, std::u16string_view name, DWORD* type, std::vector<BYTE>* data) {
  if (name.size() > kMaxValueNameLen) return ERROR_FILE_NOT_FOUND;
  std::lock_guard<std::mutex> g(lock_);
  sqlite3* db = Db();
  if (!db) return ERROR_READ_FAULT;
  Stmt s(db, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
  const int rc = s.Int(1, key).Text16(2, ToUpper(name)).Step();
  if (rc == SQLITE_ROW) {
    *type = static_cast<DWORD>(s.ColInt(0));
    *data = s.ColBytes(1);
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return ErrorOf(rc, false);
  const LONG exists = KeyExists(db, key);
  return exists == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : exists;
}

LONG RegistryStore::Set(std::int64_t key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  if (name.size() > kMaxValueNameLen) return ERROR_INVALID_PARAMETER;
  return Write([&](sqlite3* db, bool* changed) -> LONG {
    const LONG exists = KeyExists(db, key);
    if (exists != ERROR_SUCCESS) return exists;
    // A value keeps the name (and the place in enumeration) it was first given.
    Stmt s(db,
           "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
           "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    const int rc = s.Int(1, key).Text16(2, name).Text16(3, ToUpper(name)).Int(4, type).Bytes(5, data, size).Step();
    if (rc != SQLITE_DONE) return ErrorOf(rc, true);
    if (const int trc = Touch(db, key, false); trc != SQLITE_OK) return ErrorOf(trc, true);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegistryStore::DeleteValue(std::int64_t key, std::u16string_view name) {
  if (name.size() > kMaxValueNameLen) return ERROR_FILE_NOT_FOUND;
  return Write([&](sqlite3* db, bool* changed) -> LONG {
    const LONG exists = KeyExists(db, key);
    if (exists != ERROR_SUCCESS) return exists;
    Stmt s(db, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
    const int rc = s.Int(1, key).Text16(2, ToUpper(name)).Step();
    if (rc != SQLITE_DONE) return ErrorOf(rc, true);
    if (sqlite3_changes(db) == 0) return ERROR_FILE_NOT_FOUND;
    if (const int trc = Touch(db, key, false); trc != SQLITE_OK) return ErrorOf(trc, true);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegistryStore::CompareAndSet(std::int64_t key, std::u16string_view name, const ValueRecord* expected,
                                  const ValueRecord* replacement) {
  if (name.size() > kMaxValueNameLen) return ERROR_INVALID_PARAMETER;
  return Write([&](sqlite3* db, bool* changed) -> LONG {
    const LONG exists = KeyExists(db, key);
    if (exists != ERROR_SUCCESS) return exists;
    const std::u16string folded = ToUpper(name);
    bool present = false;
    {
      Stmt q(db, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
      const int rc = q.Int(1, key).Text16(2, folded).Step();
      if (rc == SQLITE_ROW) {
        present = true;
        if (!expected || static_cast<DWORD>(q.ColInt(0)) != expected->type || q.ColBytes(1) != expected->data)
          return ERROR_REVISION_MISMATCH;
      } else if (rc != SQLITE_DONE) {
        return ErrorOf(rc, false);
      }
    }
    if (!present && expected) return ERROR_REVISION_MISMATCH;
    if (replacement) {
      Stmt s(db,
             "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
             "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
      const int rc = s.Int(1, key).Text16(2, name).Text16(3, folded).Int(4, replacement->type)
                         .Bytes(5, replacement->data.data(), static_cast<DWORD>(replacement->data.size())).Step();
      if (rc != SQLITE_DONE) return ErrorOf(rc, true);
    } else if (present) {
      Stmt d(db, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
      const int rc = d.Int(1, key).Text16(2, folded).Step();
      if (rc != SQLITE_DONE) return ErrorOf(rc, true);
    } else {
      return ERROR_SUCCESS;  // missing, and asked to stay missing
    }
    if (const int trc = Touch(db, key, false); trc != SQLITE_OK) return ErrorOf(trc, true);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegistryStore::DeleteKey(std::int64_t base, std::u16string_view path) {
  return Write([&](sqlite3* db, bool* changed) -> LONG {
    std::int64_t id = 0;
    bool created = false;
    bool unused = false;
    LONG r = Resolve(db, base, path, false, &id, &created, &unused);
    if (r != ERROR_SUCCESS) return r;
    if (id == kClassesRootId || id == kCurrentUserId || id == kLocalMachineId) return ERROR_ACCESS_DENIED;
    std::int64_t parent = 0;
    {
      Stmt p(db, "SELECT parent FROM keys WHERE id = ?1");
      if (p.Int(1, id).Step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
      parent = p.ColInt(0);
    }
    static const char* const kDeletes[] = {
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM vals WHERE key IN (SELECT id FROM sub)",
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM keys WHERE id IN (SELECT id FROM sub)"};
    for (const char* sql : kDeletes) {
      Stmt d(db, sql);
      const int rc = d.Int(1, id).Step();
      if (rc != SQLITE_DONE) return ErrorOf(rc, true);
    }
    if (const int trc = Touch(db, parent, true); trc != SQLITE_OK) return ErrorOf(trc, true);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegistryStore::EnumKey(std::int64_t key, DWORD index, std::u16string* name, ULONGLONG* written) {
  std::lock_guard<std::mutex> g(lock_);
  sqlite3* db = Db();
  if (!db) return ERROR_READ_FAULT;
  Stmt s(db, "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
  const int rc = s.Int(1, key).Int(2, index).Step();
  if (rc == SQLITE_ROW) {
    *name = s.ColText16(0);
    *written = static_cast<ULONGLONG>(s.ColInt(1));
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return ErrorOf(rc, false);
  const LONG exists = KeyExists(db, key);
  return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
}

LONG RegistryStore::EnumValue(std::int64_t key, DWORD index, ValueRecord* out) {
  std::lock_guard<std::mutex> g(lock_);
  sqlite3* db = Db();
  if (!db) return ERROR_READ_FAULT;
  Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
  const int rc = s.Int(1, key).Int(2, index).Step();
  if (rc == SQLITE_ROW) {
    out->name = s.ColText16(0);
    out->type = static_cast<DWORD>(s.ColInt(1));
    out->data = s.ColBytes(2);
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return ErrorOf(rc, false);
  const LONG exists = KeyExists(db, key);
  return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
}

LONG RegistryStore::Info(std::int64_t key, KeyInfo* out) {
  std::lock_guard<std::mutex> g(lock_);
  sqlite3* db = Db();
  if (!db) return ERROR_READ_FAULT;
  Stmt k(db, "SELECT written, (SELECT count(*) FROM keys c WHERE c.parent = ?1),"
             " (SELECT coalesce(max(length(c.name)), 0) FROM keys c WHERE c.parent = ?1),"
             " (SELECT count(*) FROM vals v WHERE v.key = ?1),"
             " (SELECT coalesce(max(length(v.name)), 0) FROM vals v WHERE v.key = ?1),"
             " (SELECT coalesce(max(length(v.data)), 0) FROM vals v WHERE v.key = ?1)"
             " FROM keys WHERE id = ?1");
  const int rc = k.Int(1, key).Step();
  if (rc == SQLITE_DONE) return kErrorKeyDeleted;
  if (rc != SQLITE_ROW) return ErrorOf(rc, false);
  out->written = static_cast<ULONGLONG>(k.ColInt(0));
  out->subKeys = static_cast<DWORD>(k.ColInt(1));
  out->maxSubKeyLen = static_cast<DWORD>(k.ColInt(2) / 2);
  out->values = static_cast<DWORD>(k.ColInt(3));
  out->maxValueNameLen = static_cast<DWORD>(k.ColInt(4) / 2);
  out->maxValueLen = static_cast<DWORD>(k.ColInt(5));
  return ERROR_SUCCESS;
}

LONG RegistryStore::Flush(std::int64_t key) {
  std::lock_guard<std::mutex> g(lock_);
  sqlite3* db = Db();
  if (!db) return ERROR_WRITE_FAULT;
  const LONG exists = KeyExists(db, key);
  if (exists != ERROR_SUCCESS) return exists;
  // A store this process cannot write holds nothing of its own to flush.
  if (access_ != Access::kReadWrite) return ERROR_SUCCESS;
  // Copies the journal into the main file and syncs it; readers of other
  // processes may keep part of it back, which loses nothing. Another
  // process's checkpoint running meanwhile is waited for.
  const int rc = Patiently(
      [&] { return sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr); });
  return rc == SQLITE_OK ? ERROR_SUCCESS : ErrorOf(rc, true);
}

bool RegistryStore::ChangeStamp(std::int64_t key, bool subtree, DWORD filter, std::int64_t* stamp) {
  std::lock_guard<std::mutex> g(lock_);
  sqlite3* db = Db();
  if (!db) return false;
  Stmt s(db, "SELECT valueSeq, nameSeq, treeValueSeq, treeNameSeq FROM keys WHERE id = ?1");
  const int rc = s.Int(1, key).Step();
  if (rc == SQLITE_DONE) {
    *stamp = -1;
    return true;
  }
  if (rc != SQLITE_ROW) return false;
  const bool values = (filter & REG_NOTIFY_CHANGE_LAST_SET) != 0;
  const bool names = (filter & REG_NOTIFY_CHANGE_NAME) != 0;
  std::int64_t v = 0;
  if (values) v += s.ColInt(subtree ? 2 : 0);
  if (names) v += s.ColInt(subtree ? 3 : 1);
  *stamp = v;
  return true;
}

}  // namespace plat::reg
