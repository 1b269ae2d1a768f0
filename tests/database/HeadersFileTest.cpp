/*
 * Tests how a channel's article set enforces its count limit, how it looks articles up and
 * serialises them, and how the headers file stores binaries and articles and reads them back. Each
 * test builds a FakeChannel and fills it through NewArticle and Add. Fill and Dump are shared
 * helpers: Dump builds the file's bytes in memory, and the first round-trip test checks that Save
 * writes exactly those bytes. Other tests write whole, hand-built, cut-short or garbage files to
 * the host path and check what Load keeps, what damage it reports, which damaged copies it leaves
 * and which binary files survive.
 */
#include <gtest/gtest.h>

#include "core/RecordEncoding.h"
#include "platform/files/Files.h"
#include "tests/support/HeadersFixture.h"

namespace {

using orvtest::FakeChannel;

// Tests use device_ from orvtest::DeviceTest to turn device paths into host paths with HostPath.
class ArticleSetTest : public orvtest::DeviceTest {};

// Worked case: with limit 1 and orders 5, 7, 6, adding 7 tombstones 5, then adding 6 leaves 6 as
// the lowest live order, so it is tombstoned. The article just added can therefore be the one that
// goes.
TEST_F(ArticleSetTest, CountLimitTurnsTheLowestOrderIntoATombstone) {
  struct Case {
    std::uint32_t limit;
    std::vector<std::uint32_t> orders;  // added in this order
    std::vector<std::uint32_t> gone;    // orders of the articles that end as tombstones
  };
  const Case cases[] = {
      {2, {30, 20, 10}, {10}},
      {2, {10, 20, 30}, {10}},
      {1, {5, 7, 6}, {5, 6}},
      {3, {1, 2, 3}, {}},
      {2, {0xFFFFFFFFu, 3, 2}, {0xFFFFFFFFu}},  // a counter that wrapped ranks lowest
  };
  for (const auto& c : cases) {
    FakeChannel channel;
    channel.Options().SetArticlesCountLimitEnabled(1);
    channel.Options().SetArticlesCountLimit(static_cast<std::int32_t>(c.limit));
    char16_t digit = u'a';
    for (std::uint32_t order : c.orders) channel.Articles().Add(channel.NewArticle(digit++, order));
    // Tombstones stay in the set, so GetCount still equals the number added.
    ASSERT_EQ(channel.Articles().GetCount(), static_cast<int>(c.orders.size()));
    std::vector<std::uint32_t> gone;
    for (int i = 0; i < channel.Articles().GetCount(); ++i) {
      IArticle* a = channel.Articles().GetAt(i);
      // Index i maps back to c.orders[i] because GetAt keeps the order in which articles were
      // added.
      if (a->IsDeleted()) gone.push_back(c.orders[static_cast<std::size_t>(i)]);
    }
    // Both lists are sorted so that only which orders are gone is compared, not the order in which
    // they were found.
    std::sort(gone.begin(), gone.end());
    auto expected = c.gone;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(gone, expected) << c.limit;
    // GetLiveCount leaves tombstones out, for example 3 - 1 = 2 for the first case.
    EXPECT_EQ(channel.Articles().GetLiveCount(), c.orders.size() - c.gone.size());
  }
}

// GetAt returns nullptr outside 0 to count-1, and FindById found article 'b' through an id of
// upper-case 'B's.
TEST_F(ArticleSetTest, LookupsAndBounds) {
  FakeChannel channel;
  channel.Articles().Add(channel.NewArticle('a', 1));
  channel.Articles().Add(channel.NewArticle('b', 2));
  EXPECT_EQ(channel.Articles().GetAt(-1), nullptr);
  EXPECT_EQ(channel.Articles().GetAt(2), nullptr);
  ASSERT_NE(channel.Articles().GetAt(1), nullptr);
  EXPECT_EQ(channel.Articles().FindById(std::u16string(32, u'B')), channel.Articles().GetAt(1));
  EXPECT_EQ(channel.Articles().FindById(std::u16string(32, u'c')), nullptr);
}

// A deleted and forgotten article is not counted, so the written set is just a four-byte zero
// count.
TEST_F(ArticleSetTest, OnlyForgottenTombstonesWriteTheCountAlone) {
  FakeChannel channel;
  CArticle* a = channel.NewArticle('a', 1);
  channel.Articles().Add(a);
  a->Delete();
  a->Forget();
  CBufferWriter out;
  ASSERT_TRUE(channel.Articles().Write(out));
  ASSERT_EQ(out.GetSize(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), 4), std::string(4, '\0'));
}

