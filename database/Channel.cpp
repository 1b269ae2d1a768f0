#include "database/Channel.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <vector>

#include "core/DebugLog.h"
#include "core/FileUtils.h"
#include "core/MutexLock.h"
#include "core/RecordEncoding.h"
#include "core/StringUtils.h"
#include "database/ChannelSet.h"
#include "database/GlobalOptions.h"
#include "database/HeadersFile.h"
#include "database/NotifyToday.h"
#include "platform/base/PercentEscape.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"

namespace {

ChannelThumbnailsHooks g_thumbnailsHooks;

// Longest host file name, in bytes of UTF-8.
constexpr std::size_t kMaxHostFileNameBytes = 255;
constexpr char16_t kChannelFileSuffix[] = u".cnl";
// Characters a channel's own paths add after its data folder: "\bin\" and a
// binary's file name (32 hex digits, a "(n)" and an extension).
constexpr std::size_t kChannelPathReserve = 49;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kOrderCounterStep = 1000;

void LogChannel(const char16_t* what, const std::u16string& subject) {
  CDebugLog::GetInstance().WriteLine(std::u16string(u"** CChannel: ") + what + u": " + subject);
}

// A file that could not be written: the debug log line names it and the
// system's error, which it returns.
plat::DWORD LogChannelFailure(const char16_t* what, const std::u16string& file) {
  const plat::DWORD error = plat::GetLastError();
  CDebugLog::GetInstance().Printf(u"** CChannel: %s: %s (error %u)", what, file.c_str(),
                                  static_cast<unsigned>(error));
  return error;
}

// Removes the side files that a save stopped by a kill left beside file:
// "<name>.XXXXXX.tmp" in its folder. Called with the channel mutex held, so
// no save of this channel is under way.
void RemoveSideFiles(const std::u16string& file) {
  std::u16string folder, base, extension;
  if (!SplitPath(file, &folder, &base, &extension)) return;
  const std::u16string name = extension.empty() ? base : base + u"." + extension;
  const std::u16string pattern = CombinePath(folder, name + u".*.tmp");
  plat::WIN32_FIND_DATAW data{};
  plat::HANDLE find = plat::FindFirstFileW(pattern.c_str(), &data);
  if (find == plat::INVALID_HANDLE_VALUE) return;
  std::vector<std::u16string> leftovers;
  do {
    const std::u16string found = data.cFileName;
    // Exactly the side-file shape: the name, six characters, ".tmp".
    if (found.size() == name.size() + 11 && (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) == 0) {
      leftovers.push_back(CombinePath(folder, found));
    }
  } while (plat::FindNextFileW(find, &data));
  plat::FindClose(find);
  for (const std::u16string& path : leftovers) {
    if (plat::DeleteFileW(path.c_str())) LogChannel(u"side file of a stopped save removed", path);
  }
}

}  // namespace

void SetChannelThumbnailsHooks(const ChannelThumbnailsHooks& hooks) { g_thumbnailsHooks = hooks; }

void UnloadAllThumbnailPools() {
  if (g_thumbnailsHooks.unloadPools != nullptr) g_thumbnailsHooks.unloadPools(u"");
}

// ---- Names ---------------------------------------------------------------------

