/*
 * Keeps a channel's binaries, one CBinary per URL with a use count, and the per-article stubs that
 * take uses in them. CBinarySet owns the binaries: adding a URL creates its binary on first use or
 * raises its count, and removing lowers the count, destroying the binary with its file once the
 * last use goes. Each creation or destruction is reported to the owner as a record change. A stub
 * bound to the set holds its article's URLs, adds or removes one use per URL through the set and
 * relays the binaries' events as its own. A cached lower-case listing of the folder is handed to
 * new binaries and is reset whenever files may have changed.
 */
#include "database/BinarySet.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "core/FileUtils.h"
#include "core/RecordEncoding.h"
#include "database/ChannelOptions.h"
#include "platform/base/Text.h"

// ---- CBinarySet ----------------------------------------------------------------

CBinarySet::~CBinarySet() {
  // Owned binaries go without events and without deleting their files.
  for (auto& entry : binaries_) {
    Unsubscribe(entry.second);
    delete entry.second;
  }
  binaries_.clear();
}

IChannel* CBinarySet::GetChannel() { return owner_ != nullptr ? owner_->GetChannelInterface() : nullptr; }

void CBinarySet::GetFolder(std::u16string& folder) {
  folder = owner_ != nullptr ? owner_->GetBinFolder() : std::u16string();
}

void CBinarySet::MarkDirty(const std::u16string& url, std::uint8_t ops) {
  if (owner_ != nullptr) owner_->BinaryRecordChanged(url, ops);
}

CBinary* CBinarySet::Find(const std::u16string& url) {
  auto it = binaries_.find(url);
  return it == binaries_.end() ? nullptr : it->second;
}

bool CBinarySet::AddOne(const std::u16string& url) {
  if (url.empty()) return false;
  bool created = false;
  CBinary* binary = Find(url);
  if (binary == nullptr) {
    std::u16string folder;
    GetFolder(folder);
    // The folder is listed once for the binaries an update adds, not
    // searched again for each new name.
    if (!takenNames_ && !folder.empty()) takenNames_ = ListFileNames(folder);
    // The new binary gets the shared listing, or null when the owner gives no folder.
    binary = new CBinary(this, url, folder, folder.empty() ? nullptr : &*takenNames_);
    Subscribe(binary);
    AddChild(binary);
    binaries_[url] = binary;
    CDBEvent record = CDBEvent::ForBinaryInSet(DBE_BINARY_ADDED, this, binary);
    Fire(&record);
    created = true;
  }
  // Every call adds a use, new binary or not. Two articles naming one URL leave a count of 2, and
  // only the first call returns true, so the owner hears HRO_ADDED once.
  binary->SetUseCount(binary->GetUseCount() + 1);
  return created;
}

std::unordered_set<std::u16string> CBinarySet::ListFileNames(const std::u16string& folder) {
  std::unordered_set<std::u16string> names;
  CFileFinder finder(folder, u"*.*", true);
  while (finder.FindNext()) names.insert(plat::ToLower(finder.GetFileName()));
  return names;
}

void CBinarySet::Destroy(CBinary* binary, bool deleteFile, bool announce) {
  // A file going away frees its name, so the cached listing is dropped.
  if (deleteFile) takenNames_.reset();
  Unsubscribe(binary);
  RemoveChild(binary);
  // Erased before the event and before delete, so Find no longer returns this binary while the
  // removed event runs.
  binaries_.erase(binary->GetUrl());
  if (announce) {
    CDBEvent record = CDBEvent::ForBinaryInSet(DBE_BINARY_REMOVED, this, binary);
    Fire(&record);
  }
  if (deleteFile) binary->DeleteLocalFile();
  delete binary;
}

bool CBinarySet::RemoveOne(const std::u16string& url) {
  if (url.empty()) return false;
  CBinary* binary = Find(url);
  if (binary == nullptr) return false;
  // Use counts 0 and 1 both destroy. A count of 2 drops to 1 and returns false; a count of 1
  // destroys the binary with its file and returns true.
  if (binary->GetUseCount() < 2) {
    Destroy(binary, true, true);
    return true;
  }
  binary->SetUseCount(binary->GetUseCount() - 1);
  return false;
}

