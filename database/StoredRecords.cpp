#include "database/StoredRecords.h"

#include "core/FileUtils.h"

CStoredRecords::CStoredRecords(const std::u16string& folder, const std::u16string& mutexName,
                               plat::DWORD lockTimeoutMs) {
  if (!folder.empty()) bank_ = std::make_unique<CArticlesPropertiesFile>(folder, mutexName, lockTimeoutMs);
}

CStoredRecords::~CStoredRecords() = default;

void CStoredRecords::Ask(const std::vector<std::u16string>& ids) {
  std::vector<std::u16string> asking;
  for (const std::u16string& id : ids) {
    if (known_.count(id) == 0) asking.push_back(id);
  }
  if (asking.empty()) return;
  std::vector<std::u16string> missing;
  std::unordered_map<std::u16string, std::int64_t> where;
  if (bank_ == nullptr) {
    missing = asking;
  } else if (!bank_->FindMissing(asking, missing, where)) {
    for (const std::u16string& id : asking) known_[id] = Record::kUnknown;
    return;
  }
  for (const std::u16string& id : asking) known_[id] = Record::kStored;
  for (const std::u16string& id : missing) known_[id] = Record::kNone;
  where_.insert(where.begin(), where.end());
}

CStoredRecords::Record CStoredRecords::Of(const std::u16string& id) {
  Ask({id});
  return known_.at(id);
}

bool CStoredRecords::NoneMeansRemoved() const {
  return bank_ != nullptr && FileExists(bank_->GetIndexPath()) && !RecordsLost();
}

bool CStoredRecords::RecordsLost() const {
  if (bank_ == nullptr) return false;
  if (FileExists(bank_->GetDataPath() + kDamagedBankSuffix) || FileExists(bank_->GetIndexPath() + kDamagedBankSuffix)) {
    return true;
  }
  return bank_->IsLoaded() && bank_->WasIndexDamaged();
}

bool CStoredRecords::Removed(const std::u16string& id) {
  // The index is read sound only by the look.
  return NoneMeansRemoved() && Of(id) == Record::kNone && NoneMeansRemoved();
}

std::int64_t CStoredRecords::Where(const std::u16string& id) {
  if (Of(id) != Record::kStored) return -1;
  auto it = where_.find(id);
  return it == where_.end() ? -1 : it->second;
}

bool CStoredRecords::MovedSince(const std::u16string& id, std::int64_t where) {
  return where >= 0 && Of(id) == Record::kStored && Where(id) != where;
}
