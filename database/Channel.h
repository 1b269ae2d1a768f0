// A channel: one subscribed feed with its properties, options, articles,
// binaries, read states and per-article data. CChannel owns the channel file
// "<escaped name>.cnl" in the content folder and the data folder of the same
// name; every access to those files holds the named mutex "CL." + name, which
// the Today item shares. Articles are loaded only while the channel has users
// (Acquire / Release).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/StringMaps.h"
#include "database/ArticleSet.h"
#include "database/BinarySet.h"
#include "database/ChannelJournal.h"
#include "database/ChannelMutexTimeout.h"
#include "database/ChannelOptions.h"
#include "database/DataBank.h"
#include "database/DataModel.h"
#include "database/HeadersFile.h"
#include "database/ReadStates.h"
#include "database/StoredRecords.h"
#include "platform/base/Handle.h"
#include "platform/base/Time.h"

// "OBC1" read as a little-endian uint32, and the legacy first word.
constexpr std::uint32_t kChannelFileMagic = 0x3143424F;
constexpr std::uint32_t kChannelFileLegacyMagic = 16;
constexpr char16_t kChannelFileExtension[] = u"cnl";
constexpr char16_t kChannelMutexPrefix[] = u"CL.";

// Reserved property keys.
constexpr char16_t kPropUrl[] = u"@url";
constexpr char16_t kPropType[] = u"@type";
constexpr char16_t kPropThumbnail[] = u"thumbnail";
constexpr char16_t kPropThumbnailFile[] = u"thumbnail_file";
// What the last successful update stored came from: the digest of the feed
// body and the server's validators of it (sent back to ask for changes only).
// They are kept only with a successful save (IChannel::KeepWithSuccessfulSave).
constexpr char16_t kPropFeedDigest[] = u"@digest";
constexpr char16_t kPropFeedETag[] = u"@etag";
constexpr char16_t kPropFeedLastModified[] = u"@lastmodified";
// The address the validators came from: another address (the user changed
// the feed's) is asked without them.
constexpr char16_t kPropFeedValidatorsUrl[] = u"@validatorsurl";
// Set ("1") while the stored articles do not stand for what the feed's
// digest and validators describe: the headers file was found missing or
// damaged, the age limit dropped articles when they were read, the
// channel's data was cleared, or the channel file was found missing or
// damaged and written anew from a copy that held a digest. Kept in the
// channel file until an update has read the feed whole and stored it, so
// every reader of the channel, loaded or not, asks the feed whole meanwhile.
constexpr char16_t kPropArticlesLost[] = u"@articleslost";
// Its value when no copy loaded before counts as the record of what the
// headers lack: the channel file alone was found missing or damaged and
// written anew (no headers were lost), or a whole read's end found the
// headers lost and completed them from its own copy (its deletes and
// forgets took what they lack). Only stored records then tell what another
// program's copy gives back.
constexpr char16_t kArticlesLostUnvouched[] = u"2";
// The mark of the channel's last clear: each clear writes a value of its
// own (never one written before) in the batch that empties the headers. A
// program whose copy was read under another mark learns that another
// program cleared the channel since, and drops its copy and its changes
// from before. A file from before any clear has none.
constexpr char16_t kPropClears[] = u"@clears";
// The channel's identity: a value of its own, given by the first save of its
// channel file and kept by every later one and by a rename (another
// program's changes never replace it). A program whose copy is of another
// identity than the channel file that bears its name now (the channel was
// renamed elsewhere and another took its name) writes nothing there.
constexpr char16_t kPropIdentity[] = u"@identity";
constexpr char16_t kChannelTypeRss[] = u"@RSS";
constexpr char16_t kChannelTypeScript[] = u"@Ridudo";
constexpr char16_t kTemplateValuePrefix[] = u"channel#";

