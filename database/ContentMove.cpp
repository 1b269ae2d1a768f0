#include "database/ContentMove.h"

#include <algorithm>

#include "core/DebugLog.h"
#include "core/FileUtils.h"
#include "core/StringUtils.h"
#include "core/VORegistry.h"
#include "database/GlobalOptions.h"
#include "database/ThumbnailsPool.h"
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"

namespace {

constexpr char16_t kRecordValue[] = u"ContentMove";

void LogMove(const char16_t* what, const std::u16string& subject) {
  CDebugLog::GetInstance().WriteLine(std::u16string(u"** content move: ") + what + u": " + subject);
}

std::u16string Trimmed(std::u16string path) {
  while (path.size() > 1 && path.back() == u'\\') path.pop_back();
  return path;
}

bool SameFolder(const std::u16string& a, const std::u16string& b) { return plat::EqualsNoCase(Trimmed(a), Trimmed(b)); }

// folder is base or lies below it, ignoring case.
bool IsSameOrBelow(const std::u16string& folder, const std::u16string& base) {
  const std::u16string a = Trimmed(folder);
  const std::u16string b = Trimmed(base);
  if (plat::EqualsNoCase(a, b) || b == u"\\") return true;
  return a.size() > b.size() && a[b.size()] == u'\\' &&
         plat::EqualsNoCase(std::u16string_view(a).substr(0, b.size()), b);
}

// Whether a folder can be worked in now: there, gone although its storage is
// there, or on a storage card that is out.
enum class Reach { kThere, kGone, kOut };

Reach ReachOf(const std::u16string& folder, bool onCard) {
  if (DirectoryExists(folder)) return Reach::kThere;
  return onCard && !IsPathRootAvailable(folder) ? Reach::kOut : Reach::kGone;
}

std::uint32_t ToNumber(const std::u16string& text) {
  std::uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9' || value > 100000000) return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  return value;
}

bool Exists(const std::u16string& path) { return plat::GetFileAttributesW(path.c_str()) != plat::INVALID_FILE_ATTRIBUTES; }

// Every thumbnail pool index below folder (moved there from from) names
// its images below to.
void MovePoolKeys(const std::u16string& folder, const std::u16string& from, const std::u16string& to) {
  {
    CFileFinder indexes(folder, std::u16string(u"*.") + kThumbnailsIndexExtension, true);
    while (indexes.FindNext()) {
      CThumbnailsPool pool;
      if (pool.LoadIndex(indexes.GetFilePath()) && !pool.MoveKeys(from, to)) {
        LogMove(u"thumbnail pool not moved, its thumbnails are made again", indexes.GetFilePath());
      }
    }
  }
  std::vector<std::u16string> subfolders;
  {
    CFileFinder folders(folder, u"*.*", false);
    while (folders.FindNext()) subfolders.push_back(folders.GetFilePath());
  }
  for (const std::u16string& subfolder : subfolders) MovePoolKeys(subfolder, from, to);
}

// Removes the side files a copy of the entry name into folder left when it
// was cut off ("<name>.XXXXXX.tmp"); true when none is left.
bool RemoveSideFiles(const std::u16string& folder, const std::u16string& name) {
  constexpr std::size_t kSideSuffix = 11;  // ".XXXXXX.tmp"
  std::vector<std::u16string> sides;
  {
    CFileFinder finder(folder, name + u".*.tmp", true);
    while (finder.FindNext()) {
      if (finder.GetFileName().size() == name.size() + kSideSuffix) sides.push_back(finder.GetFilePath());
    }
  }
  bool ok = true;
  for (const std::u16string& side : sides) ok = plat::DeleteFileW(side.c_str()) != plat::FALSE && ok;
  return ok;
}

// Copies the entries not yet whole in to; false (naming the entry) at the
// first that cannot be copied whole.
bool CopyEntries(ContentMoveRecord& record, std::u16string* failedEntry) {
  const std::vector<std::u16string> entries = ContentMoveEntries(record.from);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::u16string source = CombinePath(record.from, entries[i]);
    const std::u16string target = CombinePath(record.to, entries[i]);
    if (i < record.done && Exists(target)) continue;  // copied and checked before
    // A copy cut off earlier is made again from the start.
    const bool copied = DeleteEntryTree(target) && RemoveSideFiles(record.to, entries[i]) &&
                        CopyEntryTree(source, target) && SameEntryTree(source, target);
    if (!copied) {
      LogMove(u"entry not copied", source);
      if (failedEntry != nullptr) *failedEntry = entries[i];
      return false;
    }
    record.done = static_cast<std::uint32_t>(i + 1);
    // Only how far the copying got: a record left behind copies more again.
    if (!WriteContentMoveRecord(record)) LogMove(u"progress not recorded", target);
  }
  return true;
}

