/*
 * Records what this program did to a channel's articles, binaries, properties and options, so
 * those changes can be laid over the records another program stored in the file. Each kind of
 * record is kept in a Records: entries in first-noted order plus a key-to-index map. Article,
 * Restore and the Note-based calls gather ops per key, and TakeRecords then attaches each entry's
 * current bytes and live flag. Replay merges the entries into the stored HeadersRecords and, with
 * prune, keeps only entries that acted or still wait by id. The options methods track changes per
 * fixed-size field, so Options lays only the changed fields over the stored record.
 */
#include "database/ChannelJournal.h"

#include <unordered_set>

#include "database/Article.h"
#include "database/ChannelOptions.h"

// Empty keys are ignored. The first note of a key appends an entry and maps the key to its index,
// and later notes OR more bits in, so ops only accumulate here. For example, HRO_ADDED followed by
// HRO_DELETED leaves one entry carrying both bits.
void CChannelJournal::Note(Records& records, const std::u16string& key, std::uint8_t ops) {
  if (key.empty()) return;
  auto [it, added] = records.at.emplace(key, records.entries.size());
  if (added) records.entries.push_back(Entry{key});
  records.entries[it->second].ops |= ops;
}

void CChannelJournal::Article(const std::u16string& id, std::uint8_t ops) {
  auto it = articles_.at.find(id);
  // A deletion kept by id over another program's clear, its article made
  // anew here since: the user's deletion still deletes what the file holds
  // of the id; where the file lacks it, the new article is stored.
  if ((ops & HRO_ADDED) != 0 && it != articles_.at.end()) {
    Entry& entry = articles_.entries[it->second];
    // The saved deletion is taken only from an entry kept by id whose ops say deleted but not
    // added, and it must be copied before Note and the reset below overwrite ops.
    if (entry.byId && (entry.ops & (HRO_ADDED | HRO_DELETED)) == HRO_DELETED) entry.deletion = entry.record;
  }
  Note(articles_, id, ops);
  // The lookup is repeated because Note may have inserted the id; for an empty id it inserts
  // nothing and the branch below is skipped.
  it = articles_.at.find(id);
  // A new article: what was done to its id before no longer counts, but a
  // forgotten record of it still goes (the new one takes its place).
  if ((ops & HRO_ADDED) != 0 && it != articles_.at.end()) {
    Entry& entry = articles_.entries[it->second];
    // The ops become exactly the new ops, keeping only an old forgotten bit. For example,
    // DELETED|FORGOTTEN followed by an add leaves ADDED|FORGOTTEN.
    entry.ops = static_cast<std::uint8_t>(ops | (entry.ops & HRO_FORGOTTEN));
    entry.kept = false;
  }
}

// Marks every entry with an add as kept; when headersChanged is set, Replay then reports kept live
// adds instead of writing them.
void CChannelJournal::KeepAdds() {
  for (Entry& entry : articles_.entries) {
    if ((entry.ops & HRO_ADDED) != 0) entry.kept = true;
  }
}

void CChannelJournal::Restore(const std::u16string& id) {
  auto it = articles_.at.find(id);
  // The id joins restored_ only when no add was noted for it before, so restoring an article added
  // here is not counted as a restore.
  if (it == articles_.at.end() || (articles_.entries[it->second].ops & HRO_ADDED) == 0) restored_.insert(id);
  Note(articles_, id, HRO_ADDED);
  articles_.entries[articles_.at[id]].kept = false;
}

// Returns, in entry order, the ids of pure deletions (DELETED with none of ADDED, FORGOTTEN or
// REMOVED) that have a non-live record and are absent from the stored articles.
std::vector<std::u16string> CChannelJournal::DeletionsLacked(const HeadersRecords& records) const {
  std::unordered_set<std::u16string> held;
  for (const HeadersRecord& record : records.articles) held.insert(record.key);
  std::vector<std::u16string> ids;
  for (const Entry& entry : articles_.entries) {
    const bool deletion = (entry.ops & (HRO_DELETED | HRO_ADDED | HRO_FORGOTTEN | HRO_REMOVED)) == HRO_DELETED;
    if (deletion && entry.record && !entry.live && held.count(entry.key) == 0) ids.push_back(entry.key);
  }
  return ids;
}