void CBinarySet::AddUrl(const std::u16string& url) {
  // Only a created binary is a new record for the owner.
  if (AddOne(url)) MarkDirty(url, HRO_ADDED);
}

void CBinarySet::AddUrls(const CStringSet& urls) {
  for (const auto& url : urls) {
    if (AddOne(url)) MarkDirty(url, HRO_ADDED);
  }
}

void CBinarySet::RemoveUrl(const std::u16string& url) {
  if (RemoveOne(url)) MarkDirty(url, HRO_REMOVED);
}

void CBinarySet::RemoveUrls(const CStringSet& urls) {
  for (const auto& url : urls) {
    if (RemoveOne(url)) MarkDirty(url, HRO_REMOVED);
  }
}

IBinary* CBinarySet::Lookup(const std::u16string& url) { return Find(url); }

void CBinarySet::CopyEntries(CStringSet& urls) {
  for (const auto& entry : binaries_) urls.insert(entry.first);
}

// Works through Lookup, so on a stub only the article's own URLs resolve. The path is cleared
// first and stays empty on any false.
bool IBinarySet::GetDownloadedFile(const std::u16string& url, std::u16string& path) {
  path.clear();
  if (url.empty()) return false;
  IBinary* binary = Lookup(url);
  if (binary == nullptr || !binary->IsDownloaded()) return false;
  binary->GetFileName(path, true);
  return true;
}

void CBinarySet::RemoveAll() {
  while (!binaries_.empty()) {
    // The URL is copied because Destroy frees both the binary and the map key it came from.
    const std::u16string url = binaries_.begin()->first;
    Destroy(binaries_.begin()->second, true, true);
    MarkDirty(url, HRO_REMOVED);
  }
}

void CBinarySet::Clear() {
  // The listing goes too. Each binary is destroyed with its file kept, but its removal is still
  // announced.
  takenNames_.reset();
  while (!binaries_.empty()) Destroy(binaries_.begin()->second, false, true);
}

bool CBinarySet::Write(CBaseWriter& writer) {
  // Records follow the map's order, which is sorted by URL.
  if (!WriteInt32(writer, static_cast<std::int32_t>(binaries_.size()))) return false;
  for (auto& entry : binaries_) {
    if (!entry.second->Write(writer)) return false;
  }
  return true;
}

bool CBinarySet::Read(CBaseReader& reader) {
  // A set already filled consumes nothing from reader and reports success.
  if (!binaries_.empty()) return true;
  std::int32_t count = 0;
  if (!ReadInt32(reader, count) || count < 0) return false;
  // The folder's files, listed once (in lower case) for the binaries whose
  // download was cut short: probing each name would scan the folder again.
  std::optional<std::unordered_set<std::u16string>> files;
  // The name listing is dropped, so new binaries list the folder afresh.
  takenNames_.reset();
  for (std::int32_t i = 0; i < count; ++i) {
    auto* binary = new CBinary(this);
    if (!binary->ReadRecord(reader)) {
      // Records carry no lengths: nothing after a bad one can be trusted.
      delete binary;
      return false;
    }
    if (Find(binary->GetUrl()) != nullptr) {
      // A repeated URL: the first record stands. The copy was never counted
      // in nor subscribed to, and its file (likely the first one's) stays.
      delete binary;
      continue;
    }
    if (binary->IsPartialDownload()) {
      // The folder is listed at most once per Read, and only when a partially downloaded binary
      // needs it.
      if (!files) {
        std::u16string folder;
        GetFolder(folder);
        files = folder.empty() ? std::unordered_set<std::u16string>() : ListFileNames(folder);
      }
      std::u16string name;
      binary->GetFileName(name, false);
      // The binary is told whether a file of its own name, compared in lower case, is in the
      // folder.
      binary->ResetPartialDownload(!name.empty() && files->count(plat::ToLower(name)) != 0);
    }
    // Only records that are kept get subscribed, adopted as children and mapped.
    Subscribe(binary);
    AddChild(binary);
    binaries_[binary->GetUrl()] = binary;
  }
  return true;
}

