#include "database/HeadersFile.h"

#include <unordered_map>

#include "core/FileUtils.h"
#include "core/RecordEncoding.h"
#include "platform/base/Endian.h"
#include "platform/files/Files.h"

bool CHeadersFile::Build(CBinarySet& binaries, CArticleSet& articles, CBufferWriter& out) {
  return WriteInt32(out, kHeadersMagic) && binaries.Write(out) && articles.Write(out);
}

bool CHeadersFile::Save(const std::u16string& path, CBinarySet& binaries, CArticleSet& articles) {
  CBufferWriter out;
  if (!Build(binaries, articles, out)) return false;
  return plat::ReplaceFileContents(path, out.GetData(), out.GetSize());
}

HeadersLoadResult CHeadersFile::Load(const std::u16string& path, CBinarySet& binaries, CArticleSet& articles) {
  if (!FileExists(path)) return HeadersLoadResult{};
  std::string bytes;
  if (!ReadWholeFile(path, bytes, kMaxHeadersFileBytes, 0)) return HeadersLoadResult{};
  const HeadersLoadResult result = Read(bytes, true, binaries, articles);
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
    result.loaded = true;
    if (!binaries.Read(reader)) {
      result.damaged = true;
    } else if (!articles.Read(reader)) {
      result.damaged = true;
    }
  }
  return result;
}

void CHeadersFile::SetAsideDamaged(const std::u16string& path) {
  // Keep what the next save would overwrite, for whoever wants to look; a
  // copy kept before stays.
  CopyFilesAside({path}, kDamagedHeadersSuffix);
}

std::uint64_t CHeadersFile::RecordHash(const void* data, std::size_t size) {
  // FNV-1a, 64 bits.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

namespace {

// One record of a stored section: its key, its bytes and whether it wins
// over an edit that yields.
struct StoredRecord {
  std::u16string key;
  std::string bytes;
  bool prevails = false;
};

// Reads count and records of one section; false at the first record that
// does not read (what was read before it stays in records). unique: a key
// stored twice keeps its first record only, as the binaries are read.
template <class ReadOne>
bool ReadSection(CBufferReader& reader, const std::string& stored, bool unique, std::vector<StoredRecord>& records,
                 ReadOne readOne) {
  std::int32_t count = 0;
  if (!ReadInt32(reader, count) || count < 0) return false;
  std::unordered_set<std::u16string> seen;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t start = reader.GetPosition();
    StoredRecord record;
    if (!readOne(reader, record)) return false;
    record.bytes = stored.substr(start, reader.GetPosition() - start);
    if (seen.insert(record.key).second || !unique) records.push_back(std::move(record));
  }
  return true;
}

// The stored records with the edits laid over them, in stored order, then
// the edits' new records in their order.
void LaySection(std::vector<StoredRecord>& stored, const std::vector<HeadersRecordEdit>& edits,
                std::unordered_set<std::u16string>& edited, std::string& out) {
  std::vector<std::optional<std::string>> records;
  records.reserve(stored.size());
  std::unordered_map<std::u16string, std::size_t> at;
  for (StoredRecord& record : stored) {
    // A key stored twice: the edit goes to the first record.
    at.emplace(record.key, records.size());
    records.emplace_back(std::move(record.bytes));
  }
  std::vector<const std::string*> added;
  for (const HeadersRecordEdit& edit : edits) {
    auto found = at.find(edit.key);
    if (found == at.end()) {
      if (edit.record) {
        added.push_back(&*edit.record);
        edited.insert(edit.key);
      }
      continue;
    }
    std::optional<std::string>& theirs = records[found->second];
    const bool changedThere =
        !edit.base || CHeadersFile::RecordHash(theirs->data(), theirs->size()) != *edit.base;
    if (changedThere && (!edit.record || (edit.yields && stored[found->second].prevails))) continue;
    theirs = edit.record;
    edited.insert(edit.key);
  }
  std::int32_t count = 0;
  for (const auto& record : records) count += record ? 1 : 0;
  count += static_cast<std::int32_t>(added.size());
  plat::PutLe32(out, static_cast<std::uint32_t>(count));
  for (const auto& record : records) {
    if (record) out += *record;
  }
  for (const std::string* record : added) out += *record;
}

}  // namespace

HeadersMergeResult CHeadersFile::Merge(const std::string& stored, const HeadersEdits& edits) {
  HeadersMergeResult result;
  std::vector<StoredRecord> binaries;
  std::vector<StoredRecord> articles;
  if (!stored.empty()) {
    CBufferReader reader(stored.data(), stored.size());
    std::int32_t magic = 0;
    bool whole = ReadInt32(reader, magic) && magic == kHeadersMagic;
    whole = whole && ReadSection(reader, stored, true, binaries, [](CBufferReader& in, StoredRecord& record) {
              CBinary binary(nullptr);
              if (!binary.ReadRecord(in)) return false;
              record.key = binary.GetUrl();
              record.prevails = binary.GetOwnUpdateState() == US_UP_TO_DATE;
              return true;
            });
    whole = whole && ReadSection(reader, stored, false, articles, [](CBufferReader& in, StoredRecord& record) {
              CArticle article(nullptr);
              if (article.ReadRecord(in) != ArticleReadResult::Ok) return false;
              record.key = article.GetId();
              record.prevails = article.IsDeleted();
              return true;
            });
    result.damaged = !whole || reader.Remaining() > 0;
  }
  plat::PutLe32(result.bytes, static_cast<std::uint32_t>(kHeadersMagic));
  LaySection(binaries, edits.binaries, result.editedBinaries, result.bytes);
  LaySection(articles, edits.articles, result.editedArticles, result.bytes);
  return result;
}