class IChannel : public virtual IUpdateItem {
 public:
  virtual bool Load() = 0;
  virtual const std::u16string& GetName() = 0;
  virtual bool Rename(const std::u16string& newName) = 0;
  // Property "thumbnail", empty when absent.
  virtual std::u16string GetThumbnail() = 0;
  // Property "thumbnail_file" joined to the bin folder; empty when absent.
  virtual std::u16string GetThumbnailFile() = 0;
  virtual std::int32_t GetUnreadCount() = 0;
  virtual void SetArticleRead(IArticle* article, bool read) = 0;
  virtual bool IsArticleRead(IArticle* article) = 0;
  // Marks read the articles this program shows now (its live articles when
  // loaded, else those its read states hold unread), not any another
  // program stores later. False, with nothing marked, when none could be
  // known (the channel not loaded and its read states not to be read now).
  virtual bool MarkAllRead() = 0;
  // Users are counted by pointer; the first loads the headers.
  virtual void Acquire(const void* user) = 0;
  virtual void MarkHeadersDirty() = 0;
  // The last user's release saves and unloads; save asks a save when users remain.
  virtual void Release(const void* user, bool save) = 0;
  virtual const CStringToStringMap& GetProperties() = 0;
  virtual void SetProperties(const CStringToStringMap& properties) = 0;
  virtual void SetProperty(const std::u16string& key, const std::u16string& value) = 0;
  // Properties that describe what the running update stores (the feed's
  // digest and validators): they become properties only when the update's
  // end (state 6) saves everything; a failed save, or an update that fails,
  // drops them, so the next update reads the feed whole again.
  virtual void KeepWithSuccessfulSave(const CStringToStringMap& properties) = 0;
  // Null when the date is past the age limit. A zero date is no date.
  virtual IArticle* CreateArticle(const std::u16string& id, std::uint32_t state,
                                  const plat::FILETIME& date) = 0;
  virtual bool GetArticleProperties(IArticle* article, CStringToStringMap& properties) = 0;
  // The same, telling stored properties that cannot be read now (the
  // channel busy) from a record that is broken for good.
  virtual PropertiesRead ReadArticleProperties(IArticle* article, CStringToStringMap& properties) = 0;
  virtual bool SetArticleProperties(IArticle* article, const CStringToStringMap& properties) = 0;
  // The article's data record is lost (and has not been stored since): it was
  // missing when the headers were loaded or when an update started, or
  // reading it found it gone or broken. An update stores the article again.
  virtual bool IsArticleDataMissing(IArticle* article) = 0;
  // The end of the last update could not store everything: the channel
  // turned the update into a failure.
  virtual bool LastSaveFailed() const = 0;
  // Articles or their data were lost (a headers file missing or damaged, the
  // channel's data cleared, a data record gone): the stored feed digest and
  // validators do not stand for what is stored, so an update reads the feed
  // whole. Answered for a channel that is not loaded too.
  virtual bool HasMissingArticleData() const = 0;
  virtual const std::u16string& GetFilePath() = 0;
  virtual IArticleSet* GetArticleSet() = 0;
  virtual const std::u16string& GetDataFolder() = 0;
  virtual IBinarySet* GetBinarySet() = 0;
  virtual std::u16string GetBinFolder() = 0;
  virtual IChannelOptions* GetOptions() = 0;
  // Every deleted article whose id is not in ids is forgotten (no longer saved).
  // Called by an update that read its feed whole (ids: every item it lists):
  // that update's end also ends the lost-articles mark (kPropArticlesLost).
  virtual void ForgetDeletedArticles(const CStringSet& ids) = 0;
  virtual bool IsOldFormat() = 0;
  virtual void ClearOldFormat() = 0;
  // Drops the channel's articles, binaries, read marks and records, on disk
  // and loaded, and marks the channel lost. False when nothing could be
  // cleared (another program holds the channel past the time-out, the
  // content folder is gone, the headers cannot be written): the channel then
  // keeps what it holds, loaded and stored.
  virtual bool ClearData() = 0;
};

// What the channel tells the thumbnails service. The thumbnails manager
// installs these when it is created and clears them when it is destroyed;
// while none is installed there is nothing to tell.
struct ChannelThumbnailsHooks {
  // Drops a folder's pools from memory (they save themselves).
  void (*unloadPools)(const std::u16string& folder) = nullptr;
  // Drops the thumbnails made of an image file.
  void (*removeImage)(const std::u16string& imagePath) = nullptr;
};
void SetChannelThumbnailsHooks(const ChannelThumbnailsHooks& hooks);
// Drops every folder's pools from memory, each saving itself (nothing while
// no thumbnails service is installed).
void UnloadAllThumbnailPools();