void CBinarySet::RemoveUnreferenced() {
  CStringSet unused;
  // Collected first, since removing erases from the map being walked. A count of 0 makes RemoveOne
  // destroy the binary with its file and report HRO_REMOVED.
  for (const auto& entry : binaries_) {
    if (entry.second->GetUseCount() == 0) unused.insert(entry.first);
  }
  if (!unused.empty()) RemoveUrls(unused);
}

void CBinarySet::OnDBEvent(CDBEvent* record) {
  if (record != nullptr) {
    switch (record->type) {
      case DBE_UPDATE_STATUS_CHANGED:
        // Status changes of the set itself are ignored here.
        if (record->item != nullptr && record->item != static_cast<IUpdateItem*>(this)) {
          const std::uint32_t status = record->item->GetUpdateStatus();
          auto* binary = dynamic_cast<IBinary*>(record->item);
          // Only a binary reaching failed or up to date has its stored record marked changed.
          if (binary != nullptr && (status == US_FAILED || status == US_UP_TO_DATE)) {
            MarkDirty(binary->GetUrl(), HRO_CHANGED);
          }
          takenNames_.reset();  // a download writes or removes its file
        }
        CUpdateItem::OnDBEvent(record);
        break;
      case DBE_BINARY_RENAMED:
        takenNames_.reset();
        // A renamed binary's record is marked changed only when it is up to date; the listing
        // resets either way.
        if (record->binary != nullptr && record->binary->GetUpdateStatus() == US_UP_TO_DATE) {
          MarkDirty(record->binary->GetUrl(), HRO_CHANGED);
        }
        break;
      case DBE_BINARY_STATE_CHANGED:
        Fire(record);
        break;
      default:
        break;
    }
  }
  // Every event, null included, reaches the base listener.
  CDBEventListener::OnDBEvent(record);
}

// ---- CBinarySetStub --------------------------------------------------------------

bool CBinarySetStub::Bind(CBinarySet* set) {
  // Binds only once, and never to null.
  if (set_ != nullptr || set == nullptr) return false;
  set_ = set;
  // Held URLs are swapped out so that Adopt re-inserts only the URLs the set now holds. The set
  // gains a use for each held URL, and this path skips the images-disabled check.
  if (!urls_.empty()) {
    CStringSet held;
    held.swap(urls_);
    set_->AddUrls(held);
    for (const auto& url : held) Adopt(url);
  }
  return true;
}

void CBinarySetStub::Detach() {
  if (set_ == nullptr) return;
  // Lets go of each binary it still finds. urls_ is kept and no use count changes, so a later Bind
  // takes the uses again.
  for (const auto& url : urls_) {
    CBinary* binary = set_->Find(url);
    if (binary == nullptr) continue;
    Unsubscribe(binary);
    RemoveChild(binary);
    CDBEvent record = CDBEvent::ForBinaryInSet(DBE_BINARY_REMOVED, this, binary);
    Fire(&record);
  }
  set_ = nullptr;
}

IChannel* CBinarySetStub::GetChannel() { return set_ != nullptr ? set_->GetChannel() : nullptr; }

void CBinarySetStub::GetFolder(std::u16string& folder) {
  if (set_ != nullptr) {
    set_->GetFolder(folder);
  } else {
    folder.clear();
  }
}

bool CBinarySetStub::ImagesDisabled() {
  // Unbound or ownerless stubs count images as enabled.
  if (set_ == nullptr || set_->GetOwner() == nullptr) return false;
  IChannelOptions* options = set_->GetOwner()->GetChannelOptions();
  return options != nullptr && options->GetDisableImagesInArticles() != 0;
}

// After the backing set took its use: the stub holds the URL and the binary.
void CBinarySetStub::Adopt(const std::u16string& url) {
  CBinary* binary = set_->Find(url);
  // A URL the set does not hold, an empty one included, is not taken into urls_.
  if (binary == nullptr) return;
  urls_.insert(url);
  Subscribe(binary);
  AddChild(binary);
  CDBEvent record = CDBEvent::ForBinaryInSet(DBE_BINARY_ADDED, this, binary);
  Fire(&record);
}

void CBinarySetStub::Release(CBinary* binary) {
  Unsubscribe(binary);
  // The removed event fires while the binary is still a child and alive.
  CDBEvent record = CDBEvent::ForBinaryInSet(DBE_BINARY_REMOVED, this, binary);
  Fire(&record);
  RemoveChild(binary);
}

