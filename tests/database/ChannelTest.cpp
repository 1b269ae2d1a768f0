// A channel's behaviour over its files: age limit, order counter, the channel
// image, renaming, unloading, read-only mode and a busy channel mutex.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/FileUtils.h"
#include "core/VORegistry.h"
#include "database/Article.h"
#include "database/Channel.h"
#include "database/ChannelSet.h"
#include "database/NotifyToday.h"
#include "platform/base/Time.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"
#include "tests/database/ChannelFixture.h"
#include "tests/database/HeldMutex.h"
#include "tests/database/HeldOpenFile.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace orvtest;

// File times count ticks of 100 nanoseconds, so ten million ticks make one second; the age cases
// below build their days and seconds from this.
constexpr std::uint64_t kTicksPerSecond = 10000000ull;

// Records every channel event it receives, in order, so a test can count events by type
// afterwards. It also keeps the old name carried by each rename and the index carried by each
// at-index change. Subscribe and Unsubscribe come from the base listener.
struct Recorder : CDBEventListener {
  void OnDBEvent(CDBEvent* record) override {
    types.push_back(record->type);
    if (record->type == DBE_CHANNEL_RENAMED) oldNames.push_back(record->oldText);
    if (record->type == DBE_CHANNEL_AT_INDEX_CHANGED) indexes.push_back(record->index);
  }
  // Counts the recorded events of one type by scanning the whole list; it gives zero when none
  // arrived.
  int Count(std::uint32_t type) const { return static_cast<int>(std::count(types.begin(), types.end(), type)); }
  std::vector<std::uint32_t> types;
  std::vector<std::u16string> oldNames;
  std::vector<std::int32_t> indexes;
};

// Builds a 32-character id from one repeated character, so each article in a test gets a distinct
// id just by varying that character; for example, Id(u'a') is thirty-two 'a's.
std::u16string Id(char16_t digit) { return std::u16string(32, digit); }

// Adds a manual clock and a channel set to the ChannelTest fixture; each test opens set_ itself
// before adding channels.
class ChannelBehaviourTest : public ChannelTest {
 protected:
  // Detaches the global clock, because clock_ dies with the fixture. Only the age-limit test
  // installs it.
  void TearDown() override { plat::SetClock(nullptr); }
  // Adds a channel by name and records a non-fatal failure if the set returns null. The cast
  // relies on set_ creating CChannel objects.
  CChannel* AddChannel(const std::u16string& name) {
    IChannel* channel = set_.Add(name);
    EXPECT_NE(channel, nullptr);
    return static_cast<CChannel*>(channel);
  }
  // Gives the channel file's host path, so a test can read or compare its raw bytes.
  std::string ChannelFileHost(CChannel* channel) { return Host(channel->GetFilePath()); }

  plat::ManualClock clock_;
  CChannelSet set_;
};

TEST_F(ChannelBehaviourTest, AgeLimitDecidesWhichArticlesAreCreated) {
  // Installs the manual clock before anything reads the time, so "now" stays fixed and the
  // boundary cases below compare exactly.
  plat::SetClock(&clock_);
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Ages");
  // Switches off the default limits so that this channel's own 7-day age limit is the one that
  // applies.
  channel->GetOptions()->SetUseDefaultLimits(0);
  channel->GetOptions()->SetArticlesAgeLimitEnabled(1);
  channel->GetOptions()->SetArticlesAgeLimit(7);
  channel->Acquire(this);
  const std::uint64_t now = clock_.NowUtcFileTime();
  // One day in ticks is 86400 × 10,000,000 = 864,000,000,000, so 7 × day is 6,048,000,000,000
  // ticks.
  const std::uint64_t day = 86400 * kTicksPerSecond;
  struct Case {
    const char* what;
    std::uint64_t date;
    bool created;
  };
  // The boundary is exclusive for the article. An article exactly 7 days old is refused along with
  // an older one. An undated article (zero) and one dated in the future are both created, so three
  // of the five pass.
  const Case cases[] = {
      {"7 days and 1 second old", now - 7 * day - kTicksPerSecond, false},
      {"exactly 7 days old", now - 7 * day, false},
      {"6 days 23 hours old", now - 6 * day - 23 * 3600 * kTicksPerSecond, true},
      {"no date", 0, true},
      {"dated in the future", now + day, true},
  };
  // The ids run from '1' to '5', one per case, so no case is refused as a duplicate of an earlier
  // one.
  char16_t digit = u'1';
  for (const auto& c : cases) {
    IArticle* article = channel->CreateArticle(Id(digit++), US_UP_TO_DATE, plat::ULLToFileTime(c.date));
    EXPECT_EQ(article != nullptr, c.created) << c.what;
  }
  // The three created are the 6 days 23 hours case, the undated case and the future case.
  EXPECT_EQ(channel->GetArticleSet()->GetCount(), 3);

  // With the limit switched off an old article is created.
  channel->GetOptions()->SetArticlesAgeLimitEnabled(0);
  // A 100-day-old article would fail the 7-day limit; id '9' is used by none of the earlier cases.
  EXPECT_NE(channel->CreateArticle(Id(u'9'), US_UP_TO_DATE, plat::ULLToFileTime(now - 100 * day)), nullptr);
  channel->Release(this, false);
}

