// Which articles a channel's data bank holds a record of as stored, without
// the records this program put and has not saved. A delete, a forget or a
// clear takes an article's record with it; a loss from outside takes the
// headers only. So, of an article the headers lack, the record tells
// whether another program removed it or the headers were lost.
// One is made for a save or a load (under the channel mutex) and asks the
// bank once for each id: what it could not tell then stays unknown.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/DataBank.h"

class CStoredRecords {
 public:
  enum class Record {
    kStored,   // a record is stored
    kNone,     // none is stored
    kUnknown,  // the bank cannot be read now (busy, unreadable, its lost bytes not set aside)
  };
  // folder empty: no bank; no id has a record.
  CStoredRecords(const std::u16string& folder, const std::u16string& mutexName, plat::DWORD lockTimeoutMs);
  ~CStoredRecords();
  CStoredRecords(const CStoredRecords&) = delete;
  CStoredRecords& operator=(const CStoredRecords&) = delete;

  // Asks the bank, in one look, about the ids not asked yet.
  void Ask(const std::vector<std::u16string>& ids);
  // Asks it when it was not.
  Record Of(const std::u16string& id);
  // No record means another program removed the article: the bank's index
  // is there and was read sound, and no copy of lost bytes was ever set
  // aside (a bank that lost records cannot tell a removal from a loss).
  // Before a look: whether one may tell (nothing is read for a bank that
  // cannot).
  bool NoneMeansRemoved() const;
  // Another program removed the article: no record where none means that.
  bool Removed(const std::u16string& id);
  // The bank's index was read damaged, or lost bytes of it were set aside:
  // no record may be one the damage took.
  bool RecordsLost() const;
  // The record stored of id no longer lies at where (in the bank's data
  // file): put again since (a record is put by appending it), or moved by a
  // compaction of the bank, which cannot be told from that. False when
  // where is not known (below 0).
  bool MovedSince(const std::u16string& id, std::int64_t where);

 private:
  // Where id's stored record lies (-1: none, or not known).
  std::int64_t Where(const std::u16string& id);
  std::unique_ptr<CArticlesPropertiesFile> bank_;
  std::unordered_map<std::u16string, Record> known_;
  std::unordered_map<std::u16string, std::int64_t> where_;
};
