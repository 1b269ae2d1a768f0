#include "database/ReadStates.h"

#include <iterator>

#include "core/DebugLog.h"
#include "core/FileUtils.h"
#include "core/MutexLock.h"
#include "core/RecordEncoding.h"
#include "core/Streams.h"
#include "database/ChannelMutexTimeout.h"
#include "database/DataModel.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"

std::unique_ptr<CReadStates> CReadStates::Create(const std::u16string& path, const std::u16string& mutexName) {
  if (path.empty() || mutexName.empty()) return nullptr;
  return std::unique_ptr<CReadStates>(new CReadStates(path, mutexName));
}

CReadStates::CReadStates(const std::u16string& path, const std::u16string& mutexName)
    : path_(path), mutexName_(mutexName) {}

CReadStates::~CReadStates() {
  Write(Pass::kAlone);
  if (mutex_ != nullptr) plat::CloseHandle(mutex_);
}

plat::HANDLE CReadStates::Mutex() {
  if (mutex_ == nullptr) mutex_ = plat::CreateMutexW(nullptr, plat::FALSE, mutexName_.c_str());
  return mutex_;
}

bool CReadStates::ReadFile(CStringSet& ids, bool* damaged, plat::DWORD share) {
  if (damaged != nullptr) *damaged = false;
  if (!FileExists(path_)) return true;
  std::string bytes;
  // There, but not to be read now (another program holds it): not an empty
  // set, so nothing is loaded and nothing is written over it.
  if (!ReadWholeFile(path_, bytes, kMaxReadStatesBytes, share)) return false;
  CBufferReader reader(bytes.data(), bytes.size());
  const auto size = static_cast<std::int64_t>(bytes.size());
  std::int32_t count = -1;
  ReadInt32(reader, count);
  // Damaged (cut short, or its count garbled): every whole id it still
  // holds counts, whatever the count claims.
  const std::int64_t whole = size < 4 ? 0 : (size - 4) / 16;
  if (size < 4 || (size - 4) % 16 != 0 || count != whole) {
    if (damaged != nullptr) *damaged = true;
    CDebugLog::GetInstance().WriteLine(u"** CReadStates: read states damaged, the whole ids they hold read: " + path_);
  }
  for (std::int64_t i = 0; i < whole; ++i) {
    std::u16string id;
    if (!ReadDigest(reader, id)) break;
    ids.insert(id);
  }
  return true;
}

bool CReadStates::ReadMerged(CStringSet& unread, Pass pass) {
  unread.clear();
  bool damaged = false;
  if (!ReadFile(unread, &damaged)) return false;
  // Damaged bytes are copied aside before they are written over; when the
  // copy fails, nothing is written.
  if (damaged && !CopyFilesAside({path_}, kDamagedReadStatesSuffix)) {
    CDebugLog::GetInstance().WriteLine(u"** CReadStates: damaged read states not set aside, not written over: " +
                                       path_);
    return false;
  }
  ApplyMarks(unread, pass);
  return true;
}

bool CReadStates::Waits(const std::u16string& id, Pass pass) const {
  switch (pass) {
    case Pass::kAlone:
      return withBatch_.count(id) != 0 || afterBatch_.count(id) != 0;
    case Pass::kBatch:
      return afterBatch_.count(id) != 0 || heldBack_.count(id) != 0;
    case Pass::kAll:
      break;
  }
  return false;
}

void CReadStates::ApplyMarks(CStringSet& ids, Pass pass) const {
  auto changedSince = [&](const std::u16string& id) {
    if (Waits(id, pass)) return true;
    auto it = storedUnreadWhenMarked_.find(id);
    return it != storedUnreadWhenMarked_.end() && (ids.count(id) != 0) != it->second;
  };
  for (const std::u16string& id : markedRead_) {
    if (!changedSince(id)) ids.erase(id);
  }
  for (const std::u16string& id : markedUnread_) {
    if (!changedSince(id)) ids.insert(id);
  }
}

bool CReadStates::FileAsKnown() const { return storedKnown_ && GetFileStamp(path_) == storedStamp_; }

const CStringSet* CReadStates::FileNow(CStringSet& scratch) {
  if (FileAsKnown()) return &stored_;
  // Read without the mutex when another program holds it: the file is only
  // ever replaced whole, by a rename.
  scratch.clear();
  return ReadFile(scratch, nullptr, plat::FILE_SHARE_READ) ? &scratch : nullptr;
}

void CReadStates::Mark(const std::u16string& id, bool read, const CStringSet* fileNow) {
  if (read) {
    markedUnread_.erase(id);
    markedRead_.insert(id);
  } else {
    markedRead_.erase(id);
    markedUnread_.insert(id);
  }
  if (fileNow != nullptr) {
    storedUnreadWhenMarked_[id] = fileNow->count(id) != 0;
  } else {
    storedUnreadWhenMarked_.erase(id);
  }
  cleanUps_.erase(id);
  heldBack_.erase(id);
  dirty_ = 1;
}