TEST_F(ChannelBehaviourTest, OrderCounterRisesOncePerUpdate) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Orders");
  channel->Acquire(this);
  // A fresh channel starts its counter at 1000, and entering US_UPDATING raises it by 1000 to
  // 2000.
  EXPECT_EQ(channel->GetOrderCounter(), 1000u);
  channel->SetUpdateState(US_UPDATING);
  const std::uint32_t n = channel->GetOrderCounter();
  EXPECT_EQ(n, 2000u);
  // Articles waiting for their own jobs change the channel's combined status;
  // that is no new update.
  IArticle* a = channel->CreateArticle(Id(u'a'), US_WAITING, plat::FILETIME{});
  // Articles created during an update take orders counting down from the counter. The first gets n
  // - 1 (1999) and the next n - 2 (1998), so within one update the later article has the lower
  // order.
  IArticle* b = channel->CreateArticle(Id(u'b'), US_WAITING, plat::FILETIME{});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetOrder(), n - 1);
  EXPECT_EQ(b->GetOrder(), n - 2);
  a->SetUpdateState(US_UP_TO_DATE);
  b->SetUpdateState(US_UP_TO_DATE);
  // Ending the update with every article up to date writes headers.bin and leaves the channel file
  // clean.
  channel->SetUpdateState(US_UP_TO_DATE);
  // The end of the update saved the headers and the channel file.
  EXPECT_TRUE(FileExists(CombinePath(channel->GetDataFolder(), u"headers.bin")));
  EXPECT_FALSE(channel->IsChannelFileDirty());

  // A second update raises the counter by another 1000. After b's 1998, the next article takes
  // 1997 + 1000 = 2997, which is n - 3 + 1000 with n = 2000.
  channel->SetUpdateState(US_UPDATING);
  IArticle* c = channel->CreateArticle(Id(u'c'), US_UP_TO_DATE, plat::FILETIME{});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetOrder(), n - 3 + 1000);
  channel->SetUpdateState(US_UP_TO_DATE);
  channel->Release(this, false);
  // Releasing the only user unloads the articles from memory; they are counted again only after
  // the next Acquire.
  EXPECT_EQ(channel->GetArticleSet()->GetCount(), 0);

  // Loading again: the counter continues above the highest stored order.
  channel->Acquire(this);
  EXPECT_EQ(channel->GetArticleSet()->GetCount(), 3);
  // On reload the counter resumes at the highest stored order plus one update's step: 2997 + 1000
  // = 3997.
  EXPECT_EQ(channel->GetOrderCounter(), n - 3 + 1000 + 1000);
  EXPECT_FALSE(channel->IsArticleRead(channel->GetArticleSet()->FindById(Id(u'c'))));
  EXPECT_EQ(channel->GetUnreadCount(), 3);
  channel->Release(this, false);
}

TEST_F(ChannelBehaviourTest, ReleaseOfTheLastUserSavesAndUnloads) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Users");
  int second = 0;
  channel->Acquire(this);
  channel->Acquire(&second);
  // Acquiring again with a pointer that already holds the channel does not add a user, so the
  // count stays at two.
  channel->Acquire(this);  // counted once
  EXPECT_EQ(channel->GetUserCount(), 2u);
  IArticle* a = channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
  ASSERT_TRUE(channel->SetArticleProperties(a, {{u"text", u"body"}}));
  // Releasing one of two users keeps the articles loaded and writes no headers yet.
  channel->Release(&second, false);
  EXPECT_EQ(channel->GetArticleSet()->GetCount(), 1);
  EXPECT_FALSE(FileExists(CombinePath(channel->GetDataFolder(), u"headers.bin")));
  // A pointer that no longer holds the channel is ignored even with true; the headers still do not
  // exist.
  channel->Release(&second, true);  // not a user any more: nothing
  EXPECT_FALSE(FileExists(CombinePath(channel->GetDataFolder(), u"headers.bin")));
  // Releasing the last user saves headers.bin and unloads the articles. The unread count stays
  // readable without them loaded.
  channel->Release(this, false);
  EXPECT_EQ(channel->GetUserCount(), 0u);
  EXPECT_EQ(channel->GetArticleSet()->GetCount(), 0);
  EXPECT_TRUE(FileExists(CombinePath(channel->GetDataFolder(), u"headers.bin")));
  EXPECT_EQ(channel->GetUnreadCount(), 1);

  channel->Acquire(this);
  IArticle* again = channel->GetArticleSet()->FindById(Id(u'a'));
  ASSERT_NE(again, nullptr);
  CStringToStringMap props;
  ASSERT_TRUE(channel->GetArticleProperties(again, props));
  EXPECT_EQ(props.at(u"text"), u"body");
  // A deleted article loses its stored data and counts as read.
  again->Delete();
  EXPECT_TRUE(channel->IsArticleRead(again));
  ASSERT_TRUE(channel->GetArticleProperties(again, props));
  EXPECT_TRUE(props.empty());
  // Tombstones whose ids the feed no longer names are forgotten.
  channel->ForgetDeletedArticles({Id(u'z')});
  channel->Release(this, false);
  channel->Acquire(this);
  EXPECT_EQ(channel->GetArticleSet()->GetCount(), 0);
  channel->Release(this, false);
}

// An article read by itself is written at once, and the Today item, which
// lists the unread articles, is told to read the channel again.
TEST_F(ChannelBehaviourTest, AnArticleMarkedReadTellsTheTodayItem) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Reads");
  channel->Acquire(this);
  IArticle* a = channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
  ASSERT_TRUE(channel->SetArticleProperties(a, {{u"text", u"body"}}));
  // Releasing with true while the only user stores the article and its properties, so the
  // reacquire below finds them.
  channel->Release(this, true);
  channel->Acquire(this);
  a = channel->GetArticleSet()->FindById(Id(u'a'));
  ASSERT_NE(a, nullptr);
  // The Today item has taken every change so far.
  ASSERT_TRUE(OpenSettingsKey().SetString(kChangedItemsValue, kNoItemsChanged));
  channel->SetArticleRead(a, true);
  // The changed-items value is expected to name the channel right after SetArticleRead, with no
  // release or save call in between.
  EXPECT_NE(OpenSettingsKey().GetString(kChangedItemsValue, u"").find(u"Reads"), std::u16string::npos);
  channel->Release(this, false);
}

