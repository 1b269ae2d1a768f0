/*
 * Saves and loads a channel's headers file as one in-memory image. Build writes the magic, then
 * the binary set, then the article set, and Save replaces the file with that image. Load reads the
 * file back through Read, which flags damage and leaves in the sets whatever could be read. Split,
 * Join and Complete work on stored bytes instead: Split cuts a file into keyed records, Join
 * rebuilds a file from records, and Complete merges a damaged file's surviving records with what
 * this program holds.
 */
#include "database/HeadersFile.h"

#include <unordered_map>
#include <unordered_set>

#include "core/FileUtils.h"
#include "core/RecordEncoding.h"
#include "platform/base/Endian.h"
#include "platform/files/Files.h"

bool CHeadersFile::Build(CBinarySet& binaries, CArticleSet& articles, CBufferWriter& out) {
  // The steps short-circuit. A failed magic write skips both sections, and a failed binary section
  // skips the articles, so out may hold a partial image that Save then never writes.
  return WriteInt32(out, kHeadersMagic) && binaries.Write(out) && articles.Write(out);
}

bool CHeadersFile::Save(const std::u16string& path, CBinarySet& binaries, CArticleSet& articles) {
  CBufferWriter out;
  if (!Build(binaries, articles, out)) return false;
  return plat::ReplaceFileContents(path, out.GetData(), out.GetSize());
}

HeadersLoadResult CHeadersFile::Load(const std::u16string& path, CBinarySet& binaries, CArticleSet& articles) {
  // A missing file, or one that cannot be read within kMaxHeadersFileBytes, gives all flags false:
  // not present and not damaged, so nothing is set aside.
  if (!FileExists(path)) return HeadersLoadResult{};
  std::string bytes;
  if (!ReadWholeFile(path, bytes, kMaxHeadersFileBytes, 0)) return HeadersLoadResult{};
  const HeadersLoadResult result = Read(bytes, true, binaries, articles);
  // The copy is made after the sets have taken whatever could be read, and before any later Save
  // replaces the file.
  if (result.damaged) SetAsideDamaged(path);
  return result;
}

HeadersLoadResult CHeadersFile::Read(const std::string& bytes, bool present, CBinarySet& binaries,
                                     CArticleSet& articles) {
  HeadersLoadResult result;
  if (!present) return result;
  result.present = true;
  CBufferReader reader(bytes.data(), bytes.size());
  std::int32_t magic = 0;
  if (!ReadInt32(reader, magic) || magic != kHeadersMagic) {
    result.damaged = true;
  } else {
    // loaded is set as soon as the magic matches, even when a section then fails. Such a result is
    // both loaded and damaged, and the sets keep the records read before the failure.
    result.loaded = true;
    if (!binaries.Read(reader)) {
      result.damaged = true;
    } else if (!articles.Read(reader)) {
      result.damaged = true;
    }
  }
  return result;
}

bool CHeadersFile::SetAsideDamaged(const std::u16string& path) {
  return CopyFilesAside({path}, kDamagedHeadersSuffix);
}

namespace {

// Reads count and records of one section into records; false at a bad count
// or the first record that does not read (what was read before it stays).
// unique: a key stored twice keeps its first record only.
template <class ReadOne>
bool ReadSection(CBufferReader& reader, const std::string& stored, bool unique, std::vector<HeadersRecord>& records,
                 ReadOne readOne) {
  std::int32_t count = 0;
  // A negative count is damage. A count larger than the records present ends at the first record
  // readOne cannot read.
  if (!ReadInt32(reader, count) || count < 0) return false;
  std::unordered_set<std::u16string> seen;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t start = reader.GetPosition();
    HeadersRecord record;
    if (!readOne(reader, record)) return false;
    // The record's raw bytes are cut from stored using the reader's positions before and after it,
    // so stored must be the very buffer the reader walks.
    record.bytes = stored.substr(start, reader.GetPosition() - start);
    // The key goes into seen even when unique is false. In that case every record is kept, so an
    // id stored twice yields two records.
    if (seen.insert(record.key).second || !unique) records.push_back(std::move(record));
  }
  return true;
}

