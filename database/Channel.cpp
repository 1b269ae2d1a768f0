#include "database/Channel.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "core/DebugLog.h"
#include "core/FileUtils.h"
#include "core/MutexLock.h"
#include "core/RecordEncoding.h"
#include "core/StringUtils.h"
#include "database/ChannelLog.h"
#include "database/ChannelSet.h"
#include "database/GlobalOptions.h"
#include "database/HeadersFile.h"
#include "database/NotifyToday.h"
#include "database/StoredRecords.h"
#include "platform/base/PercentEscape.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"

namespace {

ChannelThumbnailsHooks g_thumbnailsHooks;

// Longest host file name, in bytes of UTF-8.
constexpr std::size_t kMaxHostFileNameBytes = 255;
// Characters a channel's own paths add after its data folder: "\bin\" and a
// binary's file name (32 hex digits, a "(n)" and an extension).
constexpr std::size_t kChannelPathReserve = 49;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kOrderCounterStep = 1000;
// The largest channel file read back before it is replaced.
constexpr std::uint64_t kMaxChannelFileBytes = 16u << 20;
// A damaged channel file is copied aside under its name with this appended
// (".2", ".3", ... after it for later copies) before it is written over.
constexpr char16_t kDamagedChannelFileSuffix[] = u".damaged";

bool HasFeedState(const CStringToStringMap& properties) {
  for (const char16_t* key : {kPropFeedDigest, kPropFeedETag, kPropFeedLastModified}) {
    auto it = properties.find(key);
    if (it != properties.end() && !it->second.empty()) return true;
  }
  return false;
}

// Properties taken from a copy when the channel file was found missing or
// damaged: that copy cannot tell what was stored since (another program's
// clear, a loss it found), so the feed's digest and validators it holds may
// describe articles the headers no longer hold. They go, and the articles
// are marked lost until a whole read stores them again.
void DropUntoldFeedState(CStringToStringMap& properties) {
  if (!HasFeedState(properties)) return;
  for (const char16_t* key : {kPropFeedDigest, kPropFeedETag, kPropFeedLastModified, kPropFeedValidatorsUrl}) {
    properties.erase(key);
  }
  properties[kPropArticlesLost] = kArticlesLostUnvouched;
}

// The clear mark a channel file's properties hold ("" before any clear).
std::u16string ClearsOf(const CStringToStringMap& properties) {
  auto it = properties.find(kPropClears);
  return it == properties.end() ? std::u16string() : it->second;
}

std::u16string IdentityOf(const CStringToStringMap& properties) {
  auto it = properties.find(kPropIdentity);
  return it == properties.end() ? std::u16string() : it->second;
}

// A value no program wrote before (a clear mark, an identity): the time and
// 64 random bits, so no other program, nor a copy of an older file, gives
// the same one.
std::u16string NewUniqueMark() {
  std::random_device random;
  char text[48];
  std::snprintf(text, sizeof text, "%016llx%08x%08x",
                static_cast<unsigned long long>(plat::CurrentClock().NowUtcFileTime()),
                static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return plat::Utf8ToUtf16(text);
}

std::string BytesOf(const CBufferWriter& out) {
  return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize());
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
  droppedAdds_.clear();
  DropLoadedData();
  if (!LoadFile(mayHaveSideFiles)) return false;
  channelFileDirty_ = false;
  journal_.ClearProperties();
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
  StoredChannelFile stored;
  // There but not to be read now (another program holds it): not read,
  // and not counted unreadable.
  if (!ReadChannelFile(stored)) return false;
  if (!stored.present) return true;
  if (!stored.whole) {
    // The file is left as it is: a damaged file is no reason to lose what
    // may still be recovered from it or from the data folder.
    LogChannel(stored.otherKind ? u"channel file of another kind" : u"channel file damaged", filePath_);
    fileUnreadable_ = true;
    if (stored.otherKind) unreadableFile_ = true;
    return false;
  }
  std::uint32_t state = stored.state;
  if (state == US_UPDATING) state = US_WAITING;
  if (state > US_NEVER_UPDATED) state = US_UP_TO_DATE;
  TakeOptions(stored.options);
  journal_.OptionsTaken(stored.options, true);
  properties_.swap(stored.properties);
  loading_ = true;
  SetUpdateState(state);
  lastOwnState_ = GetOwnUpdateState();
  loading_ = false;
  oldFormat_ = stored.magic == kChannelFileLegacyMagic;
  return true;
}

std::string CChannel::OptionsRecord() {
  CBufferWriter record;
  options_.Write(record);
  return BytesOf(record);
}

void CChannel::TakeOptions(const std::string& record) {
  CBufferReader reader(record.data(), record.size());
  options_.Read(reader);
}

void CChannel::PutProperty(const std::u16string& key, const std::optional<std::u16string>& value) {
  if (value) {
    properties_[key] = *value;
  } else {
    properties_.erase(key);
  }
  journal_.Property(key, value);
  channelFileDirty_ = true;
}

bool CChannel::ReadChannelFile(StoredChannelFile& stored) {
  stored = StoredChannelFile{};
  stored.present = FileExists(filePath_);
  if (!stored.present) return true;
  // There but not to be read now: not written over unseen.
  if (!ReadWholeFile(filePath_, stored.bytes, kMaxChannelFileBytes)) {
    // The caller may tell why.
    plat::SetLastError(LogChannelFailure(u"channel file held, not read", filePath_));
    return false;
  }
  CBufferReader reader(stored.bytes.data(), stored.bytes.size());
  CChannelOptions options;  // no owner: reading it announces nothing
  const bool magicRead = ReadInt32(reader, stored.magic);
  stored.otherKind = magicRead && stored.magic != kChannelFileMagic && stored.magic != kChannelFileLegacyMagic;
  stored.whole = magicRead && !stored.otherKind && ReadInt32(reader, stored.state) && options.Read(reader) &&
                 ReadStringMap(reader, stored.properties);
  if (stored.whole) {
    CBufferWriter record;
    options.Write(record);
    stored.options = BytesOf(record);
    const std::u16string identity = IdentityOf(stored.properties);
    stored.otherChannel = !identity.empty() && !IdentityOf(properties_).empty() && identity != IdentityOf(properties_);
  }
  return true;
}

bool CChannel::RefreshChannelFile(bool& lost) {
  StoredChannelFile stored;
  lost = false;
  if (!ReadChannelFile(stored)) return false;
  lost = !stored.whole;
  if (!stored.whole || stored.otherChannel) return false;
  // Options set since the record was taken are this program's changes too.
  journal_.OptionsChanged(OptionsRecord());
  // Changes the file holds already are stored: a later one of another
  // program is not written over by them.
  journal_.TakeStored(stored.properties, stored.options, OptionsRecord());
  journal_.ApplyProperties(stored.properties);
  if (stored.properties != properties_) LogChannel(u"channel file changed by another program: taken in", filePath_);
  properties_.swap(stored.properties);
  TakeOptions(journal_.Options(OptionsRecord(), stored.options));
  journal_.OptionsTaken(OptionsRecord(), false);
  return true;
}

bool CChannel::BuildChannelFile(ChannelFileSave& save, const UpdateEnd* end) {
  StoredChannelFile stored;
  if (!ReadChannelFile(stored)) return false;
  // Neither the channel file nor the data folder: another program removed
  // or renamed the channel. It is not made again under this name.
  if (!stored.present && !DirectoryExists(dataFolder_)) {
    LogChannel(u"channel removed or renamed by another program, not saved", filePath_);
    plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
    return false;
  }
  // Another channel bears its name now (this one was renamed elsewhere).
  if (stored.otherChannel) {
    LogChannel(u"another channel took this channel's name, not saved", filePath_);
    plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (stored.present && !stored.whole && !CopyFilesAside({filePath_}, kDamagedChannelFileSuffix)) {
    plat::SetLastError(LogChannelFailure(u"damaged channel file not set aside, not written over", filePath_));
    return false;
  }
  // What another program stored stays, with this program's own changes over
  // it; a file missing (lost from outside, its folder still there) or
  // damaged takes what this program holds.
  save.properties = stored.whole ? stored.properties : properties_;
  // A lost mark the copy took from the file before is as old (a whole read
  // may have ended that loss since): no copy vouches for this one (a mark
  // of this program's own not stored yet is laid over it below).
  if (!stored.whole) DropUntoldFeedState(save.properties);
  save.options = stored.whole ? journal_.Options(OptionsRecord(), stored.options) : OptionsRecord();
  journal_.ApplyProperties(save.properties);
  // The identity is the file's, else this program's (a new one when
  // neither has any).
  std::u16string identity = IdentityOf(stored.properties);
  if (identity.empty()) identity = IdentityOf(properties_);
  save.properties[kPropIdentity] = identity.empty() ? NewUniqueMark() : identity;
  if (end != nullptr) {
    for (const auto& [key, value] : end->properties) save.properties[key] = value;
    if (end->endsLoss) save.properties.erase(kPropArticlesLost);
  }
  CBufferWriter out;
  if (!WriteInt32(out, kChannelFileMagic) || !WriteInt32(out, GetOwnUpdateState()) ||
      !out.Write(save.options.data(), save.options.size()) || !WriteStringMap(out, save.properties)) {
    return false;
  }
  save.bytes = BytesOf(out);
  save.stored = stored.present && stored.bytes == save.bytes;
  return true;
}

void CChannel::TookChannelFile(const ChannelFileSave& save) {
  if (save.properties != properties_) LogChannel(u"channel file changed by another program: taken in", filePath_);
  properties_ = save.properties;
  TakeOptions(save.options);
  journal_.OptionsTaken(save.options, true);
  journal_.ClearProperties();
  channelFileDirty_ = false;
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
  ChannelFileSave save;
  if (!BuildChannelFile(save, nullptr)) return false;
  // An update that ends as it began (6, then 0, then 6 again) leaves the same
  // bytes: the file is not rewritten then.
  if (!save.stored && !plat::ReplaceFileContents(filePath_, save.bytes.data(), save.bytes.size())) {
    LogChannelFailure(u"channel file not saved", filePath_);
    return false;
  }
  TookChannelFile(save);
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
    propertiesFile_->SetReadOnlyCheck([this] { return IsReadOnly(); });
  }
  return propertiesFile_.get();
}

bool CChannel::HasUnsavedData() const {
  if (IsReadOnly()) return false;
  return !journal_.HeadersEmpty() || (headersDirty_ && headersLoaded_) ||
         (propertiesFile_ && propertiesFile_->IsDirty() != 0) || (readStates_ && readStates_->IsDirty() != 0) ||
         channelFileDirty_;
}

void CChannel::ArticleRecordChanged(const std::u16string& id, std::uint8_t ops) {
  // An article the copy shows that the headers lack (a dropped add, or one
  // another program forgot), deleted by the user: its deletion is stored,
  // a tombstone where the headers still lack it.
  if ((ops & HRO_DELETED) != 0 && shownNotStored_.count(id) != 0) ops |= HRO_ADDED;
  if (!journalPaused_) journal_.Article(id, ops);
}

void CChannel::BinaryRecordChanged(const std::u16string& url, std::uint8_t ops) {
  if (!journalPaused_) journal_.Binary(url, ops);
}

bool CChannel::SaveHeaders() { return SaveFiles(true); }

bool CChannel::SaveFiles(bool notifyToday, const UpdateEnd* end) {
  if (IsReadOnly()) return true;
  // Operations kept by a release that could not save them: nobody uses the
  // channel, so it is read (they are replayed over it) and saved.
  if (!headersLoaded_ && !journal_.HeadersEmpty() && users_.empty()) return SavePending(notifyToday, end);
  // Articles added to headers that were never read in (the mutex was busy
  // then) cannot be stored: nothing of the update is stored.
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
  // Not to be read now, the channel file is neither whole nor missing.
  StoredChannelFile stored;
  ReadChannelFile(stored);
  // Another channel took this one's name: nothing of this one goes into
  // its files.
  if (stored.otherChannel) {
    LogChannel(u"another channel took this channel's name, not saved", name_);
    saveError_ = plat::ERROR_FILE_NOT_FOUND;
    return false;
  }
  // Another program cleared the channel since this program read it: what
  // this program held from before names articles the clear removed and is
  // not stored. An update that ran over that copy stored nothing, and its
  // end makes nothing true (the channel stays marked lost).
  if (TakeClearElsewhere(stored) && end != nullptr) {
    copyDropped_ = true;
    end = nullptr;
  }
  // Whether the channel file as stored marks the articles lost.
  const auto mark = stored.properties.find(kPropArticlesLost);
  const bool markedLost = end != nullptr && end->wholeRead && stored.whole && mark != stored.properties.end();
  // A whole read whose end finds the stored articles marked lost by another
  // program since this one read the channel file (its clear, a loss it
  // found) ends that loss as one this program knew of: every listed
  // article it holds is stored again.
  UpdateEnd endOverLoss;
  const bool overLoss = markedLost && !end->endsLoss;
  if (overLoss) {
    LogChannel(u"a whole read over articles another program found lost: the listed articles stored again", name_);
    RestoreListed(*listed_);
    headersDirty_ = true;
    endOverLoss = *end;
    endOverLoss.endsLoss = true;
    end = &endOverLoss;
  }
  // Whether the records of what only the headers lost are stored cannot be
  // told now (the data bank busy or unreadable): the loss does not end
  // without them, nor is the copy that names them let go; the save fails,
  // leaving the files as they were, for a later one to tell.
  // The records as stored, asked once for the rules of this save.
  CStoredRecords bank(dataBankFolder_, GetMutexName(), GetChannelMutexTimeout());
  // The copy vouches for what was lost while the channel file still marks
  // a loss no other copy settled and the copy was read under the clear mark
  // it holds (one read under another was dropped above; one guessed is not
  // known to follow the last clear).
  const bool vouchedLoss = markedLost && mark->second != kArticlesLostUnvouched;
  if (end != nullptr && end->endsLoss && !RestoreKept(vouchedLoss && !clearsGuessed_, bank)) {
    LogChannel(u"article records cannot be read: the loss not ended, nothing saved", name_);
    saveError_ = plat::ERROR_TIMEOUT;
    return false;
  }
  const bool headersChanged = headersLoaded_ && (headersDirty_ || !journal_.HeadersEmpty());
  const bool changed = headersChanged || (propertiesFile_ && propertiesFile_->IsDirty() != 0) ||
                       (readStates_ && readStates_->IsDirty() != 0);
  // Headers changed since they were read or written (another program, or
  // lost from outside) are read even with nothing to replay; so are they
  // when article records were put, which go again where the headers do not
  // hold the article live (another program deleted it meanwhile).
  const bool headers = headersChanged || (headersLoaded_ && (GetFileStamp(headersPath_) != headersStamp_ ||
                                                             !putRecords_.empty()));
  // The listing that named this update's new binaries is not kept past it.
  binaries_.ForgetFileNames();
  bool ok = true;
  // The headers are built first: found missing or damaged, they mark the
  // channel lost, and the mark goes with this batch.
  HeadersSave headersSave;
  if (headers) {
    // Headers missing at load and now, while another program stored
    // articles in between: those were lost, though this program never saw
    // them stored.
    const CStringToStringMap& storedProperties = stored.whole ? stored.properties : properties_;
    const bool storedUnseen = !headersStamp_.exists && storedProperties.count(kPropArticlesLost) == 0 &&
                              StoredBefore(storedProperties);
    if (!BuildHeaders(headersSave, bank, storedUnseen)) {
      saveError_ = LogChannelFailure(u"headers not saved", headersPath_);
      ok = false;
    } else if (headersSave.lost) {
      LogChannel(u"headers lost while loaded: written whole, the next update reads the feed whole", headersPath_);
      // Set even when this program's copy has the mark: the file may have
      // lost it since (a whole read ended an earlier loss). A whole read's
      // end completed them from its copy, with its deletes and forgets:
      // another copy does not vouch for what they lack.
      PutProperty(kPropArticlesLost, end != nullptr && end->wholeRead ? kArticlesLostUnvouched : u"1");
      // The feed read before (an update's, its end tried again later) did
      // not list over this loss: it does not end it.
      listed_.reset();
    }
  }
  // Articles another program had added as well: its read marks of them
  // stand, not the unread marks this program's copies began with.
  // The read state the user left each dropped add in, before its pending
  // mark goes.
  std::unordered_map<std::u16string, bool> droppedShown;
  for (const std::u16string& id : headersSave.droppedAdds) {
    IArticle* article = articles_.FindById(id);
    if (ok && readStates_ && article != nullptr && !article->IsDeleted()) {
      droppedShown[id] = readStates_->IsRead(article);
    }
  }
  if (ok && readStates_ && !headersSave.heldAdds.empty()) readStates_->DropUnreadMarksWithBatch(headersSave.heldAdds);
  // A channel file gone from files stored before may have taken the mark
  // of a loss with it: new articles whose records are stored are told so too.
  // (Headers found lost marked the channel lost above.)
  const bool markMayBeGone = !stored.present && StoredBefore({});
  // Another program found the articles lost since this one read the
  // channel file: the mark this save takes in holds for its new ones too.
  const bool markedElsewhere = stored.whole && stored.properties.count(kPropArticlesLost) != 0;
  if (ok && headers && (ArticlesLost() || overLoss || markMayBeGone || markedElsewhere) &&
      !SettleMadeMarks(headersSave.heldAdds, headersSave.live, bank)) {
    LogChannel(u"article records cannot be read: new articles not told from lost ones, nothing saved", name_);
    saveError_ = plat::ERROR_TIMEOUT;
    ok = false;
  }
  // A whole read ends the loss only when the headers it stores hold every
  // article this program holds live: one they lack may be lost still. Nor
  // does it when this save took a deletion the read listed for one made
  // anew elsewhere: the feed's copy of that article is not stored.
  UpdateEnd kept;
  if (ok && end != nullptr && end->endsLoss) {
    const CStringSet live = LiveIds();
    if (headersSave.listedMadeAgain ||
        !std::includes(headersSave.live.begin(), headersSave.live.end(), live.begin(), live.end())) {
      LogChannel(u"articles still missing: the loss stays marked", headersPath_);
      kept = *end;
      kept.endsLoss = false;
      end = &kept;
    }
  }
  ChannelFileSave channelFile;
  const bool channelFileDue = ok && channelFileDirty_ && !filePath_.empty();
  if (channelFileDue && !BuildChannelFile(channelFile, end)) {
    saveError_ = plat::GetLastError();
    ok = false;
  }
  // A feed read whole over lost articles: the read marks of those the
  // headers it stores do not hold go after them.
  if (ok && end != nullptr && end->endsLoss) {
    if (CReadStates* states = ReadStates(); states != nullptr) {
      states->RemoveMissing(headersSave.live, MarkWrite::kAfterBatch);
    }
  }
  // While the stored articles are marked lost, an article this program
  // holds live whose record it put again (or whose kept add this save
  // drops), that the headers lack altogether and whose record was stored
  // before, is one the loss took (a delete, forget or clear takes the
  // record with the article; a dropped add's own record is never stored):
  // its record stays, to tell the whole read that ends the loss it was
  // stored.
  std::unordered_set<std::u16string> takenByLoss;
  if (ok && headers && (!putRecords_.empty() || !headersSave.droppedAdds.empty()) &&
      (ArticlesLost() || (stored.whole && stored.properties.count(kPropArticlesLost) != 0))) {
    std::unordered_set<std::u16string> put(putRecords_);
    put.insert(headersSave.droppedAdds.begin(), headersSave.droppedAdds.end());
    std::vector<std::u16string> ids;
    for (const std::u16string& id : put) {
      IArticle* article = articles_.FindById(id);
      if (article != nullptr && !article->IsDeleted() && headersSave.held.count(id) == 0) ids.push_back(id);
    }
    bank.Ask(ids);
    for (const std::u16string& id : ids) {
      if (bank.Of(id) == CStoredRecords::Record::kStored) takenByLoss.insert(id);
    }
  }
  // One batch replaces the files: the article records, the read states,
  // the headers, then the channel file. The side files reach the disk with
  // one flush before any is renamed, and the renames keep that order; what
  // only follows from a removal (the record and read mark of an article
  // the headers no longer hold live) is written after them. So a save
  // stopped at any point leaves either the old headers with the records and
  // read states they name, or the new ones with everything they name (and
  // perhaps leftovers they do not name, dropped by later loads and saves).
  // A channel file that marks the articles lost goes first instead: the
  // mark is on the disk before any headers that could look whole.
  plat::FileReplaceBatch batch;
  const bool channelFileWrite = channelFileDue && ok && !channelFile.stored;
  const bool channelFileFirst = channelFileWrite && channelFile.properties.count(kPropArticlesLost) != 0;
  auto addChannelFile = [&](bool mayLag) {
    if (batch.Add(filePath_, channelFile.bytes.data(), channelFile.bytes.size(), mayLag)) return true;
    saveError_ = LogChannelFailure(u"channel file not saved", filePath_);
    return false;
  };
  if (channelFileFirst) ok = addChannelFile(false);
  // Operations kept for headers that could not be read in are not stored
  // by this save: the article records and read marks that go with their
  // batch wait with them (records no headers name would read as a lost
  // article's to a program that makes the article over lost headers).
  const bool opsWait = !headersLoaded_ && !journal_.HeadersEmpty();
  if (ok && !opsWait && propertiesFile_ && !propertiesFile_->PrepareSave(batch)) {
    saveError_ = LogChannelFailure(u"article data not saved", propertiesFile_->GetDataPath());
    ok = false;
  }
  if (ok && !opsWait && readStates_ && !readStates_->PrepareSave(batch)) {
    saveError_ = LogChannelFailure(u"read states not saved", readStatesPath_);
    ok = false;
  }
  if (ok && headersSave.write && !batch.Add(headersPath_, headersSave.bytes.data(), headersSave.bytes.size())) {
    saveError_ = LogChannelFailure(u"headers not saved", headersPath_);
    ok = false;
  }
  // After the channel's own files the channel file may lag: with its old
  // state beside them the channel is whole (as after a stop between the two
  // renames), so its folder, the content folder, is not flushed for it.
  if (ok && channelFileWrite && !channelFileFirst) ok = addChannelFile(!batch.IsEmpty());
  const bool committed = ok && batch.Commit();
  if (ok && !committed) {
    saveError_ = LogChannelFailure(u"channel files not replaced", dataFolder_);
    ok = false;
  }
  if (propertiesFile_) propertiesFile_->FinishSave(committed);
  if (readStates_) readStates_->FinishSave(committed, committed && headers);
  if (committed && headers) {
    // A dropped add leaves the list once the headers hold it, or the copy
    // shows it deleted (its record then goes as any other's). One the copy
    // does not hold (loaded since, or removed past a limit) stays for an
    // update that makes it again.
    for (auto it = droppedAdds_.begin(); it != droppedAdds_.end();) {
      IArticle* article = articles_.FindById(it->first);
      if (headersSave.live.count(it->first) == 0 && (article == nullptr || !article->IsDeleted())) {
        ++it;
        continue;
      }
      putRecords_.insert(it->first);
      it = droppedAdds_.erase(it);
    }
    // A dropped add's record is kept here for the save that stores it, not
    // in the data bank: one no headers name would read as a lost article's
    // to a program that makes the article again over lost headers.
    for (const auto& [id, read] : droppedShown) {
      auto [dropped, added] = droppedAdds_.try_emplace(id);
      dropped->second.read = read;
      if (CArticlesPropertiesFile* bank = added ? PropertiesFile() : nullptr; bank != nullptr) {
        bank->GetProperties(id, dropped->second.record);
      }
      putRecords_.insert(id);
    }
    // The records of articles the stored headers do not hold live (deleted
    // here, or cleared, forgotten or deleted by another program) go now,
    // but those the loss took keep the record stored before (above).
    for (const auto& [id, where] : recordsLeft_) putRecords_.insert(id);
    recordsLeft_.clear();
    CArticlesPropertiesFile* file = putRecords_.empty() ? nullptr : PropertiesFile();
    std::unordered_set<std::u16string> removing;
    for (const std::u16string& id : putRecords_) {
      if (file != nullptr && headersSave.live.count(id) == 0 && takenByLoss.count(id) == 0 &&
          file->PutProperties(id, {})) {
        removing.insert(id);
      }
    }
    // Not removed, they are left behind (records no headers name) and tried
    // again at the next save of this program, loaded or not.
    if (!removing.empty() && !file->Save()) {
      LogChannelFailure(u"records of removed articles left behind", dataFolder_);
      file->Clear();
      // Where each lies tells a record another program puts later under its
      // id (it stores the article anew) from the one left here.
      const std::vector<std::u16string> ids(removing.begin(), removing.end());
      std::vector<std::u16string> missing;
      std::unordered_map<std::u16string, std::int64_t> where;
      file->FindMissing(ids, missing, where);
      for (const std::u16string& id : ids) {
        auto it = where.find(id);
        recordsLeft_[id] = it == where.end() ? -1 : it->second;
      }
    }
  }
  if (committed && headers) {
    putRecords_.clear();
    // Forgets stored: an article the feed lists again is a new one.
    for (int i = 0; i < articles_.GetCount(); ++i) articles_.GetArticleAt(i)->Gone();
    // And another program's: tombstones the stored headers no longer hold.
    if (headersSave.whole) MarkGoneUnlessHeld(headersSave.held, headersSave.live);
    headersDirty_ = false;
    headersStamp_ = GetFileStamp(headersPath_);
    journal_.ClearHeaders();
  }
  if (committed && channelFileDue) TookChannelFile(channelFile);
  if (changed && notifyToday) CNotifyToday::GetInstance()->NotifyItemChanged(name_);
  // Operations still waiting for headers that could not be read in.
  if (!journal_.HeadersEmpty()) {
    if (ok) saveError_ = plat::ERROR_TIMEOUT;
    ok = false;
  }
  return ok;
}

void CChannel::TakeJournalRecords() {
  std::unordered_map<std::u16string, CArticle*> loaded;
  for (int i = 0; i < articles_.GetCount(); ++i) {
    CArticle* article = articles_.GetArticleAt(i);
    if (article->GetDeletionState() == ADS_GONE) continue;
    // A forgotten record not yet saved away and the article added anew
    // under its id: the new one is the record.
    auto [it, added] = loaded.emplace(article->GetId(), article);
    if (!added && !article->IsDeleted()) it->second = article;
  }
  journal_.TakeRecords(
      [&loaded](const std::u16string& id, std::optional<std::string>& record, bool& live) {
        auto it = loaded.find(id);
        if (it == loaded.end()) return false;
        CBufferWriter out;
        if (it->second->Write(out)) record = BytesOf(out);
        live = !it->second->IsDeleted();
        return true;
      },
      [this](const std::u16string& url, std::optional<std::string>& record, bool&) {
        CBinary* binary = binaries_.Find(url);
        CBufferWriter out;
        if (binary != nullptr && binary->Write(out)) record = BytesOf(out);
        return true;
      });
}

void CChannel::MarkGoneUnlessHeld(const CStringSet& held, const CStringSet& live) {
  shownNotStored_.clear();
  for (int i = 0; i < articles_.GetCount(); ++i) {
    CArticle* article = articles_.GetArticleAt(i);
    const bool there = held.count(article->GetId()) != 0;
    if (article->IsDeleted()) {
      if (!there || live.count(article->GetId()) != 0) article->GoneElsewhere();
    } else if (!there && article->GetDeletionState() == ADS_LIVE) {
      shownNotStored_.insert(article->GetId());
    }
  }
}

bool CChannel::ReadWholeHeaders(HeadersRecords& records) const {
  std::string stored;
  return FileExists(headersPath_) && ReadWholeFile(headersPath_, stored, kMaxHeadersFileBytes, 0) &&
         CHeadersFile::Split(stored, records);
}

void CChannel::TakeForgetsElsewhere() {
  if (!headersLoaded_ || IsReadOnly() || GetFileStamp(headersPath_) == headersStamp_) return;
  HeadersRecords records;
  // Not read, or not whole: the save tells.
  if (!ReadWholeHeaders(records)) return;
  CStringSet held;
  CStringSet live;
  for (const HeadersRecord& record : records.articles) {
    held.insert(record.key);
    if (record.live) live.insert(record.key);
  }
  // Added or deleted here and not stored yet: the file does not hold them
  // as this program does yet (a deletion not stored was forgotten nowhere).
  std::unordered_set<std::u16string> added;
  journal_.AddedArticles(added, true);
  held.insert(added.begin(), added.end());
  for (const std::u16string& id : added) live.erase(id);
  MarkGoneUnlessHeld(held, live);
}

bool CChannel::BuildHeaders(HeadersSave& save, CStoredRecords& bank, bool storedUnseen) {
  TakeJournalRecords();
  const bool present = FileExists(headersPath_);
  std::string stored;
  // There but not to be read now (another program holds it open): not
  // written over unseen.
  if (present && !ReadWholeFile(headersPath_, stored, kMaxHeadersFileBytes, 0)) return false;
  HeadersRecords records;
  const bool whole = present && CHeadersFile::Split(stored, records);
  if (whole && !keptMarks_.empty()) {
    // Laid after the batch: not the mark a new article comes with, which
    // yields to the file's state of an article the file held already.
    CReadStates* states = ReadStates();
    for (const HeadersRecord& record : records.articles) {
      const auto kept = record.live ? keptMarks_.find(record.key) : keptMarks_.end();
      IArticle* article = kept != keptMarks_.end() ? articles_.FindById(record.key) : nullptr;
      if (states != nullptr && article != nullptr && !article->IsDeleted()) {
        states->LayMark(article, kept->second, MarkWrite::kAfterBatch);
      }
    }
    keptMarks_.clear();
  }
  // Missing or damaged: never written over unless the damaged bytes were
  // kept aside first.
  if (!whole && present && !CHeadersFile::SetAsideDamaged(headersPath_)) {
    LogChannelFailure(u"damaged headers could not be set aside, not written over", headersPath_);
    return false;
  }
  const HeadersRecords readable = whole ? HeadersRecords{} : records;
  // Not another program's headers: the tombstones of articles another
  // program made again (found now, while their records still tell) are not
  // written back, neither from the copy nor by the replay.
  std::vector<std::u16string> standing;
  if (!whole) {
    ForgetDeletionsMadeAgain(bank, readable);
    DropClearedDeletionsOfUnstored(bank, readable, &standing);
  }
  const bool changed = whole && GetFileStamp(headersPath_) != headersStamp_;
  journal_.Replay(records, whole, changed, false, &save.heldAdds, nullptr, &save.droppedAdds);
  if (!whole) {
    // Stored deleted, their new unread marks are not stored.
    journal_.LayDeletions(records, standing);
    save.heldAdds.insert(save.heldAdds.end(), standing.begin(), standing.end());
    // The records still readable stand as replayed (one deleted there stays
    // deleted), and what this program loaded is the whole that is left of
    // the rest.
    CBufferWriter out;
    HeadersRecords loaded;
    if (!CHeadersFile::Build(binaries_, articles_, out) || !CHeadersFile::Split(BytesOf(out), loaded)) return false;
    CompleteLost(records, readable, std::move(loaded), bank);
    save.lost = present || headersStamp_.exists || storedUnseen;
  }
  save.listedMadeAgain = listed_ && std::any_of(madeAgain_.begin(), madeAgain_.end(), [this](const std::u16string& id) {
                           return listed_->count(id) != 0;
                         });
  save.whole = whole;
  for (const HeadersRecord& record : records.articles) {
    if (record.live) save.live.insert(record.key);
    save.held.insert(record.key);
  }
  save.bytes = CHeadersFile::Join(records);
  save.write = !whole || save.bytes != stored;
  return true;
}

void CChannel::CompleteLost(HeadersRecords& records, const HeadersRecords& readable, HeadersRecords copy,
                            CStoredRecords& bank, Loss loss) {
  // The copy's live articles the headers no longer show and this program
  // did nothing to since (those it did are in records).
  std::unordered_set<std::u16string> shown;
  for (const HeadersRecord& record : records.articles) shown.insert(record.key);
  for (const HeadersRecord& record : readable.articles) shown.insert(record.key);
  std::vector<std::u16string> lacked;
  for (const HeadersRecord& record : copy.articles) {
    if (record.live && shown.count(record.key) == 0) lacked.push_back(record.key);
  }
  std::vector<std::u16string> given = lacked;
  GiveBack(given, loss, bank);
  if (given.size() < lacked.size()) {
    std::unordered_set<std::u16string> gone(lacked.begin(), lacked.end());
    for (const std::u16string& id : given) gone.erase(id);
    LogChannel(u"headers lost: the articles another program deleted are not stored again", headersPath_);
    std::erase_if(copy.articles,
                  [&gone](const HeadersRecord& record) { return record.live && gone.count(record.key) != 0; });
  }
  CHeadersFile::Complete(records, readable, copy);
}

bool CChannel::GiveBack(std::vector<std::u16string>& ids, Loss loss, CStoredRecords& bank) {
  if (ids.empty()) return true;
  if (loss == Loss::kKept) {
    // No record stored: removed by another program, or lost with the
    // bank's bytes; either way the kept copy does not vouch for it.
    bank.Ask(ids);
    std::erase_if(ids, [&](const std::u16string& id) {
      return droppedAdds_.count(id) == 0 && bank.Of(id) == CStoredRecords::Record::kNone;
    });
    return true;
  }
  if (loss == Loss::kFound) {
    // A bank that lost records, or whose records could not be looked at
    // when the copy was loaded, cannot tell a removal: the copy's articles
    // stay.
    if (recordsUnknown_ || !bank.NoneMeansRemoved()) return true;
    bank.Ask(ids);
    // A dropped add's record left with this program's own save, and one
    // missing when the copy was loaded was lost before: neither tells a
    // removal.
    std::erase_if(ids, [&](const std::u16string& id) {
      return droppedAdds_.count(id) == 0 && lostAtLoad_.count(id) == 0 && bank.Removed(id);
    });
    return true;
  }
  bank.Ask(ids);
  for (const std::u16string& id : ids) {
    if (bank.Of(id) == CStoredRecords::Record::kUnknown) return false;
  }
  // A dropped add's record is this program's to put again.
  std::erase_if(ids, [&](const std::u16string& id) {
    return droppedAdds_.count(id) == 0 && bank.Of(id) != CStoredRecords::Record::kStored;
  });
  return true;
}

bool CChannel::SavePending(bool notifyToday, const UpdateEnd* end) {
  LoadHeaders();
  if (!headersLoaded_) {
    // Busy, or held open by another program.
    saveError_ = plat::ERROR_TIMEOUT;
    return false;
  }
  const bool ok = SaveFiles(notifyToday, end);
  if (users_.empty()) {
    if (ok) {
      DropLoadedData();
    } else {
      KeepPendingOnly();
    }
  }
  return ok;
}

void CChannel::KeepPendingOnly() {
  journal_.KeepAdds();
  std::string copy;
  if (headersLoaded_ && !IsReadOnly()) {
    TakeJournalRecords();
    CBufferWriter out;
    if (CHeadersFile::Build(binaries_, articles_, out)) copy = BytesOf(out);
  }
  DropLoadedData(true);
  if (!copy.empty()) heldCopy_.swap(copy);
}

void CChannel::Acquire(const void* user) {
  const bool first = users_.empty();
  if (!users_.insert(user).second || !first) return;
  // What a release could not save is replayed over the files as they stand now.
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
  recordsAskedAgain_ = false;
  // What another program stored in the channel file is taken in too, under
  // this channel's own changes. What a release kept pending from before
  // another program's clear names articles the clear removed: it goes.
  bool channelFileLost = false;
  const bool channelFileRead = RefreshChannelFile(channelFileLost);
  if (channelFileRead && ClearedElsewhere(properties_) && !IsReadOnly()) {
    LogChannel(u"cleared by another program: the articles kept from before dropped", name_);
    DropAddsFromBefore();
    heldCopy_.clear();
  }
  // Not read now: the mark this program last knew stands for the copy's.
  if (channelFileRead || !clearsSeen_) SeeClears(ClearsOf(properties_));
  clearsGuessed_ = !channelFileRead;
  // As after reading an empty article section; reading one sets it.
  orderCounter_ = kOrderCounterStep;
  bool damaged = false;
  // Articles kept added that another program stored meanwhile.
  std::vector<std::u16string> heldAdds;
  // Of those, kept adds the headers written since lack (dropped by the replay).
  std::vector<std::u16string> droppedAtLoad;
  // Of those, articles the loss took: their records are stored.
  std::unordered_set<std::u16string> takenByLoss;
  std::string heldCopy;
  heldCopy.swap(heldCopy_);
  const bool replayed = (!journal_.HeadersEmpty() || !heldCopy.empty()) && !IsReadOnly();
  if (replayed) {
    // Operations kept by a release that could not save them are replayed
    // over what is stored now (as far as it can be read); those that find
    // nothing to act on go. Headers found missing or damaged are completed
    // from the copy that release held, and written whole by the next save.
    HeadersRecords records;
    damaged = present && !CHeadersFile::Split(stored, records);
    const bool whole = present && !damaged;
    const HeadersRecords readable = whole ? HeadersRecords{} : records;
    CStoredRecords bank(dataBankFolder_, GetMutexName(), GetChannelMutexTimeout());
    if (!whole) {
      DropClearedDeletionsOfUnstored(bank, readable);
      DropDeletionsOfRemoved(bank, readable);
    }
    // Whole headers that lost articles may lack one whose deletion this
    // program has not stored: one whose record is stored (a stored
    // deletion, a forget or a clear takes the record with it) was lost
    // with them. Its tombstone is loaded, so a whole read that lists it
    // stores it deleted again, not as a new article.
    if (whole && channelFileRead && ArticlesLost()) {
      std::vector<std::u16string> lacked = journal_.DeletionsLacked(records);
      if (!lacked.empty()) {
        bank.Ask(lacked);
        std::erase_if(lacked, [&bank](const std::u16string& id) {
          return bank.Of(id) != CStoredRecords::Record::kStored;
        });
        journal_.AddTombstones(records, lacked);
      }
    }
    std::vector<std::u16string> forgotten;
    // Headers lost since, with the channel file not read now: nothing tells
    // whether another program cleared the channel before the loss, so the
    // kept adds go as over headers another program wrote.
    const bool changed = GetFileStamp(headersPath_) != headersStamp_ && (whole || !channelFileRead);
    journal_.Replay(records, whole, changed, true, &heldAdds, &forgotten, &droppedAtLoad);
    for (const std::u16string& id : droppedAtLoad) {
      if ((ArticlesLost() || !whole) && bank.Of(id) == CStoredRecords::Record::kStored) takenByLoss.insert(id);
    }
    HeadersRecords copy;
    if (!whole && !heldCopy.empty() && CHeadersFile::Split(heldCopy, copy)) {
      // Of the copy's tombstones, those neither what is left of the headers
      // nor this program's kept operations hold were stored deletions lost
      // with the damaged bytes, or forgotten by another program since: the
      // copy cannot tell which, and a whole read that lists the id again
      // makes a new article.
      std::unordered_set<std::u16string> held;
      for (const HeadersRecord& record : records.articles) held.insert(record.key);
      std::erase_if(copy.articles,
                    [&held](const HeadersRecord& record) { return !record.live && held.count(record.key) == 0; });
      CompleteLost(records, readable, std::move(copy), bank, Loss::kKept);
      headersDirty_ = true;
      LogChannel(u"headers lost since a release could not save: completed from its copy", headersPath_);
    }
    CHeadersFile::Read(CHeadersFile::Join(records), true, binaries_, articles_);
    // A forget not stored yet: a whole read that lists the article again
    // takes it back, and it stays deleted as the stored record says.
    for (const std::u16string& id : forgotten) {
      if (IArticle* article = articles_.FindById(id); article != nullptr) article->Forget();
    }
    LogChannel(u"unsaved changes replayed over the stored headers", headersPath_);
  } else {
    damaged = CHeadersFile::Read(stored, present, binaries_, articles_).damaged;
  }
  headersLoaded_ = true;
  keptMarks_.clear();
  headersStamp_ = GetFileStamp(headersPath_);
  // The channel image is taken in without noting it: headers found missing
  // or damaged are not written for it alone; it is stored with whatever
  // else changes.
  const std::u16string thumbnail = GetThumbnail();
  if (!thumbnail.empty()) {
    journalPaused_ = true;
    binaries_.AddUrl(thumbnail);
    journalPaused_ = false;
  }
  if (IsReadOnly()) return;
  // Stored articles are gone (headers damaged, or missing while the feed's
  // digest and validators, read marks or article records are there): marked
  // in the channel file until an update has read the feed whole again.
  // Articles the age limit dropped count too when the feed's digest and
  // validators describe them: under a clock set ahead the limit drops what
  // the right clock keeps, and only a whole read brings those back.
  const bool aged = articles_.DroppedPastAgeLimit() && HasFeedState(properties_);
  if (damaged || aged || (!present && StoredBefore(properties_))) MarkArticlesLost();
  // The channel file found missing or damaged: what this program held of it
  // is all the channel has, and its feed state goes as the save that writes
  // the file anew drops it, so the update reads the feed whole.
  if (channelFileLost) DropUntoldFeedState(properties_);
  // Binaries the damaged part may have named keep their files.
  if (!damaged) binaries_.RemoveUnreferenced();
  // Marks kept from before are laid over the file as it stands now. Unread
  // marks of articles that are not there go, so the unread count is of the
  // articles the channel shows; while the stored articles are lost, the
  // marks of those lost stay for the whole read that brings them back. A
  // channel file not read now (missing, damaged, busy) may be what lost
  // that mark: the marks stay for a later load.
  CReadStates* states = ReadStates();
  // A kept add dropped here is remembered as the user left it (read or
  // unread, its record), as one a save drops: an update that makes it again
  // makes it so. Its record, never stored, is taken back from the bank
  // (not removed: a removal would take the record another program stores
  // under the id later). One the loss took (while lost, its record was
  // stored before) keeps that record, as a save that drops it does.
  for (const std::u16string& id : droppedAtLoad) {
    auto [dropped, added] = droppedAdds_.try_emplace(id);
    dropped->second.read = states != nullptr && states->IsRead(id);
    const bool lost = takenByLoss.count(id) != 0;
    if (lost) putRecords_.erase(id);
    if (added && propertiesFile_ && propertiesFile_->GetProperties(id, dropped->second.record) && !lost &&
        !propertiesFile_->DropPending(id)) {
      propertiesFile_->PutProperties(id, {});
    }
  }
  if (states != nullptr) {
    // Their read marks are the other program's, not this one's new unread
    // marks.
    states->DropUnreadMarks(heldAdds);
    states->ReadAgain();
    // Over replayed deletions the stored headers still hold those articles
    // live: their marks go with the batch that stores the deletions.
    const MarkWrite write = replayed ? MarkWrite::kAfterBatch : MarkWrite::kNow;
    if (channelFileRead && !ArticlesLost() && states->RemoveMissing(LiveIds(), write)) {
      FireChannel(DBE_CHANNEL_CHANGED);
    }
  }
  FindMissingRecords();
  lostAtLoad_ = missingRecords_;
}

bool CChannel::StoredBefore(const CStringToStringMap& properties) const {
  return HasFeedState(properties) || FileExists(readStatesPath_) ||
         FileExists(CombinePath(dataBankFolder_, u"dataidx.bin"));
}

CStringSet CChannel::LiveIds() {
  CStringSet ids;
  for (int i = 0; i < articles_.GetCount(); ++i) {
    IArticle* article = articles_.GetAt(i);
    if (!article->IsDeleted()) ids.insert(article->GetId());
  }
  return ids;
}

void CChannel::MarkArticlesLost() {
  if (IsReadOnly()) return;
  if (!ArticlesLost()) LogChannel(u"stored articles lost: the next update reads the feed whole", name_);
  // Set even when this program's copy has the mark: the file may have lost
  // it since.
  PutProperty(kPropArticlesLost, u"1");
  SaveChannelFile();
}

bool CChannel::ClearedElsewhere(const CStringToStringMap& stored) const {
  const std::u16string mark = ClearsOf(stored);
  return clearsSeen_ && mark != *clearsSeen_ && clearsPassed_.count(mark) == 0;
}

void CChannel::SeeClears(std::optional<std::u16string> mark) {
  if (clearsSeen_ && clearsSeen_ != mark) clearsPassed_.insert(*clearsSeen_);
  clearsSeen_ = std::move(mark);
}

void CChannel::DropAddsFromBefore() {
  droppedAdds_.clear();
  TakeJournalRecords();
  const std::vector<std::u16string> added = journal_.KeepDeletionsOnly();
  if (readStates_) readStates_->DropUnreadMarks(added);
  if (propertiesFile_) propertiesFile_->Clear();
}

void CChannel::DropClearedCopy(CStringToStringMap stored) {
  LogChannel(u"cleared by another program: the copy and the articles from before dropped", name_);
  DropAddsFromBefore();
  DropCopy(true);
  journal_.ApplyProperties(stored);
  properties_.swap(stored);
  SeeClears(ClearsOf(properties_));
  clearsGuessed_ = false;
  FireChannel(DBE_CHANNEL_CHANGED);
  if (users_.empty() && journal_.HeadersEmpty()) return;
  // Its users, and the save that replays the deletions, go on with the
  // files as they stand (the clear's empty headers and what was stored
  // since); when they cannot be read now, with the channel empty as the
  // clear left it.
  LoadHeaders();
  if (headersLoaded_) return;
  if (readStates_) {
    for (const auto& [id, read] : readStates_->UserMarks()) keptMarks_[id] = read;
  }
  headersBusy_ = false;
  headersLoaded_ = true;
  headersStamp_ = GetFileStamp(headersPath_);
  headersStamp_.exists = true;
  orderCounter_ = kOrderCounterStep;
}

bool CChannel::TakeClearElsewhere() {
  StoredChannelFile stored;
  return clearsSeen_ && !IsReadOnly() && ReadChannelFile(stored) && TakeClearElsewhere(stored);
}

bool CChannel::TakeClearElsewhere(const StoredChannelFile& stored) {
  if (IsReadOnly() || !stored.whole || !ClearedElsewhere(stored.properties)) return false;
  DropClearedCopy(stored.properties);
  return true;
}

void CChannel::FindMissingRecords(bool stored) {
  // Live articles whose record is gone (a data bank lost, cut short or
  // damaged) would stay empty for ever: they are noted, and the next update
  // stores them again.
  recordsUnknown_ = false;
  CStringSet ids = LiveIds();
  // Articles another program stored since this copy was read are not in
  // it, and their records may be lost too: a whole read makes them here
  // and stores them again.
  HeadersRecords records;
  if (stored && ReadWholeHeaders(records)) {
    for (const HeadersRecord& record : records.articles) {
      if (record.live && articles_.FindById(record.key) == nullptr) ids.insert(record.key);
    }
  }
  if (ids.empty()) return;
  const std::vector<std::u16string> live(ids.begin(), ids.end());
  CArticlesPropertiesFile* file = PropertiesFile();
  std::vector<std::u16string> missing;
  if (file == nullptr) return;
  // Not looked at is not "nothing missing": the update reads the feed whole.
  if (!file->FindMissing(live, missing)) {
    recordsUnknown_ = true;
    return;
  }
  if (missing.empty()) return;
  missingRecords_.insert(missing.begin(), missing.end());
  CDebugLog::GetInstance().Printf(u"** CChannel: %u articles without their data, fetched again at the next update: %s",
                                  static_cast<unsigned>(missing.size()), name_.c_str());
}

bool CChannel::IsArticleDataMissing(IArticle* article) {
  if (article == nullptr) return false;
  if (recordsUnknown_ && !recordsAskedAgain_) {
    recordsAskedAgain_ = true;
    FindMissingRecords();
  }
  // Still not known: the feed's copy is stored again.
  if (recordsUnknown_) return true;
  return !missingRecords_.empty() && missingRecords_.count(article->GetId()) != 0;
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
      // the rest goes, and the next read or save replays it over the files
      // as they then stand.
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
  // Read marks, article records and the journal that could not be saved
  // stay for the next save; they stand by themselves, without the articles.
  const bool keep = keepUnsaved && !IsReadOnly();
  if (!(keep && readStates_ && readStates_->IsDirty() != 0)) readStates_.reset();
  if (!(keep && propertiesFile_ && propertiesFile_->IsDirty() != 0)) {
    if (propertiesFile_ && IsReadOnly()) propertiesFile_->Clear();
    propertiesFile_.reset();
  }
  if (!keep) journal_.ClearHeaders();
  // Dropped adds kept past the release keep the clear mark they were read
  // under: a clear found since drops them.
  if (!keep && droppedAdds_.empty()) SeeClears(std::nullopt);
  heldCopy_.clear();
  headersLoaded_ = false;
  headersBusy_ = false;
  headersDirty_ = false;
  missingRecords_.clear();
  lostAtLoad_.clear();
  shownNotStored_.clear();
  recordsUnknown_ = false;
  if (!keep) putRecords_.clear();
  madeAgain_.clear();
  keptMarks_.clear();
}

void CChannel::DropCopy(bool keepUnsaved) {
  droppedAdds_.clear();
  DropLoadedData(keepUnsaved);
  retryUpdateEnd_ = false;
  retryWithSave_.clear();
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

void CChannel::SetArticleRead(IArticle* article, bool read) { ChangeReadState(article, read, MarkWrite::kNow); }

void CChannel::ChangeReadState(IArticle* article, bool read, MarkWrite write) {
  if (article != nullptr) {
    auto dropped = droppedAdds_.find(article->GetId());
    if (dropped != droppedAdds_.end()) dropped->second.read = read;
  }
  CReadStates* states = ReadStates();
  if (states == nullptr || !states->SetRead(article, read, write)) return;
  FireChannel(DBE_CHANNEL_CHANGED);
  if (article != nullptr) {
    CDBEvent record = CDBEvent::ForArticle(DBE_ARTICLE_READ_CHANGED, article);
    Fire(&record);
  }
  // Written at once: the Today item lists unread articles and reads the
  // channel again only when told.
  if (write == MarkWrite::kNow) CNotifyToday::GetInstance()->NotifyItemChanged(name_);
}

bool CChannel::IsArticleRead(IArticle* article) {
  CReadStates* states = ReadStates();
  return states == nullptr || states->IsRead(article);
}

bool CChannel::MarkAllRead() {
  CReadStates* states = ReadStates();
  if (states == nullptr) return false;
  // The articles the program shows now (loaded: its live articles, else the
  // unread ids it can read); those another program stores later stay
  // unread, and a deleted one's read mark goes with its deletion.
  CStringSet ids;
  if (headersLoaded_) {
    ids = LiveIds();
  } else if (!states->CopyUnread(ids)) {
    LogChannel(u"channel busy, nothing known to mark read", name_);
    return false;
  }
  states->MarkRead(ids);
  for (auto& dropped : droppedAdds_) {
    if (ids.count(dropped.first) != 0) dropped.second.read = true;
  }
  FireChannel(DBE_CHANNEL_CHANGED);
  CNotifyToday::GetInstance()->NotifyItemChanged(name_);
  return true;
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
  std::vector<std::u16string> removed;
  for (const auto& entry : properties_) {
    if (properties.count(entry.first) == 0) removed.push_back(entry.first);
  }
  for (const std::u16string& key : removed) PutProperty(key, std::nullopt);
  for (const auto& [key, value] : properties) {
    auto it = properties_.find(key);
    if (it == properties_.end() || it->second != value) PutProperty(key, value);
  }
  const std::u16string newThumbnail = GetThumbnail();
  if (!plat::EqualsNoCase(oldThumbnail, newThumbnail)) {
    PutProperty(kPropThumbnailFile, std::nullopt);
    // Binaries not loaded (nobody uses the channel, or its headers were
    // busy) are read with the headers, which then take the new image in and
    // let the old one go.
    if (headersLoaded_) {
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
  PutProperty(key, value);
  if (GetOwnUpdateState() != US_UPDATING) SaveChannelFile();
}

void CChannel::OnChannelOptionsChanged() {
  journal_.OptionsChanged(OptionsRecord());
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
  // A deleted article has no data (its record goes after the save that
  // stores the deletion).
  if (article->IsDeleted()) return PropertiesRead::kRead;
  const PropertiesRead read = file->ReadProperties(article->GetId(), properties);
  // A live article whose record is gone or broken (the data bank emptied,
  // cut or damaged from outside while loaded) lost its data: noted, so its
  // reader can tell and the next update stores it again.
  if (headersLoaded_ && !article->IsDeleted() &&
      (read == PropertiesRead::kDamaged || (read == PropertiesRead::kRead && properties.empty()))) {
    missingRecords_.insert(article->GetId());
  }
  return read;
}

bool CChannel::SetArticleProperties(IArticle* article, const CStringToStringMap& properties) {
  if (IsReadOnly()) return false;
  CArticlesPropertiesFile* file = PropertiesFile();
  if (article == nullptr || file == nullptr) return false;
  if (!properties.empty()) missingRecords_.erase(article->GetId());
  putRecords_.insert(article->GetId());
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
  // A digest id as stored (written as bytes, read back in lower case), so
  // the save, the read marks and the records all know it by one key.
  std::uint8_t digest[kDigestBytes];
  article->SetId(DigestTextToBytes(id, digest) ? DigestBytesToText(digest) : id);
  --orderCounter_;
  article->SetOrder(orderCounter_);
  article->SetUpdateState(state);
  if (dateTicks != 0) article->SetDate(date);
  // New articles of an update are saved with the headers when the update
  // ends, not one file replacement each (while the stored articles are
  // lost, that save tells new ones from lost ones made again). A dropped
  // add made again is as the user left it.
  auto dropped = droppedAdds_.find(article->GetId());
  const bool read = dropped != droppedAdds_.end() && dropped->second.read;
  if (dropped != droppedAdds_.end()) droppedAdds_.erase(dropped);
  ChangeReadState(article, read, MarkWrite::kWithBatch);
  // Noted before it joins the set, whose count limit may delete it at once.
  ArticleRecordChanged(article->GetId(), HRO_ADDED);
  articles_.Add(article);
  return article;
}

bool CChannel::SettleMadeMarks(const std::vector<std::u16string>& held, const CStringSet& live,
                               CStoredRecords& stored) {
  std::unordered_set<std::u16string> made;
  journal_.AddedArticles(made);
  for (const std::u16string& id : held) made.erase(id);
  CReadStates* states = ReadStates();
  if (states == nullptr) return true;
  // An add an earlier save dropped, stored now from the copy: never stored
  // before; it takes the read state the user left it in (that save dropped
  // its pending mark) and its record goes in again. Its record went with
  // that save: one stored now is another program's, which stored the
  // article since, and it is told as any other whose record is stored.
  const std::unordered_set<std::u16string> heldIds(held.begin(), held.end());
  std::vector<std::u16string> droppedIds;
  for (const auto& [id, dropped] : droppedAdds_) droppedIds.push_back(id);
  stored.Ask(droppedIds);
  for (const auto& [id, dropped] : droppedAdds_) {
    IArticle* article = articles_.FindById(id);
    if (heldIds.count(id) == 0 && live.count(id) != 0 && article != nullptr && !article->IsDeleted()) {
      if (stored.Of(id) == CStoredRecords::Record::kUnknown) return false;
      if (stored.Of(id) == CStoredRecords::Record::kStored && RecordNotLeftHere(id, stored)) continue;
      made.erase(id);
      states->LayMark(article, dropped.read, MarkWrite::kWithBatch);
      CArticlesPropertiesFile* bank = dropped.record.empty() ? nullptr : PropertiesFile();
      if (bank != nullptr) bank->PutProperties(id, dropped.record);
    } else {
      made.erase(id);
    }
  }
  if (made.empty()) return true;
  const std::vector<std::u16string> ids(made.begin(), made.end());
  stored.Ask(ids);
  for (const std::u16string& id : ids) {
    const CStoredRecords::Record record = stored.Of(id);
    if (record == CStoredRecords::Record::kUnknown) return false;
    // A record this program's save could not remove (of an article stored
    // deleted or forgotten) does not tell of one the loss took; one another
    // program put since does: it stored the article anew.
    if (record == CStoredRecords::Record::kStored && RecordNotLeftHere(id, stored)) continue;
    made.erase(id);
    // New: unread (one made here is so already, or as the user marked it).
    IArticle* article = articles_.FindById(id);
    if (article != nullptr && !article->IsDeleted() && journal_.Restored().count(id) != 0) {
      ChangeReadState(article, false, MarkWrite::kWithBatch);
    }
  }
  states->DropUnreadMarks(std::vector<std::u16string>(made.begin(), made.end()));
  return true;
}

bool CChannel::RecordNotLeftHere(const std::u16string& id, CStoredRecords& bank) const {
  auto left = recordsLeft_.find(id);
  return left == recordsLeft_.end() || bank.MovedSince(id, left->second);
}

void CChannel::ForgetDeletedArticles(const CStringSet& ids) {
  // Only an update that read its feed whole tells which ids the feed lists.
  if (updateRunning_) {
    listed_ = ids;
    // Deletions taken as made anew elsewhere are forgotten now; the feed's
    // copy (made now, or by a read that was not whole) takes their place
    // where the files lack the article. A tombstone they hold of it is
    // another program's later deletion (this one's was not written since):
    // it stands.
    for (const std::u16string& id : madeAgain_) {
      const bool made = articles_.FindById(id) != nullptr;
      ArticleRecordChanged(id, made ? HRO_ADDED : HRO_FORGOTTEN);
    }
    madeAgain_.clear();
  }
  // Only the deleted articles the feed no longer lists are forgotten; one it
  // lists again whose forget is not stored yet stays deleted, as the stored
  // record says (unless this program added it anew since).
  const CStringSet live = LiveIds();
  for (int i = 0; i < articles_.GetCount(); ++i) {
    CArticle* article = articles_.GetArticleAt(i);
    if (!article->IsDeleted()) continue;
    if (ids.count(article->GetId()) == 0) {
      // One whose forget is stored already (here or by another program) has
      // no record of its own left: one stored under its id since is of the
      // article made anew.
      const bool gone = article->GetDeletionState() == ADS_GONE;
      article->Forget();
      // A data record its deletion's save left behind goes with the record
      // of the article: a record tells a whole read over lost headers that
      // the article was stored before, and one the feed lists again is new.
      if (!IsReadOnly() && !gone) putRecords_.insert(article->GetId());
    } else if (live.count(article->GetId()) == 0 && article->Remember()) {
      journal_.Remembered(article->GetId());
    }
  }
  // With nothing loaded (the headers busy) the forgets kept from before are
  // taken back by id.
  if (!headersLoaded_ && !IsReadOnly()) journal_.RememberListed(ids);
  // Over lost articles the read ends the loss.
  if (updateRunning_ && ArticlesLost() && !IsReadOnly()) RestoreListed(ids);
}

void CChannel::RestoreListed(const CStringSet& ids) {
  for (int i = 0; i < articles_.GetCount(); ++i) {
    IArticle* article = articles_.GetAt(i);
    if (ids.count(article->GetId()) != 0) journal_.Restore(article->GetId());
  }
}

bool CChannel::RestoreKept(bool vouched, CStoredRecords& bank) {
  // Those the headers hold stay as they are there (missing or damaged, the
  // headers are written whole from this program's copy anyway).
  HeadersRecords records;
  if (!ReadWholeHeaders(records)) return true;
  std::unordered_set<std::u16string> held;
  for (const HeadersRecord& record : records.articles) held.insert(record.key);
  std::vector<std::u16string> ids;
  for (int i = 0; i < articles_.GetCount(); ++i) {
    IArticle* article = articles_.GetAt(i);
    if (!article->IsDeleted() && held.count(article->GetId()) == 0) ids.push_back(article->GetId());
  }
  if (!GiveBack(ids, vouched ? Loss::kFound : Loss::kNone, bank)) return false;
  for (const std::u16string& id : ids) journal_.Restore(id);
  return true;
}

void CChannel::ForgetDeletionsMadeAgain(CStoredRecords& bank, const HeadersRecords& readable) {
  // A tombstone the damaged headers still hold was stored last there (a
  // program that made the article anew would have stored it live): a record
  // beside it is one a save could not remove, as beside whole headers.
  std::unordered_set<std::u16string> storedDeleted;
  for (const HeadersRecord& record : readable.articles) {
    if (!record.live) storedDeleted.insert(record.key);
  }
  std::vector<CArticle*> deleted;
  std::vector<std::u16string> ids;
  for (int i = 0; i < articles_.GetCount(); ++i) {
    CArticle* article = articles_.GetArticleAt(i);
    // A deletion not stored yet still has its record, to go after its save;
    // so has one whose record could not be removed.
    if (article->GetDeletionState() == ADS_DELETED && putRecords_.count(article->GetId()) == 0 &&
        recordsLeft_.count(article->GetId()) == 0 && storedDeleted.count(article->GetId()) == 0) {
      deleted.push_back(article);
      ids.push_back(article->GetId());
    }
  }
  if (ids.empty()) return;
  bank.Ask(ids);
  for (CArticle* article : deleted) {
    if (bank.Of(article->GetId()) != CStoredRecords::Record::kStored) continue;
    LogChannel(u"a deleted article stored again by another program after a loss: made anew", article->GetId());
    // Not found by its id, so the feed's copy is new; the forget itself is
    // stored only by a whole read (ForgetDeletedArticles), as any forget.
    article->GoneElsewhere();
    // A whole read may have noted its tombstone to be stored again.
    journal_.DropRecord(article->GetId());
    madeAgain_.insert(article->GetId());
  }
}

void CChannel::DropClearedDeletionsOfUnstored(CStoredRecords& bank, const HeadersRecords& readable,
                                              std::vector<std::u16string>* standing) {
  // Over headers missing or damaged, a deletion kept by id over another
  // program's clear stands for an article of its id stored since: the clear
  // emptied the data bank, and a loss from outside leaves the records. With
  // no record there and none in what is left of the headers, the article it
  // was given went with the clear, and the deletion acts on nothing (unless
  // the bank's index was damaged: the damage may have taken it). So for
  // one whose article was made anew here: with a record there, the lost
  // headers held the id live, and the deletion deletes it, as it would
  // whole headers holding it.
  std::vector<std::u16string> ids = journal_.DeletionsById();
  std::vector<std::u16string> anew = standing != nullptr ? journal_.DeletionsById(true) : std::vector<std::u16string>{};
  if (ids.empty() && anew.empty()) return;
  std::unordered_set<std::u16string> shown;
  for (const HeadersRecord& record : readable.articles) shown.insert(record.key);
  const auto isShown = [&shown](const std::u16string& id) { return shown.count(id) != 0; };
  std::erase_if(ids, isShown);
  std::erase_if(anew, isShown);
  bank.Ask(ids);
  bank.Ask(anew);
  std::unordered_set<std::u16string> unstored;
  for (const std::u16string& id : ids) {
    if (bank.Of(id) == CStoredRecords::Record::kNone && !bank.RecordsLost()) unstored.insert(id);
  }
  journal_.DropArticles(unstored);
  for (const std::u16string& id : anew) {
    if (bank.Of(id) != CStoredRecords::Record::kNone) standing->push_back(id);
  }
}

void CChannel::DropDeletionsOfRemoved(CStoredRecords& bank, const HeadersRecords& readable) {
  // A live article keeps its data record: with none stored (the bank sound)
  // the article went with another program's stored deletion, forget or
  // clear, not with the damaged bytes. The deletion acts on nothing, and its
  // tombstone is not written back (as over whole headers that lack it): a
  // whole read that lists the id again makes a new article.
  std::vector<std::u16string> ids = journal_.DeletionsLacked(readable);
  if (ids.empty() || !bank.NoneMeansRemoved()) return;
  bank.Ask(ids);
  std::unordered_set<std::u16string> removed;
  for (const std::u16string& id : ids) {
    if (bank.Removed(id)) removed.insert(id);
  }
  journal_.DropArticles(removed);
}

void CChannel::RemoveThumbnails(const std::u16string& imagePath) {
  if (g_thumbnailsHooks.removeImage != nullptr) g_thumbnailsHooks.removeImage(imagePath);
}

bool CChannel::ClearData() {
  if (IsReadOnly() || dataFolder_.empty()) {
    DropCopy(false);
    CNotifyToday::GetInstance()->NotifyItemChanged(name_);
    return true;
  }
  CMutexLock lock(mutex_, GetChannelMutexTimeout());
  // Nothing is dropped before the stored articles are: a clear that cannot
  // be done leaves the channel as it was, loaded and stored.
  if (!lock.IsLocked()) {
    LogChannel(u"channel busy, data not cleared", name_);
    return false;
  }
  // Nor is a channel made again whose files are all gone (another program
  // removed or renamed it).
  if (!DirectoryExists(GetGlobalOptions().GetContentFolder()) ||
      (!DirectoryExists(dataFolder_) && !FileExists(filePath_))) {
    LogChannel(u"channel files gone, data not cleared", name_);
    return false;
  }
  // Empty, whole headers first: from then on no article comes back,
  // whatever else of the folder cannot be deleted. Another program holding
  // the channel replays its own operations over them (missing ones would
  // be a loss from outside, and it would write back what it holds). The
  // feed's digest and validators described the articles dropped: they go
  // in the same batch, before the headers, and the channel is marked lost,
  // so every reader asks the feed whole until an update has stored it
  // again (a digest left beside empty headers would make every update of
  // an unchanged feed store nothing). The read states and the data bank go
  // in after the headers, emptied: what the deletes below leave (the clear
  // stopped, a file held) names no cleared article, so it is never taken
  // for what a loss left. The batch fails whole or goes in.
  const CStringToStringMap properties = properties_;
  const CChannelJournal journal = journal_;
  const bool channelFileDirty = channelFileDirty_;
  // A mark of this clear's own: every program that read the channel before
  // learns of it at its next update or save.
  PutProperty(kPropClears, NewUniqueMark());
  for (const char16_t* key : {kPropFeedDigest, kPropFeedETag, kPropFeedLastModified, kPropFeedValidatorsUrl}) {
    PutProperty(key, std::nullopt);
  }
  PutProperty(kPropArticlesLost, u"1");
  const std::string empty = CHeadersFile::Join(HeadersRecords{});
  ChannelFileSave channelFile;
  plat::FileReplaceBatch batch;
  if (!BuildChannelFile(channelFile, nullptr) || !CreateFolderTree(dataFolder_) ||
      !batch.Add(filePath_, channelFile.bytes.data(), channelFile.bytes.size()) ||
      !batch.Add(headersPath_, empty.data(), empty.size()) ||
      !CReadStates::PrepareEmpty(readStatesPath_, batch) || !CDataBankFile::PrepareEmpty(dataBankFolder_, batch) ||
      !batch.Commit()) {
    LogChannelFailure(u"headers not emptied, data not cleared", headersPath_);
    properties_ = properties;
    journal_ = journal;
    channelFileDirty_ = channelFileDirty;
    return false;
  }
  TookChannelFile(channelFile);
  const bool used = !users_.empty();
  DropCopy(false);
  SeeClears(ClearsOf(properties_));
  clearsGuessed_ = false;
  // Everything of the folder but the emptied headers: they stay whole and
  // in place, whatever else fails.
  {
    std::vector<std::u16string> folders;
    std::vector<std::u16string> files;
    {
      CFileFinder finder(dataFolder_, u"*.*", false);
      while (finder.FindNext()) folders.push_back(finder.GetFilePath());
    }
    {
      CFileFinder finder(dataFolder_, u"*.*", true);
      while (finder.FindNext()) files.push_back(finder.GetFilePath());
    }
    for (const std::u16string& folder : folders) DeleteFolderTree(folder);
    for (const std::u16string& file : files) {
      if (!plat::EqualsNoCase(file, headersPath_)) plat::DeleteFileW(file.c_str());
    }
  }
  CreateFolderTree(binFolder_);
  // The channel is now empty on disk as in memory: its users may save it.
  headersLoaded_ = used;
  headersStamp_ = GetFileStamp(headersPath_);
  orderCounter_ = kOrderCounterStep;
  withSave_.clear();
  CNotifyToday::GetInstance()->NotifyItemChanged(name_);
  return true;
}

// ---- Events ------------------------------------------------------------------------

void CChannel::OnDBEvent(CDBEvent* record) {
  if (record == nullptr) return;
  switch (record->type) {
    case DBE_ARTICLE_DELETED:
      if (record->article != nullptr) {
        // Its record and read mark go after the headers' save that stores
        // the deletion, not before it: a failed or stopped save leaves the
        // article live, with its text and unread as it was.
        if (!IsReadOnly()) putRecords_.insert(record->article->GetId());
        ChangeReadState(record->article, true, MarkWrite::kAfterBatch);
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
      // the properties that hold only with what this update stored: they
      // reach the channel only when everything is stored.
      channelFileDirty_ = true;
      UpdateEnd end;
      end.properties.swap(withSave_);
      // Headers that could not be read in: the update stored nothing, so
      // nothing describes what it read.
      if (own != US_UP_TO_DATE || IsReadOnly() || headersBusy_) end.properties.clear();
      // A feed read whole over lost articles writes the headers again, even
      // when it brought nothing new, and ends the mark in the same save, so
      // the next update may ask for changes only. An update that read only
      // a part (a feed cut short) leaves the mark.
      end.wholeRead = ran && listed_ && own == US_UP_TO_DATE && headersLoaded_ && !headersBusy_ && !IsReadOnly();
      end.endsLoss = end.wholeRead && ArticlesLost();
      if (end.endsLoss) headersDirty_ = true;
      copyDropped_ = false;
      bool saved = SaveFiles(true, &end);
      if (copyDropped_) {
        LogChannel(u"cleared by another program during the update: nothing of it stored", name_);
        saved = false;
      }
      if (headersBusy_) {
        LogChannel(u"headers busy, update not stored", name_);
        saved = false;
      }
      // Not stored: at least the channel's state, without what only a
      // stored update makes true.
      saved = SaveChannelFile() && saved;
      if (!saved && own == US_UP_TO_DATE && !IsReadOnly()) {
        // What the update brought is not all stored: the update failed. The
        // change stays in memory, dirty, for the next save; the release of
        // the update's job tries the end once more.
        LogChannel(u"update not stored, channel failed", name_);
        saveFailed_ = true;
        if (ran && !retryingUpdateEnd_ && !headersBusy_ && !copyDropped_) {
          retryUpdateEnd_ = true;
          retryWithSave_ = end.properties;
        }
        SetUpdateState(US_FAILED);
        return;
      }
      // Not stored, and not tried again: the failed update's new articles
      // are kept for a save over headers nobody wrote since.
      if (!saved && !retryUpdateEnd_) journal_.KeepAdds();
      // Only an end that stored the update clears the failure (a failed
      // update's own save may still store what it held).
      if (saved && own == US_UP_TO_DATE) saveFailed_ = false;
    } else if (own == US_UPDATING) {
      listed_.reset();
      orderCounter_ += kOrderCounterStep;
      // A copy read before another program cleared the channel goes: the
      // update makes anew what the feed lists, as new articles.
      TakeClearElsewhere();
      // A tombstone another program forgot since is not found by the
      // listing: the feed's item of its id is new.
      TakeForgetsElsewhere();
      // Records lost since the articles were loaded (the data bank emptied
      // or cut meanwhile) are looked for again, with those of the articles
      // another program stored since: the update stores them.
      recordsAskedAgain_ = false;
      if (headersLoaded_) FindMissingRecords(true);
      // Over missing or damaged headers the update's save writes the copy
      // whole: a deletion another program made anew since is forgotten now,
      // so the feed's copy is stored as new. Whole headers hold the
      // deletions as stored (an article made anew is stored live there): a
      // record beside one of their tombstones is one a save could not
      // remove, and the save writes only this program's operations.
      if (headersLoaded_ && ArticlesLost() && !IsReadOnly()) {
        HeadersRecords records;
        if (!ReadWholeHeaders(records)) {
          CStoredRecords bank(dataBankFolder_, GetMutexName(), GetChannelMutexTimeout());
          ForgetDeletionsMadeAgain(bank, records);
        }
      }
      saveFailed_ = false;
      retryUpdateEnd_ = false;
      retryWithSave_.clear();
    }
  }
  CUpdateItem::FireUpdateStatusChanged(oldStatus);
}
