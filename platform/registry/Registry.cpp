/*
 * Provides a Win32-style registry API on top of RegistryStore. Open keys are heap RegKeyHandle
 * objects, kept in a locked set and tagged with the device generation. Every call first turns its
 * HKEY into a store row id through KeyId, with the three roots mapped to fixed ids. It then passes
 * the work to the store and copies results back in the query functions' buffer convention. The
 * file also offers compare-and-set value changes, change-notification handles exported by name
 * under "coredll.dll", and helpers that read or take the store's reset note.
 */
#include "platform/registry/Registry.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "platform/base/Device.h"
#include "platform/base/Module.h"
#include "platform/base/Text.h"
#include "platform/registry/RegChangeNotification.h"
#include "platform/registry/RegistryStore.h"

namespace plat {

// An open key: the id of its row in the store, on the device it was opened on.
struct RegKeyHandle {
  std::int64_t id;
  // A handle from an earlier device generation is rejected by KeyId.
  unsigned generation;
};

namespace {

using reg::RegistryStore;

std::mutex& HandlesLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::unordered_set<RegKeyHandle*>& Handles() {
  static auto* s = new std::unordered_set<RegKeyHandle*>;
  return *s;
}

bool IsRoot(HKEY key, std::int64_t* id) {
  // Roots are not in the handle set and need no closing.
  if (key == HKEY_CLASSES_ROOT) *id = reg::kClassesRootId;
  else if (key == HKEY_CURRENT_USER) *id = reg::kCurrentUserId;
  else if (key == HKEY_LOCAL_MACHINE) *id = reg::kLocalMachineId;
  else return false;
  return true;
}

LONG KeyId(HKEY key, std::int64_t* id) {
  if (IsRoot(key, id)) return ERROR_SUCCESS;
  if (!key) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(HandlesLock());
  // The pointer is looked up by value before any member is read, so only live handles returned by
  // NewHandle are accepted.
  if (!Handles().count(key) || key->generation != DeviceGeneration()) return ERROR_INVALID_HANDLE;
  *id = key->id;
  return ERROR_SUCCESS;
}

HKEY NewHandle(std::int64_t id) {
  // Allocated outside the lock, which is held only for the insert.
  auto* h = new RegKeyHandle{id, DeviceGeneration()};
  std::lock_guard<std::mutex> g(HandlesLock());
  Handles().insert(h);
  return h;
}

// A null string becomes an empty view.
std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s, StrLen(s)) : std::u16string_view(); }

void ClearClass(char16_t* cls, DWORD* cchClass) {
  // The class is always reported as empty.
  if (cls && cchClass && *cchClass > 0) cls[0] = u'\0';
  if (cchClass) *cchClass = 0;
}

void PutFileTime(FILETIME* out, ULONGLONG ticks) {
  if (out) *out = ULLToFileTime(ticks);
}