// Fills a channel: two live articles sharing an image, one with an
// enclosure, one tombstone, and the channel's own image.
void Fill(FakeChannel& channel) {
  // Order 999 is the highest that Fill adds, and the round-trip test checks that the counter is
  // rebuilt from it.
  CArticle* a = channel.NewArticle('a', 999, u"http://x/shared.png");
  a->SetTitle(u"First \u00e9");
  a->SetDate(plat::ULLToFileTime(130000000000000000ull));
  a->GetBinaries()->AddUrl(u"http://x/enc.mp3");
  a->SetManualUpdate(true);
  a->SetUpdateState(US_UP_TO_DATE);
  channel.Articles().Add(a);
  CArticle* b = channel.NewArticle('b', 998, u"http://x/shared.png");
  b->SetTitle(u"Second");
  b->SetSecondDigest(u"0123456789abcdef0123456789abcdef");
  channel.Articles().Add(b);
  CArticle* t = channel.NewArticle('c', 997, u"http://x/gone.png");
  channel.Articles().Add(t);
  // The tombstone is deleted after Add, so it keeps its place in the set and in the written file.
  t->Delete();
  // The channel image is referenced by no article, so the round-trip test adds it to the second
  // channel before comparing bytes.
  channel.Binaries().AddUrl(u"http://x/channel.png");
  channel.Binaries().Find(u"http://x/enc.mp3")->SetUpdateState(US_FAILED);
  channel.Binaries().Find(u"http://x/shared.png")->SetUpdateState(US_UP_TO_DATE);
}

// Builds the headers bytes in memory without touching any file, so the tests can compare or cut
// them.
std::string Dump(FakeChannel& channel) {
  CBufferWriter out;
  EXPECT_TRUE(CHeadersFile::Build(channel.Binaries(), channel.Articles(), out));
  return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize());
}

TEST_F(ArticleSetTest, WrittenFileReadsBackTheSame) {
  FakeChannel first;
  Fill(first);
  // Save must write exactly the bytes that Build produces.
  ASSERT_TRUE(CHeadersFile::Save(first.HeadersPath(), first.Binaries(), first.Articles()));
  const std::string written = Dump(first);
  EXPECT_EQ(orvtest::ReadHostFile(orvtest::HostPath(device_, first.HeadersPath())), written);

  FakeChannel second;
  const HeadersLoadResult result = CHeadersFile::Load(first.HeadersPath(), second.Binaries(), second.Articles());
  EXPECT_TRUE(result.loaded);
  EXPECT_FALSE(result.damaged);
  // Re-adding the channel image, as Fill did, lets the rebuilt bytes match the first channel's.
  second.Binaries().AddUrl(u"http://x/channel.png");
  EXPECT_EQ(Dump(second), written);
  // The counter is the highest loaded order plus 1000: 999 + 1000 = 1999.
  EXPECT_EQ(second.orderCounter, 999u + 1000u);
  ASSERT_EQ(second.Articles().GetCount(), 3);
  CArticle* a = second.Articles().GetArticleAt(0);
  EXPECT_EQ(a->GetTitle(), u"First \u00e9");
  EXPECT_EQ(a->GetManualUpdateByte(), AMU_ON);
  EXPECT_EQ(a->GetOwnUpdateState(), US_UP_TO_DATE);
  // The tombstone keeps its index and its full id after reloading.
  EXPECT_TRUE(second.Articles().GetArticleAt(2)->IsDeleted());
  EXPECT_EQ(second.Articles().GetArticleAt(2)->GetId(), std::u16string(32, u'c'));
  // Both live articles reference shared.png, so its use count is 2, and the tombstone's gone.png
  // adds nothing to it.
  EXPECT_EQ(second.Binaries().Find(u"http://x/shared.png")->GetUseCount(), 2u);
  EXPECT_EQ(second.Binaries().Find(u"http://x/enc.mp3")->GetOwnUpdateState(), US_FAILED);
}