TEST_F(ChannelBehaviourTest, NewChannelImageReplacesTheOldBinary) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Pictures");
  Recorder recorder;
  // Subscribes before any property changes, so the event count starts from zero.
  recorder.Subscribe(channel);
  channel->Acquire(this);
  // Setting a thumbnail address registers a binary for that address in the channel's binary set.
  // This one call raises exactly one DBE_CHANNEL_CHANGED.
  channel->SetProperties({{kPropUrl, u"http://feed.test/"}, {kPropThumbnail, u"http://img.test/old.png"}});
  IBinary* old = channel->GetBinarySet()->Lookup(u"http://img.test/old.png");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(recorder.Count(DBE_CHANNEL_CHANGED), 1);

  // The download of the image ends: the channel remembers its local file.
  std::u16string fileName;
  // With false, the result is a bare file name: it is joined with the bin folder here and again in
  // the thumbnail-path check. Calls with true below use the result directly as a full path.
  old->GetFileName(fileName, false);
  ASSERT_FALSE(fileName.empty());
  WriteHostFile(Host(CombinePath(channel->GetBinFolder(), fileName)), "png");
  // Marking the downloaded binary up to date stores its file name in kPropThumbnailFile, and the
  // thumbnail file path is built from the bin folder.
  old->SetUpdateState(US_UP_TO_DATE);
  EXPECT_EQ(channel->GetProperties().at(kPropThumbnailFile), fileName);
  EXPECT_EQ(channel->GetThumbnailFile(), CombinePath(channel->GetBinFolder(), fileName));

  CStringToStringMap props = channel->GetProperties();
  props[kPropThumbnail] = u"http://img.test/new.png";
  // A new thumbnail address drops the old binary and the stored file name, and registers a binary
  // for the new address.
  channel->SetProperties(props);
  EXPECT_EQ(channel->GetProperties().count(kPropThumbnailFile), 0u);
  EXPECT_EQ(channel->GetThumbnailFile(), u"");
  EXPECT_EQ(channel->GetBinarySet()->Lookup(u"http://img.test/old.png"), nullptr);
  EXPECT_NE(channel->GetBinarySet()->Lookup(u"http://img.test/new.png"), nullptr);

  // The same address in other letter case is no change.
  const int changes = recorder.Count(DBE_CHANNEL_CHANGED);
  props = channel->GetProperties();
  // Addresses are compared without regard to letter case, so this call raises no change event.
  props[kPropThumbnail] = u"HTTP://IMG.TEST/NEW.PNG";
  channel->SetProperties(props);
  EXPECT_EQ(recorder.Count(DBE_CHANNEL_CHANGED), changes);
  channel->Release(this, false);
  recorder.Unsubscribe(channel);

  // A separate instance reading the saved file sees the address as last spelled, upper case, even
  // though that spelling raised no event.
  CChannel reloaded;
  ASSERT_TRUE(reloaded.OpenFromFile(channel->GetFilePath()));
  EXPECT_EQ(reloaded.GetThumbnail(), u"HTTP://IMG.TEST/NEW.PNG");
  EXPECT_EQ(reloaded.GetProperties().count(kPropThumbnailFile), 0u);
}

TEST_F(ChannelBehaviourTest, RenameMovesTheFilesAndKeepsNamesApart) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Alpha");
  AddChannel(u"Beta");
  channel->SetProperty(kPropUrl, u"http://alpha.test/");
  channel->Acquire(this);
  IArticle* a = channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
  ASSERT_TRUE(channel->SetArticleProperties(a, {{u"text", u"kept"}}));
  channel->Release(this, false);
  // Keeps the channel file's bytes so the same-name rename below can be shown to rewrite nothing.
  const std::string oldFile = ChannelFileHost(channel);
  const std::string oldFileBytes = ReadHostFile(oldFile);
  Recorder recorder;
  recorder.Subscribe(channel);

  // Another letter case is the same name: nothing moves.
  EXPECT_TRUE(channel->Rename(u"ALPHA"));
  EXPECT_EQ(channel->GetName(), u"Alpha");
  EXPECT_EQ(ReadHostFile(oldFile), oldFileBytes);
  // Another channel's name, in any case, is refused.
  EXPECT_FALSE(channel->Rename(u"beta"));
  EXPECT_FALSE(channel->Rename(u"  Beta "));
  EXPECT_FALSE(channel->Rename(u"   "));
  EXPECT_EQ(channel->GetName(), u"Alpha");
  EXPECT_EQ(recorder.Count(DBE_CHANNEL_RENAMED), 0);

  // The surrounding spaces are trimmed. The mutex name, the channel file and the data folder all
  // follow the new name. The old folder is gone, and exactly one rename event carries the old
  // name.
  ASSERT_TRUE(channel->Rename(u"  Gamma  "));
  EXPECT_EQ(channel->GetName(), u"Gamma");
  EXPECT_EQ(channel->GetMutexName(), u"CL.Gamma");
  EXPECT_EQ(channel->GetFilePath(), CombinePath(kTestContent, u"Gamma.cnl"));
  EXPECT_FALSE(HostExists(oldFile));
  EXPECT_FALSE(HostExists(ContentHost(u"Alpha")));
  EXPECT_TRUE(HostExists(ContentHost(u"Gamma.cnl")));
  ASSERT_EQ(recorder.oldNames, std::vector<std::u16string>{u"Alpha"});
  recorder.Unsubscribe(channel);

  CChannel reloaded;
  // A fresh instance opened from the new file finds the properties, the article with its stored
  // text, and its unread state, all moved with the rename.
  ASSERT_TRUE(reloaded.OpenFromFile(CombinePath(kTestContent, u"Gamma.cnl")));
  EXPECT_EQ(reloaded.GetProperties().at(kPropUrl), u"http://alpha.test/");
  reloaded.Acquire(this);
  IArticle* moved = reloaded.GetArticleSet()->FindById(Id(u'a'));
  ASSERT_NE(moved, nullptr);
  CStringToStringMap props;
  ASSERT_TRUE(reloaded.GetArticleProperties(moved, props));
  EXPECT_EQ(props.at(u"text"), u"kept");
  EXPECT_FALSE(reloaded.IsArticleRead(moved));
  reloaded.Release(this, false);
}

