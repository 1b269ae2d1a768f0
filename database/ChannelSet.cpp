#include "database/ChannelSet.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/DebugLog.h"
#include "core/FileUtils.h"
#include "core/MutexLock.h"
#include "database/Channel.h"
#include "database/ContentMove.h"
#include "database/GlobalOptions.h"
#include "database/NotifyToday.h"
#include "database/ReadStates.h"
#include "database/ThumbnailsPool.h"
#include "database/TodayChannelFilter.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"

namespace {

// The set whose channels answer option look-ups by name: the first one made
// (normally the process's own).
CChannelSet* g_optionsSet = nullptr;

IChannelOptions* LookupChannelOptions(const std::u16string& name) {
  if (g_optionsSet == nullptr) return nullptr;
  CChannel* channel = g_optionsSet->FindByNameNoCase(name);
  return channel != nullptr ? channel->GetOptions() : nullptr;
}

void LogSet(const char16_t* what, const std::u16string& subject) {
  CDebugLog::GetInstance().WriteLine(std::u16string(u"** CChannelSet: ") + what + u": " + subject);
}

// folder equals base or lies below it, ignoring case.
bool IsSameOrBelow(const std::u16string& folder, const std::u16string& base) {
  std::u16string a = folder;
  std::u16string b = base;
  while (a.size() > 1 && a.back() == u'\\') a.pop_back();
  while (b.size() > 1 && b.back() == u'\\') b.pop_back();
  if (plat::EqualsNoCase(a, b)) return true;
  if (b == u"\\") return true;
  if (a.size() <= b.size()) return false;
  return a[b.size()] == u'\\' && plat::EqualsNoCase(std::u16string_view(a).substr(0, b.size()), b);
}

}  // namespace

bool CChannelSet::SetViewLocationKeeper(IViewLocationKeeper* keeper) {
  if (viewLocationKeeper_ != nullptr && viewLocationKeeper_ != keeper) {
    LogSet(u"view location keeper refused", u"another one is installed");
    return false;
  }
  viewLocationKeeper_ = keeper;
  return true;
}

void CChannelSet::RemoveViewLocationKeeper(IViewLocationKeeper* keeper) {
  if (keeper != nullptr && viewLocationKeeper_ == keeper) viewLocationKeeper_ = nullptr;
}

CChannelSet* GetChannelSet() {
  static std::unique_ptr<CChannelSet> set(new CChannelSet());
  return set.get();
}

CChannelSet::CChannelSet() {
  if (g_optionsSet == nullptr) {
    g_optionsSet = this;
    SetChannelOptionsLookup(&LookupChannelOptions);
  }
}

CChannelSet::~CChannelSet() {
  {
    CSyncLock lock(this, u"CChannelSet::~CChannelSet");
    RemoveChannels();
  }
  if (g_optionsSet == this) {
    g_optionsSet = nullptr;
    SetChannelOptionsLookup(nullptr);
  }
}

// ---- Lookup ------------------------------------------------------------------------

IChannel* CChannelSet::GetAt(int index) { return GetChannelAt(index); }

CChannel* CChannelSet::GetChannelAt(int index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  return channels_[static_cast<std::size_t>(index)];
}

int CChannelSet::IndexOf(IChannel* channel) {
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (static_cast<IChannel*>(channels_[i]) == channel) return static_cast<int>(i);
  }
  return -1;
}

int CChannelSet::FindIndexByName(const std::u16string& name) {
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (channels_[i]->GetName() == name) return static_cast<int>(i);
  }
  return -1;
}

IChannel* CChannelSet::FindByName(const std::u16string& name) {
  if (name.empty()) return nullptr;
  return GetChannelAt(FindIndexByName(name));
}

CChannel* CChannelSet::FindByNameNoCase(const std::u16string& name) {
  if (name.empty()) return nullptr;
  for (CChannel* channel : channels_) {
    if (plat::EqualsNoCase(channel->GetName(), name)) return channel;
  }
  return nullptr;
}

bool CChannelSet::HasOldFormatChannels() {
  return std::any_of(channels_.begin(), channels_.end(), [](CChannel* c) { return c->IsOldFormat(); });
}

void CChannelSet::ClearOldFormatFlags() {
  for (CChannel* channel : channels_) channel->ClearOldFormat();
}

// ---- Membership ----------------------------------------------------------------------

void CChannelSet::Sort() {
  std::stable_sort(channels_.begin(), channels_.end(), [](CChannel* a, CChannel* b) {
    return plat::CompareNoCase(a->GetName(), b->GetName()) < 0;
  });
}

