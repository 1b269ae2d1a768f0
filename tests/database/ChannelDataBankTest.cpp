// A channel's data bank ("data.bin" and "dataidx.bin") damaged, cut short or
// left half-written from outside. The Today item's read-only channel set
// reads what it can and changes no file; a program that writes copies the
// bytes the index does not account for aside first, and writes nothing when
// that copy cannot be made.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "database/Article.h"
#include "database/Channel.h"
#include "database/ChannelMutexTimeout.h"
#include "database/ChannelSet.h"
#include "platform/files/Files.h"
#include "tests/database/ChannelFixture.h"

namespace {

using namespace orvtest;

std::u16string Id(char16_t digit) { return std::u16string(32, digit); }
std::u16string Text(char16_t digit) { return std::u16string(u"the text of article ") + digit + u", " + std::u16string(40, digit); }

constexpr char16_t kDigits[] = u"abcd";

class ChannelDataBankTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    SetChannelMutexTimeout(20);
  }
  void TearDown() override {
    plat::ResetFileFaults();
    SetChannelMutexTimeout(kDefaultChannelMutexTimeoutMs);
  }

 public:
  std::u16string Path() const { return CombinePath(kTestContent, u"Bank.cnl"); }
  std::string FolderHost() const { return ContentHost(u"Bank"); }
  std::string DataHost() const { return FolderHost() + "/data.bin"; }
  std::string IndexHost() const { return FolderHost() + "/dataidx.bin"; }

  // Articles a..d with their texts, stored by one update.
  void Build() {
    CChannel channel;
    ASSERT_TRUE(channel.Rename(u"Bank"));
    channel.SetProperty(kPropUrl, u"http://bank.test/");
    channel.Acquire(this);
    channel.SetUpdateState(US_UPDATING);
    for (char16_t digit : std::u16string(kDigits)) {
      IArticle* article = channel.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(article, nullptr);
      ASSERT_TRUE(channel.SetArticleProperties(article, {{u"text", Text(digit)}}));
    }
    channel.SetUpdateState(US_UP_TO_DATE);
    channel.Release(this, false);
    ASSERT_FALSE(channel.HasUnsavedData());
    ASSERT_TRUE(HostExists(DataHost()));
    ASSERT_TRUE(HostExists(IndexHost()));
  }

  void Cut(const std::string& host, int percent) {
    std::string bytes = ReadHostFile(host);
    bytes.resize(bytes.size() * percent / 100);
    WriteHostFile(host, bytes);
  }
};