// After the magic come a binary count of 1 and its record (a value of 6, URL, file name), then an
// article count of 2, one live record and one tombstone.
TEST_F(ArticleSetTest, HandBuiltFileLoads) {
  FakeChannel channel;
  std::string f = "OBH1";
  orvtest::PutInt32(f, 1);
  orvtest::PutInt32(f, 6);
  orvtest::PutString(f, "http://h/p.jpg");
  orvtest::PutString(f, "p.jpg");
  orvtest::PutInt32(f, 2);
  // live article
  orvtest::PutInt32(f, 0);  // stored as updating: reads as waiting
  // Each digest is 16 bytes and reads back as 32 hex characters, so sixteen 0x01 bytes become the
  // id "0101…01".
  orvtest::PutDigest(f, 0x01);
  orvtest::PutDigest(f, 0x02);
  f += '\0';
  orvtest::PutString(f, "Hand \xc3\xa9");
  orvtest::PutString(f, "http://h/p.jpg");
  f += '\1';
  // This value reads back as the article's order, and it sets the counter to 1234 + 1000 = 2234.
  orvtest::PutInt32(f, 1234);
  orvtest::PutInt64(f, 0);
  orvtest::PutInt64(f, plat::CurrentClock().NowUtcFileTime());
  orvtest::PutInt32(f, 1);
  orvtest::PutString(f, "http://h/p.jpg");
  // tombstone
  orvtest::PutInt32(f, 6);
  orvtest::PutDigest(f, 0xfe);
  orvtest::PutDigest(f, 0x03);
  f += '\1';
  orvtest::WriteHostFile(orvtest::HostPath(device_, channel.HeadersPath()), f);

  const HeadersLoadResult result = CHeadersFile::Load(channel.HeadersPath(), channel.Binaries(), channel.Articles());
  ASSERT_TRUE(result.loaded);
  EXPECT_FALSE(result.damaged);
  ASSERT_EQ(channel.Articles().GetCount(), 2);
  CArticle* a = channel.Articles().GetArticleAt(0);
  EXPECT_EQ(a->GetId(), u"01010101010101010101010101010101");
  EXPECT_EQ(a->GetSecondDigest(), u"02020202020202020202020202020202");
  EXPECT_EQ(a->GetTitle(), u"Hand \u00e9");
  EXPECT_EQ(a->GetOrder(), 1234u);
  EXPECT_EQ(a->GetOwnUpdateState(), US_WAITING);
  EXPECT_EQ(a->GetManualUpdateByte(), AMU_ON);
  CArticle* t = channel.Articles().GetArticleAt(1);
  EXPECT_TRUE(t->IsDeleted());
  EXPECT_EQ(t->GetId(), u"fefefefefefefefefefefefefefefefe");
  EXPECT_EQ(channel.orderCounter, 2234u);
  // Only the live article refers to p.jpg, so its use count is 1.
  EXPECT_EQ(channel.Binaries().Find(u"http://h/p.jpg")->GetUseCount(), 1u);
}

// Every prefix, even an empty file, must load as damaged, keep a .damaged copy and delete none of
// the binary files.
TEST_F(ArticleSetTest, EveryTruncationLoadsWhatItCanAndDeletesNoFile) {
  // A small fixture: one live article with an image and an enclosure (both
  // downloaded), then a tombstone.
  FakeChannel source;
  CArticle* live = source.NewArticle('a', 9, u"http://x/s");
  live->GetBinaries()->AddUrl(u"http://x/e");
  source.Articles().Add(live);
  CArticle* tomb = source.NewArticle('c', 8);
  source.Articles().Add(tomb);
  tomb->Delete();
  source.Binaries().Find(u"http://x/s")->SetUpdateState(US_UP_TO_DATE);
  source.Binaries().Find(u"http://x/e")->SetUpdateState(US_UP_TO_DATE);
  const std::string full = Dump(source);
  const std::u16string tombId(32, u'c');
  std::vector<std::u16string> names;
  for (const auto* url : {u"http://x/s", u"http://x/e"}) {
    names.emplace_back();
    source.Binaries().Find(url)->GetFileName(names.back(), false);
  }
  FakeChannel channel(u"\\Content\\T");
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    // The binary files are written again before each load, so every cut is checked on its own.
    for (const auto& name : names) orvtest::WriteHostFile(orvtest::HostPath(device_, channel.BinFile(name)), "b");
    orvtest::WriteHostFile(orvtest::HostPath(device_, channel.HeadersPath()), full.substr(0, cut));
    const HeadersLoadResult result = CHeadersFile::Load(channel.HeadersPath(), channel.Binaries(), channel.Articles());
    EXPECT_TRUE(result.damaged) << cut;
    // Whatever got read is whole; the tombstone, the last record, is lost
    // only with its own bytes.
    for (int i = 0; i < channel.Articles().GetCount(); ++i) {
      // Each loaded article has a full 32-character id, so no half-read record is kept.
      EXPECT_EQ(channel.Articles().GetArticleAt(i)->GetId().size(), 32u);
    }
    // The tombstone is the last record, so every prefix lacks at least its last byte and the
    // tombstone is never loaded.
    EXPECT_EQ(channel.Articles().FindById(tombId) != nullptr, false) << cut;
    for (const auto& name : names) EXPECT_TRUE(FileExists(channel.BinFile(name))) << cut;
    EXPECT_TRUE(FileExists(channel.HeadersPath() + kDamagedHeadersSuffix));
    // The set, the binaries and the damaged copy are cleared so the next cut starts empty.
    channel.Articles().RemoveAll();
    channel.Binaries().Clear();
    DeleteFileIfExists(channel.HeadersPath() + kDamagedHeadersSuffix);
  }
}

