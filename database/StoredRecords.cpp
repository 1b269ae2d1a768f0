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
  if (bank_ == nullptr) {
    missing = asking;
  } else if (!bank_->FindMissing(asking, missing)) {
    for (const std::u16string& id : asking) known_[id] = Record::kUnknown;
    return;
  }
  for (const std::u16string& id : asking) known_[id] = Record::kStored;
  for (const std::u16string& id : missing) known_[id] = Record::kNone;
}

CStoredRecords::Record CStoredRecords::Of(const std::u16string& id) {
  Ask({id});
  return known_.at(id);
}

bool CStoredRecords::NoneMeansRemoved() const {
  if (bank_ == nullptr || !FileExists(bank_->GetIndexPath())) return false;
  if (FileExists(bank_->GetDataPath() + kDamagedBankSuffix) || FileExists(bank_->GetIndexPath() + kDamagedBankSuffix)) {
    return false;
  }
  return !bank_->IsLoaded() || !bank_->WasIndexDamaged();
}

bool CStoredRecords::Removed(const std::u16string& id) {
  // The index is read sound only by the look.
  return NoneMeansRemoved() && Of(id) == Record::kNone && NoneMeansRemoved();
}