void CReadStates::DropCleanUps() {
  for (const std::u16string& id : cleanUps_) {
    if (markedRead_.erase(id) == 0) continue;
    storedUnreadWhenMarked_.erase(id);
    withBatch_.erase(id);
    afterBatch_.erase(id);
  }
  cleanUps_.clear();
  if (markedRead_.empty() && markedUnread_.empty()) dirty_ = 0;
}

void CReadStates::ClearMarks() {
  markedUnread_.clear();
  markedRead_.clear();
  storedUnreadWhenMarked_.clear();
  withBatch_.clear();
  afterBatch_.clear();
  cleanUps_.clear();
  dirty_ = 0;
}

bool CReadStates::Load() {
  if (loaded_ != 0) return true;
  plat::HANDLE mutex = Mutex();
  CMutexLock lock(mutex, GetChannelMutexTimeout());
  // A mutex that could not be had is not an empty file: nothing counts as
  // loaded, and the changes made meanwhile wait to be laid over the file.
  if (mutex == nullptr || !lock.IsLocked()) return false;
  return LoadLocked();
}

bool CReadStates::LoadLocked() {
  if (loaded_ != 0) return true;
  // Changes made before the file could be read stand over what it holds.
  CStringSet unread;
  if (!ReadFile(unread)) return false;
  stored_ = unread;
  storedStamp_ = GetFileStamp(path_);
  storedKnown_ = true;
  ApplyMarks(unread, Pass::kAll);
  unread_.swap(unread);
  loaded_ = 1;
  count_ = static_cast<std::int32_t>(unread_.size());
  return true;
}

std::int32_t CReadStates::GetUnreadCount() {
  if (count_ >= 0) return count_;
  plat::HANDLE mutex = Mutex();
  CMutexLock lock(mutex, GetChannelMutexTimeout());
  if (mutex == nullptr || !lock.IsLocked()) return count_;
  if (loaded_ == 0 && dirty_ != 0) {
    // Changes wait for the file: the count is of both together.
    LoadLocked();
    return count_;
  }
  std::int64_t size = -1;
  if (FileExists(path_)) {
    CFileReader reader(path_);
    // There but not to be opened now: no count yet.
    if (!reader.IsOpen()) return count_;
    size = reader.Remaining();
  }
  if (size < 0) {
    count_ = 0;
  } else if (size >= 4 && (size - 4) % 16 == 0) {
    count_ = static_cast<std::int32_t>((size - 4) / 16);
  } else {
    // Damaged: count what can be read of it (the mutex is still held).
    LoadLocked();
  }
  return count_;
}

bool CReadStates::IsRead(IArticle* article) { return article == nullptr || IsRead(article->GetId()); }

bool CReadStates::IsRead(const std::u16string& id) {
  // Not loaded (the mutex busy): as far as is known, what was marked since.
  if (!Load()) return markedUnread_.count(id) == 0;
  return unread_.count(id) == 0;
}

bool CReadStates::SetRead(IArticle* article, bool read, MarkWrite write) {
  if (article == nullptr) return false;
  const std::u16string& id = article->GetId();
  if (!Load()) {
    // The mark waits for the file; it is written with it.
    if ((read ? markedRead_ : markedUnread_).count(id) != 0) return false;
    CStringSet file;
    Mark(id, read, GivenOver(file, write));
    WaitFor(id, write);
    count_ = -1;
    if (write == MarkWrite::kNow) Write(Pass::kAlone);
    return true;
  }
  const bool known = FileAsKnown();
  const bool changed = (unread_.count(id) == 0) != read;
  // Already so as this program sees it: still noted when the file was
  // written since (another program's clear may have dropped the id).
  if (!changed && known) return false;
  // The same mark given before and not stored yet stands alone: one that
  // waits for the channel's batch does not hold it back.
  if (!changed && write != MarkWrite::kNow && (read ? markedRead_ : markedUnread_).count(id) != 0 &&
      !Waits(id, Pass::kAlone)) {
    return false;
  }
  StoreMark(id, read, write);
  return changed;
}

void CReadStates::StoreMark(const std::u16string& id, bool read, MarkWrite write) {
  if (read) {
    unread_.erase(id);
  } else {
    unread_.insert(id);
  }
  count_ = static_cast<std::int32_t>(unread_.size());
  CStringSet file;
  Mark(id, read, GivenOver(file, write));
  WaitFor(id, write);
  if (write == MarkWrite::kNow) Write(Pass::kAlone);
}