class CChannelSet;

class CChannel : public IChannel, public CUpdateItem, public IHeadersOwner, public IChannelOptionsOwner {
 public:
  // set: the channel set whose read-only mode and names the channel follows
  // (null: never read-only, no other channels).
  explicit CChannel(CChannelSet* set = nullptr);
  ~CChannel() override;
  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;

  // Checks a channel name before it becomes a file, folder and mutex name:
  // false (with a reason) for an empty name, one holding NUL, one that
  // escapes to "." or "..", or one whose escaped form is too long for a host
  // file name.
  static bool IsValidName(const std::u16string& name, std::u16string* reason = nullptr);
  // The same for a channel in contentFolder (IsValidName checks the present
  // content folder): the paths of a channel's files depend on its folder.
  static bool IsValidNameIn(const std::u16string& name, const std::u16string& contentFolder,
                            std::u16string* reason = nullptr);
  // The file-name form of a channel name, and back.
  static std::u16string EscapeName(const std::u16string& name);
  static std::u16string UnescapeName(const std::u16string& escaped);

  // Exactly one of the two is non-empty.
  bool SetPaths(const std::u16string& filePath, const std::u16string& name);
  // SetPaths (path, ""), drop loaded data, Load; on success both dirty flags
  // clear. mayHaveSideFiles false: the caller listed the folder and found no
  // side file of a stopped save beside this file, so none is looked for.
  bool OpenFromFile(const std::u16string& path, bool mayHaveSideFiles = true);
  bool SaveChannelFile();
  // Stores this program's changes: its operations on the headers and the
  // channel file replayed over them as they stand, the article records and
  // the read marks, in one batch. Headers found missing (having been there)
  // or damaged are written whole from what this program loaded, after the
  // damaged bytes were copied aside, and the channel is marked lost. False
  // when anything could not be stored (logged with the file's name): every
  // file is then as it was, and the changes stay for the next save.
  bool SaveHeaders();
  // The last update's end could not store everything (the update was then
  // turned into a failure).
  bool LastSaveFailed() const override { return saveFailed_; }
  bool HasMissingArticleData() const override {
    return ArticlesLost() || recordsUnknown_ || !missingRecords_.empty();
  }
  // The channel file marks the stored articles as lost (kPropArticlesLost).
  bool ArticlesLost() const { return properties_.count(kPropArticlesLost) != 0; }
  void KeepWithSuccessfulSave(const CStringToStringMap& properties) override { withSave_ = properties; }
  // Deletes the channel file, then the data folder tree (nothing in
  // read-only mode). False when the channel file could not be deleted
  // (another program holds the channel past the time-out): nothing is
  // deleted then, and the channel stays as it was.
  bool DeleteFiles();
  // Finishes or undoes the renames of channels in contentFolder that were
  // stopped halfway (their program killed): a channel whose data folder had
  // moved gets its channel file under the new name; one whose folder had not
  // keeps its old name. A rename whose channels another program holds is
  // left to it.
  static void SettleRenames(const std::u16string& contentFolder);
  bool HadUnreadableFile() const { return unreadableFile_; }
  // The channel file was there but could not be read (another magic, cut
  // short, a bad record); not set when it was only busy.
  bool IsFileUnreadable() const { return fileUnreadable_; }
  bool IsChannelFileDirty() const { return channelFileDirty_; }
  // Changes not yet stored, because a save failed. A last release whose save
  // fails keeps only what is pending (its operations on the headers with
  // their records, its read marks, article data and channel file changes)
  // and replays it over the files as they then stand when the channel is
  // next read or saved.
  bool HasUnsavedData() const;
  // Why the last save failed: the system's error of the write that failed,
  // ERROR_TIMEOUT when another program held the channel; ERROR_SUCCESS after
  // a save that got to write.
  plat::DWORD GetLastSaveError() const { return saveError_; }
  std::uint32_t GetOrderCounter() const { return orderCounter_; }
  std::size_t GetUserCount() const { return users_.size(); }
  bool IsReadOnly() const;
  std::u16string GetMutexName() const;