// Each damaged headers file met is kept beside the copies kept before; the
// same bytes met again add no copy.
TEST_F(ArticleSetTest, EachDamagedHeadersFileIsKeptBesideTheCopiesBefore) {
  FakeChannel source;
  // Three articles with the same order 5 give enough bytes for two different cuts.
  for (char16_t digit : {u'a', u'b', u'c'}) source.Articles().Add(source.NewArticle(digit, 5));
  const std::string full = Dump(source);
  FakeChannel channel(u"\\Content\\T");
  const std::string host = orvtest::HostPath(device_, channel.HeadersPath());
  auto load = [&] {
    const HeadersLoadResult result = CHeadersFile::Load(channel.HeadersPath(), channel.Binaries(), channel.Articles());
    EXPECT_TRUE(result.damaged);
    channel.Articles().RemoveAll();
    channel.Binaries().Clear();
  };
  const std::string first = full.substr(0, full.size() - 5);
  const std::string second = full.substr(0, full.size() / 2);
  orvtest::WriteHostFile(host, first);
  load();
  // The second load still reports damage, so the damaged file stays where it was, and the same
  // bytes add no second copy.
  load();
  orvtest::WriteHostFile(host, second);
  load();
  EXPECT_EQ(orvtest::ReadHostFile(host + ".damaged"), first);
  // Later copies are numbered from 2, and no .damaged.3 exists because the repeated load added
  // none.
  EXPECT_EQ(orvtest::ReadHostFile(host + ".damaged.2"), second);
  EXPECT_FALSE(FileExists(channel.HeadersPath() + u".damaged.3"));
}

TEST_F(ArticleSetTest, TruncationAfterTheTombstoneKeepsIt) {
  // Tombstone first, then a live article cut short: the tombstone survives.
  FakeChannel source;
  CArticle* t = source.NewArticle('d', 5);
  source.Articles().Add(t);
  t->Delete();
  source.Articles().Add(source.NewArticle('e', 4, u"http://x/i"));
  const std::string full = Dump(source);
  // The binary section holds one record; find where the article section starts.
  CBufferWriter bins;
  // The binary section is written on its own to learn its length.
  source.Binaries().Write(bins);
  const std::size_t articlesAt = 4 + bins.GetSize();
  // Worked offset: 4 bytes of magic plus the binary section give articlesAt, then a 4-byte count
  // and the 37-byte tombstone.
  const std::size_t afterTomb = articlesAt + 4 + 4 + 32 + 1;
  FakeChannel channel(u"\\Content\\K");
  // Every cut from just after the tombstone up to the last byte leaves a partial live record, and
  // that record is dropped.
  for (std::size_t cut = afterTomb; cut < full.size(); ++cut) {
    channel.Articles().RemoveAll();
    channel.Binaries().Clear();
    orvtest::WriteHostFile(orvtest::HostPath(device_, channel.HeadersPath()), full.substr(0, cut));
    const HeadersLoadResult result = CHeadersFile::Load(channel.HeadersPath(), channel.Binaries(), channel.Articles());
    EXPECT_TRUE(result.damaged);
    ASSERT_EQ(channel.Articles().GetCount(), 1) << cut;
    EXPECT_TRUE(channel.Articles().GetAt(0)->IsDeleted());
    EXPECT_EQ(channel.Articles().GetAt(0)->GetId(), std::u16string(32, u'd'));
  }
}

TEST_F(ArticleSetTest, GarbageCountsEndAtTheData) {
  // Each count claims more records than the one tombstone present, and the last two are negative
  // if read as signed.
  const std::uint32_t counts[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 5};
  for (std::uint32_t count : counts) {
    FakeChannel channel;
    std::string f = "OBH1";
    orvtest::PutInt32(f, 0);
    orvtest::PutInt32(f, count);
    orvtest::PutInt32(f, 6);
    orvtest::PutDigest(f, 0x10);
    orvtest::PutDigest(f, 0x20);
    f += '\1';
    orvtest::WriteHostFile(orvtest::HostPath(device_, channel.HeadersPath()), f);
    const HeadersLoadResult result = CHeadersFile::Load(channel.HeadersPath(), channel.Binaries(), channel.Articles());
    EXPECT_TRUE(result.damaged) << count;
    // The load ends where the bytes end, keeping at most the one record that is really there.
    EXPECT_LE(channel.Articles().GetCount(), 1);
  }
}