void CChannelJournal::AddTombstones(HeadersRecords& records, const std::vector<std::u16string>& ids) const {
  for (const std::u16string& id : ids) {
    auto it = articles_.at.find(id);
    // Ids that are unknown, or whose record was dropped, add no tombstone.
    if (it == articles_.at.end() || !articles_.entries[it->second].record) continue;
    records.articles.push_back(HeadersRecord{id, *articles_.entries[it->second].record, false});
  }
}

void CChannelJournal::Remembered(const std::u16string& id) {
  auto it = articles_.at.find(id);
  // Unknown ids are ignored.
  if (it != articles_.at.end()) articles_.entries[it->second].ops &= static_cast<std::uint8_t>(~HRO_FORGOTTEN);
}

void CChannelJournal::RememberListed(const CStringSet& ids) {
  for (Entry& entry : articles_.entries) {
    const bool madeAnew = (entry.ops & HRO_ADDED) != 0 && entry.live;
    // An article made anew here keeps its forgotten bit, so that Replay still lets it replace the
    // stored tombstone.
    if (!madeAnew && ids.count(entry.key) != 0) entry.ops &= static_cast<std::uint8_t>(~HRO_FORGOTTEN);
  }
}

void CChannelJournal::DropRecord(const std::u16string& id) {
  auto it = articles_.at.find(id);
  // With no record, Replay drops a stored record that was deleted here and never appends this
  // entry.
  if (it != articles_.at.end()) articles_.entries[it->second].record.reset();
}

void CChannelJournal::Take(Records& records, const RecordOf& recordOf) {
  for (Entry& entry : records.entries) {
    std::optional<std::string> record;
    bool live = false;
    // A false return leaves the entry untouched; otherwise bytes and live are overwritten, and an
    // empty optional clears the record.
    if (!recordOf(entry.key, record, live)) continue;
    entry.record = std::move(record);
    entry.live = live;
  }
}

void CChannelJournal::TakeRecords(const RecordOf& article, const RecordOf& binary) {
  Take(articles_, article);
  Take(binaries_, binary);
}

void CChannelJournal::Replay(HeadersRecords& records, bool whole, bool headersChanged, bool prune,
                             std::vector<std::u16string>* heldAdds, std::vector<std::u16string>* forgotten,
                             std::vector<std::u16string>* droppedAdds) {
  // Binaries are merged first, then articles; null out-vectors are simply not filled.
  ReplayBinaries(records.binaries);
  ReplayArticles(records.articles, whole, headersChanged, prune, heldAdds, forgotten, droppedAdds);
}