  // IChannel
  bool Load() override;
  const std::u16string& GetName() override { return name_; }
  bool Rename(const std::u16string& newName) override;
  std::u16string GetThumbnail() override;
  std::u16string GetThumbnailFile() override;
  std::int32_t GetUnreadCount() override;
  void SetArticleRead(IArticle* article, bool read) override;
  bool IsArticleRead(IArticle* article) override;
  bool MarkAllRead() override;
  void Acquire(const void* user) override;
  void MarkHeadersDirty() override { headersDirty_ = true; }
  void Release(const void* user, bool save) override;
  const CStringToStringMap& GetProperties() override { return properties_; }
  void SetProperties(const CStringToStringMap& properties) override;
  void SetProperty(const std::u16string& key, const std::u16string& value) override;
  IArticle* CreateArticle(const std::u16string& id, std::uint32_t state, const plat::FILETIME& date) override;
  bool GetArticleProperties(IArticle* article, CStringToStringMap& properties) override;
  PropertiesRead ReadArticleProperties(IArticle* article, CStringToStringMap& properties) override;
  bool IsArticleDataMissing(IArticle* article) override;
  bool SetArticleProperties(IArticle* article, const CStringToStringMap& properties) override;
  const std::u16string& GetFilePath() override { return filePath_; }
  IArticleSet* GetArticleSet() override { return &articles_; }
  const std::u16string& GetDataFolder() override { return dataFolder_; }
  IBinarySet* GetBinarySet() override { return &binaries_; }
  std::u16string GetBinFolder() override { return binFolder_; }
  IChannelOptions* GetOptions() override { return &options_; }
  void ForgetDeletedArticles(const CStringSet& ids) override;
  bool IsOldFormat() override { return oldFormat_; }
  void ClearOldFormat() override { oldFormat_ = false; }
  bool ClearData() override;

  // IUpdateItem
  void FireUpdateStatusChanged(std::uint32_t oldStatus) override;
  void OnDBEvent(CDBEvent* record) override;

  // IHeadersOwner
  IChannel* GetChannelInterface() override { return this; }
  void ArticleRecordChanged(const std::u16string& id, std::uint8_t ops) override;
  void BinaryRecordChanged(const std::u16string& url, std::uint8_t ops) override;
  IChannelOptions* GetChannelOptions() override { return &options_; }
  CBinarySet* GetBinarySetObject() override { return &binaries_; }
  void SetOrderCounter(std::uint32_t counter) override { orderCounter_ = counter; }
  void RemoveThumbnails(const std::u16string& imagePath) override;
  bool IsReadOnlyMode() override { return IsReadOnly(); }

  // IChannelOptionsOwner
  void OnChannelOptionsChanged() override;

  CArticleSet& GetArticleSetObject() { return articles_; }
  // The headers were read in (or found missing) by the first user, so saving
  // them writes what is stored, not an empty set.
  bool AreHeadersLoaded() const { return headersLoaded_; }

 private:
  struct Paths {
    std::u16string name;
    std::u16string filePath;
    std::u16string dataFolder;
  };
  // Where the files of a channel file path or of a name lie; false for a bad
  // path or name. Touches nothing.
  static bool ComputePaths(const std::u16string& filePath, const std::u16string& name, Paths& paths);
  void ApplyPaths(const Paths& paths);
  void CreateFolders();
  // Load, removing first the side files of stopped saves when asked.
  bool LoadFile(bool removeSideFiles);
  void LoadHeaders();