TEST_F(ChannelBehaviourTest, RenameDoesNotOverwriteAChannelFileLeftOnDisk) {
  // A file that did not load is not part of the set but stays stored.
  WriteHostFile(ContentHost(u"Stored.cnl"), "XXXXjunk");
  // The set opens without Stored.cnl, yet a rename onto that name is refused and the file's bytes
  // stay as written.
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Fresh");
  EXPECT_FALSE(channel->Rename(u"Stored"));
  EXPECT_EQ(channel->GetName(), u"Fresh");
  EXPECT_EQ(ReadHostFile(ContentHost(u"Stored.cnl")), "XXXXjunk");
  // Adding the name itself sets the unreadable file aside, kept as it was,
  // and makes the channel anew.
  EXPECT_NE(set_.Add(u"Stored"), nullptr);
  // The unreadable file is moved aside under a ".damaged" suffix with its bytes unchanged.
  EXPECT_EQ(ReadHostFile(ContentHost(u"Stored.cnl.damaged")), "XXXXjunk");
}

TEST_F(ChannelBehaviourTest, ClearDataEmptiesTheDataFolder) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Clear");
  channel->Acquire(this);
  channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
  // SaveHeaders writes headers.bin while the user still holds the channel, so ClearData has a file
  // to empty.
  channel->SaveHeaders();
  ASSERT_TRUE(FileExists(CombinePath(channel->GetDataFolder(), u"headers.bin")));
  channel->ClearData();
  EXPECT_EQ(channel->GetArticleSet()->GetCount(), 0);
  // Empty and whole: the magic, no binaries, no articles (another program
  // that held the channel replays its own changes over it).
  std::string empty;
  // The expected file is twelve bytes: three 32-bit values, written in the order the existing
  // comment lists.
  PutInt32(empty, 0x3148424F);
  PutInt32(empty, 0);
  PutInt32(empty, 0);
  EXPECT_EQ(ReadHostFile(Host(CombinePath(channel->GetDataFolder(), u"headers.bin"))), empty);
  // ClearData removes unread.bin and keeps the bin folder, and the unread count drops to zero.
  EXPECT_FALSE(FileExists(CombinePath(channel->GetDataFolder(), u"unread.bin")));
  EXPECT_TRUE(DirectoryExists(channel->GetBinFolder()));
  EXPECT_EQ(channel->GetUnreadCount(), 0);
  channel->Release(this, false);
}

TEST_F(ChannelBehaviourTest, ReadOnlyModeTouchesNoStoredFile) {
  {
    // The writer set lives in its own scope, so it is gone before the snapshot below is taken.
    CChannelSet writer;
    ASSERT_TRUE(writer.Open());
    auto* channel = static_cast<CChannel*>(writer.Add(u"Shared"));
    ASSERT_NE(channel, nullptr);
    channel->SetProperties({{kPropUrl, u"http://shared.test/"}});
    channel->Acquire(this);
    IArticle* a = channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
    channel->CreateArticle(Id(u'b'), US_UP_TO_DATE, plat::FILETIME{});
    ASSERT_TRUE(channel->SetArticleProperties(a, {{u"text", u"stored"}}));
    // b carries a downloaded binary, whose file the reader's delete must keep.
    IArticle* b = channel->GetArticleSet()->FindById(Id(u'b'));
    // Adding the URL to the article's binaries registers it in the channel's binary set, where the
    // lookup finds it.
    b->GetBinaries()->AddUrl(u"http://shared.test/b.png");
    IBinary* binary = channel->GetBinarySet()->Lookup(u"http://shared.test/b.png");
    ASSERT_NE(binary, nullptr);
    std::u16string file;
    binary->GetFileName(file, true);
    WriteHostFile(Host(file), "picture");
    binary->SetUpdateState(US_UP_TO_DATE);
    // Ending the update writes headers.bin, unread.bin and data.bin, which the snapshot is then
    // required to contain.
    channel->SetUpdateState(US_UP_TO_DATE);
    channel->Release(this, false);
    ASSERT_NE(writer.Add(u"Other"), nullptr);
  }
  // A damaged headers file stays exactly as it is too.
  WriteHostFile(ContentHost(u"Other\\headers.bin"), std::string("OBH1\x05\0\0\0\x06", 9));
  const std::string root = Host(kTestContent);
  // Captures every file under the content root with its bytes. Exactly one file holds the binary's
  // "picture" bytes.
  const auto before = Snapshot(root);
  ASSERT_TRUE(before.count("/Shared/headers.bin"));
  ASSERT_TRUE(before.count("/Shared/unread.bin"));
  ASSERT_TRUE(before.count("/Shared/data.bin"));
  ASSERT_EQ(std::count_if(before.begin(), before.end(),
                          [](const auto& entry) { return entry.second == "picture"; }),
            1);

  CChannelSet reader;
  // Read-only mode is set before Open, so loading the channels already runs in that mode.
  reader.SetReadOnly(1);
  ASSERT_TRUE(reader.Open());
  // Both channels are listed, including Other, whose headers file was overwritten above.
  ASSERT_EQ(reader.GetCount(), 2);
  auto* channel = static_cast<CChannel*>(reader.FindByName(u"Shared"));
  ASSERT_NE(channel, nullptr);
  channel->Acquire(this);
  IArticle* a = channel->GetArticleSet()->FindById(Id(u'a'));
  IArticle* b = channel->GetArticleSet()->FindById(Id(u'b'));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  CStringToStringMap props;
  ASSERT_TRUE(channel->GetArticleProperties(a, props));
  EXPECT_EQ(props.at(u"text"), u"stored");
  // Each of the following calls would write in normal mode: a read mark, a property change, a
  // delete, a new article, a failed state, mark-all-read and both kinds of release.
  channel->SetArticleRead(a, true);
  // In read-only mode, storing article properties reports failure instead of writing.
  EXPECT_FALSE(channel->SetArticleProperties(b, {{u"text", u"new"}}));
  b->Delete();
  channel->SetProperty(u"note", u"changed");
  channel->CreateArticle(Id(u'c'), US_UP_TO_DATE, plat::FILETIME{});
  channel->SetUpdateState(US_FAILED);
  channel->MarkAllRead();
  channel->Release(this, true);
  channel->Release(this, false);
  // Rename is refused and Add returns null. Remove does shrink the set in memory to one channel,
  // yet the final snapshot must match the first byte for byte.
  EXPECT_FALSE(channel->Rename(u"Renamed"));
  channel->ClearData();
  IChannel* other = reader.FindByName(u"Other");
  ASSERT_NE(other, nullptr);
  other->Acquire(this);
  other->Release(this, true);
  EXPECT_EQ(reader.Add(u"Third"), nullptr);
  reader.Remove(u"Other");
  EXPECT_EQ(reader.GetCount(), 1);
  reader.RemoveAll();

  EXPECT_EQ(Snapshot(root), before);
}