// Builds the new list in stored order, and stored records with no entry pass through unchanged. It
// then appends the journal's records that the file lacks and swaps the result in. acted marks
// entries that changed the output, for pruning.
void CChannelJournal::ReplayArticles(std::vector<HeadersRecord>& stored, bool whole, bool headersChanged, bool prune,
                                     std::vector<std::u16string>* heldAdds, std::vector<std::u16string>* forgotten,
                                     std::vector<std::u16string>* droppedAdds) {
  std::vector<bool> acted(articles_.entries.size(), false);
  // Keys the file holds, so the second loop does not append a duplicate.
  std::unordered_set<std::u16string> held;
  std::vector<HeadersRecord> out;
  out.reserve(stored.size());
  for (HeadersRecord& record : stored) {
    held.insert(record.key);
    auto found = articles_.at.find(record.key);
    if (found == articles_.at.end()) {
      out.push_back(std::move(record));
      continue;
    }
    const Entry& entry = articles_.entries[found->second];
    const std::uint8_t ops = entry.ops;
    bool drop = false;
    bool kept = false;
    // What takes the stored record's place.
    std::optional<std::string> replacement;
    // A removal drops the stored record whatever else was noted.
    if ((ops & HRO_REMOVED) != 0) {
      drop = true;
    } else if (!record.live) {
      // A deleted record this program forgot: gone, or replaced by the
      // article this program added anew since.
      if ((ops & HRO_FORGOTTEN) != 0) {
        if ((ops & HRO_ADDED) != 0 && entry.live) replacement = entry.record;
        drop = !replacement;
        // When the caller asks for forgotten ids and the article was not added here, the tombstone
        // is kept and reported instead of dropped.
        if (drop && forgotten != nullptr && (ops & HRO_ADDED) == 0) {
          forgotten->push_back(record.key);
          drop = false;
          kept = true;
        }
      }
    } else if ((ops & HRO_DELETED) != 0) {
      // A live stored record deleted here takes this program's record; if that record was dropped,
      // the stored one goes.
      replacement = entry.record;
      drop = !replacement;
    } else if (entry.deletion) {
      replacement = entry.deletion;
    } else if (entry.record && entry.live) {
      // Live here and there: per group of fields, the fields the feed gives
      // are this program's when it changed them, unless it added the
      // article as well (both read it from the feed: the stored record
      // stands, with whatever the other program did to it since); the
      // user's own settings are this program's when its user set them.
      const bool feed = (ops & HRO_ADDED) == 0 && (ops & ~HRO_USER) != 0;
      const bool user = (ops & HRO_USER) != 0;
      // For example, ops of only HRO_USER give feed false and user true: the stored bytes are kept
      // and LayUserSettings is called with this program's record. When both flags are set, this
      // program's record replaces the stored one whole.
      if (feed || user) {
        replacement = feed ? *entry.record : record.bytes;
        if (feed != user) CArticle::LayUserSettings(feed ? record.bytes : *entry.record, *replacement);
      }
    }
    const bool replace = replacement.has_value();
    acted[found->second] = drop || replace || kept;
    // Added here and there (the file's record stands, or its tombstone):
    // this program's new unread mark is not stored. An add that replaces a
    // forgotten tombstone is this program's new article.
    const bool addTaken = replace && !record.live;
    // The key is reported even when the record is then dropped.
    if ((ops & HRO_ADDED) != 0 && !addTaken && heldAdds != nullptr) heldAdds->push_back(record.key);
    if (drop) continue;
    if (replace) {
      record.bytes = std::move(*replacement);
      // A record taken from a saved deletion stays a tombstone even when the entry itself is live.
      record.live = entry.live && !(entry.deletion && (ops & HRO_DELETED) == 0);
    }
    out.push_back(std::move(record));
  }
  for (std::size_t i = 0; i < articles_.entries.size(); ++i) {
    const Entry& entry = articles_.entries[i];
    // With whole false, every entry counts as an add, so any entry with a record that the file
    // lacks is appended.
    const bool added = (entry.ops & HRO_ADDED) != 0 || !whole;
    if (held.count(entry.key) != 0 || !added || (entry.ops & HRO_REMOVED) != 0 || !entry.record) continue;
    // These adds are reported rather than stored, and acted stays false, so pruning drops them.
    if (headersChanged && entry.kept && entry.live) {
      if (heldAdds != nullptr) heldAdds->push_back(entry.key);
      if (droppedAdds != nullptr) droppedAdds->push_back(entry.key);
      continue;
    }
    out.push_back(HeadersRecord{entry.key, *entry.record, entry.live});
    acted[i] = true;
  }
  stored.swap(out);
  if (!prune) return;
  Records kept;
  for (std::size_t i = 0; i < articles_.entries.size(); ++i) {
    // A deletion kept by id over another program's clear waits for the
    // files to hold its article again (an update brings it back before
    // this program stores): the user's deletion deletes it then.
    const Entry& entry = articles_.entries[i];
    // For example, ops of only DELETED wait, while DELETED|ADDED does not.
    const bool byIdWaits = entry.byId && (entry.ops & (HRO_ADDED | HRO_DELETED | HRO_REMOVED)) == HRO_DELETED;
    if (!acted[i] && !byIdWaits) continue;
    // Indices are rebuilt because entries move to new positions.
    kept.at.emplace(articles_.entries[i].key, kept.entries.size());
    kept.entries.push_back(std::move(articles_.entries[i]));
  }
  articles_ = std::move(kept);
}