TEST_F(ArticleSetTest, OtherMagicIsIgnoredWhole) {
  FakeChannel channel;
  // A different magic leaves the file present but not loaded, and nothing is read from it.
  orvtest::WriteHostFile(orvtest::HostPath(device_, channel.HeadersPath()), std::string("OBH2\0\0\0\0\0\0\0\0", 12));
  const HeadersLoadResult result = CHeadersFile::Load(channel.HeadersPath(), channel.Binaries(), channel.Articles());
  EXPECT_TRUE(result.present);
  EXPECT_FALSE(result.loaded);
  EXPECT_EQ(channel.Articles().GetCount(), 0);
}

TEST_F(ArticleSetTest, AgedOutArticlesGoWithTheirFilesOnlyAfterAWholeRead) {
  // One day in 100-nanosecond file-time ticks: 24 × 3600 × 10^7.
  constexpr std::uint64_t kDay = 864000000000ull;
  plat::ManualClock clock(129067776000000000ull + 50 * kDay);
  plat::SetClock(&clock);
  FakeChannel source;
  CArticle* old = source.NewArticle('a', 40, u"http://x/old.png");
  // Ten days old against a seven-day limit, so the article is dropped while loading.
  old->SetDate(plat::ULLToFileTime(clock.NowUtcFileTime() - 10 * kDay));
  source.Articles().Add(old);
  source.Binaries().Find(u"http://x/old.png")->SetUpdateState(US_UP_TO_DATE);
  const std::string full = Dump(source);
  std::u16string name;
  source.Binaries().Find(u"http://x/old.png")->GetFileName(name, false);
  struct Case {
    bool trailingGarbage;
    bool fileKept;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    FakeChannel channel(u"\\Content\\Age");
    channel.Options().SetArticlesAgeLimitEnabled(1);
    channel.Options().SetArticlesAgeLimit(7);
    orvtest::WriteHostFile(orvtest::HostPath(device_, channel.BinFile(name)), "img");
    // The two extra bytes after a whole file make the load report damage.
    const std::string bytes = c.trailingGarbage ? full + "zz" : full;
    orvtest::WriteHostFile(orvtest::HostPath(device_, channel.HeadersPath()), bytes);
    const HeadersLoadResult result = CHeadersFile::Load(channel.HeadersPath(), channel.Binaries(), channel.Articles());
    EXPECT_EQ(result.damaged, c.trailingGarbage);
    EXPECT_EQ(channel.Articles().GetCount(), 0);
    // The dropped article's order 40 is not counted, so the counter stays at 1000 instead of 1040.
    EXPECT_EQ(channel.orderCounter, 1000u);
    // Unreferenced files are removed only after an undamaged load, so the aged-out image goes only
    // in the clean case.
    if (!result.damaged) channel.Binaries().RemoveUnreferenced();
    EXPECT_EQ(FileExists(channel.BinFile(name)), c.fileKept) << c.trailingGarbage;
    channel.Binaries().Clear();
    // The folder is deleted so the next case starts without the image file or headers.
    DeleteFolderTree(u"\\Content\\Age");
  }
  // Restores the clock so later tests do not see the manual time.
  plat::SetClock(nullptr);
}

TEST_F(ArticleSetTest, FailedSaveKeepsTheOldFile) {
  FakeChannel channel;
  Fill(channel);
  ASSERT_TRUE(CHeadersFile::Save(channel.HeadersPath(), channel.Binaries(), channel.Articles()));
  const std::string before = orvtest::ReadHostFile(orvtest::HostPath(device_, channel.HeadersPath()));
  channel.Articles().Add(channel.NewArticle('f', 1, u"http://x/new"));
  plat::SimulateDiskFull(10);
  // The save fails partway, and the old file must still hold the bytes it had before.
  const bool saved = CHeadersFile::Save(channel.HeadersPath(), channel.Binaries(), channel.Articles());
  plat::SimulateDiskFull(-1);
  EXPECT_FALSE(saved);
  EXPECT_EQ(orvtest::ReadHostFile(orvtest::HostPath(device_, channel.HeadersPath())), before);
}

}  // namespace