  // What only an update that stored everything it brought makes true.
  struct UpdateEnd {
    CStringToStringMap properties;  // the feed's digest and validators
    bool wholeRead = false;         // the feed was read whole (it listed listed_)
    bool endsLoss = false;          // ... over lost articles: the lost-articles mark goes
  };
  // SaveHeaders; notifyToday false leaves the Today item untold.
  bool SaveFiles(bool notifyToday, const UpdateEnd* end = nullptr);
  // What a save of the headers writes.
  struct HeadersSave {
    std::string bytes;
    bool write = false;  // else the file holds these bytes already
    bool lost = false;   // found missing (having been there) or damaged
    // Articles added here that the file held already (another program's).
    std::vector<std::u16string> heldAdds;
    // Of those, the adds kept from a failed update that were dropped.
    std::vector<std::u16string> droppedAdds;
    // The ids of the articles the written headers hold live.
    CStringSet live;
    // Read whole: the ids of every article they hold (live or deleted).
    bool whole = false;
    CStringSet held;
    // A deletion the feed's whole read listed was taken for one made anew
    // elsewhere: the feed's copy of that article is not stored.
    bool listedMadeAgain = false;
  };
  // Under the mutex: the file as it stands with the journal replayed over
  // it; found missing or damaged, what this program loaded, whole. False
  // when it cannot be read or its damaged bytes could not be set aside.
  // storedUnseen: headers this program never found stored are missing
  // while the channel shows a stored feed no loss mark covers (another
  // program stored articles since, and they were lost).
  bool BuildHeaders(HeadersSave& save, CStoredRecords& bank, bool storedUnseen);
  // Articles were stored in the channel (the feed's digest or validators
  // in properties, or read marks or article records on disk): headers
  // missing then are lost ones.
  bool StoredBefore(const CStringToStringMap& properties) const;
  // Takes every journaled record as the loaded headers hold it now.
  void TakeJournalRecords();
  // A last release that could not save: the journal keeps its records, the
  // loaded headers are kept as bytes (heldCopy_), and the loaded data goes.
  void KeepPendingOnly();
  // Replays what is pending over the files and saves, for a channel nobody uses.
  bool SavePending(bool notifyToday, const UpdateEnd* end);
  // Notes the live articles whose record is gone: those of the copy, and
  // with stored, those the stored headers hold live that the copy lacks.
  void FindMissingRecords(bool stored = false);
  // The channel file as stored holds another clear mark than this
  // program's copy was read under, and none it saw before: another program
  // cleared the channel.
  bool ClearedElsewhere(const CStringToStringMap& stored) const;
  // Another program cleared the channel since this program read it: the
  // articles it added and has not stored (with their unread marks and
  // records, and the adds a save dropped) and its changes of articles
  // other than deletions named articles the clear removed, and go; its
  // deletions are replayed by id over the files as they stand, as its
  // marks are.
  void DropAddsFromBefore();
  // The same, and its copy (the loaded articles, the copy a release kept)
  // goes: the channel is left empty as the clear left it (still loaded for
  // its users), with the channel file as stored and this program's changes
  // of it.
  void DropClearedCopy(CStringToStringMap stored);
  // Under the mutex or not (the file is only ever replaced whole): drops
  // the copy when another program cleared the channel since it was read
  // (true then). Reads the channel file, or takes it as a save read it.
  bool TakeClearElsewhere();
  // Another program's stored forgets: every tombstone of the loaded copy
  // that the whole headers (held: their ids) no longer hold, or hold live
  // (live: made anew by another program after a loss or forget took the
  // stored deletion), is gone, so a read that lists its id again makes a
  // new article; the live articles they do not hold are noted
  // (shownNotStored_). TakeForgetsElsewhere reads the headers for it when
  // they changed since this program read or wrote them (the file is only
  // ever replaced whole).
  void MarkGoneUnlessHeld(const CStringSet& held, const CStringSet& live);
  void TakeForgetsElsewhere();
  // The stored headers, when there, readable now and whole.
  bool ReadWholeHeaders(HeadersRecords& records) const;
  // Sets the lost-articles mark and stores it in the channel file.
  void MarkArticlesLost();
  // The ids of the loaded live articles.
  CStringSet LiveIds();