const CStringSet* CReadStates::GivenOver(CStringSet& scratch, MarkWrite write) {
  // A mark that goes with the channel's batch is the one an article comes
  // with: whatever the file holds of its id now (a mark of the article a
  // clear removed, one another program dropped since) is not a state it was
  // given over. Another program that stored the article meanwhile keeps
  // its own mark: the batch drops this one then (DropUnreadMarks).
  return write == MarkWrite::kWithBatch ? nullptr : FileNow(scratch);
}

bool CReadStates::LayMark(IArticle* article, bool read, MarkWrite write) {
  if (article == nullptr || !Load()) return false;
  const std::u16string& id = article->GetId();
  StoreMark(id, read, write);
  return true;
}

bool CReadStates::RemoveMissing(const CStringSet& validIds, MarkWrite write) {
  // Only the whole set can be cleaned.
  if (!Load()) return false;
  bool removed = false;
  CStringSet file;
  const CStringSet* fileNow = nullptr;
  for (auto it = unread_.begin(); it != unread_.end();) {
    if (validIds.count(*it) == 0) {
      if (!removed) fileNow = FileNow(file);
      const bool users = markedRead_.count(*it) != 0 || markedUnread_.count(*it) != 0;
      Mark(*it, true, fileNow);
      if (!users) cleanUps_.insert(*it);
      WaitFor(*it, write);
      it = unread_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) {
    count_ = static_cast<std::int32_t>(unread_.size());
    if (write == MarkWrite::kNow && !Write(Pass::kAlone)) DropCleanUps();
  }
  return removed;
}

bool CReadStates::PrepareSave(plat::FileReplaceBatch& batch) {
  prepared_ = 0;
  if (dirty_ == 0) return true;
  if (readOnly_ && readOnly_()) return false;
  // Called with the channel mutex held: the marks go over the file as it
  // stands now.
  plat::HANDLE mutex = Mutex();
  CMutexLock lock(mutex, GetChannelMutexTimeout());
  if (mutex == nullptr || !lock.IsLocked()) return false;
  // Only marks that wait for the batch to go in, or are left out of it:
  // the file stays out of it.
  if (markedRead_.size() + markedUnread_.size() == afterBatch_.size() + heldBack_.size()) {
    prepared_ = 3;
    return true;
  }
  if (!ReadMerged(preparedIds_, Pass::kBatch)) return false;
  // Nothing unread: an empty set (a whole file of count 0) goes in with the
  // batch, or fails with it, and the file is removed once it is in.
  CBufferWriter out;
  if (!WriteDigestSet(out, preparedIds_) || !batch.Add(path_, out.GetData(), out.GetSize())) return false;
  prepared_ = preparedIds_.empty() ? 2 : 1;
  return true;
}

bool CReadStates::PrepareEmpty(const std::u16string& path, plat::FileReplaceBatch& batch) {
  if (!FileExists(path)) return true;
  CBufferWriter out;
  return WriteDigestSet(out, CStringSet{}) && batch.Add(path, out.GetData(), out.GetSize());
}

void CReadStates::FinishSave(bool committed, bool headersStored) {
  const int prepared = prepared_;
  prepared_ = 0;
  CStringSet saved;
  saved.swap(preparedIds_);
  CStringSet heldBack;
  heldBack.swap(heldBack_);
  if (committed) DropUnreadMarks(std::vector<std::u16string>(heldBack.begin(), heldBack.end()));
  if (!committed) DropCleanUps();
  if (!committed || prepared == 0) return;
  if (prepared == 2) DeleteFileIfExists(path_);
  if (prepared != 3) Stored(saved, Pass::kBatch);
  // Headers not in the batch (not read in): the marks that follow from
  // them still wait.
  if (!headersStored) return;
  // The marks that waited for the batch to go in are written now. Not
  // written, they are left behind (read marks of articles the headers no
  // longer hold live, dropped at the next load), not kept pending.
  CStringSet after;
  after.swap(afterBatch_);
  if (Write(Pass::kAlone)) return;
  for (const std::u16string& id : after) {
    markedRead_.erase(id);
    markedUnread_.erase(id);
    storedUnreadWhenMarked_.erase(id);
  }
  if (markedRead_.empty() && markedUnread_.empty()) dirty_ = 0;
}

void CReadStates::Stored(CStringSet& ids, Pass pass) {
  // What the file holds now is what this program sees, with the marks that
  // still wait over it.
  stored_ = ids;
  storedStamp_ = GetFileStamp(path_);
  storedKnown_ = true;
  auto waiting = [this, pass](CStringSet& marked) {
    for (auto it = marked.begin(); it != marked.end();) {
      it = Waits(*it, pass) ? std::next(it) : marked.erase(it);
    }
  };
  waiting(markedRead_);
  waiting(markedUnread_);
  std::erase_if(storedUnreadWhenMarked_, [this, pass](const auto& entry) { return !Waits(entry.first, pass); });
  std::erase_if(cleanUps_, [this](const std::u16string& id) { return markedRead_.count(id) == 0; });
  if (pass != Pass::kAlone) withBatch_.clear();
  if (pass == Pass::kAll) afterBatch_.clear();
  dirty_ = markedRead_.empty() && markedUnread_.empty() ? 0 : 1;
  ApplyMarks(ids, Pass::kAll);
  unread_.swap(ids);
  loaded_ = 1;
  count_ = static_cast<std::int32_t>(unread_.size());
}

void CReadStates::ReadAgain() {
  loaded_ = 0;
  storedKnown_ = false;
  unread_.clear();
  count_ = -1;
}

void CReadStates::DropUnreadMarks(const std::vector<std::u16string>& ids) {
  for (const std::u16string& id : ids) {
    // Only the mark an article came with when it was made: one the user
    // gave stands.
    if (withBatch_.count(id) == 0 || markedUnread_.erase(id) == 0) continue;
    storedUnreadWhenMarked_.erase(id);
    withBatch_.erase(id);
    afterBatch_.erase(id);
  }
  if (markedRead_.empty() && markedUnread_.empty()) dirty_ = 0;
}

void CReadStates::DropUnreadMarksWithBatch(const std::vector<std::u16string>& ids) {
  for (const std::u16string& id : ids) {
    if (withBatch_.count(id) != 0 && markedUnread_.count(id) != 0) heldBack_.insert(id);
  }
}

std::vector<std::pair<std::u16string, bool>> CReadStates::UserMarks() const {
  std::vector<std::pair<std::u16string, bool>> marks;
  for (const CStringSet* marked : {&markedRead_, &markedUnread_}) {
    for (const std::u16string& id : *marked) {
      // Not the read mark a deletion gave (it follows the headers that
      // store the deletion): the deletion stands for it.
      if (withBatch_.count(id) == 0 && afterBatch_.count(id) == 0 && cleanUps_.count(id) == 0) {
        marks.emplace_back(id, marked == &markedRead_);
      }
    }
  }
  return marks;
}

bool CReadStates::CopyUnread(CStringSet& ids) {
  // The file as it stands now, under the mutex: what the channel list
  // counts. This program's marks not stored yet name articles it does not
  // show now (the new ones of an update that could not store them).
  plat::HANDLE mutex = Mutex();
  CMutexLock lock(mutex, GetChannelMutexTimeout());
  if (mutex == nullptr || !lock.IsLocked()) return false;
  CStringSet stored;
  if (!ReadFile(stored)) return false;
  ids.insert(stored.begin(), stored.end());
  return true;
}

void CReadStates::MarkRead(const CStringSet& ids) {
  const bool loaded = Load();
  // What the file holds when the command is given: an id another program
  // marks otherwise later keeps that later mark.
  CStringSet file;
  const CStringSet* fileNow = FileNow(file);
  // Each is marked, even one read as far as this program knows: another
  // program may have marked it unread since, before the command was given.
  for (const std::u16string& id : ids) {
    unread_.erase(id);
    Mark(id, true, fileNow);
    WaitFor(id, MarkWrite::kNow);
  }
  // Not loaded: the count is had again with the file.
  count_ = loaded ? static_cast<std::int32_t>(unread_.size()) : -1;
  Write(Pass::kAlone);
}

void CReadStates::WaitFor(const std::u16string& id, MarkWrite write) {
  withBatch_.erase(id);
  afterBatch_.erase(id);
  if (write == MarkWrite::kWithBatch) withBatch_.insert(id);
  if (write == MarkWrite::kAfterBatch) afterBatch_.insert(id);
}

bool CReadStates::Write(Pass pass) {
  if (dirty_ == 0) return true;
  // Only marks that wait for the channel's batch: nothing to write yet.
  if (pass == Pass::kAlone && markedRead_.size() + markedUnread_.size() == withBatch_.size() + afterBatch_.size()) {
    return true;
  }
  if (readOnly_ && readOnly_()) return false;
  plat::HANDLE mutex = Mutex();
  CMutexLock lock(mutex, GetChannelMutexTimeout());
  if (mutex == nullptr || !lock.IsLocked()) return false;
  CStringSet merged;
  if (!ReadMerged(merged, pass)) return false;
  bool ok = true;
  if (!merged.empty()) {
    CBufferWriter out;
    ok = WriteDigestSet(out, merged) && plat::ReplaceFileContents(path_, out.GetData(), out.GetSize());
  } else {
    ok = DeleteFileIfExists(path_);
  }
  if (ok) Stored(merged, pass);
  return ok;
}