// Copies data into the caller's buffer as the query functions do: size only
// when data is null, ERROR_MORE_DATA with the size needed when it is too small.
LONG PutData(const std::vector<BYTE>& bytes, BYTE* data, DWORD* cbData) {
  // Callers reject data without cbData before this point, so here a null cbData means nothing is
  // written.
  if (!cbData) return ERROR_SUCCESS;
  const DWORD size = static_cast<DWORD>(bytes.size());
  if (data) {
    // Example: a 10-byte value with *cbData = 8 sets it to 10, returns ERROR_MORE_DATA and leaves
    // the buffer untouched.
    if (*cbData < size) {
      *cbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(data, bytes.data(), size);
  }
  *cbData = size;
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *cch characters.
LONG PutName(const std::u16string& name, char16_t* out, DWORD* cch) {
  // On input *cch counts the terminator, but on output it does not. For "Run", 4 is enough and 3
  // comes back; with 3, the call also returns 3 with ERROR_MORE_DATA.
  if (name.size() + 1 > *cch) {
    *cch = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
  out[name.size()] = u'\0';
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD /*reserved*/, char16_t* /*cls*/, DWORD /*options*/,
                     DWORD /*sam*/, void* /*sa*/, HKEY* out, DWORD* disposition) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::int64_t base = 0;
  LONG r = KeyId(key, &base);
  if (r != ERROR_SUCCESS) return r;
  std::int64_t id = 0;
  bool created = false;
  r = RegistryStore::Instance().Open(base, View(subKey), true, &id, &created);
  if (r != ERROR_SUCCESS) return r;
  *out = NewHandle(id);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD /*options*/, DWORD /*sam*/, HKEY* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::int64_t base = 0;
  LONG r = KeyId(key, &base);
  if (r != ERROR_SUCCESS) return r;
  std::int64_t id = 0;
  bool created = false;
  r = RegistryStore::Instance().Open(base, View(subKey), false, &id, &created);
  if (r != ERROR_SUCCESS) return r;
  *out = NewHandle(id);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  std::int64_t id = 0;
  if (IsRoot(key, &id)) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> g(HandlesLock());
    // Erased under the lock and deleted afterwards, so a second close of the same handle fails
    // with ERROR_INVALID_HANDLE.
    if (!key || !Handles().erase(key)) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* cbData) {
  // With data null, the type and size can still be queried.
  if (data && !cbData) return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  DWORD t = 0;
  std::vector<BYTE> bytes;
  r = RegistryStore::Instance().Query(id, View(name), &t, &bytes);
  if (r != ERROR_SUCCESS) return r;
  if (type) *type = t;
  return PutData(bytes, data, cbData);
}

LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD cbData) {
  // An empty value may pass null data with cbData 0.
  if (!data && cbData) return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  return RegistryStore::Instance().Set(id, View(name), type, data, cbData);
}

LONG RegDeleteValueW(HKEY key, const char16_t* name) {
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  return RegistryStore::Instance().DeleteValue(id, View(name));
}

namespace {
reg::ValueRecord RecordOf(DWORD type, const BYTE* data, DWORD cbData) {
  reg::ValueRecord r;
  r.type = type;
  // Bytes are copied only when both the pointer and the size are given. The record's name is left
  // unset.
  if (data && cbData) r.data.assign(data, data + cbData);
  return r;
}
}  // namespace

LONG RegCompareAndSetValueW(HKEY key, const char16_t* name, const REG_VALUE_MATCH* expected, DWORD type,
                            const BYTE* data, DWORD cbData) {
  if ((!data && cbData) || (expected && !expected->data && expected->cbData)) return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  const reg::ValueRecord replacement = RecordOf(type, data, cbData);
  // A null expected is passed to the store as a null match.
  if (!expected) return RegistryStore::Instance().CompareAndSet(id, View(name), nullptr, &replacement);
  const reg::ValueRecord match = RecordOf(expected->type, expected->data, expected->cbData);
  return RegistryStore::Instance().CompareAndSet(id, View(name), &match, &replacement);
}

LONG RegCompareAndDeleteValueW(HKEY key, const char16_t* name, const REG_VALUE_MATCH& expected) {
  if (!expected.data && expected.cbData) return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  const reg::ValueRecord match = RecordOf(expected.type, expected.data, expected.cbData);
  // The same store call is used with no replacement record.
  return RegistryStore::Instance().CompareAndSet(id, View(name), &match, nullptr);
}

LONG RegDeleteKeyW(HKEY key, const char16_t* subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  return RegistryStore::Instance().DeleteKey(id, View(subKey));
}

LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* cchName, DWORD* /*reserved*/, char16_t* cls,
                   DWORD* cchClass, FILETIME* lastWriteTime) {
  if (!name || !cchName) return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  std::u16string found;
  ULONGLONG written = 0;
  r = RegistryStore::Instance().EnumKey(id, index, &found, &written);
  if (r != ERROR_SUCCESS) return r;
  r = PutName(found, name, cchName);
  if (r != ERROR_SUCCESS) return r;
  // The class and the write time are filled in only after the name fits.
  ClearClass(cls, cchClass);
  PutFileTime(lastWriteTime, written);
  return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* cchName, DWORD* /*reserved*/, DWORD* type,
                   BYTE* data, DWORD* cbData) {
  if (!name || !cchName || (data && !cbData)) return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  reg::ValueRecord rec;
  r = RegistryStore::Instance().EnumValue(id, index, &rec);
  if (r != ERROR_SUCCESS) return r;
  r = PutName(rec.name, name, cchName);
  if (r != ERROR_SUCCESS) return r;
  if (type) *type = rec.type;
  return PutData(rec.data, data, cbData);
}

LONG RegQueryInfoKeyW(HKEY key, char16_t* cls, DWORD* cchClass, DWORD* /*reserved*/, DWORD* subKeys,
                      DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                      DWORD* maxValueLen, DWORD* securityDescriptor, FILETIME* lastWriteTime) {
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  reg::KeyInfo info;
  r = RegistryStore::Instance().Info(id, &info);
  if (r != ERROR_SUCCESS) return r;
  ClearClass(cls, cchClass);
  if (subKeys) *subKeys = info.subKeys;
  if (maxSubKeyLen) *maxSubKeyLen = info.maxSubKeyLen;
  if (maxClassLen) *maxClassLen = 0;
  if (values) *values = info.values;
  if (maxValueNameLen) *maxValueNameLen = info.maxValueNameLen;
  if (maxValueLen) *maxValueLen = info.maxValueLen;
  if (securityDescriptor) *securityDescriptor = 0;
  PutFileTime(lastWriteTime, info.written);
  return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) return r;
  return RegistryStore::Instance().Flush(id);
}