  // The channel file as it stands: whether it was read whole (else whether
  // it is of another kind), its magic, state, options record and properties.
  struct StoredChannelFile {
    bool present = false;
    bool whole = false;
    bool otherKind = false;
    // Whole, of another identity than the channel this program holds.
    bool otherChannel = false;
    std::string bytes;
    std::uint32_t magic = 0;
    std::uint32_t state = 0;
    std::string options;
    CStringToStringMap properties;
  };
  // Under the mutex. False when it is there but cannot be read now.
  bool ReadChannelFile(StoredChannelFile& stored);
  bool TakeClearElsewhere(const StoredChannelFile& stored);
  // Under the mutex: takes in what another program stored in the channel
  // file, with this program's journaled changes over it.
  // False when it could not be read whole (nothing taken in); lost tells
  // that it was read and found missing or damaged (not merely busy).
  bool RefreshChannelFile(bool& lost);
  // What a save of the channel file writes, and what the channel then holds.
  struct ChannelFileSave {
    std::string bytes;
    std::string options;
    CStringToStringMap properties;
    bool stored = false;  // the file holds these bytes already
  };
  // Under the mutex: the file as it stands with this program's changes (and
  // the update's end) over it; a file missing or damaged (set aside first)
  // takes this program's whole.
  bool BuildChannelFile(ChannelFileSave& save, const UpdateEnd* end);
  // The save went in: the channel holds what it wrote.
  void TookChannelFile(const ChannelFileSave& save);
  std::string OptionsRecord();
  // Takes the options in through their record, so their owner is not told.
  void TakeOptions(const std::string& record);
  // Sets (value) or removes a property, noted for the next save of the
  // channel file.
  void PutProperty(const std::u16string& key, const std::optional<std::u16string>& value);
  // Moves the data folder to the new name and writes the new channel file,
  // then removes the old one; both mutexes are held.
  bool MoveFiles(const Paths& paths);
  void FireChannel(std::uint32_t type);
  // keepUnsaved: read states, article records and the journal not yet
  // saved stay.
  void DropLoadedData(bool keepUnsaved = false);
  // The same, with the dropped adds and an update's end waiting to be
  // tried again (the channel cleared, here or by another program).
  void DropCopy(bool keepUnsaved);

  void ChangeReadState(IArticle* article, bool read, MarkWrite write);
  // A whole read over lost articles stores again every listed article this
  // program holds (live or deleted): the file may have lost it since.
  void RestoreListed(const CStringSet& ids);
  // Under the mutex, at a whole read ending a loss: every live article this
  // program holds that the headers lack is stored again when GiveBack says
  // so (vouched: the channel file still marks the loss and the copy was
  // read under the clear mark it holds, so the loss counts as found, as
  // headers found lost now). False when the records could not be looked at
  // (the bank busy or unreadable).
  bool RestoreKept(bool vouched, CStoredRecords& bank);
  // How a copy's articles the headers lack were lost, as far as is known.
  enum class Loss {
    kNone,   // nothing tells (the headers whole, no loss marked)
    kFound,  // the headers found missing or damaged now, or a loss marked
             // that the copy was read under
    kKept,   // the headers found missing or damaged under the copy a
             // release kept: no user holds it, so it vouches only for
             // articles whose record is stored (a bank that lost records
             // cannot tell their removal from their loss)
  };
  // Under the mutex, headers found missing or damaged: records (what is
  // still readable in them, readable, with this program's operations
  // replayed) are completed from a copy (what this program loaded, or the
  // copy a release that could not save held: loss kKept) with what
  // GiveBack gives.
  void CompleteLost(HeadersRecords& records, const HeadersRecords& readable, HeadersRecords copy,
                    CStoredRecords& bank, Loss loss = Loss::kFound);
  // The one rule for what a copy gives back of its live articles the
  // headers lack (ids; left holding those it gives back). A delete, forget
  // or clear takes the record with the article, a loss from outside the
  // headers only. No loss known: those whose record is stored. A loss
  // found: the copy loaded before it is the best record of what was lost,
  // all of it but those whose record another program removed (the bank
  // whole, its records known when the copy was loaded; a bank that cannot
  // tell may have lost records too). False, ids untouched, when it cannot
  // tell (no loss known and the records not to be looked at).
  bool GiveBack(std::vector<std::u16string>& ids, Loss loss, CStoredRecords& bank);
  // A save writing the loaded copy whole over lost headers, or an update
  // over lost articles that begins with the headers missing or damaged: an
  // article this program holds deleted, its deletion stored, whose data
  // record is stored again was made anew by another program after the loss
  // took the deletion (a stored deletion takes the record with it): the
  // deletion is forgotten, so it is not written back and the feed's copy is
  // a new article. Not one that what is left of the damaged headers
  // (readable) still holds deleted.
  void ForgetDeletionsMadeAgain(CStoredRecords& bank, const HeadersRecords& readable);
  // Under the mutex, over headers missing or damaged: the deletions kept by
  // id over another program's clear that name no article stored since (no
  // data record of the id, nor a record in what is left of the headers) go.
  // standing, when given: those whose article was made anew here that name
  // one stored since (its record is there): their tombstones are stored.
  void DropClearedDeletionsOfUnstored(CStoredRecords& bank, const HeadersRecords& readable,
                                      std::vector<std::u16string>* standing = nullptr);
  // Under the mutex, at a load over headers missing or damaged: the
  // deletions a release kept of articles neither what is left of the headers
  // nor a sound data bank holds go.
  void DropDeletionsOfRemoved(CStoredRecords& bank, const HeadersRecords& readable);
  // Under the mutex, while the stored articles are lost: of the articles
  // this program made or stores again that the file did not hold (held: those
  // it did), one whose data record was stored before is a lost one brought
  // back, read or unread as the user left it; any other is new, unread
  // (one this program made is so already, or as its user marked it). An
  // add an earlier save dropped that the headers now stored hold live
  // (live) takes the read state the copy shows, unless its record is
  // stored (another program stored it since). False when the data bank
  // cannot tell which were stored before: the save fails, for a later one
  // to tell (new marks written then would overwrite the lost ones' marks).
  bool SettleMadeMarks(const std::vector<std::u16string>& held, const CStringSet& live, CStoredRecords& stored);
  CReadStates* ReadStates();
  CArticlesPropertiesFile* PropertiesFile();