// The hooks below are captureless lambdas, so they record into these file-scope vectors.
std::vector<std::u16string> g_unloaded;
std::vector<std::u16string> g_removedImages;

TEST_F(ChannelBehaviourTest, ThumbnailsServiceHearsOfUnloadsAndDeletedImages) {
  // The vectors outlive every test, so they are emptied before the hooks can add to them.
  g_unloaded.clear();
  g_removedImages.clear();
  ChannelThumbnailsHooks hooks;
  hooks.unloadPools = [](const std::u16string& folder) { g_unloaded.push_back(folder); };
  hooks.removeImage = [](const std::u16string& path) { g_removedImages.push_back(path); };
  // Installs the hooks globally; the default hooks value at the end of the test replaces them.
  SetChannelThumbnailsHooks(hooks);
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Thumbs");
  int other = 0;
  channel->Acquire(this);
  channel->Acquire(&other);
  IArticle* article = channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
  // Setting an article's image URL registers a binary for it in the channel's binary set.
  article->SetImageUrl(u"http://img.test/a.jpg");
  IBinary* image = channel->GetBinarySet()->Lookup(u"http://img.test/a.jpg");
  ASSERT_NE(image, nullptr);
  std::u16string file;
  image->GetFileName(file, true);
  WriteHostFile(Host(file), "jpeg");
  image->SetUpdateState(US_UP_TO_DATE);
  // Deleting the article reports its downloaded image's full path to removeImage exactly once.
  article->Delete();
  EXPECT_EQ(g_removedImages, std::vector<std::u16string>{file});
  // unloadPools is not called while another user remains. The last release reports the bin folder
  // once.
  channel->Release(&other, true);
  EXPECT_TRUE(g_unloaded.empty()) << "a user is left";
  channel->Release(this, false);
  EXPECT_EQ(g_unloaded, std::vector<std::u16string>{channel->GetBinFolder()});
  SetChannelThumbnailsHooks(ChannelThumbnailsHooks());
}

// A channel file another program holds open (nobody else may open it) is
// not read and not counted unreadable; a save meanwhile does not write it
// over what that program stored in it, and goes over it once it is free.
TEST_F(ChannelBehaviourTest, ChannelFileHeldOpenIsNeitherCountedUnreadableNorWrittenOverUnseen) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Held");
  channel->SetProperty(kPropUrl, u"http://held.test/");
  const std::u16string path = channel->GetFilePath();
  {
    HeldOpenFile held(path);
    // While the file is held, the load fails but sets neither unreadable flag, so a held file is
    // not taken for a damaged one.
    ASSERT_TRUE(held.Held());
    CChannel reader;
    EXPECT_FALSE(reader.OpenFromFile(path));
    EXPECT_FALSE(reader.IsFileUnreadable());
    EXPECT_FALSE(reader.HadUnreadableFile());
  }

  CChannel other;
  ASSERT_TRUE(other.OpenFromFile(path));
  // The second instance stores its own ETag at once; the clean flag shows its save went through.
  other.SetProperty(kPropFeedETag, u"\"theirs\"");
  ASSERT_FALSE(other.IsChannelFileDirty());
  {
    HeldOpenFile held(path);
    ASSERT_TRUE(held.Held());
    // The change made while the file is held cannot be saved yet, so the channel stays dirty.
    channel->SetProperty(u"note", u"mine");
    EXPECT_TRUE(channel->IsChannelFileDirty());
  }
  // Once the file is free, the save keeps the other instance's ETag alongside this channel's note,
  // so it does not simply write its own copy over the file.
  EXPECT_TRUE(channel->SaveChannelFile());
  CChannel reloaded;
  ASSERT_TRUE(reloaded.OpenFromFile(path));
  EXPECT_EQ(reloaded.GetProperties().at(kPropUrl), u"http://held.test/");
  EXPECT_EQ(reloaded.GetProperties().at(kPropFeedETag), u"\"theirs\"");
  EXPECT_EQ(reloaded.GetProperties().at(u"note"), u"mine");
}