// Removes the entries of folder that a copy stands for in other: after a
// finished move the old entries (each first gathered whole in the discard
// folder, so none is ever seen half deleted under its name), after an undone
// one the copies. False when something could not be removed.
bool RemoveCarried(const std::u16string& folder, const std::u16string& other, bool gather) {
  if (!gather) {
    // The copies, by the names of what they copied, with the side files of
    // a copy cut off.
    bool ok = true;
    for (const std::u16string& name : ContentMoveEntries(other)) {
      ok = DeleteEntryTree(CombinePath(folder, name)) && RemoveSideFiles(folder, name) && ok;
    }
    return ok && DirectoryExists(folder);  // a card taken out meanwhile reads as nothing there
  }
  const std::u16string discard = CombinePath(folder, kContentMoveDiscardFolder);
  for (const std::u16string& name : ContentMoveEntries(folder)) {
    const std::u16string path = CombinePath(folder, name);
    if (!Exists(CombinePath(other, name))) {
      // Not carried, or other went away meanwhile: then nothing more is sure.
      if (!DirectoryExists(other)) return false;
      continue;
    }
    if (!CreateFolderTree(discard) || !plat::MoveFileW(path.c_str(), CombinePath(discard, name).c_str())) {
      LogMove(u"old entry not removed", path);
      return false;
    }
  }
  return !DirectoryExists(discard) || DeleteFolderTree(discard);
}

// Removes what a finished or undone move left over, when its folder can be
// reached; true when nothing is left to do.
bool RemoveLeftovers(const ContentMoveRecord& record) {
  const bool finished = record.phase == ContentMoveRecord::kRemoving;
  const std::u16string& folder = finished ? record.from : record.to;
  const std::u16string& other = finished ? record.to : record.from;
  const bool onCard = finished ? record.fromOnCard : !record.card.empty();
  // The folder in use is never cleared out (the user has chosen it since).
  if (SameFolder(folder, GetGlobalOptions().GetContentFolder())) return true;
  switch (ReachOf(folder, onCard)) {
    case Reach::kGone: return true;
    case Reach::kOut: return false;
    case Reach::kThere: break;
  }
  if (!DirectoryExists(other)) return false;
  return RemoveCarried(folder, other, finished);
}

}  // namespace

bool ReadContentMoveRecord(ContentMoveRecord& record) {
  const std::u16string text = OpenSettingsKey().GetString(kRecordValue, u"");
  if (text.empty()) return false;
  CStringToStringMap map;
  StringToMap(text, map);
  auto field = [&](const char16_t* key) {
    auto it = map.find(key);
    return it != map.end() ? it->second : std::u16string();
  };
  record = ContentMoveRecord{};
  record.from = field(u"from");
  record.to = field(u"to");
  record.fromOnCard = field(u"fromcard") == u"1";
  record.card = field(u"card");
  const std::u16string phase = field(u"phase");
  record.done = ToNumber(field(u"done"));
  const std::uint32_t value = ToNumber(phase);
  // A move never goes onto or into its own folder: such a record is
  // damaged, and copying by it would delete what it copies.
  if (record.from.empty() || record.to.empty() || value < ContentMoveRecord::kCopying ||
      value > ContentMoveRecord::kUndoing || IsSameOrBelow(record.to, record.from)) {
    LogMove(u"unreadable record ignored", text);
    return false;
  }
  record.phase = static_cast<ContentMoveRecord::Phase>(value);
  record.told = field(u"told") == u"1";
  return true;
}