void CBinarySetStub::AddUrl(const std::u16string& url) {
  // A stub takes at most one use per URL: a URL it already holds is ignored.
  if (set_ == nullptr || ImagesDisabled() || url.empty() || urls_.count(url) != 0) return;
  set_->AddUrl(url);
  Adopt(url);
}

void CBinarySetStub::AddUrls(const CStringSet& urls) {
  if (set_ == nullptr || ImagesDisabled()) return;
  CStringSet added;
  for (const auto& url : urls) {
    // Filtered as in AddUrl, then passed to the set in one call.
    if (!url.empty() && urls_.count(url) == 0) added.insert(url);
  }
  if (added.empty()) return;
  set_->AddUrls(added);
  for (const auto& url : added) Adopt(url);
}

void CBinarySetStub::RemoveUrl(const std::u16string& url) {
  if (set_ == nullptr || urls_.count(url) == 0) return;
  CBinary* binary = set_->Find(url);
  // Released before the set drops the use, since dropping it may destroy the binary.
  if (binary != nullptr) Release(binary);
  urls_.erase(url);
  // Only a URL whose binary was found gives back a use.
  if (binary != nullptr) set_->RemoveUrl(url);
}

void CBinarySetStub::RemoveUrls(const CStringSet& urls) {
  if (set_ == nullptr) return;
  CStringSet removed;
  for (const auto& url : urls) {
    if (urls_.count(url) == 0) continue;
    removed.insert(url);
    CBinary* binary = set_->Find(url);
    if (binary != nullptr) Release(binary);
    urls_.erase(url);
  }
  // The whole batch goes to the set; URLs without a binary are ignored there.
  if (!removed.empty()) set_->RemoveUrls(removed);
}

IBinary* CBinarySetStub::Lookup(const std::u16string& url) {
  // Only URLs this stub holds resolve.
  if (set_ == nullptr || urls_.count(url) == 0) return nullptr;
  return set_->Lookup(url);
}

void CBinarySetStub::SetUrls(const CStringSet& urls) {
  // With images disabled there is no removal, no addition and no event.
  if (ImagesDisabled()) return;
  CStringSet toRemove;
  CStringSet toAdd;
  for (const auto& url : urls_) {
    if (urls.count(url) == 0) toRemove.insert(url);
  }
  for (const auto& url : urls) {
    if (urls_.count(url) == 0) toAdd.insert(url);
  }
  // Removals run first. The refilled event fires even when nothing changed or the stub is unbound.
  RemoveUrls(toRemove);
  AddUrls(toAdd);
  CDBEvent record = CDBEvent::BinarySetRefilled(this);
  Fire(&record);
}

void CBinarySetStub::CopyEntries(CStringSet& urls) { urls.insert(urls_.begin(), urls_.end()); }

void CBinarySetStub::RemoveAll() {
  // An unbound or empty stub fires no event.
  if (set_ == nullptr || urls_.empty()) return;
  for (const auto& url : urls_) {
    CBinary* binary = set_->Find(url);
    if (binary != nullptr) Release(binary);
  }
  CStringSet held;
  held.swap(urls_);
  // Each use goes back, and a binary whose count was 1 is destroyed with its file.
  set_->RemoveUrls(held);
  CDBEvent record = CDBEvent::BinarySetRefilled(this);
  Fire(&record);
}

bool CBinarySetStub::Write(CBaseWriter& writer) { return WriteStringSet(writer, urls_); }

bool CBinarySetStub::Read(CBaseReader& reader) {
  CStringSet urls;
  if (!ReadStringSet(reader, urls)) return false;
  // When unbound, the read URLs are discarded. When bound, they go through AddUrls, so disabled
  // images drop them too.
  if (set_ != nullptr && !urls.empty()) AddUrls(urls);
  return true;
}

void CBinarySetStub::OnDBEvent(CDBEvent* record) {
  // State changes are relayed, and every event then goes to the update item base.
  if (record != nullptr && record->type == DBE_BINARY_STATE_CHANGED) Fire(record);
  CUpdateItem::OnDBEvent(record);
}
