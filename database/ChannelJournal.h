// What this program did to a channel since its files last took it in: the
// operations its next save replays over the files as they then stand, so
// that what another program stored meanwhile stays and nothing of this
// program's is written over it but its own operations.
//
// Headers: per article (by id) and binary (by URL) the operations done to it
// (HeadersRecordOp bits) and the record as this program holds it. Channel
// file: the properties set or removed, and the options record the file last
// had (a field of the options is this program's when it differs from it).
// Read marks are kept by the read states, article records by the data bank,
// each replaying its own over its files.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/StringMaps.h"
#include "database/HeadersFile.h"

class CChannelJournal {
 public:
  // ---- Headers
  // An article added anew (after this program dropped it past the age
  // limit) is a new article: what was done to its id before no longer counts.
  void Article(const std::u16string& id, std::uint8_t ops);
  // An article this program holds that a whole read listed while the stored
  // articles are lost: stored as added when the file no longer holds it,
  // with what was done to it before.
  void Restore(const std::u16string& id);
  // The articles whose deletion this program has not stored that records
  // lack, and the adding of their tombstones (ids: some of those) to records.
  std::vector<std::u16string> DeletionsLacked(const HeadersRecords& records) const;
  void AddTombstones(HeadersRecords& records, const std::vector<std::u16string>& ids) const;
  // The articles Restore added that this program had not made itself.
  const std::unordered_set<std::u16string>& Restored() const { return restored_; }
  void Binary(const std::u16string& url, std::uint8_t ops) { Note(binaries_, url, ops); }
  // A forget not yet stored taken back (the feed lists the article again).
  void Remembered(const std::u16string& id);
  // The same for every listed id, its article not loaded here (the headers
  // could not be read in): a forget kept from before is taken back, unless
  // the id was added anew here since.
  void RememberListed(const CStringSet& ids);
  // The article is no longer this program's to write (its deletion was
  // taken as made anew by another program): the record taken of it goes,
  // so the replay writes none where the file lacks it.
  void DropRecord(const std::u16string& id);

  // The record a key has in the loaded headers: false when it is not
  // loaded (what was taken before stays); record none when it writes none.
  using RecordOf = std::function<bool(const std::u16string& key, std::optional<std::string>& record, bool& live)>;
  // Takes every noted record as the loaded headers hold it now.
  void TakeRecords(const RecordOf& article, const RecordOf& binary);

  // Replays the operations over the records of the file as it stands:
  // - an article the file holds live takes this program's record when this
  //   program deleted it; held live here, it takes this program's feed
  //   fields when this program changed them (and did not add it too), and
  //   this program's user settings (HRO_USER) when its user set them;
  // - one the file holds deleted stays deleted: only forgetting it (a whole
  //   read of the feed no longer listed it) removes it;
  // - one the file no longer holds (another program forgot it) stays out,
  //   unless this program added it (and did not only keep the add); a file
  //   that is not whole
  //   (missing, or damaged: records is what could be read) takes this
  //   program's record of every article it cannot show;
  // - an article removed here (past the age limit) goes whatever is stored;
  // - a binary takes this program's record, or goes when this program
  //   removed it; one only added here leaves the stored record as it is.
  // headersChanged: the file changed since this program last read or wrote
  // it, in a way that may have taken a kept add's article (another program
  // stored that article and forgot it since, or cleared the channel before
  // the file was lost); then a kept add (of an update that failed) the file
  // does not hold is dropped while this program holds it live (the next
  // update makes it again if the feed still lists it). One the user deleted
  // is stored as deleted: the deletion is the user's.
  // prune: the articles' operations that found nothing to act on are
  // dropped from the journal. heldAdds: the articles added here that the
  // file held already (another program added them too), or whose adds were
  // dropped, whose new unread marks are not this program's to store.
  // forgotten: when given, a stored tombstone this program forgot stays in
  // records and its id is listed (the loaded copy holds it forgotten, as
  // before the release that kept the forget), not dropped. droppedAdds:
  // when given, the kept adds dropped (also listed in heldAdds).
  void Replay(HeadersRecords& records, bool whole, bool headersChanged, bool prune,
              std::vector<std::u16string>* heldAdds = nullptr, std::vector<std::u16string>* forgotten = nullptr,
              std::vector<std::u16string>* droppedAdds = nullptr);