void CChannelJournal::ReplayBinaries(std::vector<HeadersRecord>& stored) const {
  std::unordered_set<std::u16string> held;
  std::vector<HeadersRecord> out;
  out.reserve(stored.size());
  for (HeadersRecord& record : stored) {
    held.insert(record.key);
    auto found = binaries_.at.find(record.key);
    if (found != binaries_.at.end()) {
      const Entry& entry = binaries_.entries[found->second];
      // With no record, the stored binary is dropped only when it was removed; otherwise it
      // stands.
      if (!entry.record) {
        if ((entry.ops & HRO_REMOVED) != 0) continue;
      } else if (entry.ops != HRO_ADDED) {
        record.bytes = *entry.record;
      }
    }
    out.push_back(std::move(record));
  }
  for (const Entry& entry : binaries_.entries) {
    // Binaries the file lacks are appended only when a record was taken for them.
    if (held.count(entry.key) == 0 && entry.record) out.push_back(HeadersRecord{entry.key, *entry.record});
  }
  stored.swap(out);
}

std::vector<std::u16string> CChannelJournal::KeepDeletionsOnly() {
  std::vector<std::u16string> added;
  Records kept;
  for (Entry& entry : articles_.entries) {
    // Every added key is returned, including those whose entries are discarded below.
    if ((entry.ops & HRO_ADDED) != 0) added.push_back(entry.key);
    // A deletion kept over an earlier clear whose id was added anew here.
    if (entry.deletion && (entry.ops & (HRO_DELETED | HRO_REMOVED)) == 0) {
      entry.ops = HRO_DELETED;
      entry.record = std::move(entry.deletion);
      entry.live = false;
    }
    // Saved deletions never survive this call; kept entries are then marked byId, so DeletionsById
    // and the prune wait can find them.
    entry.deletion.reset();
    if ((entry.ops & HRO_DELETED) == 0 || (entry.ops & HRO_REMOVED) != 0) continue;
    // The user's deletion stands, also of an article added here: the add
    // went with the clear.
    entry.ops = static_cast<std::uint8_t>(entry.ops & ~HRO_ADDED);
    entry.byId = true;
    kept.at.emplace(entry.key, kept.entries.size());
    kept.entries.push_back(std::move(entry));
  }
  articles_ = std::move(kept);
  binaries_ = Records{};
  restored_.clear();
  return added;
}

std::vector<std::u16string> CChannelJournal::DeletionsById(bool madeAnew) const {
  std::vector<std::u16string> ids;
  for (const Entry& entry : articles_.entries) {
    const std::uint8_t ops = entry.ops & (HRO_ADDED | HRO_DELETED | HRO_REMOVED);
    // With madeAnew, lists by-id entries that have a saved deletion and were only added again;
    // otherwise lists by-id entries that were only deleted.
    const bool listed = madeAnew ? entry.deletion && ops == HRO_ADDED : ops == HRO_DELETED;
    if (entry.byId && listed) ids.push_back(entry.key);
  }
  return ids;
}

void CChannelJournal::LayDeletions(HeadersRecords& records, const std::vector<std::u16string>& ids) const {
  const std::unordered_set<std::u16string> laid(ids.begin(), ids.end());
  for (HeadersRecord& record : records.articles) {
    auto it = articles_.at.find(record.key);
    // Only live stored records that are listed, known and have a saved deletion become tombstones.
    if (!record.live || laid.count(record.key) == 0 || it == articles_.at.end()) continue;
    const Entry& entry = articles_.entries[it->second];
    if (!entry.deletion) continue;
    record.bytes = *entry.deletion;
    record.live = false;
  }
}