bool WriteContentMoveRecord(const ContentMoveRecord& record) {
  const CStringToStringMap map{
      {u"from", record.from},
      {u"to", record.to},
      {u"fromcard", record.fromOnCard ? u"1" : u"0"},
      {u"card", record.card},
      {u"phase", plat::Utf8ToUtf16(std::to_string(static_cast<std::uint32_t>(record.phase)))},
      {u"done", plat::Utf8ToUtf16(std::to_string(record.done))},
      {u"told", record.told ? u"1" : u"0"},
  };
  const std::u16string text = MapToString(map);
  CVORegistry key = OpenSettingsKey();
  // Read back, so a store that takes nothing is not taken for a record.
  return key.SetString(kRecordValue, text) && key.GetString(kRecordValue, u"") == text;
}

void ClearContentMoveRecord() {
  CVORegistry key = OpenSettingsKey();
  if (key.IsOpen()) plat::RegDeleteValueW(key.GetKey(), kRecordValue);
}

std::vector<std::u16string> ContentMoveEntries(const std::u16string& folder) {
  std::vector<std::u16string> entries;
  for (const bool files : {true, false}) {
    CFileFinder finder(folder, u"*.*", files);
    while (finder.FindNext()) {
      if (!files && plat::EqualsNoCase(finder.GetFileName(), kContentMoveDiscardFolder)) continue;
      entries.push_back(finder.GetFileName());
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const std::u16string& a, const std::u16string& b) { return plat::CompareNoCase(a, b) < 0; });
  return entries;
}

ContentMoveOutcome ContinueContentMove(ContentMoveRecord& record, std::u16string* failedEntry) {
  CGlobalOptions& options = GetGlobalOptions();
  auto giveUp = [&] {
    record.phase = ContentMoveRecord::kUndoing;
    // The setting may name to already (cut off right after the switch). A
    // from that is gone (not merely on a card that is out) holds nothing to
    // go back to: the setting stays where it is.
    if (!SameFolder(options.GetContentFolder(), record.from) &&
        ReachOf(record.from, record.fromOnCard) != Reach::kGone &&
        !options.SetContentFolder(record.from, record.fromOnCard ? record.from : std::u16string())) {
      LogMove(u"content folder setting not put back", record.from);
    }
    if (!WriteContentMoveRecord(record)) LogMove(u"undo not recorded", record.to);
  };
  if (record.phase == ContentMoveRecord::kCopying) {
    const bool copied = ReachOf(record.from, record.fromOnCard) == Reach::kThere &&
                        ReachOf(record.to, !record.card.empty()) == Reach::kThere && CopyEntries(record, failedEntry);
    if (copied) {
      record.phase = ContentMoveRecord::kSwitching;
      if (!WriteContentMoveRecord(record)) giveUp();
    } else {
      giveUp();
    }
  }
  if (record.phase == ContentMoveRecord::kSwitching) {
    // Once the setting names to, the program may have written there: no way back.
    const bool switched = SameFolder(options.GetContentFolder(), record.to) ||
                          (DirectoryExists(record.to) && options.SetContentFolder(record.to, record.card));
    if (switched) {
      record.phase = ContentMoveRecord::kRemoving;
      MovePoolKeys(record.to, record.from, record.to);
      // Unrecorded, the old entries stay: a record that still says switching
      // must find them whole, in case it is undone.
      if (!WriteContentMoveRecord(record)) {
        LogMove(u"switch not recorded, old entries kept", record.from);
        record.phase = ContentMoveRecord::kSwitching;
        return ContentMoveOutcome::kFinished;
      }
    } else {
      giveUp();
    }
  }
  const ContentMoveOutcome outcome =
      record.phase == ContentMoveRecord::kRemoving ? ContentMoveOutcome::kFinished : ContentMoveOutcome::kUndone;
  if (RemoveLeftovers(record)) {
    ClearContentMoveRecord();
    record.phase = ContentMoveRecord::kDone;
  } else {
    LogMove(u"leftovers kept for later", record.phase == ContentMoveRecord::kRemoving ? record.from : record.to);
  }
  return outcome;
}