  // The articles added so far came with an update that reported failure:
  // their adds are kept, for a save over headers nobody wrote since (an
  // article added anew, or restored by a whole read, is added again).
  void KeepAdds();
  // Adds to ids the articles added here (and not removed since); with
  // deleted, those deleted here (and not forgotten since) as well.
  void AddedArticles(std::unordered_set<std::u16string>& ids, bool deleted = false) const {
    for (const Entry& entry : articles_.entries) {
      const bool kept = deleted && (entry.ops & HRO_DELETED) != 0 && (entry.ops & HRO_FORGOTTEN) == 0;
      if (((entry.ops & HRO_ADDED) != 0 || kept) && (entry.ops & HRO_REMOVED) == 0) ids.insert(entry.key);
    }
  }
  // Drops every operation but the deletions (another program cleared the
  // channel: the rest named articles it removed), and the adds of the
  // articles deleted; returns the articles added here.
  std::vector<std::u16string> KeepDeletionsOnly();
  // The deletions kept by id over another program's clear whose articles
  // were not added anew here; madeAnew: those whose were (and not deleted
  // again).
  std::vector<std::u16string> DeletionsById(bool madeAnew = false) const;
  // Lays the tombstones of such deletions of articles made anew (ids: some
  // of those) over their live records in records.
  void LayDeletions(HeadersRecords& records, const std::vector<std::u16string>& ids) const;
  // Drops every operation of these articles.
  void DropArticles(const std::unordered_set<std::u16string>& ids);
  bool HeadersEmpty() const { return articles_.entries.empty() && binaries_.entries.empty(); }
  void ClearHeaders();

  // ---- Channel file
  // value none: the property was removed.
  void Property(const std::u16string& key, const std::optional<std::u16string>& value) { properties_[key] = value; }
  // The options record this program holds now, taken from the file (read,
  // or written with this program's changes: stored says so, and nothing of
  // this program's is pending any more).
  void OptionsTaken(const std::string& record, bool stored);
  // The user changed this program's options to ours: the fields that differ
  // from the record as last taken or changed are this program's changes
  // (even one set back to the value the file held: the file may hold
  // another program's value since).
  void OptionsChanged(const std::string& ours);
  // The options record stored holds with this program's changes laid over
  // it (the fields changed, or set since the record was taken); ours whole
  // when the record it took is not known.
  std::string Options(const std::string& ours, const std::string& stored) const;
  // Sets and removes this program's properties in properties.
  void ApplyProperties(CStringToStringMap& properties) const;
  // The channel file as read (its properties and options record) holds
  // some of this program's changes as they are here (another program
  // stored the same): those are stored, and no longer this program's to
  // write over what another program changes later. ours: the options
  // record this program holds, its changes noted (OptionsChanged).
  void TakeStored(const CStringToStringMap& properties, const std::string& options, const std::string& ours);
  void ClearProperties() { properties_.clear(); }

 private:
  struct Entry {
    std::u16string key;
    std::uint8_t ops = 0;
    std::optional<std::string> record;
    bool live = false;
    bool kept = false;  // an add kept from an update that failed
    // A deletion kept by id over another program's clear (its article no
    // longer loaded here).
    bool byId = false;
    // Of such a deletion, its article added anew here since: the tombstone
    // the replay stores over a live record of the id.
    std::optional<std::string> deletion;
  };
  // Entries in the order their keys were first noted (new records are
  // added to the file in that order).
  struct Records {
    std::vector<Entry> entries;
    std::unordered_map<std::u16string, std::size_t> at;
  };
  static void Note(Records& records, const std::u16string& key, std::uint8_t ops);
  static void Take(Records& records, const RecordOf& recordOf);
  void ReplayArticles(std::vector<HeadersRecord>& stored, bool whole, bool headersChanged, bool prune,
                      std::vector<std::u16string>* heldAdds,
                      std::vector<std::u16string>* forgotten, std::vector<std::u16string>* droppedAdds);
  void ReplayBinaries(std::vector<HeadersRecord>& stored) const;

  Records articles_;
  Records binaries_;
  std::unordered_set<std::u16string> restored_;
  std::map<std::u16string, std::optional<std::u16string>> properties_;
  std::string optionsShown_;
  std::vector<bool> optionsChanged_;  // one flag for each field of the record
};