void CChannelSet::Attach(CChannel* channel, bool inOrder) {
  Subscribe(channel);
  AddChild(channel);
  if (inOrder) {
    // The list is in order: the channel goes after every name that sorts
    // with it, where sorting the list again would put it.
    const auto at = std::upper_bound(channels_.begin(), channels_.end(), channel, [](CChannel* a, CChannel* b) {
      return plat::CompareNoCase(a->GetName(), b->GetName()) < 0;
    });
    channels_.insert(at, channel);
  } else {
    channels_.push_back(channel);
    Sort();
  }
  CTodayChannelFilter::GetInstance()->IsIncluded(channel->GetName(), true);
}

void CChannelSet::Detach(CChannel* channel) {
  CDBEvent removed = CDBEvent::ForChannel(DBE_CHANNEL_REMOVED, channel);
  Fire(&removed);
  Unsubscribe(channel);
  RemoveChild(channel);
}

void CChannelSet::RemoveChannels() {
  while (!channels_.empty()) {
    CChannel* channel = channels_.back();
    channels_.pop_back();
    Detach(channel);
    delete channel;
  }
}

void CChannelSet::RemoveAll() {
  CSyncLock lock(this, u"CChannelSet::RemoveAll");
  RemoveChannels();
  // Unloaded: the next Open reads the folder's channels again.
  loadedFolder_.clear();
}

void CChannelSet::FireListChanged() {
  CDBEvent record = CDBEvent::ChannelListChanged();
  Fire(&record);
}

// ---- Opening ---------------------------------------------------------------------------

bool CChannelSet::Open() {
  GetGlobalOptions().Reset();
  SettleRecordedMove();
  return OpenFolder();
}

bool CChannelSet::OpenFolder() {
  CGlobalOptions& options = GetGlobalOptions();
  const std::u16string folder = options.GetContentFolder();
  if (!DirectoryExists(folder) && options.GetContentOnFlash() != 0 && !IsPathRootAvailable(folder)) {
    contentUnavailable_ = true;
    RemoveChannels();
    LogSet(u"content folder unavailable", folder);
    return false;
  }
  const bool wasUnavailable = contentUnavailable_;
  contentUnavailable_ = false;
  if (wasUnavailable || !plat::EqualsNoCase(folder, loadedFolder_)) {
    // A read-only set makes nothing: an absent folder holds no channel, and
    // the next Open looks again.
    if (readOnly_ == 0 && !CreateFolderTree(folder)) {
      LogSet(u"content folder not made", folder);
      return false;
    }
    LoadAll();
    if (readOnly_ == 0) CreateFolderTree(options.GetTemplatesFolder());
  }
  return true;
}

void CChannelSet::LoadAll() {
  RemoveChannels();
  const std::u16string folder = GetGlobalOptions().GetContentFolder();
  if (DirectoryExists(folder)) {
    loadedFolder_ = folder;
    // A rename stopped halfway is settled before the channel files are listed.
    if (readOnly_ == 0) CChannel::SettleRenames(folder);
    unreadableFile_ = false;
    unreadable_.clear();
    CTodayChannelFilter* filter = CTodayChannelFilter::GetInstance();
    CStringToStringMap missing;
    filter->GetEntries(missing);
    // The side files of stopped saves ("<file>.XXXXXX.tmp"), listed once for
    // the whole folder: only a channel file that has some looks for them.
    std::unordered_set<std::u16string> withSideFiles;
    {
      CFileFinder sides(folder, u"*.tmp", true);
      while (sides.FindNext()) {
        const std::u16string& name = sides.GetFileName();
        if (name.size() > 11) withSideFiles.insert(plat::ToUpper(name.substr(0, name.size() - 11)));
      }
    }
    std::unordered_set<std::u16string> names;  // of the channels loaded, in capitals
    CFileFinder finder(folder, u"*.cnl", true);
    while (finder.FindNext()) {
      auto channel = std::make_unique<CChannel>(this);
      const bool mayHaveSideFiles = withSideFiles.count(plat::ToUpper(finder.GetFileName())) != 0;
      const bool opened = channel->OpenFromFile(finder.GetFilePath(), mayHaveSideFiles);
      // A channel whose file is there stays on the Today list even when the
      // file could not be read this time.
      if (!channel->GetName().empty()) missing.erase(channel->GetName());
      if (!opened) {
        if (channel->HadUnreadableFile()) unreadableFile_ = true;
        if (channel->IsFileUnreadable() && !channel->GetName().empty()) {
          unreadable_.push_back({channel->GetName(), finder.GetFilePath()});
        }
        LogSet(u"channel file not loaded", finder.GetFilePath());
        continue;
      }
      // Two file names that unescape to one name ignoring case: the first wins.
      if (!names.insert(plat::ToUpper(channel->GetName())).second) {
        LogSet(u"second channel file of one name skipped", finder.GetFilePath());
        continue;
      }
      Attach(channel.release(), true);
    }
    // Only a writable set forgets them: a channel file away for a moment (a
    // move, a rename under way) would otherwise lose the user's choice.
    if (readOnly_ == 0) {
      for (const auto& entry : missing) filter->Remove(entry.first);
    }
  }
  FireListChanged();
}