TEST_F(ChannelBehaviourTest, NewImageOfAnUnloadedChannelKeepsItsArticles) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Unloaded");
  channel->Acquire(this);
  channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
  channel->CreateArticle(Id(u'b'), US_UP_TO_DATE, plat::FILETIME{});
  channel->Release(this, false);
  const std::string headers = Host(CombinePath(channel->GetDataFolder(), u"headers.bin"));
  const std::string stored = ReadHostFile(headers);

  // The property change and the update run with no user holding the channel, so its articles were
  // never loaded.
  channel->SetProperties({{kPropThumbnail, u"http://img.test/logo.png"}});
  channel->SetUpdateState(US_UPDATING);
  channel->SetUpdateState(US_UP_TO_DATE);  // an update that never loaded the articles
  // The update leaves headers.bin byte-identical instead of writing an empty article list over it.
  EXPECT_EQ(ReadHostFile(headers), stored);

  channel->Acquire(this);
  // The next load finds both articles and the binary for the new logo address.
  EXPECT_EQ(channel->GetArticleSet()->GetCount(), 2);
  EXPECT_NE(channel->GetBinarySet()->Lookup(u"http://img.test/logo.png"), nullptr);
  channel->Release(this, false);
}

// The channel mutex held by another process of the device.
class BusyChannel {
 public:
  // Runs a child process that creates or opens the named mutex, waits up to 5 seconds to own it,
  // reports ready and holds it until told "release". It then frees the mutex, confirms with
  // "released" and waits for "end". Exit code 2 means the mutex was not taken and 3 means no
  // release message came within 20 seconds; the normal path returns 0.
  explicit BusyChannel(const std::u16string& mutexName)
      : child_([mutexName](ChildContext& ctx) {
          plat::HANDLE mutex = plat::CreateMutexW(nullptr, plat::FALSE, mutexName.c_str());
          if (mutex == nullptr || plat::WaitForSingleObject(mutex, 5000) != plat::WAIT_OBJECT_0) return 2;
          ctx.Ready();
          if (!ctx.WaitFor("release", 20000)) return 3;
          plat::ReleaseMutex(mutex);
          ctx.Send("released");
          ctx.WaitFor("end", 20000);
          return 0;
        }) {}
  bool Started() { return child_.WaitReady(); }
  // True only when the message was sent and the child confirmed the mutex is free, so the test's
  // next save can take it.
  bool Release() { return child_.Send("release") && child_.WaitFor("released"); }
  // Sends "end", then waits for the child and returns its exit code.
  int End() {
    child_.Send("end");
    return child_.Wait();
  }

 private:
  ChildProcess child_;
};

// The channel's work gives up on a held mutex after a short wait here.
class BusyChannelTest : public ChannelBehaviourTest {
 protected:
  // The 50 ms timeout is set after the base setup and restored to the default before the base
  // teardown, so later tests wait as usual.
  void SetUp() override {
    ChannelBehaviourTest::SetUp();
    SetChannelMutexTimeout(50);
  }
  void TearDown() override {
    SetChannelMutexTimeout(kDefaultChannelMutexTimeoutMs);
    ChannelBehaviourTest::TearDown();
  }
};

TEST_F(BusyChannelTest, SaveThatCannotTakeTheMutexKeepsTheChange) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Busy");
  const std::string file = ChannelFileHost(channel);
  const std::string stored = ReadHostFile(file);
  // A channel's mutex name is "CL." followed by its name, as the rename test shows through
  // GetMutexName.
  BusyChannel busy(u"CL.Busy");
  ASSERT_TRUE(busy.Started());
  channel->SetProperty(kPropUrl, u"http://busy.test/");
  // SetProperty tries to save, gives up after the 50 ms wait, and leaves the change pending while
  // the file keeps its stored bytes.
  EXPECT_TRUE(channel->IsChannelFileDirty());
  EXPECT_EQ(ReadHostFile(file), stored);
  ASSERT_TRUE(busy.Release());
  // Once the child has freed the mutex, an explicit save writes the change and clears the dirty
  // flag.
  EXPECT_TRUE(channel->SaveChannelFile());
  EXPECT_FALSE(channel->IsChannelFileDirty());
  CChannel reloaded;
  ASSERT_TRUE(reloaded.OpenFromFile(channel->GetFilePath()));
  EXPECT_EQ(reloaded.GetProperties().at(kPropUrl), u"http://busy.test/");
  EXPECT_EQ(busy.End(), 0);
}

TEST_F(BusyChannelTest, LoadThatCannotTakeTheMutexReadsNothingAndKeepsTheFiles) {
  // Writes a channel file holding only the url property, without going through a channel set.
  WriteHostFile(ContentHost(u"Locked.cnl"), ChannelFileBytes(kMagicOBC1, 6, {}, {{"@url", "http://locked.test/"}}));
  // Creates the channel's folder with its bin subfolder, so the files on disk match a stored
  // channel.
  ASSERT_TRUE(CreateFolderTree(CombinePath(kTestContent, u"Locked\\bin")));
  BusyChannel busy(u"CL.Locked");
  ASSERT_TRUE(busy.Started());
  CChannel channel;
  // While the mutex is held, the load fails without being counted unreadable and reads no
  // properties. The same object loads fully once the mutex is free.
  EXPECT_FALSE(channel.OpenFromFile(CombinePath(kTestContent, u"Locked.cnl")));
  EXPECT_FALSE(channel.HadUnreadableFile());
  EXPECT_TRUE(channel.GetProperties().empty());
  ASSERT_TRUE(busy.Release());
  ASSERT_TRUE(channel.OpenFromFile(CombinePath(kTestContent, u"Locked.cnl")));
  EXPECT_EQ(channel.GetProperties().at(kPropUrl), u"http://locked.test/");
  EXPECT_EQ(busy.End(), 0);
}

