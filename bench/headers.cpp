// Saves and loads a headers file of 10,000 articles (each with an image, a
// third of them sharing theirs), replays one change over it as a channel's
// save does, and prints the time of each and the size.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "core/FileUtils.h"
#include "core/Md5.h"
#include "database/ArticleSet.h"
#include "database/BinarySet.h"
#include "database/ChannelJournal.h"
#include "database/ChannelOptions.h"
#include "database/HeadersFile.h"
#include "platform/base/Device.h"
#include "platform/base/Text.h"

namespace {

// A bare owner for the binary and article sets so they can be filled, saved and loaded without a
// channel: every callback does nothing, and the channel interface and options are null.
class BenchChannel : public IHeadersOwner {
 public:
  BenchChannel() {
    binaries.SetChannel(this);
    articles.SetChannel(this);
  }
  ~BenchChannel() {
    articles.RemoveAll();
    binaries.Clear();
  }
  IChannel* GetChannelInterface() override { return nullptr; }
  void ArticleRecordChanged(const std::u16string&, std::uint8_t) override {}
  void BinaryRecordChanged(const std::u16string&, std::uint8_t) override {}
  std::u16string GetBinFolder() override { return u"\\Bench\\bin"; }
  IChannelOptions* GetChannelOptions() override { return nullptr; }
  CBinarySet* GetBinarySetObject() override { return &binaries; }
  // Kept so a load has somewhere to put the counter; nothing here reads it.
  void SetOrderCounter(std::uint32_t c) override { counter = c; }
  void RemoveThumbnails(const std::u16string&) override {}

  CBinarySet binaries;
  CArticleSet articles;
  std::uint32_t counter = 0;
};

// Elapsed wall time in milliseconds, with fractions.
double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string device = bench::MakeTempDevice();
  // An empty device name means no temporary device could be made, and the run ends with exit code
  // 1.
  if (device.empty()) return 1;
  // The same folder that GetBinFolder reports is created before anything is saved.
  CreateFolderTree(u"\\Bench\\bin");
  constexpr int kArticles = 10000;
  const std::u16string path = u"\\Bench\\headers.bin";
  {
    // The channel lives only for this block, so the load below starts from empty sets.
    BenchChannel channel;
    for (int i = 0; i < kArticles; ++i) {
      auto* article = new CArticle(&channel);
      const std::u16string n = plat::Utf8ToUtf16(std::to_string(i));
      article->SetId(GetMd5Hex(u"article " + n));
      // Orders fall as i rises: article 0 gets 100000 and article 9999 gets 90001.
      article->SetOrder(static_cast<std::uint32_t>(100000 - i));
      article->SetTitle(u"A headline of moderate length, number " + n);
      // Dates are FILETIME counts of 100 ns, so a step of 10,000,000 puts the articles one second
      // apart.
      article->SetDate(plat::ULLToFileTime(130000000000000000ull + static_cast<std::uint64_t>(i) * 10000000ull));
      // Every i divisible by 3 points at "0.jpg", so 3,334 of the 10,000 articles share one image
      // URL and each other article has its own.
      article->SetImageUrl(u"http://images.example.com/pictures/" + plat::Utf8ToUtf16(std::to_string(i % 3 == 0 ? 0 : i)) + u".jpg");
      channel.articles.Add(article);
    }
    const auto start = std::chrono::steady_clock::now();
    const bool saved = CHeadersFile::Save(path, channel.binaries, channel.articles);
    std::printf("save: %.1f ms (%s)\n", MsSince(start), saved ? "ok" : "failed");
  }
  {
    BenchChannel channel;
    const auto start = std::chrono::steady_clock::now();
    const HeadersLoadResult result = CHeadersFile::Load(path, channel.binaries, channel.articles);
    std::printf("load: %.1f ms (%d articles, %zu binaries%s)\n", MsSince(start), channel.articles.GetCount(),
                channel.binaries.GetCount(), result.damaged ? ", damaged" : "");
  }
  {
    // A save replays the channel's operations over the file as it stands:
    // read, split into records, one article changed, joined again.
    const auto start = std::chrono::steady_clock::now();
    std::string stored;
    // Reads the whole file, refusing anything above kMaxHeadersFileBytes; share mode 0 lets no
    // other handle open it meanwhile.
    const bool read = ReadWholeFile(path, stored, kMaxHeadersFileBytes, 0);
    HeadersRecords records;
    const bool whole = read && CHeadersFile::Split(stored, records);
    CChannelJournal journal;
    const std::u16string id = GetMd5Hex(u"article 5");
    // The "changed" record is given the bytes already stored at index 5, so the replay writes back
    // what was there and the joined file has to equal the stored one.
    const std::string changed = records.articles.empty() ? std::string() : records.articles[5].bytes;
    journal.Article(id, HRO_CHANGED);
    // The first callback hands over the record for each article asked about; the second answers
    // false for every query.
    journal.TakeRecords(
        [&changed](const std::u16string&, std::optional<std::string>& record, bool& live) {
          record = changed;
          live = true;
          return true;
        },
        [](const std::u16string&, std::optional<std::string>&, bool&) { return false; });
    journal.Replay(records, whole, false, false);
    const std::string joined = CHeadersFile::Join(records);
    // "ok" needs both a clean split and a byte-for-byte equal join.
    std::printf("replay over the stored file: %.1f ms (%s)\n", MsSince(start),
                whole && joined == stored ? "ok" : "failed");
  }
  {
    // A fresh reader still has the whole file before it, so Remaining is the file's size.
    CFileReader reader(path);
    std::printf("file size: %lld bytes\n", static_cast<long long>(reader.Remaining()));
  }
  DeleteFolderTree(u"\\Bench");
  return 0;
}