  CChannelSet* set_;
  std::u16string name_;
  std::u16string filePath_;
  std::u16string readStatesPath_;
  std::u16string dataBankFolder_;
  std::u16string headersPath_;
  std::u16string dataFolder_;
  std::u16string binFolder_;
  CStringToStringMap properties_;
  std::uint32_t orderCounter_ = 0;
  bool channelFileDirty_ = false;
  bool saveFailed_ = false;
  plat::DWORD saveError_ = 0;
  // Waiting for the running update's last save (KeepWithSuccessfulSave).
  CStringToStringMap withSave_;
  // Live articles whose data-bank record was missing at load (a bank lost or
  // cut short): the next update stores them again.
  std::unordered_set<std::u16string> missingRecords_;
  // The records could not be looked for (the channel busy, the bank not to
  // be read): looked for again once when an article's is asked; until they
  // are, every article's counts as missing.
  bool recordsUnknown_ = false;
  bool recordsAskedAgain_ = false;
  // Of those, the ones missing when the copy was loaded: no record of them
  // tells no removal by another program (the bank lost them before).
  std::unordered_set<std::u16string> lostAtLoad_;
  // Articles whose data record this program put, or that it deleted, since
  // its last save: one the saved headers do not hold live (deleted here, or
  // cleared, forgotten or deleted by another program) has its record
  // removed once the headers went in.
  std::unordered_set<std::u16string> putRecords_;
  // Records of articles a stored save removed that could not be removed
  // (the data bank's save failed), each with where it lay in the bank
  // (-1: not known): removed by the next save.
  std::unordered_map<std::u16string, std::int64_t> recordsLeft_;
  // The record stored of id is not one this program left behind: none was
  // left, or it no longer lies where it was left (another program put it
  // again, storing the article anew; a compaction, which moves records too,
  // is taken the same way, the read state the files hold then standing).
  bool RecordNotLeftHere(const std::u16string& id, CStoredRecords& bank) const;
  // Articles the copy shows live whose kept adds a save dropped: stored
  // neither in the headers nor by another program's save as far as this
  // program knows. Their records go from the data bank with that save and
  // are kept here (a record stored before the save is of an article the
  // loss took: it stays); a save that stores them (a whole read over lost
  // headers) puts them again and writes the read state the user left them
  // in, as for an article made here: the dropping save took their pending
  // marks, and the read states no longer tell. So are the kept adds a load
  // replaying a failed release dropped. Kept past a release (until headers
  // stored hold them, a save whose copy shows them deleted, or a clear): an
  // update that makes one again makes it as the user left it.
  struct DroppedAdd {
    bool read = false;
    CStringToStringMap record;
  };
  std::unordered_map<std::u16string, DroppedAdd> droppedAdds_;
  // The marks the user gave a copy dropped at another program's clear while
  // the headers could not be read, not stored yet (id, read): an article
  // the update makes anew under such an id is the one the files hold when
  // they hold it live, and the mark is laid over it when the headers are
  // next saved. One the files do not hold is new (unread).
  std::unordered_map<std::u16string, bool> keptMarks_;
  // Articles the copy shows live that the whole headers last read or
  // written lack (a dropped add, or one another program deleted and forgot):
  // a deletion the user makes of one is stored as this program's own.
  std::unordered_set<std::u16string> shownNotStored_;
  // An update's end could not store what it brought: the release of its job
  // tries the end once more (with these properties), so the update is
  // reported as failed only when that fails too.
  // The own state went to 0: an update runs (its end may heal lost articles).
  bool updateRunning_ = false;
  // The running update read its feed whole (ForgetDeletedArticles): the ids
  // the feed listed.
  std::optional<CStringSet> listed_;
  // Deletions taken as made anew elsewhere
  // (ForgetDeletionsMadeAgain): not found by their ids, and forgotten only
  // by the next whole read of the feed.
  CStringSet madeAgain_;
  bool retryUpdateEnd_ = false;
  bool retryingUpdateEnd_ = false;
  CStringToStringMap retryWithSave_;
  // This program's operations since the files last took them in.
  CChannelJournal journal_;
  // The headers as this program held them when its last release could not
  // save them: headers found missing or damaged at the next load are
  // completed from it, the only whole copy left.
  std::string heldCopy_;
  // The clear mark (kPropClears) of the files this program's copy and
  // pending changes (dropped adds too) were read from; none while it holds
  // nothing. Guessed: the channel file could not be read with the copy, and
  // this is the mark this program last read or wrote: a mark found different
  // later still tells a clear since, but the copy is not known to follow the
  // last one.
  std::optional<std::u16string> clearsSeen_;
  bool clearsGuessed_ = false;
  // Clear marks this program read or wrote before the one it holds now. A
  // clear writes a mark never written before: one of these found again is
  // a copy from before a later clear written anew over a channel file lost
  // from outside, not another clear.
  std::set<std::u16string> clearsPassed_;
  // Takes mark (none: the copy dropped) as the one this program holds now.
  void SeeClears(std::optional<std::u16string> mark);
  // A save found the channel cleared by another program and dropped the
  // copy the running update worked on: the update stored nothing.
  bool copyDropped_ = false;
  // Operations of loading (the channel image taken in) are not noted.
  bool journalPaused_ = false;
  // The headers file as last read or written: a save that finds it changed
  // reads it even with nothing to replay, so headers lost while loaded are
  // written whole again; one there then and missing later was lost.
  FileStamp headersStamp_;
  bool unreadableFile_ = false;
  bool fileUnreadable_ = false;
  std::unordered_set<const void*> users_;
  bool headersDirty_ = false;
  CArticleSet articles_;
  CBinarySet binaries_;
  CChannelOptions options_;
  std::unique_ptr<CReadStates> readStates_;
  std::unique_ptr<CArticlesPropertiesFile> propertiesFile_;
  plat::HANDLE mutex_ = nullptr;
  bool oldFormat_ = false;
  bool headersLoaded_ = false;
  bool filesDeleted_ = false;
  // The first user's acquire could not read the headers (mutex busy): the
  // channel is used with nothing loaded, takes no articles and stores nothing.
  bool headersBusy_ = false;
  bool loading_ = false;
  std::uint32_t lastOwnState_ = US_NEVER_UPDATED;
};