// Example: records [A', C'], readable keys {A, B, C}, loaded [A, B, D, C]. A gives A'; B is
// skipped because it is readable but no longer kept; D is copied from loaded; C gives C'. Any
// record whose key loaded lacks, say E', follows at the end, giving [A', D, C', E'].
void CompleteSection(std::vector<HeadersRecord>& records, const std::vector<HeadersRecord>& readable,
                     const std::vector<HeadersRecord>& loaded) {
  std::unordered_set<std::u16string> read;
  for (const HeadersRecord& record : readable) read.insert(record.key);
  std::vector<std::u16string> order;
  std::unordered_map<std::u16string, std::vector<HeadersRecord>> kept;
  for (HeadersRecord& record : records) {
    order.push_back(record.key);
    // Records are grouped by key so that duplicates travel together, and order remembers
    // first-seen order for the leftovers appended after loaded's pass.
    kept[record.key].push_back(std::move(record));
  }
  std::vector<HeadersRecord> out;
  for (const HeadersRecord& own : loaded) {
    auto it = kept.find(own.key);
    if (it != kept.end()) {
      for (HeadersRecord& record : it->second) out.push_back(std::move(record));
      kept.erase(it);
    } else if (read.count(own.key) == 0) {
      out.push_back(own);
    }
  }
  for (const std::u16string& key : order) {
    auto it = kept.find(key);
    if (it == kept.end()) continue;
    for (HeadersRecord& rest : it->second) out.push_back(std::move(rest));
    kept.erase(it);
  }
  records.swap(out);
}

void JoinSection(const std::vector<HeadersRecord>& records, std::string& out) {
  // The count written is the number of records given, so Join of Split's output reproduces each
  // section, with duplicate binaries already dropped.
  plat::PutLe32(out, static_cast<std::uint32_t>(records.size()));
  for (const HeadersRecord& record : records) out += record.bytes;
}

}  // namespace

bool CHeadersFile::Split(const std::string& bytes, HeadersRecords& records) {
  records = HeadersRecords{};
  CBufferReader reader(bytes.data(), bytes.size());
  std::int32_t magic = 0;
  if (!ReadInt32(reader, magic) || magic != kHeadersMagic) return false;
  // One object of each kind reads every record: only the key and the
  // article's deletion are kept of it.
  CBinary binary(nullptr);
  // A single ownerless CBinary is reused for every record. Only its URL is kept here; the record's
  // bytes carry the rest.
  const bool binaries = ReadSection(reader, bytes, true, records.binaries, [&binary](CBufferReader& in, HeadersRecord& record) {
    if (!binary.ReadRecord(in)) return false;
    record.key = binary.GetUrl();
    return true;
  });
  if (!binaries) return false;
  CArticle article(nullptr);
  // unique is false here, so every article record is kept, duplicates included. live tells whether
  // that record marks the article deleted.
  const bool articles = ReadSection(reader, bytes, false, records.articles, [&article](CBufferReader& in, HeadersRecord& record) {
    if (article.ReadRecord(in) != ArticleReadResult::Ok) return false;
    record.key = article.GetId();
    record.live = !article.IsDeleted();
    return true;
  });
  // Bytes left after the article section count as damage, even though both sections were split.
  return articles && reader.Remaining() == 0;
}

std::string CHeadersFile::Join(const HeadersRecords& records) {
  std::string out;
  plat::PutLe32(out, static_cast<std::uint32_t>(kHeadersMagic));
  JoinSection(records.binaries, out);
  JoinSection(records.articles, out);
  return out;
}

void CHeadersFile::Complete(HeadersRecords& records, const HeadersRecords& readable, const HeadersRecords& loaded) {
  CompleteSection(records.binaries, readable.binaries, loaded.binaries);
  CompleteSection(records.articles, readable.articles, loaded.articles);
}