// ---- Adding and removing ---------------------------------------------------------------

IChannel* CChannelSet::Add(const std::u16string& name) {
  if (name.empty() || readOnly_ != 0) return nullptr;
  if (!CChannel::IsValidName(name)) return nullptr;
  if (FindByNameNoCase(name) != nullptr) return nullptr;
  if (!DirectoryExists(GetGlobalOptions().GetContentFolder())) return nullptr;
  // A channel of that name whose file could not be read: its file is set
  // aside, and the new channel takes the name (and the data folder) again.
  for (const UnreadableFile& file : unreadable_) {
    if (plat::EqualsNoCase(file.name, name)) {
      if (!SetAsideUnreadable(file.name)) return nullptr;
      break;
    }
  }
  auto channel = std::make_unique<CChannel>(this);
  if (!channel->Rename(name)) return nullptr;
  CChannel* added = channel.release();
  Attach(added);
  CNotifyToday::GetInstance()->Notify();
  FireListChanged();
  return added;
}

bool CChannelSet::Remove(const std::u16string& name) {
  CChannel* channel = FindByNameNoCase(name);
  if (channel == nullptr) return true;
  const std::u16string removedName = channel->GetName();
  // Files that stay would bring the channel back at the next start: it
  // stays in the set too, and the caller tells the user.
  if (!channel->DeleteFiles()) {
    LogSet(u"channel files not deleted, channel kept", removedName);
    return false;
  }
  Detach(channel);
  auto it = std::find(channels_.begin(), channels_.end(), channel);
  if (it != channels_.end()) {
    *it = channels_.back();
    channels_.pop_back();
    Sort();
  }
  if (readOnly_ == 0) CTodayChannelFilter::GetInstance()->Remove(removedName);
  delete channel;
  CNotifyToday::GetInstance()->Notify();
  FireListChanged();
  return true;
}

std::vector<UnsavedChannel> CChannelSet::SaveUnsavedChannels() {
  CSyncLock lock(this, u"CChannelSet::SaveUnsavedChannels");
  std::vector<UnsavedChannel> unsaved;
  for (CChannel* channel : channels_) {
    if (!channel->HasUnsavedData() || channel->GetOwnUpdateState() == US_UPDATING) continue;
    if (channel->SaveHeaders() && !channel->HasUnsavedData()) continue;
    LogSet(u"changes not saved", channel->GetName());
    unsaved.push_back({channel->GetName(), channel->GetLastSaveError()});
  }
  return unsaved;
}

std::vector<std::u16string> CChannelSet::GetUnreadableChannels() const {
  std::vector<std::u16string> names;
  for (const UnreadableFile& file : unreadable_) names.push_back(file.name);
  return names;
}

bool CChannelSet::SetAsideUnreadable(const std::u16string& name) {
  if (readOnly_ != 0) return false;
  auto it = std::find_if(unreadable_.begin(), unreadable_.end(),
                         [&](const UnreadableFile& file) { return plat::EqualsNoCase(file.name, name); });
  if (it == unreadable_.end()) return false;
  const std::u16string mutexName = std::u16string(kChannelMutexPrefix) + it->name;
  plat::HANDLE mutex = plat::CreateMutexW(nullptr, plat::FALSE, mutexName.c_str());
  bool moved = false;
  {
    CMutexLock channelLock(mutex, GetChannelMutexTimeout());
    if (mutex != nullptr && channelLock.IsLocked()) {
      // A name of its own beside the file, so an earlier one set aside stays.
      const std::u16string aside = it->path + FreeAsideSuffix({it->path}, u".damaged");
      moved = !FileExists(it->path) || plat::MoveFileW(it->path.c_str(), aside.c_str()) != plat::FALSE;
      if (moved) LogSet(u"unreadable channel file set aside", aside);
    }
  }
  if (mutex != nullptr) plat::CloseHandle(mutex);
  if (!moved) {
    LogSet(u"unreadable channel file not set aside", it->path);
    return false;
  }
  unreadable_.erase(it);
  return true;
}