HANDLE CeFindFirstRegChange(HKEY key, BOOL watchSubtree, DWORD filter) {
  std::int64_t id = 0;
  LONG r = KeyId(key, &id);
  if (r != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(r));
    return INVALID_HANDLE_VALUE;
  }
  auto* n = new reg::RegChangeNotification(id, watchSubtree != FALSE, filter);
  // If arming fails, the new object is released and the call fails with ERROR_READ_FAULT.
  if (!n->Arm()) {
    n->Release();
    SetLastError(ERROR_READ_FAULT);
    return INVALID_HANDLE_VALUE;
  }
  return n;
}

BOOL CeFindNextRegChange(HANDLE notification) {
  auto* n = dynamic_cast<reg::RegChangeNotification*>(
      notification == INVALID_HANDLE_VALUE ? nullptr : notification);
  if (!n) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!n->Arm()) {
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  return TRUE;
}

BOOL CeFindCloseRegChange(HANDLE notification) {
  if (!dynamic_cast<reg::RegChangeNotification*>(notification == INVALID_HANDLE_VALUE ? nullptr : notification)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Once the type is confirmed, closing goes through the generic CloseHandle.
  return CloseHandle(notification);
}

// "coredll.dll": the system library's registry change notification, bound by
// name at run time; every program of the device has it.
namespace {
// Only these three names resolve, and any other name gives null.
FARPROC ResolveCoreDll(const char* name) {
  if (!name) return nullptr;
  const std::string_view n(name);
  if (n == "CeFindFirstRegChange") return reinterpret_cast<FARPROC>(&CeFindFirstRegChange);
  if (n == "CeFindNextRegChange") return reinterpret_cast<FARPROC>(&CeFindNextRegChange);
  if (n == "CeFindCloseRegChange") return reinterpret_cast<FARPROC>(&CeFindCloseRegChange);
  return nullptr;
}
// Registers at static initialisation. RegisterCoreDllModule makes the same call on request.
const bool g_coreDllRegistered = (RegisterBuiltInModule(u"coredll.dll", &ResolveCoreDll), true);
}  // namespace

void RegisterCoreDllModule() { RegisterBuiltInModule(u"coredll.dll", &ResolveCoreDll); }

namespace {

constexpr const char16_t* kResetNoteKey = u"System\\Registry";
constexpr const char16_t* kResetNoteValue = u"Reset";

// The note's bytes (a REG_SZ), or false when there is none.
bool ReadResetNote(HKEY key, std::vector<BYTE>* bytes) {
  DWORD type = 0, size = 0;
  // The first query, with null data, gets the type and size. The second reads the bytes, and the
  // size check rejects a value that changed in between.
  if (RegQueryValueExW(key, kResetNoteValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return false;
  bytes->resize(size);
  return RegQueryValueExW(key, kResetNoteValue, nullptr, &type, bytes->data(), &size) == ERROR_SUCCESS &&
         type == REG_SZ && size == bytes->size();
}

std::u16string NoteText(const std::vector<BYTE>& bytes) {
  // Two bytes make one unit, so 7 bytes give 3 units and the odd byte is dropped. The text is cut
  // at the first NUL.
  std::u16string text(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  const std::size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

bool ResetNote(bool take, std::u16string* asideName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kResetNoteKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  std::vector<BYTE> bytes;
  bool found = ReadResetNote(key, &bytes);
  if (found && take) {
    const REG_VALUE_MATCH held{REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())};
    // Asks the store to delete the note only if it still holds the bytes just read. When that
    // fails, the note counts as not found.
    found = RegCompareAndDeleteValueW(key, kResetNoteValue, held) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  // asideName is written only when a note was found (and, when taking, deleted).
  if (found && asideName) *asideName = NoteText(bytes);
  return found;
}

}  // namespace

bool RegReadStoreResetNote(std::u16string* asideName) { return ResetNote(false, asideName); }
bool RegTakeStoreResetNote(std::u16string* asideName) { return ResetNote(true, asideName); }

}  // namespace plat