// A release whose save fails (the channel busy, the disk full) loses
// nothing: a read mark, an update's new article and its pending record stay
// in memory, and the next release, or the channel's end, stores them.
TEST_F(BusyChannelTest, ReleaseWhoseSaveFailsKeepsWhatWasPending) {
  struct Case {
    const char* what;
    bool diskFull;       // else the mutex is held by another thread
    bool savedByTheEnd;  // else by the next release
  };
  const Case cases[] = {
      {"busy, next release", false, false},
      {"busy, channel's end", false, true},
      {"disk full, next release", true, false},
      {"disk full, channel's end", true, true},
  };
  // Each case gets its own channel, Keep0 to Keep3, so one case's leftover files cannot satisfy
  // the next.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass starts from a set reopened from the files on disk.
    set_.RemoveAll();
    ASSERT_TRUE(set_.Open());
    const std::u16string name = u"Keep" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
    CChannel* channel = AddChannel(name);
    channel->Acquire(this);
    IArticle* a = channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
    ASSERT_TRUE(channel->SetArticleProperties(a, {{u"text", u"stored"}}));
    // Saves article a with its text while nothing blocks, giving the stored state the failed
    // release must not lose.
    channel->Release(this, false);

    channel->Acquire(this);
    a = channel->GetArticleSet()->FindById(Id(u'a'));
    ASSERT_NE(a, nullptr);
    ASSERT_FALSE(channel->IsArticleRead(a));
    {
      std::unique_ptr<HeldMutex> busy;
      if (c.diskFull) {
        // From here until the SimulateDiskFull(-1) call after the release, writes fail as on a
        // full disk.
        plat::SimulateDiskFull(0);
      } else {
        // Otherwise the channel's mutex is held by name until the block ends, so the release's
        // save times out.
        busy = std::make_unique<HeldMutex>(u"CL." + name);
        ASSERT_TRUE(busy->Held());
      }
      channel->SetArticleRead(a, true);
      IArticle* b = channel->CreateArticle(Id(u'b'), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(b, nullptr);
      channel->SetArticleProperties(b, {{u"text", u"new"}});
      // This release's save fails, so the read mark, article b and b's properties must stay in
      // memory.
      channel->Release(this, false);
      // Ends the disk-full failure before the saves below, which must now succeed.
      plat::SimulateDiskFull(-1);
    }
    // Either RemoveAll ends the channel and stores what is pending, or one more
    // acquire-and-release pair stores it first.
    if (c.savedByTheEnd) {
      set_.RemoveAll();
    } else {
      channel->Acquire(this);
      channel->Release(this, false);
      set_.RemoveAll();
    }

    ASSERT_TRUE(set_.Open());
    auto* reloaded = static_cast<CChannel*>(set_.FindByNameNoCase(name));
    ASSERT_NE(reloaded, nullptr);
    reloaded->Acquire(this);
    IArticle* storedA = reloaded->GetArticleSet()->FindById(Id(u'a'));
    IArticle* storedB = reloaded->GetArticleSet()->FindById(Id(u'b'));
    ASSERT_NE(storedA, nullptr);
    ASSERT_NE(storedB, nullptr) << "the new article was lost";
    EXPECT_TRUE(reloaded->IsArticleRead(storedA)) << "the read mark was lost";
    EXPECT_FALSE(reloaded->IsArticleRead(storedB));
    CStringToStringMap properties;
    EXPECT_TRUE(reloaded->GetArticleProperties(storedA, properties));
    EXPECT_EQ(properties[u"text"], u"stored");
    EXPECT_TRUE(reloaded->GetArticleProperties(storedB, properties));
    EXPECT_EQ(properties[u"text"], u"new") << "the pending record was lost";
    reloaded->Release(this, false);
    // Stops after the first failing case so later cases do not pile up errors on top of it.
    if (HasFailure()) break;
  }
}

// Headers that could not be read in (the mutex held past its time-out when
// the first user came) take no articles, and the update over them fails:
// nothing it read is described as stored, and what was stored stays.
TEST_F(BusyChannelTest, UpdateOverHeadersThatCouldNotBeLoadedFails) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Unloaded");
  channel->Acquire(this);
  IArticle* a = channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
  ASSERT_TRUE(channel->SetArticleProperties(a, {{u"text", u"stored"}}));
  channel->Release(this, false);
  const std::string headers = ReadHostFile(Host(CombinePath(channel->GetDataFolder(), u"headers.bin")));
  ASSERT_FALSE(headers.empty());

  {
    // The first user arrives while the mutex is held, so loading the headers times out and the
    // channel stays without articles.
    HeldMutex busy(u"CL.Unloaded");
    ASSERT_TRUE(busy.Held());
    channel->Acquire(this);
  }
  EXPECT_FALSE(channel->AreHeadersLoaded());
  channel->SetUpdateState(US_UPDATING);
  // While the headers are not loaded, no article can be created.
  EXPECT_EQ(channel->CreateArticle(Id(u'b'), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
  // The digest and ETag are to be stored only with a successful save. The save fails, so neither
  // appears in the properties or in the reloaded channel.
  channel->KeepWithSuccessfulSave({{kPropFeedDigest, u"0123"}, {kPropFeedETag, u"\"e\""}});
  channel->SetUpdateState(US_UP_TO_DATE);
  EXPECT_TRUE(channel->LastSaveFailed());
  // The channel's own state ends as US_FAILED instead of the US_UP_TO_DATE it was set to.
  EXPECT_EQ(channel->GetOwnUpdateState(), US_FAILED);
  EXPECT_EQ(channel->GetProperties().count(kPropFeedDigest), 0u);
  EXPECT_EQ(channel->GetProperties().count(kPropFeedETag), 0u);
  channel->Release(this, false);
  // The headers file keeps exactly the bytes saved before the mutex was held.
  EXPECT_EQ(ReadHostFile(Host(CombinePath(channel->GetDataFolder(), u"headers.bin"))), headers);

  set_.RemoveAll();
  ASSERT_TRUE(set_.Open());
  auto* reloaded = static_cast<CChannel*>(set_.FindByNameNoCase(u"Unloaded"));
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->GetProperties().count(kPropFeedDigest), 0u);
  reloaded->Acquire(this);
  // After a reload, the stored article a remains and b, from the failed update, is absent.
  EXPECT_NE(reloaded->GetArticleSet()->FindById(Id(u'a')), nullptr);
  EXPECT_EQ(reloaded->GetArticleSet()->FindById(Id(u'b')), nullptr);
  reloaded->Release(this, false);
}

