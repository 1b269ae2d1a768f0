// Which articles of a channel are unread: their ids in "unread.bin" of the
// channel folder. An id not in the set counts as read, so the file exists only
// while something is unread. Every file access holds the channel's named mutex,
// but one: a mark given while another program holds it reads the file without
// it (the file is only ever replaced whole) to know what the mark was given
// over, so that it yields to a contrary mark another program gives later.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/FileUtils.h"
#include "core/StringMaps.h"
#include "platform/base/Handle.h"
#include "platform/files/Files.h"

class IArticle;

// A damaged read-states file is copied aside under its name with this
// appended (".2", ".3", ... for later copies) before it is written over.
constexpr char16_t kDamagedReadStatesSuffix[] = u".damaged";
// The largest read-states file read (a million unread ids).
constexpr std::uint64_t kMaxReadStatesBytes = 4 + 16u * 1024 * 1024;

// When a mark is written: at once; with the channel's batch (a new
// article's unread mark goes in before the headers that add it); or once
// the channel's batch went in (a deleted article's read mark goes in after
// the headers that delete it). A save stopped between its files then leaves
// the old headers with the marks they name, or the new ones with theirs.
enum class MarkWrite { kNow, kWithBatch, kAfterBatch };

class CReadStates {
 public:
  // Null for an empty path or mutex name. Reads nothing yet.
  static std::unique_ptr<CReadStates> Create(const std::u16string& path, const std::u16string& mutexName);
  // Saves the marks that stand alone (those waiting for the channel's batch
  // go only with it), then frees the set (what could not be saved is lost:
  // the owner keeps a dirty object until it is saved).
  virtual ~CReadStates();
  CReadStates(const CReadStates&) = delete;
  CReadStates& operator=(const CReadStates&) = delete;

  bool IsRead(IArticle* article);
  // The same by id (an article the channel no longer holds).
  bool IsRead(const std::u16string& id);
  // Saves at once, or (write) leaves the mark to the channel's batch: it
  // then belongs to a change of the channel's headers and is written only
  // with them (PrepareSave) or after them (FinishSave), or by Save, never
  // by another mark's save before them. True when the mark changed what
  // this program sees.
  bool SetRead(IArticle* article, bool read, MarkWrite write = MarkWrite::kNow);
  // Marks the article (as write says) even when that changes nothing this
  // program sees: the file may not hold the mark (a pending one was
  // dropped). False when the set cannot be loaded now.
  bool LayMark(IArticle* article, bool read, MarkWrite write);
  // The unread ids the file holds now, without this program's marks not
  // stored yet; false, with nothing copied, when the file could not be read
  // (the mutex busy, the file held open).
  bool CopyUnread(CStringSet& ids);
  // Marks each of ids read (a mark that waits for the file when it cannot be
  // read now) and saves; ids not given, another program's new ones among
  // them, stay as they are.
  void MarkRead(const CStringSet& ids);
  // Forgets the unread marks of ids not yet saved that wait for the
  // channel's batch, those new articles come with (they are not to be
  // stored: the file's state of those ids stands); a mark the user gave
  // stays.
  void DropUnreadMarks(const std::vector<std::u16string>& ids);
  // The same within a save of the channel's batch: the marks stay out of
  // the batch and go once it went in (FinishSave). A batch that does not go
  // in leaves them pending, as it leaves the adds they came with.
  void DropUnreadMarksWithBatch(const std::vector<std::u16string>& ids);
  // The marks the user gave that are not stored yet (not those new articles
  // come with, nor those that wait for the headers, nor clean-ups): each id,
  // and whether it was marked read.
  std::vector<std::pair<std::u16string, bool>> UserMarks() const;
  // Drops (marks read) every unread id not in validIds, written as write
  // says. Those marks are not the user's: they stand only for the write
  // they were made for (at once, or the channel's batch). Not written then,
  // they are dropped, the file keeping the ids for the next clean-up: kept,
  // one would go in with a later save that no longer holds what made it
  // (the stored articles still lost, an article made anew under that id).
  bool RemoveMissing(const CStringSet& validIds, MarkWrite write = MarkWrite::kNow);
  // Without loading: from the file size. A file that is not 4 + 16 * N bytes
  // long (or is shorter than its count) is damaged: the count is then the
  // number of whole ids it holds, read from it. A file that is there but
  // cannot be opened gives no count (-1).
  std::int32_t GetUnreadCount();
  int IsDirty() const { return dirty_; }
  // Lays the marks made since the last save over the file as it stands now
  // (another program may have written it meanwhile) and replaces the file
  // through a side file (or deletes it when nothing is unread). False when
  // the mutex could not be had, the channel set is read-only, the file is
  // there but could not be read, it is damaged and could not be copied aside
  // first, or it could not be replaced; the marks then stay pending.
  bool Save() { return Write(Pass::kAll); }
  // A save as part of a channel's batch: the new file joins the batch (with
  // nothing unread, an empty set, removed once the batch went in). FinishSave
  // tells whether it went in; only then are the marks saved, and the marks
  // that wait for the batch to go in are written after it when the batch
  // stored the channel's headers (headersStored), else they wait on.
  bool PrepareSave(plat::FileReplaceBatch& batch);
  void FinishSave(bool committed, bool headersStored);
  // Adds to batch the file at path written whole with nothing unread, when
  // it is there (a clear's batch: no mark it leaves names a cleared article).
  static bool PrepareEmpty(const std::u16string& path, plat::FileReplaceBatch& batch);