// ---- Moving the content folder ---------------------------------------------------------

namespace {

// A record kept for its leftovers says the user knows how the move ended.
void MarkMoveTold(ContentMoveRecord& record) {
  if (record.phase == ContentMoveRecord::kDone) return;
  record.told = true;
  if (!WriteContentMoveRecord(record)) LogSet(u"move record not updated", record.to);
}

}  // namespace

bool CChannelSet::MoveContentFolder(const std::u16string& folder, const std::u16string& card) {
  CSyncLock lock(this, u"CChannelSet::MoveContentFolder");
  moveFailure_ = ContentMoveFailure{};
  if (readOnly_ != 0 || folder.empty()) return false;
  // What an earlier move left to do is done (or given up) first: two moves never mix.
  SettleRecordedMove();
  CGlobalOptions& options = GetGlobalOptions();
  const std::u16string oldFolder = options.GetContentFolder();
  if (IsSameOrBelow(folder, oldFolder)) {
    LogSet(u"content folder not moved onto or into itself", folder);
    return false;
  }
  if (!CreateFolderTree(folder)) return false;

  // Everything in the content folder goes: the set's channels, channel files
  // that could not be read and their data folders, side files of stopped
  // saves. What stayed behind would lie where the program no longer reads.
  const std::vector<std::u16string> entries = ContentMoveEntries(oldFolder);
  const std::u16string suffix = std::u16string(u".") + kChannelFileExtension;
  std::map<std::u16string, std::u16string> channelOfEntry;  // entry name in capitals -> channel name
  std::vector<std::u16string> names;
  for (const std::u16string& entry : entries) {
    if (entry.size() <= suffix.size() ||
        !plat::EqualsNoCase(std::u16string_view(entry).substr(entry.size() - suffix.size()), suffix)) {
      continue;
    }
    const std::u16string base = entry.substr(0, entry.size() - suffix.size());
    const std::u16string channel = CChannel::UnescapeName(base);
    channelOfEntry[plat::ToUpper(entry)] = channel;
    channelOfEntry.emplace(plat::ToUpper(base), channel);  // its data folder
    if (std::find(names.begin(), names.end(), channel) == names.end()) names.push_back(channel);
  }
  auto named = [&](const std::u16string& entry) {
    auto owner = channelOfEntry.find(plat::ToUpper(entry));
    return owner != channelOfEntry.end() ? owner->second : entry;
  };

  // A channel whose name fits the old folder's paths but not the new one's
  // would not load there: refused, naming it, before anything moves.
  for (const std::u16string& name : names) {
    if (CChannel::IsValidNameIn(name, oldFolder) && !CChannel::IsValidNameIn(name, folder)) {
      moveFailure_ = {ContentMoveFailure::kNameTooLong, name};
      LogSet(u"content folder not moved, a channel name is too long for it", name);
      return false;
    }
  }
  // Nothing in the new folder is replaced or merged into.
  for (const std::u16string& entry : entries) {
    if (plat::GetFileAttributesW(CombinePath(folder, entry).c_str()) != plat::INVALID_FILE_ATTRIBUTES) {
      moveFailure_ = {ContentMoveFailure::kInTheWay, named(entry)};
      LogSet(u"content folder not moved, the new folder holds", entry);
      return false;
    }
  }
  // Every channel is held for the whole move, so no other program reads or
  // writes one half moved; one held elsewhere past the time-out refuses it.
  std::vector<plat::HANDLE> mutexes;
  std::vector<std::unique_ptr<CMutexLock>> held;
  auto letGo = [&] {
    held.clear();
    for (plat::HANDLE mutex : mutexes) plat::CloseHandle(mutex);
    mutexes.clear();
  };
  for (const std::u16string& name : names) {
    const std::u16string mutexName = std::u16string(kChannelMutexPrefix) + name;
    plat::HANDLE mutex = plat::CreateMutexW(nullptr, plat::FALSE, mutexName.c_str());
    if (mutex != nullptr) {
      mutexes.push_back(mutex);
      held.push_back(std::make_unique<CMutexLock>(mutex, GetChannelMutexTimeout()));
    }
    if (mutex == nullptr || !held.back()->IsLocked()) {
      letGo();
      moveFailure_ = {ContentMoveFailure::kChannelBusy, name};
      LogSet(u"content folder not moved, a channel is busy", name);
      return false;
    }
  }

  std::u16string viewChannel, viewArticle;
  if (viewLocationKeeper_ != nullptr) viewLocationKeeper_->GetViewLocation(viewChannel, viewArticle);
  RemoveChannels();
  // The thumbnail pools in memory write what they hold to their files first,
  // so the files that move are whole and nothing is saved to the old folder later.
  UnloadAllThumbnailPools();

  // Recorded before the first file, so a move cut off is finished or undone
  // at the next start.
  ContentMoveRecord record;
  record.from = oldFolder;
  record.to = folder;
  record.fromOnCard = options.GetContentOnFlash() != 0;
  record.card = card;
  bool ok = WriteContentMoveRecord(record);
  if (!ok) {
    moveFailure_ = {ContentMoveFailure::kNotRecorded, u""};
    LogSet(u"content folder not moved, the move could not be recorded", folder);
  } else {
    std::u16string failed;
    ok = ContinueContentMove(record, &failed) == ContentMoveOutcome::kFinished;
    if (!ok) moveFailure_ = {ContentMoveFailure::kNotMoved, failed.empty() ? failed : named(failed)};
    // The caller tells the user; what is left over goes quietly later.
    MarkMoveTold(record);
  }
  letGo();
  // Read from disk again wherever the setting now points (a card taken out
  // meanwhile shows as missing until it is back).
  loadedFolder_.clear();
  OpenFolder();
  if (viewLocationKeeper_ != nullptr) viewLocationKeeper_->RestoreViewLocation(viewChannel, viewArticle);
  return ok;
}