void CChannelJournal::DropArticles(const std::unordered_set<std::u16string>& ids) {
  // An empty set returns early, skipping the rebuild.
  if (ids.empty()) return;
  Records kept;
  for (Entry& entry : articles_.entries) {
    if (ids.count(entry.key) != 0) continue;
    kept.at.emplace(entry.key, kept.entries.size());
    kept.entries.push_back(std::move(entry));
  }
  articles_ = std::move(kept);
}

// Article and binary entries and restored ids are cleared, while property and option changes
// remain.
void CChannelJournal::ClearHeaders() {
  articles_ = Records{};
  binaries_ = Records{};
  restored_.clear();
}

void CChannelJournal::ApplyProperties(CStringToStringMap& properties) const {
  for (const auto& [key, value] : properties_) {
    if (value) {
      // A set value overwrites the key, and an empty optional erases it.
      properties[key] = *value;
    } else {
      properties.erase(key);
    }
  }
}

void CChannelJournal::TakeStored(const CStringToStringMap& properties, const std::string& options,
                                 const std::string& ours) {
  // Drops each property change the stored map already shows: an equal value, or an absent key for
  // a removal.
  std::erase_if(properties_, [&properties](const auto& entry) {
    auto it = properties.find(entry.first);
    return entry.second ? it != properties.end() && it->second == *entry.second : it == properties.end();
  });
  // Option fields are compared only when both records have the full size.
  if (options.size() != kChannelOptionsRecordSize || ours.size() != kChannelOptionsRecordSize) return;
  std::size_t begin = 0;
  for (std::size_t field = 0; field < optionsChanged_.size(); ++field) {
    const std::size_t end = kChannelOptionsFieldEnds[field];
    // Field i spans from the previous field end to its own end, and a field the store already
    // matches is no longer counted as changed.
    if (ours.compare(begin, end - begin, options, begin, end - begin) == 0) optionsChanged_[field] = false;
    begin = end;
  }
}

void CChannelJournal::OptionsTaken(const std::string& record, bool stored) {
  optionsShown_ = record;
  // A stored record clears every changed flag; otherwise only the baseline moves.
  if (stored) optionsChanged_.clear();
}

void CChannelJournal::OptionsChanged(const std::string& ours) {
  const std::size_t fields = std::size(kChannelOptionsFieldEnds);
  optionsChanged_.resize(fields, false);
  const bool known = optionsShown_.size() == kChannelOptionsRecordSize && ours.size() == kChannelOptionsRecordSize;
  std::size_t begin = 0;
  for (std::size_t field = 0; field < fields; ++field) {
    const std::size_t end = kChannelOptionsFieldEnds[field];
    // Flags are only ever set here. If the baseline or ours has the wrong size, every field is
    // flagged, and the flags stay until OptionsTaken with stored or TakeStored clears them.
    if (!known || ours.compare(begin, end - begin, optionsShown_, begin, end - begin) != 0) {
      optionsChanged_[field] = true;
    }
    begin = end;
  }
  optionsShown_ = ours;
}

std::string CChannelJournal::Options(const std::string& ours, const std::string& stored) const {
  if (ours.size() != kChannelOptionsRecordSize || optionsShown_.size() != kChannelOptionsRecordSize ||
      stored.size() != kChannelOptionsRecordSize) {
    // With any record of the wrong size, this program's options are returned whole.
    return ours;
  }
  std::string laid = stored;
  std::size_t begin = 0;
  for (std::size_t field = 0; field < std::size(kChannelOptionsFieldEnds); ++field) {
    const std::size_t end = kChannelOptionsFieldEnds[field];
    // Changed by the user (noted), or set since the record was taken.
    const bool changed = (field < optionsChanged_.size() && optionsChanged_[field]) ||
                         ours.compare(begin, end - begin, optionsShown_, begin, end - begin) != 0;
    // For example, with field ends 4 and 8 and only the second field changed, bytes 4 to 7 come
    // from ours and bytes 0 to 3 from the stored record.
    if (changed) laid.replace(begin, end - begin, ours, begin, end - begin);
    begin = end;
  }
  return laid;
}