// The Today item shows the channel through a read-only set: it never writes,
// renames or removes a file of the bank, whatever state it finds it in, and
// an article whose record it cannot read shows as one without its data.
TEST_F(ChannelDataBankTest, TheReadOnlySetReadsADamagedBankWithoutWritingIt) {
  struct Case {
    const char* what;
    std::function<void(ChannelDataBankTest&)> damage;
    bool allTexts;  // every record can still be read
  };
  const Case cases[] = {
      {"data.bin cut short", [](ChannelDataBankTest& t) { t.Cut(t.DataHost(), 62); }, false},
      {"dataidx.bin cut short", [](ChannelDataBankTest& t) { t.Cut(t.IndexHost(), 56); }, false},
      {"dataidx.bin of another kind",
       [](ChannelDataBankTest& t) {
         std::string bytes = ReadHostFile(t.IndexHost());
         bytes.replace(0, 4, "XXXX");
         WriteHostFile(t.IndexHost(), bytes);
       },
       false},
      {"dataidx.bin removed", [](ChannelDataBankTest& t) { std::remove(t.IndexHost().c_str()); }, false},
      {"an index write that never went into place",
       [](ChannelDataBankTest& t) { WriteHostFile(t.FolderHost() + "/dataidx.bak", "OBI1 half written"); }, true},
      // The compacted records and their index are in place; only the data
      // file was still to be renamed over the old one.
      {"a compaction stopped before its data file went into place",
       [](ChannelDataBankTest& t) {
         WriteHostFile(t.FolderHost() + "/datacomp.bak", ReadHostFile(t.DataHost()));
         WriteHostFile(t.DataHost(), std::string(700, '\x5A'));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFolderTree(CombinePath(kTestContent, u"Bank"));
    plat::DeleteFileW(Path().c_str());
    Build();
    c.damage(*this);
    const std::string root = Host(kTestContent);
    const auto before = Snapshot(root);

    {
      CChannelSet today;
      today.SetReadOnly(1);
      ASSERT_TRUE(today.Open());
      auto* channel = static_cast<CChannel*>(today.FindByName(u"Bank"));
      ASSERT_NE(channel, nullptr);
      channel->Acquire(this);
      channel->GetUnreadCount();
      IArticleSet* set = channel->GetArticleSet();
      ASSERT_EQ(set->GetCount(), 4);
      int texts = 0;
      for (int i = 0; i < set->GetCount(); ++i) {
        IArticle* article = set->GetAt(i);
        CStringToStringMap properties;
        const bool read = channel->GetArticleProperties(article, properties);
        const char16_t digit = article->GetId()[0];
        if (read && !properties.empty()) {
          EXPECT_EQ(properties[u"text"], Text(digit));
          EXPECT_FALSE(channel->IsArticleDataMissing(article));
          ++texts;
        } else if (read) {
          // No record it can read: shown as an article without its data.
          EXPECT_TRUE(channel->IsArticleDataMissing(article)) << static_cast<char>(digit);
        }
      }
      if (c.allTexts) EXPECT_EQ(texts, 4);
      channel->Release(this, true);
      channel->Release(this, false);
      today.RemoveAll();
    }
    EXPECT_EQ(Snapshot(root), before);
  }
}

// Bytes of "data.bin" that no sound index accounts for (the index removed,
// emptied or damaged, the data file cut short under it) are still the only
// copy of those records. A program that saves over them (a deletion drops a
// record, a compaction rewrites or deletes "data.bin") copies them aside
// first, beside copies kept before; when that copy cannot be made, both
// files stay as they were (a deletion is stored by the headers, its record
// left behind).
TEST_F(ChannelDataBankTest, BytesTheIndexDoesNotAccountForAreCopiedAsideBeforeASave) {
  struct Damage {
    const char* what;
    std::function<void(ChannelDataBankTest&)> apply;
  };
  const Damage damages[] = {
      {"dataidx.bin removed", [](ChannelDataBankTest& t) { std::remove(t.IndexHost().c_str()); }},
      {"dataidx.bin removed, data.bin cut short",
       [](ChannelDataBankTest& t) {
         std::remove(t.IndexHost().c_str());
         t.Cut(t.DataHost(), 85);
       }},
      {"dataidx.bin emptied", [](ChannelDataBankTest& t) { WriteHostFile(t.IndexHost(), std::string("OBI1\0\0\0\0", 8)); }},
      {"data.bin cut short", [](ChannelDataBankTest& t) { t.Cut(t.DataHost(), 62); }},
  };
  struct Operation {
    const char* what;
    std::u16string deleted;
  };
  const Operation operations[] = {{"one article deleted", u"a"}, {"every article deleted", kDigits}};
  for (const Damage& damage : damages) {
    for (const Operation& op : operations) {
      for (bool copyFails : {false, true}) {
        SCOPED_TRACE(std::string(damage.what) + ", " + op.what + (copyFails ? ", the copy cannot be made" : ""));
        DeleteFolderTree(CombinePath(kTestContent, u"Bank"));
        plat::DeleteFileW(Path().c_str());
        Build();
        // A copy of other bytes set aside before stays as it is.
        WriteHostFile(DataHost() + ".damaged", "an earlier copy");
        damage.apply(*this);
        const std::string data = ReadHostFile(DataHost());
        const bool indexThere = HostExists(IndexHost());
        const std::string index = indexThere ? ReadHostFile(IndexHost()) : std::string();
        if (copyFails) {
          // The card is full: no copy beside the files can be made.
          plat::SetReadOnlyPath(CombinePath(kTestContent, u"Bank\\data.bin.damaged.2"));
        }

        CChannel program;
        ASSERT_TRUE(program.OpenFromFile(Path()));
        program.Acquire(this);
        for (char16_t digit : op.deleted) {
          IArticle* article = program.GetArticleSet()->FindById(Id(digit));
          ASSERT_NE(article, nullptr);
          article->Delete();
        }
        program.Release(this, false);
        plat::SetReadOnlyPath(u"");

        EXPECT_EQ(ReadHostFile(DataHost() + ".damaged"), "an earlier copy");
        if (copyFails) {
          // The deletion is stored with the headers; the records it leaves
          // behind (removed only after the headers) are not removed over
          // bytes that could not be copied.
          EXPECT_EQ(ReadHostFile(DataHost()), data);
          EXPECT_EQ(HostExists(IndexHost()), indexThere);
          if (indexThere) EXPECT_EQ(ReadHostFile(IndexHost()), index);
          CChannel reader;
          ASSERT_TRUE(reader.OpenFromFile(Path()));
          reader.Acquire(this);
          for (char16_t digit : op.deleted) {
            IArticle* article = reader.GetArticleSet()->FindById(Id(digit));
            EXPECT_TRUE(article == nullptr || article->IsDeleted()) << static_cast<char>(digit);
          }
          reader.Release(this, false);
          continue;
        }
        EXPECT_FALSE(program.HasUnsavedData());
        // Still in place (records appended after them), or in the copy.
        const std::string now = HostExists(DataHost()) ? ReadHostFile(DataHost()) : std::string();
        const bool inPlace = now.compare(0, data.size(), data) == 0;
        const bool copied = HostExists(DataHost() + ".damaged.2") && ReadHostFile(DataHost() + ".damaged.2") == data;
        EXPECT_TRUE(inPlace || copied) << "the bytes of data.bin were written over without a copy";
      }
    }
  }
}

// "data.bin" cut only in bytes no record lies in (here the record of an
// article deleted since) still holds every record its index names: the bank
// is whole. Every text reads, and deleting every article removes the records
// without taking the bank for damaged, whether the program loaded the
// channel before the cut or after it.
TEST_F(ChannelDataBankTest, DataFileCutOnlyInARemovedRecordIsWhole) {
  for (bool loadedBefore : {false, true}) {
    SCOPED_TRACE(loadedBefore ? "loaded before the cut" : "loaded after the cut");
    DeleteFolderTree(CombinePath(kTestContent, u"Bank"));
    plat::DeleteFileW(Path().c_str());
    Build();
    const std::size_t whole = ReadHostFile(DataHost()).size();
    {
      // Article e stored by a later update, its record appended last.
      CChannel program;
      ASSERT_TRUE(program.OpenFromFile(Path()));
      program.Acquire(this);
      program.SetUpdateState(US_UPDATING);
      IArticle* article = program.CreateArticle(Id(u'e'), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(article, nullptr);
      ASSERT_TRUE(program.SetArticleProperties(article, {{u"text", Text(u'e')}}));
      program.SetUpdateState(US_UP_TO_DATE);
      program.Release(this, false);
      ASSERT_FALSE(program.HasUnsavedData());
    }
    ASSERT_GT(ReadHostFile(DataHost()).size(), whole);
    {
      // Then deleted: its bytes are no record's any more.
      CChannel program;
      ASSERT_TRUE(program.OpenFromFile(Path()));
      program.Acquire(this);
      IArticle* article = program.GetArticleSet()->FindById(Id(u'e'));
      ASSERT_NE(article, nullptr);
      article->Delete();
      program.Release(this, false);
      ASSERT_FALSE(program.HasUnsavedData());
    }

    CChannel program;
    ASSERT_TRUE(program.OpenFromFile(Path()));
    if (loadedBefore) program.Acquire(this);
    std::string bytes = ReadHostFile(DataHost());
    ASSERT_GT(bytes.size(), whole);
    bytes.resize(whole);
    WriteHostFile(DataHost(), bytes);
    if (!loadedBefore) program.Acquire(this);
    for (char16_t digit : std::u16string(kDigits)) {
      IArticle* article = program.GetArticleSet()->FindById(Id(digit));
      ASSERT_NE(article, nullptr);
      CStringToStringMap properties;
      ASSERT_TRUE(program.GetArticleProperties(article, properties)) << static_cast<char>(digit);
      EXPECT_EQ(properties[u"text"], Text(digit));
      EXPECT_FALSE(program.IsArticleDataMissing(article));
      article->Delete();
    }
    program.Release(this, false);
    EXPECT_FALSE(program.HasUnsavedData());
    EXPECT_FALSE(HostExists(DataHost() + ".damaged"));
    EXPECT_FALSE(HostExists(IndexHost() + ".damaged"));
  }
}

}  // namespace