void CChannelSet::SettleRecordedMove() {
  ContentMoveRecord record;
  if (readOnly_ != 0 || !ReadContentMoveRecord(record)) return;
  // A move cut off before or at its switch is decided now; nothing loaded
  // may write to either folder meanwhile.
  if (record.phase == ContentMoveRecord::kCopying || record.phase == ContentMoveRecord::kSwitching) {
    RemoveChannels();
    loadedFolder_.clear();
    UnloadAllThumbnailPools();
  }
  const ContentMoveOutcome outcome = ContinueContentMove(record);
  GetGlobalOptions().Reset();
  if (record.told) return;  // only leftovers were removed
  settledMove_.kind =
      outcome == ContentMoveOutcome::kFinished ? SettledContentMove::kFinished : SettledContentMove::kUndone;
  settledMove_.from = record.from;
  settledMove_.to = record.to;
  LogSet(outcome == ContentMoveOutcome::kFinished ? u"interrupted move finished" : u"interrupted move undone",
         record.to);
  MarkMoveTold(record);
}

SettledContentMove CChannelSet::TakeSettledMove() { return std::exchange(settledMove_, SettledContentMove{}); }

bool CChannelSet::TakeTodaySelectionNotSaved(const std::u16string& name) {
  return todaySelectionNotSaved_.erase(name) != 0;
}

// ---- Events ------------------------------------------------------------------------------

void CChannelSet::OnDBEvent(CDBEvent* record) {
  if (record == nullptr) return;
  CUpdateItem::OnDBEvent(record);
  switch (record->type) {
    case DBE_UPDATE_STATUS_CHANGED:
      for (std::size_t i = 0; i < channels_.size(); ++i) {
        if (static_cast<IUpdateItem*>(channels_[i]) == record->item) {
          CDBEvent changed = CDBEvent::ChannelAtIndexChanged(static_cast<std::int32_t>(i));
          Fire(&changed);
          break;
        }
      }
      return;
    case DBE_CHANNEL_CHANGED: {
      const int index = IndexOf(record->channel);
      if (index >= 0) {
        CDBEvent changed = CDBEvent::ChannelAtIndexChanged(index);
        Fire(&changed);
      }
      return;
    }
    case DBE_ARTICLE_UPDATE_ENDED:
    case DBE_ARTICLE_DONE:
    case DBE_ARTICLE_READ_CHANGED:
      Fire(record);
      return;
    case DBE_CHANNEL_RENAMED:
      if (readOnly_ == 0 && record->channel != nullptr) {
        // The Today item keeps showing (or hiding) the channel under its new
        // name; one that could not be told so is kept for the renaming window.
        const std::u16string name = record->channel->GetName();
        if (!CTodayChannelFilter::GetInstance()->Rename(record->oldText, name)) todaySelectionNotSaved_.insert(name);
      }
      Sort();
      CNotifyToday::GetInstance()->Notify();
      FireListChanged();
      return;
    default:
      return;
  }
}
