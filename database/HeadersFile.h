// "headers.bin" of a channel folder: the magic "OBH1", the binary section and
// the article section. Replaced whole through a side file, so a failed or
// interrupted save leaves the previous file as it was.
#pragma once
#include <cstdint>
#include <string>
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

// The records of a stored headers file, as bytes: each with its key (a
// binary's URL, an article's id) and, for an article, whether it is live.
struct HeadersRecord {
  std::u16string key;
  std::string bytes;
  bool live = false;
};
struct HeadersRecords {
  std::vector<HeadersRecord> binaries;
  std::vector<HeadersRecord> articles;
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
  // Keeps a copy of a damaged file beside it, for whoever wants to look (an
  // earlier copy is never replaced). False when the copy could not be made.
  static bool SetAsideDamaged(const std::u16string& path);

  // Splits a stored file into its records. False when it is damaged
  // (another magic, a bad count or record, bytes left over): records then
  // holds what could be read before the damage. A binary stored twice keeps
  // its first record, as reading does.
  static bool Split(const std::string& bytes, HeadersRecords& records);
  // The file holding these records.
  static std::string Join(const HeadersRecords& records);
  // Headers found damaged or missing, completed: records (those still
  // readable in them, whose keys are readable, as this program's operations
  // left them) stand; loaded (what this program holds, whole) gives every
  // record whose key was not readable, in its order, and the readable
  // records it does not hold follow.
  static void Complete(HeadersRecords& records, const HeadersRecords& readable, const HeadersRecords& loaded);
  // The file's bytes as Save would write them.
  static bool Build(CBinarySet& binaries, CArticleSet& articles, CBufferWriter& out);
};
