// "headers.bin" of a channel folder: the magic "OBH1", the binary section and
// the article section. Replaced whole through a side file, so a failed or
// interrupted save leaves the previous file as it was.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "database/ArticleSet.h"
#include "database/BinarySet.h"

// "OBH1" read as a little-endian int32.
constexpr std::int32_t kHeadersMagic = 0x3148424F;
// The largest headers file read in.
constexpr std::uint64_t kMaxHeadersFileBytes = 0x7FFFFFFF;

struct HeadersLoadResult {
  bool present = false;  // a file was there and opened
  bool loaded = false;   // the magic matched and the sections were read
  // Something was wrong: a short file, another magic, a bad record, bytes
  // left over. What could be read is loaded; the caller must then neither
  // remove unreferenced binaries nor drop read states of missing articles,
  // since the damaged part may have named them. A copy of the damaged file
  // is kept beside it (kDamagedHeadersSuffix, then with ".2", ".3", ... for
  // later ones) before it is next replaced.
  bool damaged = false;
};

constexpr char16_t kDamagedHeadersSuffix[] = u".damaged";

// A record of the headers file that a channel changed since it last had it
// in common with the file: its key (an article's id, a binary's URL), the
// hash of the record as it was then (none: new in the channel), the record
// now (none: no longer written) and whether that record yields to another
// program's: a live article to a deleted one, a binary not downloaded to a
// downloaded one.
struct HeadersRecordEdit {
  std::u16string key;
  std::optional<std::uint64_t> base;
  std::optional<std::string> record;
  bool yields = false;
};

struct HeadersEdits {
  std::vector<HeadersRecordEdit> binaries;
  std::vector<HeadersRecordEdit> articles;
  bool empty() const { return binaries.empty() && articles.empty(); }
};

struct HeadersMergeResult {
  std::string bytes;     // the whole file, edits laid over the stored one
  bool damaged = false;  // the stored file was damaged: what followed the damage is not in bytes
  // Keys whose record in bytes is the edit's (binaries, then articles).
  std::unordered_set<std::u16string> editedBinaries;
  std::unordered_set<std::u16string> editedArticles;
};

class CHeadersFile {
 public:
  // Builds the whole file in memory and replaces the file with it. False when
  // a section could not be built or the file could not be replaced (the old
  // one then stays whole); the caller keeps its headers dirty.
  static bool Save(const std::u16string& path, CBinarySet& binaries, CArticleSet& articles);
  // Binaries first, then articles; reading stops at the first bad record.
  static HeadersLoadResult Load(const std::u16string& path, CBinarySet& binaries, CArticleSet& articles);
  // The same from the file's bytes (present: a file was there); nothing is
  // set aside.
  static HeadersLoadResult Read(const std::string& bytes, bool present, CBinarySet& binaries, CArticleSet& articles);
  // Keeps a copy of a damaged file beside it, for whoever wants to look.
  static void SetAsideDamaged(const std::u16string& path);

  // Lays a channel's edits over the stored file's bytes (empty: no file, or
  // an empty one, which the caller counts as damaged).
  // A record the file holds as the channel last had it is replaced by the
  // edit's (or dropped); one the file does not hold is added. Where the
  // file's record changed too (another program wrote it), the edit's stands
  // unless it yields to the file's. Records the edits do not name stay as
  // stored. A damaged file gives what was readable before the damage.
  static HeadersMergeResult Merge(const std::string& stored, const HeadersEdits& edits);
  // The hash by which records are compared.
  static std::uint64_t RecordHash(const void* data, std::size_t size);
  // The file's bytes as Save would write them.
  static bool Build(CBinarySet& binaries, CArticleSet& articles, CBufferWriter& out);
};
