// A channel "Save" stored by one update (articles a, b and c with their
// texts, the feed's digest and validators, b read), the programs that open
// it, and what a fresh reader of its files finds: the fixture of the tests
// of saves, renames and clears against other programs and damaged files.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "database/Article.h"
#include "database/Channel.h"
#include "database/ChannelMutexTimeout.h"
#include "platform/files/Files.h"
#include "tests/database/ChannelFixture.h"

namespace orvtest {

inline std::u16string Id(char16_t digit) { return std::u16string(32, digit); }
using Ids = std::set<std::u16string>;

// What a fresh reader of the files finds.
struct Stored {
  Ids live;
  Ids deleted;  // tombstones
  Ids unread;   // of the live articles
  Ids manual;   // live articles set to update by hand
  std::map<std::u16string, std::u16string> texts;
  bool lost = false;
};

class StoredChannelTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    SetChannelMutexTimeout(20);
  }
  void TearDown() override {
    plat::SetFileStepHook(nullptr);
    plat::ResetFileFaults();
    SetChannelMutexTimeout(kDefaultChannelMutexTimeoutMs);
  }

  std::u16string Path() const { return CombinePath(kTestContent, u"Save.cnl"); }
  std::string FolderHost() const { return ContentHost(u"Save"); }
  std::string FileHost(const char* name) const { return FolderHost() + "/" + name; }

  // a, b and c stored by one update with their texts and the feed's digest
  // and validators (without them: a read that was not whole; a with the
  // picture picture_, when the fixture names one); then b read.
  void Build(bool feedState = true) {
    CChannel channel;
    ASSERT_TRUE(channel.Rename(u"Save"));
    channel.SetProperty(kPropUrl, u"http://save.test/");
    channel.Acquire(this);
    channel.SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      IArticle* article = channel.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(article, nullptr);
      ASSERT_TRUE(channel.SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
      if (digit == u'a' && !picture_.empty()) article->SetImageUrl(picture_);
    }
    if (feedState) channel.KeepWithSuccessfulSave({{kPropFeedDigest, u"0123"}, {kPropFeedETag, u"\"e1\""}});
    channel.SetUpdateState(US_UP_TO_DATE);
    channel.SetArticleRead(channel.GetArticleSet()->FindById(Id(u'b')), true);
    channel.Release(this, false);
    ASSERT_FALSE(channel.HasUnsavedData());
  }

  // One program's channel over the files.
  std::unique_ptr<CChannel> Open(const std::u16string& path) {
    auto channel = std::make_unique<CChannel>();
    EXPECT_TRUE(channel->OpenFromFile(path));
    return channel;
  }
  std::unique_ptr<CChannel> Open() { return Open(Path()); }
  // One program's channel over the files, loaded.
  std::unique_ptr<CChannel> Load() {
    auto program = Open();
    program->Acquire(this);
    return program;
  }
  // The channel Build stores, loaded by one program.
  std::unique_ptr<CChannel> BuildAndLoad() {
    Build();
    return Load();
  }
  // The same over an emptied content folder: one row of a table of cases.
  std::unique_ptr<CChannel> RebuildAndLoad() {
    Restart();
    return BuildAndLoad();
  }
  // Another program clears the channel's data: whether it could.
  bool AnotherProgramClears() { return Open()->ClearData(); }
  // An update of the channel that makes a new article d.
  void UpdateMakesD(CChannel& channel) { UpdateMakes(channel, u'd'); }
  void UpdateMakes(CChannel& channel, char16_t digit) {
    channel.SetUpdateState(US_UPDATING);
    ASSERT_NE(channel.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
    channel.SetUpdateState(US_UP_TO_DATE);
  }
  // Another program stores a new article d (or digit), unread, with its update.
  void AnotherProgramAddsD() { AnotherProgramAdds(u'd'); }
  void AnotherProgramAdds(char16_t digit) {
    auto other = Load();
    ASSERT_NO_FATAL_FAILURE(UpdateMakes(*other, digit));
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }

  IArticle* Find(CChannel& channel, char16_t digit) { return channel.GetArticleSet()->FindById(Id(digit)); }
  // The article an update finds for an item its feed lists, made when the
  // channel does not hold it, as the feed job does.
  IArticle* FindOrMake(CChannel& channel, char16_t digit) {
    IArticle* article = Find(channel, digit);
    return article != nullptr ? article : channel.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
  }

  Stored ReadBack(const std::u16string& path) {
    Stored out;
    CChannel reader;
    EXPECT_TRUE(reader.OpenFromFile(path));
    reader.Acquire(this);
    IArticleSet* set = reader.GetArticleSet();
    for (int i = 0; i < set->GetCount(); ++i) {
      IArticle* article = set->GetAt(i);
      const std::u16string& id = article->GetId();
      if (article->IsDeleted()) {
        out.deleted.insert(id);
        continue;
      }
      out.live.insert(id);
      if (!reader.IsArticleRead(article)) out.unread.insert(id);
      if (article->GetManualUpdate() == AMU_ON) out.manual.insert(id);
      CStringToStringMap properties;
      out.texts[id] = reader.GetArticleProperties(article, properties) ? properties[u"text"] : u"<unreadable>";
    }
    out.lost = reader.ArticlesLost();
    reader.Release(this, false);
    return out;
  }
  Stored ReadBack() { return ReadBack(Path()); }

  // A copy beside the file, named by its name and ".damaged", that holds bytes.
  static bool KeptAside(const std::string& hostFile, const std::string& bytes) {
    const std::filesystem::path file(hostFile);
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(file.filename().string() + ".damaged", 0) == 0 && ReadHostFile(entry.path().string()) == bytes) {
        return true;
      }
    }
    return false;
  }

  // The picture Build gives a; none when empty.
  std::u16string picture_;

  void Restart() {
    std::filesystem::remove_all(Host(kTestContent));
    ASSERT_TRUE(CreateFolderTree(kTestContent));
  }
};

}  // namespace orvtest