// A channel that could not be added (its file not written: the disk
// failed once) leaves no file behind for a later save to write.
TEST_F(BusyChannelTest, ChannelThatCouldNotBeAddedWritesNothingLater) {
  ASSERT_TRUE(set_.Open());
  // Clears any earlier faults, so only the single open-for-write failure set next is in effect.
  plat::ResetFileFaults();
  plat::FailFileOperation(plat::FileOperation::kOpenForWrite, 1);
  EXPECT_EQ(set_.Add(u"Refused"), nullptr);
  plat::ResetFileFaults();
  // No file is left behind, so reopening the set finds no such channel.
  EXPECT_FALSE(HostExists(ContentHost(u"Refused.cnl")));
  set_.RemoveAll();
  ASSERT_TRUE(set_.Open());
  EXPECT_EQ(set_.FindByNameNoCase(u"Refused"), nullptr);
}

TEST_F(BusyChannelTest, RenamedChannelUsesTheMutexOfItsNewName) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Before");
  // The rename switches the channel to the mutex "CL.After", which the child then holds.
  ASSERT_TRUE(channel->Rename(u"After"));
  BusyChannel busy(u"CL.After");
  ASSERT_TRUE(busy.Started());
  channel->SetProperty(kPropUrl, u"http://after.test/");
  EXPECT_TRUE(channel->IsChannelFileDirty()) << "the save must wait for the new name's mutex";
  ASSERT_TRUE(busy.Release());
  EXPECT_TRUE(channel->SaveChannelFile());
  EXPECT_EQ(busy.End(), 0);
}

}  // namespace

TEST_F(ChannelBehaviourTest, UpdateThatChangesNothingRewritesNoFile) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Steady");
  channel->SetProperties({{kPropUrl, u"http://steady.test/"}});
  channel->Acquire(this);
  channel->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
  channel->SetUpdateState(US_UP_TO_DATE);
  const std::string root = Host(kTestContent);
  const std::string cnl = ChannelFileHost(channel);
  // Records the channel file's inode after the first save. A replacing write goes through a new
  // file, so it changes the inode.
  struct stat first;
  ASSERT_EQ(::stat(cnl.c_str(), &first), 0);

  // The same state again after an update: the channel file keeps its inode,
  // since replacing goes through a new file.
  channel->SetUpdateState(US_UPDATING);
  channel->SetUpdateState(US_UP_TO_DATE);
  struct stat second;
  ASSERT_EQ(::stat(cnl.c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);

  // A real change is written.
  channel->SetUpdateState(US_UPDATING);
  // US_FAILED is a real change of the stored state, so the file is replaced and its inode changes.
  // A fresh set then reads the failed state back.
  channel->SetUpdateState(US_FAILED);
  struct stat third;
  ASSERT_EQ(::stat(cnl.c_str(), &third), 0);
  EXPECT_NE(third.st_ino, first.st_ino);
  channel->Release(this, false);

  CChannelSet again;
  ASSERT_TRUE(again.Open());
  IChannel* loaded = again.FindByName(u"Steady");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(static_cast<CChannel*>(loaded)->GetOwnUpdateState(), US_FAILED);
}

TEST_F(ChannelBehaviourTest, NewArticlesOfAnUpdateReachTheReadStatesWhenItEnds) {
  ASSERT_TRUE(set_.Open());
  CChannel* channel = AddChannel(u"Batch");
  channel->Acquire(this);
  channel->SetUpdateState(US_UPDATING);
  for (char16_t digit : {u'1', u'2', u'3'}) {
    channel->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
  }
  // During the update, unread.bin is not written for each new article, yet the in-memory unread
  // count already includes all three.
  const std::string unread = ContentHost(u"Batch\\unread.bin");
  EXPECT_FALSE(HostExists(unread));
  EXPECT_EQ(channel->GetUnreadCount(), 3);

  channel->SetUpdateState(US_UP_TO_DATE);
  ASSERT_TRUE(HostExists(unread));
  // With three unread articles the file holds 4 + 3 × 16 = 52 bytes; each unread article adds 16.
  EXPECT_EQ(ReadHostFile(unread).size(), 4u + 3u * 16u);

  // A reader's own change is still saved at once.
  IArticle* first = channel->GetArticleSet()->FindById(Id(u'1'));
  channel->SetArticleRead(first, true);
  // Reading one article rewrites the file at once, shrinking it to 4 + 2 × 16 = 36 bytes.
  EXPECT_EQ(ReadHostFile(unread).size(), 4u + 2u * 16u);
  channel->Release(this, false);
}