std::u16string CChannel::EscapeName(const std::u16string& name) {
  // The address escaping, plus control characters, which no device path may hold.
  const std::u16string escaped = EscapeUrl(name);
  return plat::PercentEscape(std::u16string_view(escaped), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

std::u16string CChannel::UnescapeName(const std::u16string& escaped) { return UnescapeUrl(escaped); }

bool CChannel::IsValidName(const std::u16string& name, std::u16string* reason) {
  return IsValidNameIn(name, GetGlobalOptions().GetContentFolder(), reason);
}

bool CChannel::IsValidNameIn(const std::u16string& name, const std::u16string& contentFolder, std::u16string* reason) {
  auto refuse = [&](const char16_t* why) {
    if (reason != nullptr) *reason = why;
    LogChannel(why, name);
    return false;
  };
  if (name.find(u'\0') != std::u16string::npos) return refuse(u"a channel name may not hold NUL");
  if (TrimSpace(name).empty()) return refuse(u"a channel name may not be empty");
  const std::u16string escaped = EscapeName(name);
  if (escaped == u"." || escaped == u"..") return refuse(u"a channel name may not be . or ..");
  if (escaped.find(u'\\') != std::u16string::npos || escaped.find(u'/') != std::u16string::npos) {
    return refuse(u"a channel name may not name a folder");
  }
  const std::size_t bytes = plat::Utf16ToUtf8(escaped).size() + plat::Utf16ToUtf8(kChannelFileSuffix).size();
  if (bytes > kMaxHostFileNameBytes) return refuse(u"the channel name is too long for a file name");
  // Every file of the channel, the binaries in its bin folder included, must
  // stay within the device's path length.
  const std::size_t pathLength = contentFolder.size() + 1 + escaped.size() + kChannelPathReserve;
  if (pathLength >= plat::MAX_PATH) return refuse(u"the channel name is too long for the paths of its files");
  if (reason != nullptr) reason->clear();
  return true;
}

// ---- Construction ----------------------------------------------------------------

CChannel::CChannel(CChannelSet* set) : set_(set) {
  articles_.SetChannel(this);
  binaries_.SetChannel(this);
  options_.SetOwner(this);
  Subscribe(&articles_);
  Subscribe(&binaries_);
  AddChild(&articles_);
  AddChild(&binaries_);
  lastOwnState_ = GetOwnUpdateState();
}

CChannel::~CChannel() {
  // What a release could not save gets its last chance, laid over the files
  // as they stand (without telling the Today item: at the program's end the
  // notifier may be gone already).
  if (HasUnsavedData() && !filesDeleted_ && !SaveFiles(false)) LogChannel(u"unsaved changes lost", name_);
  Unsubscribe(&articles_);
  Unsubscribe(&binaries_);
  RemoveChild(&articles_);
  RemoveChild(&binaries_);
  DropLoadedData();
  options_.SetOwner(nullptr);
  if (mutex_ != nullptr) plat::CloseHandle(mutex_);
  mutex_ = nullptr;
}

bool CChannel::IsReadOnly() const { return set_ != nullptr && set_->IsReadOnly() != 0; }

std::u16string CChannel::GetMutexName() const { return std::u16string(kChannelMutexPrefix) + name_; }

// ---- Paths -------------------------------------------------------------------------

bool CChannel::ComputePaths(const std::u16string& filePath, const std::u16string& name, Paths& paths) {
  if (filePath.empty() == name.empty()) return false;
  if (!filePath.empty()) {
    if (!FileExists(filePath)) return false;
    std::u16string folder, base, extension;
    if (!SplitPath(filePath, &folder, &base, &extension)) return false;
    if (base.empty() || extension.empty() || !plat::EqualsNoCase(extension, kChannelFileExtension)) return false;
    paths.name = UnescapeName(base);
    if (!IsValidName(paths.name)) return false;
    paths.filePath = filePath;
    paths.dataFolder = CombinePath(folder, base);
  } else {
    if (!IsValidName(name)) return false;
    const std::u16string escaped = EscapeName(name);
    const std::u16string content = GetGlobalOptions().GetContentFolder();
    paths.name = name;
    paths.filePath = CombinePath(content, escaped + kChannelFileSuffix);
    paths.dataFolder = CombinePath(content, escaped);
  }
  return true;
}

void CChannel::ApplyPaths(const Paths& paths) {
  name_ = paths.name;
  filePath_ = paths.filePath;
  dataFolder_ = paths.dataFolder;
  binFolder_ = CombinePath(dataFolder_, u"bin");
  readStatesPath_ = CombinePath(dataFolder_, u"unread.bin");
  headersPath_ = CombinePath(dataFolder_, u"headers.bin");
  dataBankFolder_ = dataFolder_;
}

void CChannel::CreateFolders() {
  if (IsReadOnly() || dataFolder_.empty()) return;
  if (DirectoryExists(binFolder_)) return;  // nothing to make, no need to wait
  CMutexLock lock(mutex_, GetChannelMutexTimeout());
  if (!lock.IsLocked()) return;
  if (!DirectoryExists(GetGlobalOptions().GetContentFolder())) return;
  CreateFolderTree(dataFolder_);
  CreateFolderTree(binFolder_);
}

bool CChannel::SetPaths(const std::u16string& filePath, const std::u16string& name) {
  Paths paths;
  if (!ComputePaths(filePath, name, paths)) return false;
  if (mutex_ == nullptr) {
    const std::u16string mutexName = std::u16string(kChannelMutexPrefix) + paths.name;
    mutex_ = plat::CreateMutexW(nullptr, plat::FALSE, mutexName.c_str());
    if (mutex_ == nullptr) return false;
  }
  ApplyPaths(paths);
  CreateFolders();
  return true;
}

// ---- The channel file ----------------------------------------------------------

bool CChannel::OpenFromFile(const std::u16string& path, bool mayHaveSideFiles) {
  if (!SetPaths(path, u"")) return false;
  DropLoadedData();
  if (!LoadFile(mayHaveSideFiles)) return false;
  channelFileDirty_ = false;
  headersDirty_ = false;
  return true;
}

bool CChannel::Load() { return LoadFile(true); }

bool CChannel::LoadFile(bool removeSideFiles) {
  if (filePath_.empty()) return false;
  CMutexLock lock(mutex_, GetChannelMutexTimeout());
  // Not having the lock is not an empty channel: nothing is taken in, and the
  // caller must not treat the channel as loaded (a later save would overwrite
  // the file with nothing).
  if (!lock.IsLocked()) {
    LogChannel(u"channel file busy", filePath_);
    return false;
  }
  if (removeSideFiles && !IsReadOnly()) RemoveSideFiles(filePath_);
  if (!FileExists(filePath_)) return true;

  CFileReader reader(filePath_);
  // There but not to be opened now (another program holds it): not read,
  // and not counted unreadable.
  if (!reader.IsOpen()) {
    LogChannelFailure(u"channel file held, not read", filePath_);
    return false;
  }
  std::uint32_t magic = 0;
  if (!ReadInt32(reader, magic)) {
    LogChannel(u"channel file unreadable", filePath_);
    fileUnreadable_ = true;
    return false;
  }
  if (magic != kChannelFileMagic && magic != kChannelFileLegacyMagic) {
    unreadableFile_ = true;
    fileUnreadable_ = true;
    LogChannel(u"channel file of another kind", filePath_);
    return false;
  }
  std::uint32_t state = 0;
  CChannelOptions options;  // no owner: reading it announces nothing
  CStringToStringMap properties;
  const bool stateRead = ReadInt32(reader, state);
  const bool optionsRead = stateRead && options.Read(reader);
  const bool propertiesRead = optionsRead && ReadStringMap(reader, properties);
  if (!propertiesRead) {
    // The file is left as it is: a damaged file is no reason to lose what may
    // still be recovered from it or from the data folder.
    LogChannel(u"channel file damaged", filePath_);
    fileUnreadable_ = true;
    return false;
  }
  if (state == US_UPDATING) state = US_WAITING;
  if (state > US_NEVER_UPDATED) state = US_UP_TO_DATE;

  // Take the options in through their record, so their owner is not told.
  CBufferWriter record;
  options.Write(record);
  CBufferReader recordReader(record.GetData(), record.GetSize());
  options_.Read(recordReader);
  properties_.swap(properties);
  loading_ = true;
  SetUpdateState(state);
  lastOwnState_ = GetOwnUpdateState();
  loading_ = false;
  oldFormat_ = magic == kChannelFileLegacyMagic;
  SetChannelFileBase();
  return true;
}

bool CChannel::BuildChannelFile(CBufferWriter& out) {
  return WriteInt32(out, kChannelFileMagic) && WriteInt32(out, GetOwnUpdateState()) && options_.Write(out) &&
         WriteStringMap(out, properties_);
}

namespace {

// The largest channel file read back before it is replaced.
constexpr std::uint64_t kMaxChannelFileBytes = 16u << 20;

bool HasFeedState(const CStringToStringMap& properties) {
  for (const char16_t* key : {kPropFeedDigest, kPropFeedETag, kPropFeedLastModified}) {
    auto it = properties.find(key);
    if (it != properties.end() && !it->second.empty()) return true;
  }
  return false;
}

std::string BytesOf(const CBufferWriter& out) {
  return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize());
}

}  // namespace

void CChannel::SetChannelFileBase() {
  CBufferWriter options;
  options_.Write(options);
  fileBaseOptions_ = BytesOf(options);
  fileBaseProperties_ = properties_;
  fileBaseKnown_ = true;
}

bool CChannel::TakeInStoredChannelFile(std::string& current, bool& present, bool rebase) {
  current.clear();
  present = FileExists(filePath_);
  // There but not to be read now: not written over unseen.
  if (present && !ReadWholeFile(filePath_, current, kMaxChannelFileBytes)) {
    // The caller may tell why.
    plat::SetLastError(LogChannelFailure(u"channel file held, not read", filePath_));
    return false;
  }
  if (!present || !fileBaseKnown_) return true;
  CBufferReader reader(current.data(), current.size());
  std::uint32_t magic = 0;
  std::uint32_t state = 0;
  CChannelOptions theirOptions;
  CStringToStringMap theirs;
  if (!ReadInt32(reader, magic) || (magic != kChannelFileMagic && magic != kChannelFileLegacyMagic) ||
      !ReadInt32(reader, state) || !theirOptions.Read(reader) || !ReadStringMap(reader, theirs)) {
    return true;
  }
  // What another program stored since this channel read or wrote the file
  // stays; this channel's own changes since then go over it.
  CBufferWriter record;
  theirOptions.Write(record);
  std::string theirOptionsRecord = BytesOf(record);
  CBufferWriter mine;
  options_.Write(mine);
  if (BytesOf(mine) == fileBaseOptions_ && theirOptionsRecord != fileBaseOptions_) {
    CBufferReader recordReader(record.GetData(), record.GetSize());
    options_.Read(recordReader);
  }
  CStringToStringMap merged = theirs;
  std::vector<std::u16string> keys;
  for (const auto& entry : fileBaseProperties_) keys.push_back(entry.first);
  for (const auto& entry : properties_) {
    if (fileBaseProperties_.count(entry.first) == 0) keys.push_back(entry.first);
  }
  for (const std::u16string& key : keys) {
    auto base = fileBaseProperties_.find(key);
    auto mineValue = properties_.find(key);
    const bool inBase = base != fileBaseProperties_.end();
    const bool inMine = mineValue != properties_.end();
    if (inBase == inMine && (!inBase || base->second == mineValue->second)) continue;
    if (inMine) {
      merged[key] = mineValue->second;
    } else {
      merged.erase(key);
    }
  }
  if (merged != properties_) {
    LogChannel(u"channel file changed by another program: taken in", filePath_);
    properties_.swap(merged);
  }
  if (rebase) {
    // In common with the file now: what it holds; this channel's own
    // changes stay the difference.
    fileBaseOptions_.swap(theirOptionsRecord);
    fileBaseProperties_.swap(theirs);
  }
  return true;
}

bool CChannel::BuildChannelFileOverStored(CBufferWriter& out, bool& stored) {
  stored = false;
  std::string current;
  bool present = false;
  if (!TakeInStoredChannelFile(current, present, false)) return false;
  if (!BuildChannelFile(out)) return false;
  stored = present && current.size() == out.GetSize() &&
           std::equal(current.begin(), current.end(), reinterpret_cast<const char*>(out.GetData()));
  return true;
}

bool CChannel::SaveChannelFile() {
  if (!channelFileDirty_ || IsReadOnly()) return true;
  if (filePath_.empty()) return false;
  CMutexLock lock(mutex_, GetChannelMutexTimeout());
  // The change stays pending for the next save.
  if (!lock.IsLocked()) {
    LogChannel(u"channel file busy, not saved", filePath_);
    return false;
  }
  CBufferWriter out;
  bool stored = false;
  if (!BuildChannelFileOverStored(out, stored)) return false;
  // An update that ends as it began (6, then 0, then 6 again) leaves the same
  // bytes: the file is not rewritten then.
  if (!stored && !plat::ReplaceFileContents(filePath_, out.GetData(), out.GetSize())) {
    LogChannelFailure(u"channel file not saved", filePath_);
    return false;
  }
  channelFileDirty_ = false;
  SetChannelFileBase();
  return true;
}

// ---- Headers, read states, article properties -----------------------------------

CReadStates* CChannel::ReadStates() {
  if (!readStates_) {
    readStates_ = CReadStates::Create(readStatesPath_, name_.empty() ? std::u16string() : GetMutexName());
    if (readStates_) readStates_->SetReadOnlyCheck([this] { return IsReadOnly(); });
  }
  return readStates_.get();
}

CArticlesPropertiesFile* CChannel::PropertiesFile() {
  if (!propertiesFile_ && !dataBankFolder_.empty() && !name_.empty()) {
    propertiesFile_ = std::make_unique<CArticlesPropertiesFile>(dataBankFolder_, GetMutexName(), GetChannelMutexTimeout());
  }
  return propertiesFile_.get();
}

bool CChannel::HasUnsavedData() const {
  if (IsReadOnly()) return false;
  return (headersDirty_ && headersLoaded_) || !pendingHeaders_.empty() ||
         (propertiesFile_ && propertiesFile_->IsDirty() != 0) || (readStates_ && readStates_->IsDirty() != 0) ||
         channelFileDirty_;
}

bool CChannel::SaveHeaders() { return SaveFiles(true); }

bool CChannel::SaveFiles(bool notifyToday) {
  if (IsReadOnly()) return true;
  // Headers records kept by a release that could not save them: nobody uses
  // the channel, so it is read, they are laid over it, and it is saved.
  if (!headersLoaded_ && !pendingHeaders_.empty() && users_.empty()) return SavePending(notifyToday);
  // Articles added to headers that were never read in (the mutex was busy
  // then) cannot be stored: writing them would replace the stored ones, and
  // leaving them out is no save. Nothing of the update is stored.
  if (headersDirty_ && !headersLoaded_) {
    LogChannel(u"headers not loaded, not saved", headersPath_);
    saveError_ = plat::ERROR_TIMEOUT;
    return false;
  }
  CMutexLock lock(mutex_, GetChannelMutexTimeout());
  if (!lock.IsLocked()) {
    LogChannel(u"channel busy, headers not saved", headersPath_);
    saveError_ = plat::ERROR_TIMEOUT;
    return false;
  }
  saveError_ = plat::ERROR_SUCCESS;
  const bool changed = headersDirty_ || (propertiesFile_ && propertiesFile_->IsDirty() != 0) ||
                       (readStates_ && readStates_->IsDirty() != 0);
  // The listing that named this update's new binaries is not kept past it.
  binaries_.ForgetFileNames();
  // One batch replaces the files: the article records, the read states,
  // the headers, then the channel file. The side files reach the disk with
  // one flush before any is renamed, and the renames keep that order, so a
  // save stopped at any point leaves either the old headers (whose records
  // and read states are still there) or the new ones with everything they
  // name. A channel file that marks the articles lost goes first instead:
  // the mark is on the disk before any headers that could look whole.
  plat::FileReplaceBatch batch;
  bool ok = true;
  CBufferWriter channelOut;
  bool channelFile = false;
  if (channelFileDirty_ && !filePath_.empty()) {
    bool stored = false;
    if (!BuildChannelFileOverStored(channelOut, stored)) {
      saveError_ = plat::GetLastError();
      ok = false;
    } else if (stored) {
      channelFileDirty_ = false;
      SetChannelFileBase();
    } else {
      channelFile = true;
    }
  }
  const bool channelFileFirst = channelFile && ArticlesLost();
  if (channelFileFirst && !batch.Add(filePath_, channelOut.GetData(), channelOut.GetSize())) {
    saveError_ = LogChannelFailure(u"channel file not saved", filePath_);
    ok = false;
  }
  if (ok && propertiesFile_ && !propertiesFile_->PrepareSave(batch)) {
    saveError_ = LogChannelFailure(u"article data not saved", propertiesFile_->GetDataPath());
    ok = false;
  }
  if (ok && readStates_ && !readStates_->PrepareSave(batch)) {
    saveError_ = LogChannelFailure(u"read states not saved", readStatesPath_);
    ok = false;
  }
  // Headers that were never read in are not written: that would replace the
  // stored articles with whatever little is in memory.
  const bool headers = ok && headersDirty_ && headersLoaded_;
  if (headers) {
    CBufferWriter out;
    if (!BuildHeaders(out) || !batch.Add(headersPath_, out.GetData(), out.GetSize())) {
      saveError_ = LogChannelFailure(u"headers not saved", headersPath_);
      ok = false;
    }
  }
  // After the channel's own files the channel file may lag: with its old
  // state beside them the channel is whole (as after a stop between the two
  // renames), so its folder, the content folder, is not flushed for it.
  if (ok && channelFile && !channelFileFirst &&
      !batch.Add(filePath_, channelOut.GetData(), channelOut.GetSize(), !batch.IsEmpty())) {
    saveError_ = LogChannelFailure(u"channel file not saved", filePath_);
    ok = false;
  }
  const bool committed = ok && batch.Commit();
  if (ok && !committed) {
    saveError_ = LogChannelFailure(u"channel files not replaced", dataFolder_);
    ok = false;
  }
  if (propertiesFile_) propertiesFile_->FinishSave(committed);
  if (readStates_) readStates_->FinishSave(committed);
  if (committed && headers) {
    headersDirty_ = false;
    SetHeadersBase();
    headersStamp_ = GetFileStamp(headersPath_);
  }
  if (committed && channelFile) {
    channelFileDirty_ = false;
    SetChannelFileBase();
  }
  if (changed && notifyToday) CNotifyToday::GetInstance()->NotifyItemChanged(name_);
  // Headers records still waiting for headers that could not be read in.
  if (!pendingHeaders_.empty()) {
    if (ok) saveError_ = plat::ERROR_TIMEOUT;
    ok = false;
  }
  return ok;
}

bool CChannel::SavePending(bool notifyToday) {
  LoadHeaders();
  if (!headersLoaded_) {
    // Busy, or held open by another program.
    saveError_ = plat::ERROR_TIMEOUT;
    return false;
  }
  const bool ok = SaveFiles(notifyToday);
  if (users_.empty()) {
    if (ok) {
      DropLoadedData();
    } else {
      KeepPendingOnly();
    }
  }
  return ok;
}

namespace {

template <class Record>
std::string RecordBytes(Record& record) {
  CBufferWriter out;
  if (!record.Write(out)) return std::string();
  return BytesOf(out);
}

std::uint64_t HashOf(const std::string& bytes) { return CHeadersFile::RecordHash(bytes.data(), bytes.size()); }

}  // namespace

void CChannel::SetHeadersBase(const std::unordered_set<std::u16string>* pendingBinaries,
                              const std::unordered_set<std::u16string>* pendingArticles) {
  articleBase_.clear();
  binaryBase_.clear();
  CStringSet urls;
  binaries_.CopyEntries(urls);
  for (const std::u16string& url : urls) {
    CBinary* binary = binaries_.Find(url);
    if (binary == nullptr) continue;
    if (pendingBinaries != nullptr && pendingBinaries->count(url) != 0) {
      binaryBase_[url] = RecordBase{std::nullopt, true};
    } else {
      binaryBase_[url] = RecordBase{HashOf(RecordBytes(*binary)), false};
    }
  }
  for (int i = 0; i < articles_.GetCount(); ++i) {
    CArticle* article = articles_.GetArticleAt(i);
    if (article == nullptr || !article->IsWritable()) continue;
    const std::u16string& id = article->GetId();
    if (pendingArticles != nullptr && pendingArticles->count(id) != 0) {
      articleBase_[id] = RecordBase{std::nullopt, true};
    } else {
      articleBase_[id] = RecordBase{HashOf(RecordBytes(*article)), false};
    }
  }
}

HeadersEdits CChannel::CollectHeadersEdits() {
  HeadersEdits edits;
  CStringSet urls;
  binaries_.CopyEntries(urls);
  for (const std::u16string& url : urls) {
    CBinary* binary = binaries_.Find(url);
    if (binary == nullptr) continue;
    std::string bytes = RecordBytes(*binary);
    auto base = binaryBase_.find(url);
    if (base != binaryBase_.end() && !base->second.unsaved && base->second.hash == HashOf(bytes)) continue;
    edits.binaries.push_back(HeadersRecordEdit{url, base != binaryBase_.end() ? base->second.hash : std::nullopt,
                                               std::move(bytes), binary->GetOwnUpdateState() != US_UP_TO_DATE});
  }
  for (const auto& [url, base] : binaryBase_) {
    if (urls.count(url) == 0) edits.binaries.push_back(HeadersRecordEdit{url, base.hash, std::nullopt, false});
  }
  std::unordered_set<std::u16string> ids;
  for (int i = 0; i < articles_.GetCount(); ++i) {
    CArticle* article = articles_.GetArticleAt(i);
    if (article == nullptr) continue;
    const std::u16string& id = article->GetId();
    ids.insert(id);
    auto base = articleBase_.find(id);
    std::optional<std::string> bytes;
    if (article->IsWritable()) bytes = RecordBytes(*article);
    const bool same = base != articleBase_.end() && !base->second.unsaved && bytes && base->second.hash == HashOf(*bytes);
    // Not in the file and not to be written (forgotten): nothing to tell.
    if (same || (!bytes && base == articleBase_.end())) continue;
    edits.articles.push_back(HeadersRecordEdit{id, base != articleBase_.end() ? base->second.hash : std::nullopt,
                                               std::move(bytes), !article->IsDeleted()});
  }
  for (const auto& [id, base] : articleBase_) {
    if (ids.count(id) == 0) edits.articles.push_back(HeadersRecordEdit{id, base.hash, std::nullopt, false});
  }
  return edits;
}

bool CChannel::BuildHeaders(CBufferWriter& out) {
  if (GetFileStamp(headersPath_) == headersStamp_) return CHeadersFile::Build(binaries_, articles_, out);
  // Another program wrote the headers since this channel read them: its
  // records stay, and what this channel changed goes over them.
  std::string stored;
  if (FileExists(headersPath_) && !ReadWholeFile(headersPath_, stored, kMaxHeadersFileBytes, 0)) return false;
  const HeadersMergeResult merged = CHeadersFile::Merge(stored, CollectHeadersEdits());
  if (merged.damaged || (stored.empty() && FileExists(headersPath_))) {
    // Damaged since: this channel's headers are the whole that is left.
    CHeadersFile::SetAsideDamaged(headersPath_);
    return CHeadersFile::Build(binaries_, articles_, out);
  }
  LogChannel(u"headers changed by another program: changes laid over them", headersPath_);
  return out.Write(merged.bytes.data(), merged.bytes.size());
}

void CChannel::KeepPendingOnly() {
  if (headersLoaded_ && headersDirty_ && !IsReadOnly()) pendingHeaders_ = CollectHeadersEdits();
  DropLoadedData(true);
}

void CChannel::Acquire(const void* user) {
  const bool first = users_.empty();
  if (!users_.insert(user).second || !first) return;
  // What a release could not save is laid over the files as they stand now.
  LoadHeaders();
}

void CChannel::LoadHeaders() {
  CMutexLock lock(mutex_, GetChannelMutexTimeout());
  if (!lock.IsLocked()) {
    // Used with nothing loaded; the stored headers are then never overwritten.
    LogChannel(u"headers busy, not loaded", headersPath_);
    headersLoaded_ = false;
    headersBusy_ = true;
    return;
  }
  if (!IsReadOnly()) {
    RemoveSideFiles(headersPath_);
    RemoveSideFiles(readStatesPath_);
    RemoveSideFiles(CombinePath(dataBankFolder_, u"dataidx.bin"));
  }
  const bool present = FileExists(headersPath_);
  std::string stored;
  if (present && !ReadWholeFile(headersPath_, stored, kMaxHeadersFileBytes, 0)) {
    // There but not to be read now (another program holds it open): as when
    // the mutex is busy, nothing is loaded and nothing is written over it.
    LogChannelFailure(u"headers unreadable, not loaded", headersPath_);
    headersLoaded_ = false;
    headersBusy_ = true;
    return;
  }
  headersBusy_ = false;
  headersDirty_ = false;
  missingRecords_.clear();
  // What another program stored in the channel file since it was read is
  // taken in too, under this channel's own changes.
  std::string channelFile;
  bool channelFilePresent = false;
  TakeInStoredChannelFile(channelFile, channelFilePresent, true);
  // As after reading an empty article section; reading one sets it.
  orderCounter_ = kOrderCounterStep;
  bool damaged = false;
  if (!pendingHeaders_.empty() && !IsReadOnly()) {
    HeadersEdits pending;
    std::swap(pending, pendingHeaders_);
    const HeadersMergeResult merged = CHeadersFile::Merge(stored, pending);
    damaged = present && (stored.empty() || merged.damaged);
    CHeadersFile::Read(merged.bytes, true, binaries_, articles_);
    SetHeadersBase(&merged.editedBinaries, &merged.editedArticles);
    headersDirty_ = !merged.editedBinaries.empty() || !merged.editedArticles.empty();
    LogChannel(u"unsaved changes laid over the stored headers", headersPath_);
  } else {
    damaged = CHeadersFile::Read(stored, present, binaries_, articles_).damaged;
    SetHeadersBase();
  }
  headersLoaded_ = true;
  headersStamp_ = GetFileStamp(headersPath_);
  // The channel image is taken in without making the headers dirty: headers
  // found missing or damaged are not written for it alone (they would look
  // whole and empty); it is stored with whatever else changes.
  const std::u16string thumbnail = GetThumbnail();
  if (!thumbnail.empty()) {
    const bool dirty = headersDirty_;
    binaries_.AddUrl(thumbnail);
    headersDirty_ = dirty;
  }
  if (IsReadOnly()) return;
  if (damaged) CHeadersFile::SetAsideDamaged(headersPath_);
  // Articles the feed's digest and validators describe are gone: marked in
  // the channel file until an update has read the feed whole again. Articles
  // the age limit dropped count too: under a clock set ahead the limit drops
  // what the right clock keeps, and only a whole read brings those back.
  const bool aged = articles_.DroppedPastAgeLimit();
  if (damaged || ((!present || aged) && HasFeedState(properties_))) MarkArticlesLost();
  // Binaries the damaged part may have named keep their files.
  if (!damaged) binaries_.RemoveUnreferenced();
  // Unread marks of articles that are not there go, damaged or not, so the
  // unread count is of the articles the channel shows.
  CStringSet ids;
  for (int i = 0; i < articles_.GetCount(); ++i) ids.insert(articles_.GetAt(i)->GetId());
  CReadStates* states = ReadStates();
  // Marks kept from before are laid over the file as it stands now.
  if (states != nullptr) states->ReadAgain();
  if (states != nullptr && states->RemoveMissing(ids)) FireChannel(DBE_CHANNEL_CHANGED);
  FindMissingRecords();
}

void CChannel::MarkArticlesLost() {
  if (IsReadOnly()) return;
  if (!ArticlesLost()) {
    LogChannel(u"stored articles lost: the next update reads the feed whole", name_);
    properties_[kPropArticlesLost] = u"1";
    channelFileDirty_ = true;
  }
  SaveChannelFile();
}

void CChannel::FindMissingRecords() {
  // Live articles whose record is gone (a data bank lost, cut short or
  // damaged) would stay empty for ever: they are noted, and the next update
  // stores them again.
  std::vector<std::u16string> live;
  for (int i = 0; i < articles_.GetCount(); ++i) {
    IArticle* article = articles_.GetAt(i);
    if (!article->IsDeleted()) live.push_back(article->GetId());
  }
  if (live.empty()) return;
  CArticlesPropertiesFile* file = PropertiesFile();
  std::vector<std::u16string> missing;
  if (file == nullptr || !file->FindMissing(live, missing) || missing.empty()) return;
  missingRecords_.insert(missing.begin(), missing.end());
  CDebugLog::GetInstance().Printf(u"** CChannel: %u articles without their data, fetched again at the next update: %s",
                                  static_cast<unsigned>(missing.size()), name_.c_str());
}

bool CChannel::IsArticleDataMissing(IArticle* article) {
  return article != nullptr && !missingRecords_.empty() && missingRecords_.count(article->GetId()) != 0;
}

void CChannel::Release(const void* user, bool save) {
  if (users_.erase(user) == 0) return;
  if (retryUpdateEnd_) {
    // The update's end could not store what it brought; its job lets go now
    // and the end is tried once more, so the update is reported by what
    // was stored.
    retryUpdateEnd_ = false;
    retryingUpdateEnd_ = true;
    updateRunning_ = true;
    withSave_ = retryWithSave_;
    retryWithSave_.clear();
    SetUpdateState(US_UP_TO_DATE);
    retryingUpdateEnd_ = false;
  }
  if (users_.empty()) {
    const bool saved = SaveHeaders();
    if (!saved && HasUnsavedData()) {
      // Not stored (the mutex busy, the disk full): what is pending stays,
      // the rest goes, and the next read or save lays it over the files as
      // they then stand.
      LogChannel(u"not saved, what is pending kept", name_);
      KeepPendingOnly();
    } else {
      DropLoadedData(!saved);
    }
    if (g_thumbnailsHooks.unloadPools != nullptr) g_thumbnailsHooks.unloadPools(binFolder_);
  } else if (save) {
    SaveHeaders();
  }
}

void CChannel::DropLoadedData(bool keepUnsaved) {
  articles_.RemoveAll();
  binaries_.Clear();
  // Read marks, article records and headers records that could not be saved
  // stay for the next save; they stand by themselves, without the articles.
  const bool keep = keepUnsaved && !IsReadOnly();
  if (!(keep && readStates_ && readStates_->IsDirty() != 0)) readStates_.reset();
  if (!(keep && propertiesFile_ && propertiesFile_->IsDirty() != 0)) {
    if (propertiesFile_ && IsReadOnly()) propertiesFile_->Clear();
    propertiesFile_.reset();
  }
  if (!keep) pendingHeaders_ = HeadersEdits{};
  headersLoaded_ = false;
  headersBusy_ = false;
  headersDirty_ = false;
  missingRecords_.clear();
  articleBase_.clear();
  binaryBase_.clear();
}

void CChannel::FireChannel(std::uint32_t type) {
  CDBEvent record = CDBEvent::ForChannel(type, this);
  Fire(&record);
}

// ---- Read states -------------------------------------------------------------

std::int32_t CChannel::GetUnreadCount() {
  CReadStates* states = ReadStates();
  if (states == nullptr) return 0;
  const std::int32_t count = states->GetUnreadCount();
  return count < 0 ? 0 : count;
}

void CChannel::SetArticleRead(IArticle* article, bool read) { ChangeReadState(article, read, true); }

void CChannel::ChangeReadState(IArticle* article, bool read, bool saveNow) {
  CReadStates* states = ReadStates();
  if (states == nullptr || !states->SetRead(article, read, saveNow)) return;
  FireChannel(DBE_CHANNEL_CHANGED);
  if (article != nullptr) {
    CDBEvent record = CDBEvent::ForArticle(DBE_ARTICLE_READ_CHANGED, article);
    Fire(&record);
  }
  // Written at once: the Today item lists unread articles and reads the
  // channel again only when told.
  if (saveNow) CNotifyToday::GetInstance()->NotifyItemChanged(name_);
}

bool CChannel::IsArticleRead(IArticle* article) {
  CReadStates* states = ReadStates();
  return states == nullptr || states->IsRead(article);
}

void CChannel::MarkAllRead() {
  CReadStates* states = ReadStates();
  if (states != nullptr) states->MarkAllRead();
  FireChannel(DBE_CHANNEL_CHANGED);
  CNotifyToday::GetInstance()->NotifyItemChanged(name_);
}

// ---- Properties ------------------------------------------------------------------

std::u16string CChannel::GetThumbnail() {
  auto it = properties_.find(kPropThumbnail);
  return it == properties_.end() ? std::u16string() : it->second;
}

std::u16string CChannel::GetThumbnailFile() {
  auto it = properties_.find(kPropThumbnailFile);
  if (it == properties_.end() || it->second.empty()) return std::u16string();
  return CombinePath(binFolder_, it->second);
}

void CChannel::SetProperties(const CStringToStringMap& properties) {
  const std::u16string oldThumbnail = GetThumbnail();
  properties_ = properties;
  const std::u16string newThumbnail = GetThumbnail();
  if (!plat::EqualsNoCase(oldThumbnail, newThumbnail)) {
    properties_.erase(kPropThumbnailFile);
    // An unloaded channel's binaries are read with its headers, which then
    // take the new image in and let the old one go.
    if (!users_.empty()) {
      if (!oldThumbnail.empty()) binaries_.RemoveUrl(oldThumbnail);
      if (!newThumbnail.empty()) binaries_.AddUrl(newThumbnail);
    }
    FireChannel(DBE_CHANNEL_CHANGED);
  }
  channelFileDirty_ = true;
  // During an update the change goes with the update's last save.
  if (GetOwnUpdateState() != US_UPDATING) SaveChannelFile();
}

void CChannel::SetProperty(const std::u16string& key, const std::u16string& value) {
  properties_[key] = value;
  channelFileDirty_ = true;
  if (GetOwnUpdateState() != US_UPDATING) SaveChannelFile();
}

void CChannel::OnChannelOptionsChanged() {
  channelFileDirty_ = true;
  SaveChannelFile();
}

bool CChannel::GetArticleProperties(IArticle* article, CStringToStringMap& properties) {
  return ReadArticleProperties(article, properties) == PropertiesRead::kRead;
}

PropertiesRead CChannel::ReadArticleProperties(IArticle* article, CStringToStringMap& properties) {
  properties.clear();
  CArticlesPropertiesFile* file = PropertiesFile();
  if (article == nullptr || file == nullptr) return PropertiesRead::kNotNow;
  return file->ReadProperties(article->GetId(), properties);
}

bool CChannel::SetArticleProperties(IArticle* article, const CStringToStringMap& properties) {
  if (IsReadOnly()) return false;
  CArticlesPropertiesFile* file = PropertiesFile();
  if (article == nullptr || file == nullptr) return false;
  if (!properties.empty()) missingRecords_.erase(article->GetId());
  return file->PutProperties(article->GetId(), properties);
}

// ---- Articles --------------------------------------------------------------------

IArticle* CChannel::CreateArticle(const std::u16string& id, std::uint32_t state, const plat::FILETIME& date) {
  // Headers that could not be read in take no articles: they could never
  // be stored beside the ones on disk.
  if (headersBusy_) return nullptr;
  const std::uint64_t dateTicks = plat::FileTimeToULL(date);
  const std::int32_t limit = options_.GetArticlesAgeLimit();
  if (options_.GetArticlesAgeLimitEnabled() != 0 && dateTicks != 0 && limit != 0) {
    // Dates are kept in UTC, so the present time is taken in UTC too.
    const std::int64_t now = static_cast<std::int64_t>(plat::CurrentClock().NowUtcFileTime() / 10000000ull);
    const std::int64_t then = static_cast<std::int64_t>(dateTicks / 10000000ull);
    const std::int64_t age = (now - then) / kSecondsPerDay;
    if (age >= limit) return nullptr;
  }
  auto* article = new CArticle(this);
  article->SetId(id);
  --orderCounter_;
  article->SetOrder(orderCounter_);
  article->SetUpdateState(state);
  if (dateTicks != 0) article->SetDate(date);
  // New articles of an update are saved with the headers when the update
  // ends, not one file replacement each.
  ChangeReadState(article, false, false);
  articles_.Add(article);
  return article;
}

void CChannel::ForgetDeletedArticles(const CStringSet& ids) {
  // Only an update that read its feed whole tells which ids the feed lists.
  if (updateRunning_) readWhole_ = true;
  for (int i = 0; i < articles_.GetCount(); ++i) {
    IArticle* article = articles_.GetAt(i);
    if (article->IsDeleted() && ids.count(article->GetId()) == 0) article->Forget();
  }
}

void CChannel::RemoveThumbnails(const std::u16string& imagePath) {
  if (g_thumbnailsHooks.removeImage != nullptr) g_thumbnailsHooks.removeImage(imagePath);
}

// ---- Renaming and removal ----------------------------------------------------------

bool CChannel::Rename(const std::u16string& newName) {
  const std::u16string name = TrimSpace(newName);
  if (plat::EqualsNoCase(name, name_)) return !name.empty();
  if (!IsValidName(name)) return false;
  if (set_ != nullptr && set_->FindByNameNoCase(name) != nullptr) return false;
  if (IsReadOnly()) return false;

  Paths paths;
  if (!ComputePaths(u"", name, paths)) return false;
  // A file of that name that is not a channel of the set (one that could not
  // be read, say) is not overwritten.
  if (FileExists(paths.filePath)) {
    LogChannel(u"a channel file of that name exists", paths.filePath);
    return false;
  }

  if (name_.empty()) {
    if (!SetPaths(u"", name)) return false;
    channelFileDirty_ = true;
    if (!SaveChannelFile()) {
      LogChannel(u"new channel file not written", filePath_);
      // Not made: nothing of it is written later either.
      channelFileDirty_ = false;
      return false;
    }
    return true;
  }

  // The new name gets its own mutex, so every process that opens the channel
  // by its new file name meets this one.
  const std::u16string newMutexName = std::u16string(kChannelMutexPrefix) + name;
  plat::HANDLE newMutex = plat::CreateMutexW(nullptr, plat::FALSE, newMutexName.c_str());
  if (newMutex == nullptr) return false;

  bool ok = false;
  const std::u16string oldName = name_;
  {
    CMutexLock oldLock(mutex_, GetChannelMutexTimeout());
    CMutexLock newLock(newMutex, GetChannelMutexTimeout());
    if (oldLock.IsLocked() && newLock.IsLocked()) ok = MoveFiles(paths);
  }
  if (!ok) {
    plat::CloseHandle(newMutex);
    return false;
  }
  plat::CloseHandle(mutex_);
  mutex_ = newMutex;
  CDBEvent record = CDBEvent::ChannelRenamed(this, oldName);
  Fire(&record);
  return true;
}

bool CChannel::MoveFiles(const Paths& paths) {
  const Paths old{name_, filePath_, dataFolder_};
  // What is pending goes to the old files first; the objects are made again
  // over the new paths on next use.
  if (readStates_) readStates_->Save();
  if (propertiesFile_) propertiesFile_->Save();
  readStates_.reset();
  propertiesFile_.reset();

  if (DirectoryExists(paths.dataFolder)) DeleteFolderTree(paths.dataFolder);
  if (DirectoryExists(old.dataFolder) && !MoveFolderTree(old.dataFolder, paths.dataFolder)) {
    LogChannel(u"data folder not moved", old.dataFolder);
    MoveFolderTree(paths.dataFolder, old.dataFolder);
    return false;
  }
  ApplyPaths(paths);
  CreateFolderTree(dataFolder_);
  CreateFolderTree(binFolder_);
  channelFileDirty_ = true;
  // The new channel file is written before the old one goes, so one of them
  // is always there.
  if (!SaveChannelFile()) {
    LogChannel(u"renamed channel file not written", filePath_);
    ApplyPaths(old);
    MoveFolderTree(paths.dataFolder, old.dataFolder);
    channelFileDirty_ = false;
    return false;
  }
  DeleteFileIfExists(old.filePath);
  return true;
}

void CChannel::DeleteFiles() {
  if (IsReadOnly() || filePath_.empty()) return;
  filesDeleted_ = true;
  CMutexLock lock(mutex_, GetChannelMutexTimeout());
  if (!lock.IsLocked()) return;
  DeleteFolderTree(dataFolder_);
  DeleteFileIfExists(filePath_);
}

void CChannel::ClearData() {
  const bool used = !users_.empty();
  DropLoadedData();
  retryUpdateEnd_ = false;
  retryWithSave_.clear();
  if (!IsReadOnly() && !dataFolder_.empty()) {
    CMutexLock lock(mutex_, GetChannelMutexTimeout());
    if (lock.IsLocked() && DirectoryExists(GetGlobalOptions().GetContentFolder())) {
      DeleteFolderTree(dataFolder_);
      CreateFolderTree(dataFolder_);
      CreateFolderTree(binFolder_);
      // The channel is now empty on disk as in memory: its users may save it.
      headersLoaded_ = used;
      headersStamp_ = GetFileStamp(headersPath_);
      orderCounter_ = kOrderCounterStep;
    }
    // The feed's digest and validators described the articles just dropped:
    // they go, and the channel is marked, so every reader of it asks the
    // feed whole until an update has stored it again.
    withSave_.clear();
    for (const char16_t* key : {kPropFeedDigest, kPropFeedETag, kPropFeedLastModified, kPropFeedValidatorsUrl}) {
      if (properties_.erase(key) != 0) channelFileDirty_ = true;
    }
    MarkArticlesLost();
  }
  CNotifyToday::GetInstance()->NotifyItemChanged(name_);
}

// ---- Events ------------------------------------------------------------------------

void CChannel::OnDBEvent(CDBEvent* record) {
  if (record == nullptr) return;
  switch (record->type) {
    case DBE_ARTICLE_DELETED:
      if (record->article != nullptr) {
        if (!IsReadOnly()) {
          CArticlesPropertiesFile* file = PropertiesFile();
          if (file != nullptr) file->PutProperties(record->article->GetId(), CStringToStringMap());
        }
        // With the headers' save that stores the deletion, not before it: a
        // failed save leaves the article live and unread as it was.
        ChangeReadState(record->article, true, false);
      }
      return;
    case DBE_BINARY_STATE_CHANGED: {
      record->channel = this;
      Fire(record);
      IBinary* binary = record->binary;
      const std::u16string thumbnail = GetThumbnail();
      if (binary != nullptr && !thumbnail.empty() && plat::EqualsNoCase(binary->GetUrl(), thumbnail)) {
        std::u16string file;
        binary->GetFileName(file, false);
        SetProperty(kPropThumbnailFile, file);
        FireChannel(DBE_CHANNEL_CHANGED);
      }
      return;
    }
    case DBE_BINARY_ADDED:
      if (record->binarySet == static_cast<IBinarySet*>(&binaries_)) {
        record->channel = this;
        Fire(record);
      }
      return;
    case DBE_ARTICLE_UPDATE_ENDED:
    case DBE_ARTICLE_DONE:
    case DBE_ARTICLE_READ_CHANGED:
    case DBE_ARTICLE_ADDED:
      record->channel = this;
      Fire(record);
      return;
    default:
      CUpdateItem::OnDBEvent(record);
      return;
  }
}

void CChannel::FireUpdateStatusChanged(std::uint32_t oldStatus) {
  const std::uint32_t own = GetOwnUpdateState();
  // Children change the combined status too; only a change of the channel's
  // own state starts or ends an update.
  if (!loading_ && own != lastOwnState_) {
    lastOwnState_ = own;
    // An update that ran ends here: from 0 straight to its end (a channel
    // stopped, or taken out of the queue before its turn, comes to 6 without
    // one).
    const bool ran = updateRunning_;
    updateRunning_ = own == US_UPDATING;
    if (own == US_FAILED || own == US_UP_TO_DATE) {
      // The channel file (its state) goes with the headers' batch, and so do
      // the properties that hold only with what this update stored.
      channelFileDirty_ = true;
      CStringToStringMap withSave;
      withSave.swap(withSave_);
      // Headers that could not be read in: the update stored nothing, so
      // nothing describes what it read.
      if (own != US_UP_TO_DATE || IsReadOnly() || headersBusy_) withSave.clear();
      const CStringToStringMap kept = withSave;
      CStringToStringMap before;
      std::vector<std::u16string> added;
      for (const auto& [key, value] : withSave) {
        auto it = properties_.find(key);
        if (it == properties_.end()) {
          added.push_back(key);
        } else {
          before[key] = it->second;
        }
        properties_[key] = value;
      }
      // A feed read whole over lost articles writes the headers again, even
      // when it brought nothing new, and ends the mark in the same save, so
      // the next update may ask for changes only. An update that read only
      // a part (a feed cut short) leaves the mark.
      if (ran && readWhole_ && own == US_UP_TO_DATE && ArticlesLost() && headersLoaded_ && !headersBusy_ &&
          !IsReadOnly()) {
        headersDirty_ = true;
        before[kPropArticlesLost] = properties_[kPropArticlesLost];
        properties_.erase(kPropArticlesLost);
      }
      bool saved = SaveHeaders();
      if (headersBusy_) {
        LogChannel(u"headers busy, update not stored", name_);
        saved = false;
      }
      if (!saved) {
        // Not stored: the channel describes what it holds, not what failed.
        for (const std::u16string& key : added) properties_.erase(key);
        for (const auto& [key, value] : before) properties_[key] = value;
      }
      saved = SaveChannelFile() && saved;
      if (!saved && own == US_UP_TO_DATE && !IsReadOnly()) {
        // What the update brought is not all stored: the update failed. The
        // change stays in memory, dirty, for the next save; the release of
        // the update's job tries the end once more.
        LogChannel(u"update not stored, channel failed", name_);
        saveFailed_ = true;
        if (ran && !retryingUpdateEnd_ && !headersBusy_) {
          retryUpdateEnd_ = true;
          retryWithSave_ = kept;
        }
        SetUpdateState(US_FAILED);
        return;
      }
      // Only an end that stored the update clears the failure (a failed
      // update's own save may still store what it held).
      if (saved && own == US_UP_TO_DATE) saveFailed_ = false;
    } else if (own == US_UPDATING) {
      readWhole_ = false;
      orderCounter_ += kOrderCounterStep;
      saveFailed_ = false;
      retryUpdateEnd_ = false;
      retryWithSave_.clear();
    }
  }
  CUpdateItem::FireUpdateStatusChanged(oldStatus);
}