  // Lets go of what was read of the file (another program may have written
  // it since); the marks not yet saved stay, and the next use reads the file
  // again under them.
  void ReadAgain();

  // Asked before writing: true while the channel set is read-only.
  void SetReadOnlyCheck(std::function<bool()> check) { readOnly_ = std::move(check); }
  bool IsLoaded() const { return loaded_ != 0; }
  const CStringSet& GetUnreadIds() const { return unread_; }

 private:
  // Sets id's mark in this program's set and notes it for the write write says.
  void StoreMark(const std::u16string& id, bool read, MarkWrite write);
  CReadStates(const std::u16string& path, const std::u16string& mutexName);
  // Reads the file in once; false (nothing loaded) when the mutex could not
  // be had or the file is there but could not be opened. LoadLocked: the
  // same with the mutex held.
  bool Load();
  bool LoadLocked();
  // Which pending marks a write lays over the file: those that stand
  // alone, those of the channel's batch too (all but the ones that wait
  // for it to go in), or all.
  enum class Pass { kAlone, kBatch, kAll };
  // The mark of id is not laid in pass: it waits for a later one.
  bool Waits(const std::u16string& id, Pass pass) const;
  // Save; kAlone leaves the marks that wait for the channel's batch pending
  // (and the file as it is when only those are pending).
  bool Write(Pass pass);
  // The ids stored in the file with the pending marks laid over them: what
  // the file is to hold. False when the file is there but cannot be opened.
  bool ReadMerged(CStringSet& unread, Pass pass);
  // Lays the pending marks of pass over ids (the file's): a mark given while
  // the file was as last read or written yields where the file changed the
  // id since, another program's mark being the later one.
  void ApplyMarks(CStringSet& ids, Pass pass) const;
  // The file is as last read or written (its size and time say so).
  bool FileAsKnown() const;
  // Reads the ids the file holds into ids; false when it is there but could
  // not be opened (share: what other handles may do meanwhile). A file whose
  // size is not 4 + 16 * N bytes, or whose count is not N, is damaged: the N
  // whole ids it holds are read.
  bool ReadFile(CStringSet& ids, bool* damaged = nullptr, plat::DWORD share = 0);
  // The ids the file holds as it stands now (in scratch when read again);
  // null when it cannot be read.
  const CStringSet* FileNow(CStringSet& scratch);
  // What a mark written as write is given over: FileNow, or null (not known)
  // for the mark a new article comes with.
  const CStringSet* GivenOver(CStringSet& scratch, MarkWrite write);
  // fileNow: the ids the file held when the mark was given (null: not known).
  void Mark(const std::u16string& id, bool read, const CStringSet* fileNow);
  void ClearMarks();
  // Forgets the pending marks RemoveMissing made that the user did not
  // mark since.
  void DropCleanUps();
  // Whether id's pending mark waits for the channel's batch.
  void WaitFor(const std::u16string& id, MarkWrite write);
  // The file now holds ids, with the marks of pass laid over it; the others
  // stay pending.
  void Stored(CStringSet& ids, Pass pass);
  plat::HANDLE Mutex();

  std::u16string path_;
  std::u16string mutexName_;
  int loaded_ = 0;
  std::int32_t count_ = -1;
  // Loaded: the unread ids as this program sees them (the file when it was
  // read, with the marks made since).
  CStringSet unread_;
  // Marks made since the last save, laid over the file as it stands when it
  // is saved: ids marked unread and ids marked read, and whether the file
  // held the id unread when the mark was given (when the file could be read:
  // under the mutex, or without it while another program holds it).
  CStringSet markedUnread_;
  CStringSet markedRead_;
  std::unordered_map<std::u16string, bool> storedUnreadWhenMarked_;
  // The marked ids whose mark goes with the channel's batch, and those whose
  // mark goes once it went in.
  CStringSet withBatch_;
  CStringSet afterBatch_;
  // The ids whose pending read mark a clean-up made (RemoveMissing).
  CStringSet cleanUps_;
  // The unread marks DropUnreadMarksWithBatch left out of the batch.
  CStringSet heldBack_;
  // The file's ids as last read or written, and its stamp then.
  bool storedKnown_ = false;
  CStringSet stored_;
  FileStamp storedStamp_;
  int dirty_ = 0;
  // PrepareSave: 1 the file joined a batch, 2 it joined it empty and is to
  // be removed, 3 only marks that wait for the batch to go in are pending;
  // the ids the batch stores.
  int prepared_ = 0;
  CStringSet preparedIds_;
  plat::HANDLE mutex_ = nullptr;
  std::function<bool()> readOnly_;
};
