// What a channel's save stores when the files changed under it: two channel
// objects over one content folder stand for two programs, and files are
// removed or damaged from outside while a channel is loaded. The save
// replays this program's own operations over the files as they stand; a
// file that is missing or damaged is written whole from what this program
// loaded, after the damaged bytes were copied aside, with the channel marked
// lost until a whole read of its feed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "database/Article.h"
#include "database/Channel.h"
#include "database/ChannelMutexTimeout.h"
#include "platform/files/Files.h"
#include "tests/database/ChannelFixture.h"
#include "tests/database/StoredChannelFixture.h"
#include "tests/database/HeldMutex.h"
#include "tests/database/HeldOpenFile.h"

namespace {

using namespace orvtest;
namespace fs = std::filesystem;


constexpr char16_t kPicture[] = u"http://img.test/a.png";


class ChannelSaveTest : public StoredChannelTest {
 protected:
  std::string HeadersHost() const { return FileHost("headers.bin"); }
  ChannelSaveTest() { picture_ = kPicture; }

  // An update of the program's job makes d and e (with their texts) while
  // another program holds the channel: nothing is stored, the update fails
  // and its new articles are kept for a later save.
  void FailUpdateMakingDAndE(CChannel& program, const void* job) {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program.SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'd', u'e'}) {
      IArticle* article = program.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(article, nullptr);
      program.SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}});
    }
    program.SetUpdateState(US_UP_TO_DATE);
    program.Release(job, false);
    ASSERT_EQ(program.GetOwnUpdateState(), US_FAILED);
  }

  // The program's job updates the channel again: the feed lists d and e,
  // made (with their texts) where the program does not hold them.
  void UpdateMakesDAndEAgain(CChannel& program, const void* job) {
    program.Acquire(job);
    program.SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'd', u'e'}) {
      IArticle* article = FindOrMake(program, digit);
      ASSERT_NE(article, nullptr);
      program.SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}});
    }
    program.SetUpdateState(US_UP_TO_DATE);
    program.Release(job, false);
  }

  // The program's release fails to save (its deletion waits); then the
  // headers are cut short.
  void FailSaveThenCutHeaders(CChannel& program) {
    plat::ResetFileFaults();
    plat::FailFileOperation(plat::FileOperation::kWrite, 1);
    program.Release(this, false);
    plat::ResetFileFaults();
    ASSERT_TRUE(program.HasUnsavedData());
    fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1);
  }
  // The headers are removed while the program holds the channel; another
  // program, finding them missing, stores its new d over the loss.
  void RemoveHeadersThenAnotherProgramAddsD() {
    fs::remove(HeadersHost());
    AnotherProgramAddsD();
    ASSERT_EQ(ReadBack().live, Ids{Id(u'd')});
  }

  // The program's whole read over the loss: the feed lists a, b and c (each
  // made with its text where the program lacks it); a and b are stored
  // live, c stays deleted.
  void WholeReadOverTheLossKeepsCDeleted(CChannel& channel) {
    channel.Acquire(this);
    ASSERT_TRUE(channel.ArticlesLost());
    channel.SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      IArticle* article = Find(channel, digit);
      if (article == nullptr) {
        article = channel.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
        ASSERT_NE(article, nullptr);
        ASSERT_TRUE(channel.SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
      }
    }
    channel.ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    channel.SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(channel.LastSaveFailed());
    channel.Release(this, false);

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')})) << "a deleted article came back";
    EXPECT_EQ(stored.deleted, Ids{Id(u'c')});
  }

  // Runs row once for each flush the probe makes, that flush failing.
  void ForEachFailingFlush(const std::function<void()>& probe, const std::function<void(int)>& row) {
    plat::ResetFileFaults();
    probe();
    if (HasFatalFailure()) return;
    const int flushes = plat::CountFileOperations(plat::FileOperation::kFlush);
    ASSERT_GT(flushes, 0);
    for (int failing = 1; failing <= flushes; ++failing) {
      SCOPED_TRACE("flush " + std::to_string(failing) + " of " + std::to_string(flushes) + " fails");
      plat::ResetFileFaults();
      row(failing);
      if (HasFatalFailure()) return;
    }
  }

  bool KeptAside(const std::string& bytes) const { return StoredChannelTest::KeptAside(HeadersHost(), bytes); }

  // The program's whole read of a feed that lists only ids, the articles
  // of made found or made first; then its release, which stores everything.
  void WholeReadThenRelease(CChannel& program, const CStringSet& ids, std::initializer_list<char16_t> made = {}) {
    program.SetUpdateState(US_UPDATING);
    for (char16_t digit : made) ASSERT_NE(FindOrMake(program, digit), nullptr);
    program.ForgetDeletedArticles(ids);
    program.SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(program.LastSaveFailed());
    program.Release(this, false);
    EXPECT_FALSE(program.HasUnsavedData());
  }

  // Another program reads the feed whole: it lists these articles (those
  // not stored are made, with their texts) and no others.
  void WholeRead(std::initializer_list<char16_t> listed) {
    auto program = Load();
    program->SetUpdateState(US_UPDATING);
    CStringSet ids;
    for (char16_t digit : listed) {
      ids.insert(Id(digit));
      if (Find(*program, digit) != nullptr) continue;
      IArticle* article = program->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(article, nullptr);
      program->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}});
    }
    program->ForgetDeletedArticles(ids);
    program->SetUpdateState(US_UP_TO_DATE);
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
  }
};

// Ways the headers go bad from outside while a program has them loaded.
struct Damage {
  const char* what;
  void (*damage)(const std::string& headers);
};

const Damage kDamages[] = {
    {"removed", [](const std::string& headers) { fs::remove(headers); }},
    {"cut short", [](const std::string& headers) { fs::resize_file(headers, fs::file_size(headers) / 2); }},
    {"of another kind",
     [](const std::string& headers) {
       std::string bytes = ReadHostFile(headers);
       bytes.replace(0, 4, "XXXX");
       WriteHostFile(headers, bytes);
     }},
};

// Headers removed or damaged while the channel is loaded are not another
// program's headers: the next save (with a change of this program's, or
// none, as when an update brought nothing new) writes what this program
// holds, whole, over them (a damaged file kept aside first) and marks the
// channel lost, so the next update reads its feed whole.
TEST_F(ChannelSaveTest, HeadersLostWhileLoadedAreWrittenWholeAndMarkedLost) {
  for (const bool deleteA : {true, false}) {
    for (const Damage& damage : kDamages) {
      SCOPED_TRACE(std::string(damage.what) + (deleteA ? ", then a deleted" : ", nothing changed"));
      auto program = RebuildAndLoad();
      damage.damage(HeadersHost());
      const bool present = HostExists(HeadersHost());
      const std::string damaged = present ? ReadHostFile(HeadersHost()) : std::string();

      if (deleteA) Find(*program, u'a')->Delete();
      program->Release(this, false);
      EXPECT_FALSE(program->HasUnsavedData());
      EXPECT_TRUE(program->HasMissingArticleData());

      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, deleteA ? (Ids{Id(u'b'), Id(u'c')}) : (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
      EXPECT_EQ(stored.deleted, deleteA ? Ids{Id(u'a')} : Ids{});
      EXPECT_EQ(stored.unread, deleteA ? Ids{Id(u'c')} : (Ids{Id(u'a'), Id(u'c')}));
      EXPECT_EQ(stored.texts.at(Id(u'c')), u"text of c");
      EXPECT_TRUE(stored.lost) << "the feed's digest and validators may describe what is gone";
      if (present) {
        EXPECT_TRUE(KeptAside(damaged)) << "the damaged bytes were not kept";
      }
      if (HasFailure()) return;
    }
  }
}

// A program that loaded the channel before anything was stored (no headers
// then) saves its update after another program stored a, b and c with the
// feed's digest and validators and those headers were removed: its save
// finds the headers missing as it loaded them, yet a, b and c are lost, so
// the channel is marked lost and the next update reads the feed whole. With
// nothing stored by another program, its save is the channel's first and
// nothing is lost.
TEST_F(ChannelSaveTest, HeadersStoredAndRemovedSinceTheProgramLoadedNoneMarkTheChannelLost) {
  for (const bool storedElsewhere : {true, false}) {
    SCOPED_TRACE(storedElsewhere ? "another program stored a, b and c" : "nothing stored since");
    ASSERT_NO_FATAL_FAILURE(Restart());
    {
      CChannel creator;
      ASSERT_TRUE(creator.Rename(u"Save"));
      creator.SetProperty(kPropUrl, u"http://save.test/");
      ASSERT_TRUE(creator.SaveChannelFile());
    }
    auto program = Load();
    ASSERT_FALSE(HostExists(HeadersHost()));
    ASSERT_FALSE(program->ArticlesLost());
    if (storedElsewhere) {
      auto other = Load();
      other->SetUpdateState(US_UPDATING);
      for (char16_t digit : {u'a', u'b', u'c'}) {
        ASSERT_NE(other->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
      }
      other->KeepWithSuccessfulSave({{kPropFeedDigest, u"0123"}, {kPropFeedETag, u"\"e1\""}});
      other->SetUpdateState(US_UP_TO_DATE);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
      fs::remove(HeadersHost());
    }

    ASSERT_NO_FATAL_FAILURE(UpdateMakesD(*program));
    EXPECT_FALSE(program->LastSaveFailed());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, Ids{Id(u'd')});
    EXPECT_EQ(stored.lost, storedElsewhere) << "the stored digest and validators describe a, b and c";
    if (HasFailure()) return;
  }
}

// Headers cut short after another program deleted a: what can still be read
// of them stands (a stays deleted), and what this program loaded gives the
// rest (c, whose record was cut), with the channel marked lost; with or
// without a change of this program's to store.
TEST_F(ChannelSaveTest, RecordsStillReadableInDamagedHeadersStandOverTheLoadedCopy) {
  for (const bool change : {true, false}) {
    SCOPED_TRACE(change ? "b set to update by hand" : "nothing changed");
    auto program = RebuildAndLoad();
    {
      auto other = Load();
      Find(*other, u'a')->Delete();
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1);
    const std::string damaged = ReadHostFile(HeadersHost());

    if (change) Find(*program, u'b')->SetManualUpdate(true);
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.deleted, Ids{Id(u'a')}) << "a deletion still readable was undone";
    EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')}));
    EXPECT_EQ(stored.manual, change ? Ids{Id(u'b')} : Ids{});
    EXPECT_EQ(stored.unread, Ids{Id(u'c')});
    EXPECT_TRUE(stored.lost);
    EXPECT_TRUE(KeptAside(damaged));
    if (HasFailure()) break;
  }
}

// A program that loaded the channel while it was marked lost finds its
// headers damaged again after another program's whole read ended that
// loss: its save marks the channel lost again, though its own copy of the
// channel file never lost the mark.
TEST_F(ChannelSaveTest, HeadersDamagedAgainAfterALossEndedMarkTheChannelLostAgain) {
  Build();
  auto cut = [this] { fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1); };
  cut();
  auto program = Load();
  ASSERT_TRUE(program->ArticlesLost());
  ASSERT_NE(Find(*program, u'b'), nullptr);
  {
    auto other = Load();
    other->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      if (Find(*other, digit) == nullptr) {
        ASSERT_NE(other->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
      }
    }
    other->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    other->SetUpdateState(US_UP_TO_DATE);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  ASSERT_FALSE(ReadBack().lost) << "the whole read did not end the loss";
  cut();

  Find(*program, u'b')->SetManualUpdate(true);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  const Stored stored = ReadBack();
  EXPECT_TRUE(stored.lost) << "headers found damaged, the channel not marked lost";
  EXPECT_EQ(stored.manual, Ids{Id(u'b')});
}

// A deletion not stored yet waits in the program while the article's record
// is lost from the headers: damaged after the deletion's save failed, or
// removed while the program holds the channel and written again by another
// program that never had the article (it stores its new d over the loss).
// The waiting deletion still holds: the record is taken from the program, not
// taken for one another program forgot, so a whole read of the feed (which
// lists the article) does not make it anew. So it does when another
// program's whole read stored the article again over the loss first: that is
// the article the user deleted, restored from the feed, and the deletion is
// replayed over it.
TEST_F(ChannelSaveTest, DeletionWaitingToBeSavedHoldsOverLostHeaders) {
  enum class Loss { kCutAfterFailedSave, kCutThenOtherReadsWhole, kRemovedWhileHeld };
  struct Way {
    const char* what;
    Loss loss;
    Ids live;
    Ids unread;
  };
  const Way ways[] = {
      {"save failed, then headers cut short", Loss::kCutAfterFailedSave, {Id(u'a'), Id(u'b')}, {Id(u'a')}},
      {"save failed, headers cut short, another program reads the feed whole first",
       Loss::kCutThenOtherReadsWhole,
       {Id(u'a'), Id(u'b')},
       {Id(u'a')}},
      {"headers removed while held, another program stores d",
       Loss::kRemovedWhileHeld,
       {Id(u'a'), Id(u'b'), Id(u'd')},
       {Id(u'a'), Id(u'd')}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    auto program = RebuildAndLoad();
    Find(*program, u'c')->Delete();
    if (way.loss == Loss::kRemovedWhileHeld) {
      RemoveHeadersThenAnotherProgramAddsD();
    } else {
      FailSaveThenCutHeaders(*program);
    }
    if (HasFatalFailure()) return;
    if (way.loss == Loss::kCutThenOtherReadsWhole) {
      WholeRead({u'a', u'b', u'c'});
      ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    }
    program->Acquire(this);
    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      if (Find(*program, digit) == nullptr) program->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
    }
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    program->SetUpdateState(US_UP_TO_DATE);
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.deleted, Ids{Id(u'c')}) << "a deleted article came back";
    EXPECT_EQ(stored.live, way.live);
    EXPECT_EQ(stored.unread, way.unread);
    EXPECT_FALSE(stored.lost);
    if (HasFailure()) return;
  }
}

// A failed release keeps the program's operations and the copy it held. Of
// c, deleted, another program's whole read then forgot the record (the feed
// no longer listed it), and the headers were damaged since. Over them the
// load writes c's tombstone back neither from the kept deletion (no data
// record of c is stored: the article went with a stored deletion) nor from
// the copy (it cannot tell a tombstone lost with the damaged bytes from one
// forgotten): the feed that lists c again brings a new article, live and
// unread, as over whole headers. The user's own deletion of b, whose record
// is stored, stands.
TEST_F(ChannelSaveTest, TombstoneForgottenElsewhereIsNotWrittenBackOverDamagedHeadersByAKeptRelease) {
  struct Row {
    const char* what;
    bool deletedHere;  // c deleted by the program itself (else by another program, loaded so)
    Ids deleted;
    Ids live;
  };
  const Row rows[] = {
      {"c deleted here, the release failing", true, {}, {Id(u'a'), Id(u'b'), Id(u'c')}},
      {"c deleted by another program, loaded so; b deleted here, the release failing",
       false,
       {Id(u'b')},
       {Id(u'a'), Id(u'c')}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Restart();
    Build();
    auto deleteC = [this](CChannel& channel) {
      Find(channel, u'c')->Delete();
      channel.Release(this, false);
      ASSERT_FALSE(channel.HasUnsavedData());
    };
    if (!row.deletedHere) ASSERT_NO_FATAL_FAILURE(deleteC(*Load()));
    auto program = Load();
    Find(*program, row.deletedHere ? u'c' : u'b')->Delete();
    plat::ResetFileFaults();
    plat::FailFileOperation(plat::FileOperation::kWrite, 1);
    program->Release(this, false);
    plat::ResetFileFaults();
    ASSERT_TRUE(program->HasUnsavedData());

    if (row.deletedHere) ASSERT_NO_FATAL_FAILURE(deleteC(*Load()));
    WholeRead({u'a', u'b'});
    ASSERT_EQ(ReadBack().deleted, Ids{});
    fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1);

    program->Acquire(this);
    WholeReadThenRelease(*program, {Id(u'a'), Id(u'b'), Id(u'c')}, {u'c'});
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.deleted, row.deleted) << "a forgotten deletion came back";
    EXPECT_EQ(stored.live, row.live);
    EXPECT_TRUE(stored.unread.count(Id(u'c')) != 0) << "the feed's c is a new article";
    if (HasFailure()) return;
  }
}

// While the stored articles are lost, an article a whole read makes again
// comes back as the user left it when its record was stored before (b,
// read), and unread when it is new (e); made while another program held the
// channel (the records not to be looked at), the save that stores it tells
// which, by the records stored then, not by those the update put since. A
// mark the user gives meanwhile (e read) stands.
TEST_F(ChannelSaveTest, ArticlesMadeAgainWhileLostAndBusyComeBackAsTheUserLeftThem) {
  Build();
  fs::remove(HeadersHost());
  auto program = Load();
  ASSERT_TRUE(program->ArticlesLost());
  auto update = [&] {
    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c', u'e'}) {
      if (Find(*program, digit) != nullptr) continue;
      IArticle* article = program->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(article, nullptr);
      program->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}});
    }
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c'), Id(u'e')});
    program->SetUpdateState(US_UP_TO_DATE);
  };
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    update();
    EXPECT_TRUE(program->LastSaveFailed());
  }
  // The user reads e, new, meanwhile.
  program->SetArticleRead(Find(*program, u'e'), true);
  update();
  EXPECT_FALSE(program->LastSaveFailed());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'e')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
  EXPECT_FALSE(stored.lost);
}

// An update whose save found the channel busy reported failure, its new
// articles d and e kept for a later save: its job let go, and the channel
// was released too or stayed in use (its article list open). Over headers
// nobody wrote since, the later save stores them. Once another program wrote
// the headers, it may have stored them and forgotten them since (here d:
// stored, deleted, then no longer listed by a whole read), so the kept adds
// the headers do not hold are dropped: d does not come back.
TEST_F(ChannelSaveTest, NewArticlesOfAFailedUpdateComeBackOnlyOverHeadersNobodyWroteSince) {
  for (const bool listOpen : {false, true}) {
    for (const bool otherWrites : {false, true}) {
      SCOPED_TRACE(std::string(listOpen ? "list open" : "released") +
                   (otherWrites ? ", another program stored d and e, then deleted and forgot d" : ", headers untouched"));
      Restart();
      Build();
      auto program = Open();
      const int list = 0;
      const int job = 0;
      if (listOpen) program->Acquire(&list);
      program->Acquire(&job);
      ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
      EXPECT_TRUE(program->HasUnsavedData());
      if (otherWrites) {
        WholeRead({u'a', u'b', u'c', u'd', u'e'});
        auto other = Load();
        Find(*other, u'd')->Delete();
        other->Release(this, false);
        WholeRead({u'a', u'b', u'c', u'e'});
        ASSERT_EQ(ReadBack().deleted, Ids{});
      }
      if (!listOpen) program->Acquire(&list);
      program->Release(&list, false);
      EXPECT_FALSE(program->HasUnsavedData());

      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, otherWrites ? (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'e')})
                                         : (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd'), Id(u'e')}));
      EXPECT_EQ(stored.deleted, Ids{});
      EXPECT_EQ(stored.texts.at(Id(u'e')), u"text of e");
      if (HasFailure()) return;
    }
  }
}

// The program's deletion of c was lost with the headers and another
// program's whole read made c anew; the program's save over headers lost
// again takes its deletion as made anew elsewhere. When another program
// then deletes c, the program's whole read that lists c stores the feed's
// copy only where the files lack c: that later deletion stands.
TEST_F(ChannelSaveTest, DeletionMadeAnewElsewhereDoesNotUndoALaterDeletion) {
  Build();
  auto program = Load();
  Find(*program, u'c')->Delete();
  const int save = 0;
  program->Acquire(&save);
  program->Release(&save, true);
  ASSERT_EQ(ReadBack().deleted, Ids{Id(u'c')});
  fs::remove(HeadersHost());
  WholeRead({u'a', u'b', u'c'});
  ASSERT_EQ(ReadBack().live.count(Id(u'c')), 1U);
  fs::remove(HeadersHost());
  program->Acquire(&save);
  program->Release(&save, true);
  WholeRead({u'a', u'b', u'c'});
  {
    auto other = Load();
    Find(*other, u'c')->Delete();
    other->Release(this, false);
  }
  ASSERT_EQ(ReadBack().deleted, Ids{Id(u'c')});

  program->SetUpdateState(US_UPDATING);
  for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(this, false);

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.deleted, Ids{Id(u'c')}) << "another program's deletion was undone";
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')}));
}

// A program holding the channel took in a lost mark that a whole read of
// another program ended since, c deleted and forgotten meanwhile. The
// channel file is then lost and written anew from the program's copy, and
// the data bank lost records: that old mark does not vouch for the copy, so
// the program's whole read does not bring c back.
TEST_F(ChannelSaveTest, LostMarkTakenBeforeDoesNotVouchForTheCopyWhenTheChannelFileIsWrittenAnew) {
  Build();
  auto program = Load();
  // The headers go; another program finds the loss and marks it; the
  // program's save writes its copy back and takes the mark in.
  fs::remove(HeadersHost());
  Load()->Release(this, false);
  const int save = 0;
  program->Acquire(&save);
  program->Release(&save, true);
  ASSERT_TRUE(program->ArticlesLost());
  // Another program deletes c, and its whole read of a and b forgets it and
  // ends the loss.
  {
    auto other = Load();
    Find(*other, u'c')->Delete();
    other->Release(this, false);
  }
  WholeRead({u'a', u'b'});
  ASSERT_FALSE(ReadBack().lost);
  ASSERT_EQ(ReadBack().deleted, Ids{});
  // The bank's index cut short; the channel file removed, then written anew.
  fs::resize_file(FileHost("dataidx.bin"), fs::file_size(FileHost("dataidx.bin")) * 8 / 10);
  fs::remove(ContentHost(u"Save.cnl"));
  program->SetProperty(u"note", u"v1");

  program->SetUpdateState(US_UPDATING);
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b')});
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(this, false);

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live.count(Id(u'c')), 0U) << "an article another program deleted came back";
  EXPECT_EQ(stored.live.count(Id(u'a')), 1U);
  EXPECT_EQ(stored.live.count(Id(u'b')), 1U);
}

// New articles of a failed update (d, e) kept by the release are never
// stored over headers lost since: another program may have cleared the
// channel before they were lost, and where the channel file that would tell
// is damaged too, nothing else does. The program's next use stores nothing
// of them (the next whole read makes them again).
TEST_F(ChannelSaveTest, NewArticlesOfAFailedUpdateAreNotStoredOverHeadersLostSinceAClear) {
  for (const Damage& channelFile : kDamages) {
    for (const Damage& headers : kDamages) {
      SCOPED_TRACE(std::string("channel file ") + channelFile.what + ", headers " + headers.what);
      Restart();
      Build();
      auto program = Open();
      const int job = 0;
      program->Acquire(&job);
      ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
      ASSERT_TRUE(program->HasUnsavedData());
      ASSERT_TRUE(AnotherProgramClears());
      channelFile.damage(ContentHost(u"Save.cnl"));
      headers.damage(HeadersHost());

      const int list = 0;
      program->Acquire(&list);
      EXPECT_EQ(Find(*program, u'd'), nullptr) << "an article from before the clear is shown";
      program->Release(&list, false);

      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, Ids{}) << "an article from before the clear came back";
      EXPECT_EQ(stored.deleted, Ids{});
      if (HasFailure()) return;
    }
  }
}

// New articles of a failed update (d, e) whose adds a later save drops,
// because another program wrote the headers since, stay in the program's
// copy; when the headers are then damaged and the program's whole read
// stores its copy again, d and e come back with their texts, d read as the
// user marked it after the failed update, e unread as it was made.
TEST_F(ChannelSaveTest, DroppedNewArticlesStoredAgainOverDamagedHeadersKeepTheirMarksAndTexts) {
  Build();
  auto program = Open();
  const int list = 0;
  const int job = 0;
  program->Acquire(&list);
  program->Acquire(&job);
  ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
  // Another program writes the headers; the user reads d.
  {
    auto other = Load();
    Find(*other, u'b')->Delete();
    other->Release(this, false);
  }
  program->SetArticleRead(Find(*program, u'd'), true);
  // An update that brings nothing new saves: the kept adds are dropped.
  program->Acquire(&job);
  program->SetUpdateState(US_UPDATING);
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(&job, false);
  ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'c')}));
  ASSERT_NE(Find(*program, u'd'), nullptr);

  fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) / 2);
  program->Acquire(&job);
  program->SetUpdateState(US_UPDATING);
  program->ForgetDeletedArticles({Id(u'a'), Id(u'c'), Id(u'd'), Id(u'e')});
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(&job, false);
  program->Release(&list, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'c'), Id(u'd'), Id(u'e')}));
  EXPECT_EQ(stored.unread.count(Id(u'd')), 0U) << "the user's read mark of d was lost";
  EXPECT_EQ(stored.unread.count(Id(u'e')), 1U) << "e, never read, was stored read";
  for (char16_t digit : {u'd', u'e'}) {
    ASSERT_EQ(stored.texts.count(Id(digit)), 1U) << "no text for " << static_cast<char>(digit);
    EXPECT_EQ(stored.texts.at(Id(digit)), std::u16string(u"text of ") + digit);
  }
}

// New articles another program's save dropped (it found the headers
// written by someone else since its failed update) keep their data records
// for that program's later save. A whole read by a third program over
// headers lost meanwhile that makes the same articles stores them unread:
// a stored record without a mark is not taken for a read article lost.
TEST_F(ChannelSaveTest, RecordsKeptForDroppedNewArticlesDoNotMakeThemReadOverLostHeaders) {
  Build();
  auto program = Open();
  const int list = 0;
  const int job = 0;
  program->Acquire(&list);
  program->Acquire(&job);
  ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
  {
    auto other = Load();
    Find(*other, u'a')->Delete();
    other->Release(this, false);
  }
  // An update that brings nothing new saves: d and e are dropped, still shown.
  program->Acquire(&job);
  program->SetUpdateState(US_UPDATING);
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(&job, false);
  ASSERT_EQ(ReadBack().live, (Ids{Id(u'b'), Id(u'c')}));
  ASSERT_NE(Find(*program, u'd'), nullptr);

  fs::remove(HeadersHost());
  WholeRead({u'b', u'c', u'd', u'e'});
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c'), Id(u'd'), Id(u'e')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'c'), Id(u'd'), Id(u'e')})) << "new articles nobody read were stored read";
  program->Release(&list, false);
}

// A new article of a failed update that the user read, dropped by the
// release's save (another program wrote the headers since), is read when
// the program's next update makes it again; one the user left unread is
// unread. So it is when a clear was asked for in between while another
// program held the channel: that clear did nothing. Once another program
// has cleared the channel, both are new articles: unread.
TEST_F(ChannelSaveTest, DroppedNewArticleMadeAgainAfterTheReleaseIsAsTheUserLeftIt) {
  enum class Between { kNothing, kBusyClear, kOthersClear };
  struct Case {
    const char* what;
    Between between;
    Ids live;
    Ids unread;
  };
  const Case cases[] = {
      {"the update", Between::kNothing, {Id(u'b'), Id(u'c'), Id(u'd'), Id(u'e')}, {Id(u'c'), Id(u'e')}},
      {"a clear refused while the channel was busy, then the update", Between::kBusyClear,
       {Id(u'b'), Id(u'c'), Id(u'd'), Id(u'e')}, {Id(u'c'), Id(u'e')}},
      {"another program clears, then the update", Between::kOthersClear, {Id(u'd'), Id(u'e')},
       {Id(u'd'), Id(u'e')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    Build();
    auto program = Open();
    const int list = 0;
    const int job = 0;
    program->Acquire(&list);
    program->Acquire(&job);
    ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
    {
      auto other = Load();
      Find(*other, u'a')->Delete();
      other->Release(this, false);
    }
    program->SetArticleRead(Find(*program, u'd'), true);
    program->Release(&list, false);
    ASSERT_FALSE(program->HasUnsavedData());
    ASSERT_EQ(ReadBack().live, (Ids{Id(u'b'), Id(u'c')}));
    if (c.between == Between::kBusyClear) {
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      ASSERT_FALSE(program->ClearData());
    }
    if (c.between == Between::kOthersClear) ASSERT_TRUE(AnotherProgramClears());

    ASSERT_NO_FATAL_FAILURE(UpdateMakesDAndEAgain(*program, &job));
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, c.live);
    EXPECT_EQ(stored.unread, c.unread) << "d was not stored as the user left it, or as new after the clear";
    ASSERT_EQ(stored.texts.count(Id(u'd')), 1U);
    EXPECT_EQ(stored.texts.at(Id(u'd')), u"text of d");
    if (HasFailure()) return;
  }
}

// The same when the release's save itself fails (its kept adds d and e stay
// pending) and the next load, replaying them over headers another program
// wrote since, drops them: d, read by the user, is read when the next update
// makes it again, e unread; also when a save of the headers (the user
// deletes c) comes between that load and the update, and when the other
// program wrote the headers before the failed release (whose save dropped
// the adds, and with them their marks, though nothing of it went in).
TEST_F(ChannelSaveTest, NewArticlesDroppedWhenALoadReplaysAFailedReleaseAreMadeAgainAsTheUserLeftThem) {
  for (const bool otherFirst : {false, true}) {
    for (const bool saveBetween : {false, true}) {
      SCOPED_TRACE(otherFirst ? "another program wrote the headers before the release" : "after the release");
      SCOPED_TRACE(saveBetween ? "the user deletes c before the update" : "the update right after the load");
      Restart();
      Build();
      auto program = Open();
      const int list = 0;
      const int job = 0;
      program->Acquire(&list);
      program->Acquire(&job);
      ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
      program->SetArticleRead(Find(*program, u'd'), true);
      auto otherDeletesA = [this] {
        auto other = Load();
        Find(*other, u'a')->Delete();
        other->Release(this, false);
      };
      if (otherFirst) otherDeletesA();
      plat::ResetFileFaults();
      plat::FailFileOperation(plat::FileOperation::kWrite, 1);
      program->Release(&list, false);
      plat::ResetFileFaults();
      ASSERT_TRUE(program->HasUnsavedData());
      if (!otherFirst) otherDeletesA();

      program->Acquire(&list);
      ASSERT_EQ(Find(*program, u'd'), nullptr) << "the kept adds were not dropped";
      if (saveBetween) {
        Find(*program, u'c')->Delete();
        program->SaveHeaders();
        ASSERT_EQ(ReadBack().deleted, (Ids{Id(u'a'), Id(u'c')}));
      }
      ASSERT_NO_FATAL_FAILURE(UpdateMakesDAndEAgain(*program, &job));
      program->Release(&list, false);
      EXPECT_FALSE(program->HasUnsavedData());

      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, saveBetween ? (Ids{Id(u'b'), Id(u'd'), Id(u'e')})
                                         : (Ids{Id(u'b'), Id(u'c'), Id(u'd'), Id(u'e')}));
      EXPECT_EQ(stored.unread, saveBetween ? (Ids{Id(u'e')}) : (Ids{Id(u'c'), Id(u'e')}))
          << "d or e was not stored as the user left it";
      ASSERT_EQ(stored.texts.count(Id(u'd')), 1U);
      EXPECT_EQ(stored.texts.at(Id(u'd')), u"text of d");
      if (HasFailure()) return;
    }
  }
}

// A new article a load drops (its failed update kept it, the headers
// another program wrote since lack it) takes its unsaved record back: when
// another program stores the same article later, the program's next save
// leaves that program's record in place.
TEST_F(ChannelSaveTest, NewArticleDroppedAtLoadLeavesTheRecordAnotherProgramStoresLater) {
  Build();
  auto program = Open();
  const int list = 0;
  const int job = 0;
  program->Acquire(&list);
  program->Acquire(&job);
  ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
  plat::ResetFileFaults();
  plat::FailFileOperation(plat::FileOperation::kWrite, 1);
  program->Release(&list, false);
  plat::ResetFileFaults();
  ASSERT_TRUE(program->HasUnsavedData());
  {
    auto other = Load();
    Find(*other, u'a')->Delete();
    other->Release(this, false);
  }
  program->Acquire(&list);
  ASSERT_EQ(Find(*program, u'd'), nullptr) << "the kept adds were not dropped";
  {
    auto other = Load();
    other->SetUpdateState(US_UPDATING);
    IArticle* article = other->CreateArticle(Id(u'd'), US_UP_TO_DATE, plat::FILETIME{});
    ASSERT_NE(article, nullptr);
    other->SetArticleProperties(article, {{u"text", u"text of d, stored elsewhere"}});
    other->SetUpdateState(US_UP_TO_DATE);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  Find(*program, u'c')->Delete();
  program->Release(&list, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'd')}));
  ASSERT_EQ(stored.texts.count(Id(u'd')), 1U);
  EXPECT_EQ(stored.texts.at(Id(u'd')), u"text of d, stored elsewhere") << "the other program's record was removed";
}

// A load that cannot read the channel file (removed from outside) cannot
// tell whether the stored articles are lost: it keeps the unread marks of
// articles the headers lack, so the whole read of a program that knows of
// the loss brings the lost a and c back unread as they were (b read).
TEST_F(ChannelSaveTest, ALoadWithoutTheChannelFileKeepsTheMarksOfLostArticles) {
  Build();
  auto second = Open();
  ASSERT_NO_FATAL_FAILURE(RemoveHeadersThenAnotherProgramAddsD());
  auto program = Load();
  ASSERT_TRUE(program->ArticlesLost());
  fs::remove(ContentHost(u"Save.cnl"));
  second->Acquire(this);
  second->Release(this, false);

  ASSERT_NO_FATAL_FAILURE(WholeReadThenRelease(*program, {Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}, {u'a', u'b', u'c'}));

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c'), Id(u'd')})) << "a lost article came back without its unread mark";
}

// The channel file that marked the loss is gone too when another program,
// which never saw the loss, reads the feed whole: the articles whose records
// are stored come back as the user left them (b read), not as new ones.
TEST_F(ChannelSaveTest, WholeReadAfterTheChannelFileWentWithTheLossMarkKeepsTheMarksOfLostArticles) {
  // Stored by a read that was not whole: no digest or validators.
  Build(false);
  auto second = Open();
  ASSERT_NO_FATAL_FAILURE(RemoveHeadersThenAnotherProgramAddsD());
  fs::remove(ContentHost(u"Save.cnl"));
  second->Acquire(this);
  ASSERT_FALSE(second->ArticlesLost());
  ASSERT_NO_FATAL_FAILURE(WholeReadThenRelease(*second, {Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}, {u'a', u'b', u'c', u'd'}));

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c'), Id(u'd')})) << "a restored article lost its read mark";
}

// The channel file that marked the articles lost is removed or damaged from
// outside, over headers another program wrote whole after the loss (they
// hold only its new d). A program whose copy of the channel file predates
// the loss, loading the channel afresh, cannot tell whether the file marked
// a loss: the feed's digest and validators it holds do not stand, so its
// update reads the feed whole (no answer of "unchanged" may keep a, b and c
// lost), and that whole read stores them again and ends the loss.
TEST_F(ChannelSaveTest, ChannelFileLostOverLostArticlesLeavesACopysFeedStateUnvouched) {
  const std::pair<const char*, std::function<void(const std::string&)>> damages[] = {
      {"removed", [](const std::string& file) { fs::remove(file); }},
      {"cut short", [](const std::string& file) { fs::resize_file(file, fs::file_size(file) * 3 / 4); }},
      {"of another kind",
       [](const std::string& file) {
         std::string bytes = ReadHostFile(file);
         bytes.replace(0, 4, "XXXX");
         WriteHostFile(file, bytes);
       }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    Restart();
    Build();
    auto program = Open();
    ASSERT_FALSE(program->HasMissingArticleData());
    fs::remove(HeadersHost());
    {
      auto other = Load();
      ASSERT_TRUE(other->ArticlesLost());
      other->SetUpdateState(US_UPDATING);
      IArticle* d = other->CreateArticle(Id(u'd'), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(d, nullptr);
      ASSERT_TRUE(other->SetArticleProperties(d, {{u"text", u"text of d"}}));
      other->SetUpdateState(US_UP_TO_DATE);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    damage(ContentHost(u"Save.cnl"));

    program->Acquire(this);
    EXPECT_TRUE(program->HasMissingArticleData()) << "the update would ask for changes only";
    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c', u'd'}) {
      IArticle* article = Find(*program, digit);
      if (article == nullptr) {
        article = program->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
        ASSERT_NE(article, nullptr);
        ASSERT_TRUE(program->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
      }
    }
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')});
    program->KeepWithSuccessfulSave({{kPropFeedDigest, u"4567"}});
    program->SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(program->LastSaveFailed());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
    EXPECT_FALSE(stored.lost);
    if (HasFailure()) return;
  }
}

// A whole read over lost headers whose save cannot read the data bank
// (another program holds its index open) cannot tell a lost article made
// again from a new one: the save fails and stores nothing, and the next
// one, which can, brings b back read as it was.
TEST_F(ChannelSaveTest, WholeReadOverLostHeadersWaitsForTheRecordsToTellLostArticlesFromNew) {
  Build();
  fs::remove(HeadersHost());
  auto program = Open();
  program->Acquire(this);
  ASSERT_TRUE(program->ArticlesLost());
  program->SetUpdateState(US_UPDATING);
  for (char16_t digit : {u'a', u'b', u'c'}) {
    ASSERT_NE(program->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
  }
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  {
    HeldOpenFile held(CombinePath(CombinePath(kTestContent, u"Save"), u"dataidx.bin"));
    ASSERT_TRUE(held.Held());
    program->SetUpdateState(US_UP_TO_DATE);
    program->Release(this, false);
    EXPECT_TRUE(program->HasUnsavedData());
    const Stored meanwhile = ReadBack();
    EXPECT_TRUE(meanwhile.lost);
    EXPECT_EQ(meanwhile.unread.count(Id(u'b')), 0U) << "b's read mark written over while the bank could not tell";
  }
  program->Acquire(this);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "a restored article lost its read mark";
}

// New articles of a failed update (d, e) the user deletes one of (d):
// before or after the save that drops the kept adds because another program
// wrote the headers since, or before another program cleared the channel and
// stored d again. The deletion is the user's and is stored (a tombstone, or
// over the d stored again), so a later whole read that lists d does not
// make it again.
TEST_F(ChannelSaveTest, UsersDeletionOfANewArticleOfAFailedUpdateIsStoredOverHeadersAnotherProgramWrote) {
  enum class Other { kDeletesB, kDeletesBThenDrop, kClearsThenStoresD };
  for (const Other other : {Other::kDeletesB, Other::kDeletesBThenDrop, Other::kClearsThenStoresD}) {
    SCOPED_TRACE(other == Other::kDeletesB           ? "another program deleted b, d deleted before the next save"
                 : other == Other::kDeletesBThenDrop ? "another program deleted b, d deleted after the save that dropped the kept adds"
                                                     : "d deleted, then another program cleared and stored a, d and e");
    Restart();
    Build();
    auto program = Open();
    const int list = 0;
    const int job = 0;
    program->Acquire(&list);
    program->Acquire(&job);
    ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
    auto save = [&] {
      program->Acquire(&job);
      program->SetUpdateState(US_UPDATING);
      program->SetUpdateState(US_UP_TO_DATE);
      program->Release(&job, false);
      EXPECT_FALSE(program->LastSaveFailed());
    };
    if (other == Other::kClearsThenStoresD) {
      Find(*program, u'd')->Delete();
      ASSERT_TRUE(AnotherProgramClears());
      WholeRead({u'a', u'd', u'e'});
    } else {
      auto writer = Load();
      Find(*writer, u'b')->Delete();
      writer->Release(this, false);
      if (other == Other::kDeletesBThenDrop) {
        save();
        ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'c')}));
      }
      ASSERT_NE(Find(*program, u'd'), nullptr);
      Find(*program, u'd')->Delete();
    }
    save();
    program->Release(&list, false);
    EXPECT_FALSE(program->HasUnsavedData());

    Stored stored = ReadBack();
    EXPECT_EQ(stored.live.count(Id(u'd')), 0U);
    EXPECT_EQ(stored.deleted.count(Id(u'd')), 1U) << "the user's deletion of d was not stored";
    WholeRead({u'a', u'c', u'd', u'e'});
    stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'c'), Id(u'e')})) << "d, deleted by the user, came back";
    EXPECT_EQ(stored.deleted, Ids{Id(u'd')});
    if (HasFailure()) return;
  }
}

// Another program deleted c and forgot it (a whole read no longer listed
// it); the program's copy, loaded before, still shows c after its next
// update, and its user deletes c: the deletion is stored, a tombstone, so
// a later whole read that lists c again does not make it again.
TEST_F(ChannelSaveTest, UsersDeletionOfAnArticleAnotherProgramForgotIsStored) {
  Build();
  auto program = Open();
  const int list = 0;
  const int job = 0;
  program->Acquire(&list);
  {
    auto other = Load();
    Find(*other, u'c')->Delete();
    other->Release(this, false);
  }
  WholeRead({u'a', u'b'});
  ASSERT_EQ(ReadBack().deleted, Ids{});
  program->Acquire(&job);
  program->SetUpdateState(US_UPDATING);
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(&job, false);
  IArticle* c = Find(*program, u'c');
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(c->IsDeleted());
  c->Delete();
  program->Release(&list, false);
  EXPECT_FALSE(program->HasUnsavedData());

  Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')}));
  EXPECT_EQ(stored.deleted, Ids{Id(u'c')}) << "the user's deletion of c was not stored";
  WholeRead({u'a', u'b', u'c'});
  stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')})) << "c, deleted by the user, came back";
  EXPECT_EQ(stored.deleted, Ids{Id(u'c')});
}

// A whole read over lost headers whose save fails ends nothing: the read
// marks of the articles it did not bring back (a and c, lost, unread) are
// not dropped by a later save of the same program while the loss stands
// (b deleted), and the whole read that brings them back brings them back
// as the user left them.
TEST_F(ChannelSaveTest, WholeReadWhoseSaveFailedLeavesTheMarksOfLostArticles) {
  Build();
  fs::remove(HeadersHost());
  auto program = Open();
  program->Acquire(this);
  ASSERT_TRUE(program->ArticlesLost());
  program->SetUpdateState(US_UPDATING);
  IArticle* b = program->CreateArticle(Id(u'b'), US_UP_TO_DATE, plat::FILETIME{});
  ASSERT_NE(b, nullptr);
  program->SetArticleProperties(b, {{u"text", u"text of b"}});
  program->ForgetDeletedArticles({Id(u'b')});
  plat::SimulateDiskFull(0);
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(this, false);
  plat::SimulateDiskFull(-1);
  ASSERT_TRUE(program->LastSaveFailed());
  ASSERT_TRUE(program->HasUnsavedData());

  program->Acquire(this);
  ASSERT_NE(Find(*program, u'b'), nullptr);
  Find(*program, u'b')->Delete();
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  ASSERT_TRUE(ReadBack().lost);

  WholeRead({u'a', u'c'});
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'c')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "the marks of the lost articles were dropped";
  EXPECT_FALSE(stored.lost);
}

// A mark the user gave that could not be written yet stands over what a
// whole read does: b, marked unread while the channel is marked lost, stays
// unread when the read that ends the loss stores it again, as do the
// stored unread marks (a, c); only a new article's own unread mark yields
// to a mark already stored.
TEST_F(ChannelSaveTest, UsersUnsavedMarkStandsOverTheWholeReadThatEndsALoss) {
  Build();
  auto program = Open();
  program->Acquire(this);
  fs::remove(HeadersHost());
  program->Release(this, false);
  ASSERT_TRUE(ReadBack().lost);
  program->Acquire(this);
  ASSERT_TRUE(program->ArticlesLost());
  plat::SimulateDiskFull(0);
  program->SetArticleRead(Find(*program, u'b'), false);
  plat::SimulateDiskFull(-1);
  ASSERT_TRUE(program->HasUnsavedData());

  program->SetUpdateState(US_UPDATING);
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the user's mark of b was dropped";
  EXPECT_FALSE(stored.lost);
}

// A whole read that ends a loss drops the read marks of the articles the
// headers it stores do not hold, not of those this program's copy (loaded
// before another program stored d) does not show: d stays unread.
TEST_F(ChannelSaveTest, WholeReadEndingALossKeepsTheMarksOfArticlesAnotherProgramStored) {
  Build();
  ASSERT_TRUE(AnotherProgramClears());
  auto program = Load();
  ASSERT_TRUE(program->ArticlesLost());
  AnotherProgramAddsD();

  program->SetUpdateState(US_UPDATING);
  ASSERT_NE(program->CreateArticle(Id(u'e'), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
  program->ForgetDeletedArticles({Id(u'e')});
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'd'), Id(u'e')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'd'), Id(u'e')})) << "the mark of an article still stored was dropped";
  EXPECT_FALSE(stored.lost);
}

// A whole read that ends a loss stores every article the feed lists,
// including those this program found already in its copy, and every article
// of its copy whose data record is still stored: c, cut from the headers
// after this program loaded them and written out by another program's save,
// comes back with the read that ends the loss, unread as it was, though the
// feed no longer lists it; whether the program learns of the loss before (a
// read cut short) or at that read's end; whether c's data record is still
// stored or the data bank's index was lost too. A clear, counted in the
// channel file, makes the program drop its copy: c stays gone. So does c
// deleted and forgotten by another program before the loss: that took its
// record, and the data bank, whole, shows it gone (with the bank's index
// lost too, nothing would tell that from the loss).
TEST_F(ChannelSaveTest, WholeReadEndingALossStoresWhatTheProgramsCopyHeld) {
  // Another program loads the headers cut from outside and writes what it
  // can read of them, marked lost.
  auto cutAndWrittenOut = [this] {
    fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1);
    auto other = Load();
    ASSERT_TRUE(other->ArticlesLost());
    Find(*other, u'a')->SetManualUpdate(true);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
    ASSERT_EQ(ReadBack().live.count(Id(u'c')), 0u);
  };
  struct Way {
    const char* what;
    std::function<void()> leave;
    bool comesBack;
  };
  const Way ways[] = {
      {"cut from outside", cutAndWrittenOut, true},
      {"cut from outside with the data bank's index removed",
       [&, this] {
         cutAndWrittenOut();
         fs::remove(FileHost("dataidx.bin"));
       },
       true},
      {"cleared",
       [this] {
         auto other = Open();
         ASSERT_TRUE(other->ClearData());
       },
       false},
      {"deleted and forgotten, then the headers cut",
       [&, this] {
         {
           auto other = Load();
           Find(*other, u'c')->Delete();
           other->SetUpdateState(US_UPDATING);
           other->ForgetDeletedArticles({Id(u'a'), Id(u'b')});
           other->SetUpdateState(US_UP_TO_DATE);
           other->Release(this, false);
           ASSERT_FALSE(other->HasUnsavedData());
         }
         cutAndWrittenOut();
       },
       false},
  };
  for (const Way& way : ways) {
    for (const bool learnsFirst : {true, false}) {
      SCOPED_TRACE(std::string(way.what) +
                   (learnsFirst ? ", learnt by a read cut short" : ", learnt at the whole read's end"));
      auto program = RebuildAndLoad();
      way.leave();
      if (HasFatalFailure()) return;
      auto update = [&](const CStringSet* listed) {
        program->SetUpdateState(US_UPDATING);
        if (listed != nullptr) {
          // After a clear their data records are gone: the update stores
          // them again, making them anew when the channel dropped its copy.
          for (const std::u16string& id : *listed) {
            IArticle* article = FindOrMake(*program, id[0]);
            ASSERT_TRUE(program->SetArticleProperties(article, {{u"text", u"text of " + id.substr(0, 1)}}));
          }
          program->ForgetDeletedArticles(*listed);
        }
        program->SetUpdateState(US_UP_TO_DATE);
        EXPECT_FALSE(program->LastSaveFailed());
      };
      if (learnsFirst) {
        update(nullptr);
        ASSERT_TRUE(program->ArticlesLost());
      }
      // The feed no longer lists c.
      const CStringSet ab{Id(u'a'), Id(u'b')};
      update(&ab);
      program->Release(this, false);
      EXPECT_FALSE(program->HasUnsavedData());

      const Stored stored = ReadBack();
      if (!way.comesBack) {
        EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')})) << "an article cleared or forgotten came back";
        continue;
      }
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the loss ended without c";
      EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
      EXPECT_EQ(stored.manual, (Ids{Id(u'a')})) << "another program's change was written over";
      EXPECT_FALSE(stored.lost);
    }
  }
}

// This program deleted c and stored it; the headers are removed from
// outside, so the deletion is lost with them. Another program's whole read
// then stores c anew, with its record; the headers are removed again and
// this program's save writes its copy whole, marked lost, but not c's
// deletion: a stored deletion takes c's record with it, so a record stored
// again is a new article, lost with the headers (a deletion stored there
// would be undone by the next whole read). That read ends the loss and
// stores c live, as the other program did. Without another program's c, the
// record stays gone and so does c. A read cut short before that forgets
// nothing. The same when this program found the loss first (its copy
// written whole then, c's record gone) and the headers are removed again
// after the other program's read: its update, knowing the loss, finds c
// made anew when it begins, so the feed's c is stored.
TEST_F(ChannelSaveTest, ArticleMadeAnewAfterItsDeletionWasLostComesBackWithTheWholeRead) {
  for (const bool madeAnew : {true, false})
  for (const bool cutFirst : {false, true})
  for (const bool foundFirst : {false, true}) {
    SCOPED_TRACE(std::string(madeAnew ? "another program made c anew" : "nobody made c again") +
                 (cutFirst ? ", a read cut short before c first" : "") +
                 (foundFirst ? ", this program found the loss first" : ""));
    auto program = RebuildAndLoad();
    Find(*program, u'c')->Delete();
    ASSERT_TRUE(program->SaveHeaders());
    ASSERT_EQ(ReadBack().deleted, Ids{Id(u'c')});

    const CStringSet abc{Id(u'a'), Id(u'b'), Id(u'c')};
    auto wholeRead = [&](CChannel& channel) {
      channel.SetUpdateState(US_UPDATING);
      for (char16_t digit : {u'a', u'b', u'c'}) {
        // As the feed job does: a new article, or one whose record was lost.
        IArticle* article = Find(channel, digit);
        const bool made = article == nullptr;
        if (made) article = channel.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
        ASSERT_NE(article, nullptr);
        if (made || (!article->IsDeleted() && channel.IsArticleDataMissing(article))) {
          ASSERT_TRUE(channel.SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
        }
      }
      channel.ForgetDeletedArticles(abc);
      channel.SetUpdateState(US_UP_TO_DATE);
      EXPECT_FALSE(channel.LastSaveFailed());
    };
    fs::remove(HeadersHost());
    if (foundFirst) {
      ASSERT_TRUE(program->SaveHeaders());
      ASSERT_TRUE(program->ArticlesLost());
      fs::remove(HeadersHost());
    }
    if (madeAnew) {
      auto other = Load();
      wholeRead(*other);
      if (HasFatalFailure()) return;
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
      ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
      fs::remove(HeadersHost());
    }
    if (!foundFirst) {
      ASSERT_TRUE(program->SaveHeaders());
      ASSERT_TRUE(program->ArticlesLost());
      EXPECT_EQ(ReadBack().deleted, madeAnew ? Ids{} : Ids{Id(u'c')}) << "a deletion made anew since was stored again";
    }

    if (cutFirst) {
      // The feed cut short after a: nothing is forgotten.
      program->SetUpdateState(US_UPDATING);
      program->SetUpdateState(US_UP_TO_DATE);
      EXPECT_EQ(ReadBack().deleted, madeAnew ? Ids{} : Ids{Id(u'c')}) << "a read cut short forgot c";
    }
    wholeRead(*program);
    if (HasFatalFailure()) return;
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    Stored stored = ReadBack();
    if (madeAnew) {
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "an article stored anew was lost for good";
      EXPECT_TRUE(stored.deleted.empty());
      EXPECT_EQ(stored.texts[Id(u'c')], u"text of c");
    } else {
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')}));
      EXPECT_EQ(stored.deleted, Ids{Id(u'c')}) << "a deleted article came back";
    }
    EXPECT_FALSE(stored.lost);
  }
}

// The data bank is removed from outside before this program loads the
// channel: a, b and c have no record, and its update stores d with the only
// record of a new bank. Then the headers are lost: a, b and c lacking a
// record in that bank tells no removal by another program (they had none
// when the copy was loaded), so the copy written whole keeps them.
TEST_F(ChannelSaveTest, ArticlesWhoseRecordsWereMissingWhenLoadedStayOverLostHeaders) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    Restart();
    Build();
    fs::remove(FileHost("data.bin"));
    fs::remove(FileHost("dataidx.bin"));
    auto program = Load();
    program->SetUpdateState(US_UPDATING);
    IArticle* d = program->CreateArticle(Id(u'd'), US_UP_TO_DATE, plat::FILETIME{});
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(program->SetArticleProperties(d, {{u"text", u"text of d"}}));
    program->SetUpdateState(US_UP_TO_DATE);
    ASSERT_FALSE(program->LastSaveFailed());
    ASSERT_EQ(ReadBack().texts[Id(u'd')], u"text of d");

    damage.damage(HeadersHost());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')})) << "articles lost with the headers";
    EXPECT_TRUE(stored.lost);
    if (HasFailure()) return;
  }
}

// This program holds c deleted from before another program's whole reads
// forgot c and made it anew. The headers are damaged; this program's update
// lists a, b and c (its copy knows c, deleted, so it does not make it) and
// finds the loss only at a save after its listing: a save while it runs, or
// its end's own save once the end failed, before its job's release tries
// the end again. A read that did not list over the loss does not end it:
// the channel stays marked lost, and the next whole read stores c.
TEST_F(ChannelSaveTest, LossFoundAfterAnUpdatesListingStaysMarkedForTheNextWholeRead) {
  for (const bool endFails : {false, true}) {
    SCOPED_TRACE(endFails ? "the update's end fails once" : "a save while the update runs");
    Restart();
    Build();
    {
      auto other = Load();
      Find(*other, u'c')->Delete();
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    auto program = Load();
    ASSERT_TRUE(Find(*program, u'c')->IsDeleted());
    WholeRead({u'a', u'b'});
    WholeRead({u'a', u'b', u'c'});
    const Ids abc{Id(u'a'), Id(u'b'), Id(u'c')};
    ASSERT_EQ(ReadBack().live, abc);
    kDamages[2].damage(HeadersHost());

    int job = 0;
    program->Acquire(&job);
    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    if (endFails) {
      // The damaged headers' copy aside.
      plat::ResetFileFaults();
      plat::FailFileOperation(plat::FileOperation::kRename, 1);
    } else {
      program->Release(this, true);
    }
    program->SetUpdateState(US_UP_TO_DATE);
    plat::ResetFileFaults();
    if (endFails) EXPECT_TRUE(program->LastSaveFailed());
    program->Release(&job, false);
    if (endFails) program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    Stored stored = ReadBack();
    EXPECT_TRUE(stored.live.count(Id(u'c')) != 0 || stored.lost) << "c gone and the loss ended";

    WholeRead({u'a', u'b', u'c'});
    stored = ReadBack();
    EXPECT_EQ(stored.live, abc);
    EXPECT_EQ(stored.texts[Id(u'c')], u"text of c");
    EXPECT_FALSE(stored.lost);
    if (HasFailure()) return;
  }
}

// This program deleted c and stored it; another program's whole reads then
// forgot c and made it anew. Headers lost from outside before this program
// saves: its copy still holds c deleted, but c's stored record tells that
// another program made it again, so the copy written whole leaves c's
// tombstone out. With the data bank then emptied (nothing tells the old
// deletion from the new article any more), the whole read listing c stores
// it again.
TEST_F(ChannelSaveTest, StaleDeletionOfAnArticleMadeAgainIsNotWrittenOverLostHeaders) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    auto program = RebuildAndLoad();
    Find(*program, u'c')->Delete();
    ASSERT_TRUE(program->SaveHeaders());
    WholeRead({u'a', u'b'});
    WholeRead({u'a', u'b', u'c'});
    ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));

    damage.damage(HeadersHost());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    Stored stored = ReadBack();
    EXPECT_EQ(stored.deleted, Ids{}) << "the tombstone of c another program made again was written back";
    EXPECT_TRUE(stored.lost) << "the read ended the loss without storing c, which the feed lists";

    WholeRead({u'a', u'b', u'c'});
    const Stored healed = ReadBack();
    EXPECT_EQ(healed.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    EXPECT_FALSE(healed.lost);
    EXPECT_TRUE(stored.lost);

    fs::remove(FileHost("data.bin"));
    WholeRead({u'a', u'b', u'c'});
    stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "c, made anew, stays deleted";
    EXPECT_FALSE(stored.lost);
    if (HasFailure()) return;
  }
}

// The same stale tombstone, this program finding the loss only at the end of
// its whole read (another program found the headers removed and marked the
// channel lost): the read, listing c, notes every listed article it holds
// to be stored again, c's tombstone among them, but c's stored record
// tells that another program made it again, so the tombstone is not
// written back, whether the save goes in at once or only when the update's
// end is tried again (setting the damaged headers aside failing first); nor
// does that read end the loss, its feed's c not stored: the next whole read
// stores c.
TEST_F(ChannelSaveTest, StaleDeletionIsNotStoredAgainByAWholeReadOverALossFoundAtItsEnd) {
  for (const bool firstTryFails : {false, true}) {
    SCOPED_TRACE(firstTryFails ? "the first try fails" : "stored at once");
    auto program = RebuildAndLoad();
    Find(*program, u'c')->Delete();
    ASSERT_TRUE(program->SaveHeaders());
    WholeRead({u'a', u'b'});
    WholeRead({u'a', u'b', u'c'});
    ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));

    fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) / 2);
    {
      auto other = Load();
      ASSERT_TRUE(other->ArticlesLost());
      other->Release(this, false);
    }
    ASSERT_FALSE(program->ArticlesLost());

    int job = 0;
    program->Acquire(&job);
    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(Find(*program, digit), nullptr);
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    plat::ResetFileFaults();
    if (firstTryFails) plat::FailFileOperation(plat::FileOperation::kRename, 1);
    program->SetUpdateState(US_UP_TO_DATE);
    plat::ResetFileFaults();
    ASSERT_EQ(program->LastSaveFailed(), firstTryFails);
    program->Release(&job, false);
    EXPECT_FALSE(program->LastSaveFailed());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.deleted, Ids{}) << "the tombstone of c another program made again was written back";
    EXPECT_TRUE(stored.lost) << "the read ended the loss without storing c, which the feed lists";

    WholeRead({u'a', u'b', u'c'});
    const Stored healed = ReadBack();
    EXPECT_EQ(healed.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    EXPECT_FALSE(healed.lost);
    if (HasFailure()) return;
  }
}

// A deletion whose save failed part-way, the data record perhaps left behind
// (the data bank's flush failing after the headers went in), stays a
// deletion: a whole read over the loss its save found lists c again and
// keeps it deleted, whatever flush failed, whether the deleting program
// reads or another program that loaded c deleted (a record left behind is
// not one stored again).
TEST_F(ChannelSaveTest, DeletionWhoseRecordWasLeftBehindStaysDeletedOverALoss) {
  ForEachFailingFlush([this] {
    auto probe = BuildAndLoad();
    fs::remove(HeadersHost());
    Find(*probe, u'c')->Delete();
    plat::ResetFileFaults();
    ASSERT_TRUE(probe->SaveHeaders());
  }, [this](int failing) {
    for (const bool another : {false, true}) {
      SCOPED_TRACE(another ? "another program reads whole" : "the deleting program reads whole");
      auto program = RebuildAndLoad();
      // Lost while loaded: the save writes the copy whole and marks the loss.
      fs::remove(HeadersHost());
      Find(*program, u'c')->Delete();
      plat::ResetFileFaults();
      plat::FailFileOperation(plat::FileOperation::kFlush, failing);
      program->SaveHeaders();
      plat::ResetFileFaults();
      program->Release(this, false);

      ASSERT_NO_FATAL_FAILURE(WholeReadOverTheLossKeepsCDeleted(another ? *Open() : *program));
    }
  });
}

// The user deletes c over headers removed from outside, and the program's
// whole read, no longer listing c, forgets it; its save keeps the loss
// marked, and a failing flush may leave c's data record behind. An update
// that makes c anew while the loss is still marked stores it unread: a
// record this program could not remove tells nothing of an article the
// loss took.
TEST_F(ChannelSaveTest, ArticleMadeAnewBesideARecordItsForgetLeftBehindIsStoredUnread) {
  auto forgetC = [this](CChannel& program) {
    fs::remove(HeadersHost());
    Find(program, u'c')->Delete();
    program.SetUpdateState(US_UPDATING);
    program.ForgetDeletedArticles({Id(u'a'), Id(u'b')});
    program.SetUpdateState(US_UP_TO_DATE);
  };
  ForEachFailingFlush([&] {
    auto probe = BuildAndLoad();
    plat::ResetFileFaults();
    forgetC(*probe);
  }, [&](int failing) {
    auto program = RebuildAndLoad();
    plat::ResetFileFaults();
    plat::FailFileOperation(plat::FileOperation::kFlush, failing);
    forgetC(*program);
    plat::ResetFileFaults();
    if (program->HasUnsavedData()) program->SaveHeaders();
    ASSERT_FALSE(program->HasUnsavedData());
    ASSERT_EQ(ReadBack().deleted, Ids{}) << "c was not forgotten";
    ASSERT_TRUE(ReadBack().lost);

    ASSERT_NO_FATAL_FAILURE(UpdateMakes(*program, u'c'));
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "the article made anew was stored read";
  });
}

// A program that forgot c (its whole read no longer listed it) and stored
// the forget goes on holding the channel; another program makes c anew and
// the user reads it there. The first program's next whole read, still
// without c, over headers removed from outside writes its copy (without c)
// whole: c's record is the new article's, not its to remove, so the other
// program's whole read over the loss brings c back as the user left it.
TEST_F(ChannelSaveTest, ForgetStoredBeforeAnArticleIsMadeAnewDoesNotTakeTheNewOnesRecord) {
  Build();
  auto first = Load();
  auto wholeReadOfAAndB = [this](CChannel& program) {
    program.SetUpdateState(US_UPDATING);
    program.ForgetDeletedArticles({Id(u'a'), Id(u'b')});
    program.SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(program.LastSaveFailed());
  };
  Find(*first, u'c')->Delete();
  ASSERT_NO_FATAL_FAILURE(wholeReadOfAAndB(*first));
  ASSERT_EQ(ReadBack().deleted, Ids{}) << "c was not forgotten";

  auto other = Load();
  other->SetUpdateState(US_UPDATING);
  IArticle* made = other->CreateArticle(Id(u'c'), US_UP_TO_DATE, plat::FILETIME{});
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(other->SetArticleProperties(made, {{u"text", u"text of the new c"}}));
  other->SetUpdateState(US_UP_TO_DATE);
  other->SetArticleRead(made, true);
  ASSERT_FALSE(other->HasUnsavedData());

  fs::remove(HeadersHost());
  ASSERT_NO_FATAL_FAILURE(wholeReadOfAAndB(*first));
  first->Release(this, false);
  ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b')}));

  other->SetUpdateState(US_UPDATING);
  other->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  other->SetUpdateState(US_UP_TO_DATE);
  other->Release(this, false);
  EXPECT_FALSE(other->HasUnsavedData());
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, Ids{Id(u'a')}) << "the read c came back unread";
  ASSERT_EQ(stored.texts.count(Id(u'c')), 1U);
  EXPECT_EQ(stored.texts.at(Id(u'c')), u"text of the new c");
}

// The program deletes c and its save stores the deletion, but c's record
// may be left behind (a flush fails). The headers are then removed; another
// program's whole read brings c back over the loss and the user reads it
// there. Removed again, the headers are written by the program's own whole
// read: c's record is now the one the other program stored, not the one the
// program left, so c is a lost article coming back, read as the user left
// it.
TEST_F(ChannelSaveTest, ArticleAnotherProgramStoredSinceThisOneLetItGoComesBackAsTheUserLeftIt) {
  const CStringSet abc{Id(u'a'), Id(u'b'), Id(u'c')};
  auto deleteC = [this](CChannel& program) {
    Find(program, u'c')->Delete();
    program.Release(this, false);
  };
  ForEachFailingFlush([&] {
    auto probe = BuildAndLoad();
    plat::ResetFileFaults();
    deleteC(*probe);
  }, [&](int failing) {
    auto program = RebuildAndLoad();
    plat::ResetFileFaults();
    plat::FailFileOperation(plat::FileOperation::kFlush, failing);
    deleteC(*program);
    plat::ResetFileFaults();
    program->Acquire(this);
    if (program->HasUnsavedData()) program->SaveHeaders();
    program->Release(this, false);
    ASSERT_FALSE(program->HasUnsavedData());
    ASSERT_EQ(ReadBack().deleted, Ids{Id(u'c')});

    fs::remove(HeadersHost());
    ASSERT_NO_FATAL_FAILURE(WholeRead({u'a', u'b', u'c'}));
    {
      auto other = Load();
      other->SetArticleRead(Find(*other, u'c'), true);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    ASSERT_EQ(ReadBack().unread, Ids{Id(u'a')});

    fs::remove(HeadersHost());
    program->Acquire(this);
    ASSERT_NO_FATAL_FAILURE(WholeReadThenRelease(*program, abc, {u'a', u'b', u'c'}));
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    EXPECT_EQ(stored.unread, Ids{Id(u'a')}) << "the read c came back unread";
  });
}

// New articles d and e of a failed update, dropped by the program's save
// (another program wrote the headers meanwhile), are then stored by another
// program, and the user reads them there. The program's next save over
// headers removed since writes its copy whole: d and e are lost articles
// coming back, read, not the program's own new ones.
TEST_F(ChannelSaveTest, DroppedNewArticlesAnotherProgramStoredSinceKeepTheUsersReadMarksOverALoss) {
  Build();
  auto program = Open();
  const int list = 0;
  const int job = 0;
  program->Acquire(&list);
  program->Acquire(&job);
  ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
  {
    auto other = Load();
    Find(*other, u'a')->Delete();
    other->Release(this, false);
  }
  // An update that brings nothing new saves: d and e are dropped, still shown.
  program->Acquire(&job);
  program->SetUpdateState(US_UPDATING);
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(&job, false);
  ASSERT_EQ(ReadBack().live, (Ids{Id(u'b'), Id(u'c')}));
  ASSERT_NE(Find(*program, u'd'), nullptr);

  {
    auto other = Load();
    ASSERT_NO_FATAL_FAILURE(UpdateMakesDAndEAgain(*other, this));
    other->Acquire(this);
    other->SetArticleRead(Find(*other, u'd'), true);
    other->SetArticleRead(Find(*other, u'e'), true);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  ASSERT_EQ(ReadBack().unread, Ids{Id(u'c')});

  fs::remove(HeadersHost());
  const int token = 0;
  program->Acquire(&token);
  program->Release(&token, true);
  EXPECT_FALSE(program->HasUnsavedData());
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c'), Id(u'd'), Id(u'e')}));
  EXPECT_EQ(stored.unread, Ids{Id(u'c')}) << "articles read elsewhere came back unread";
  program->Release(&list, false);
}

// The program loads the channel before any article is stored; its update
// makes d and e while another program holds the channel, so nothing is
// stored. Another program then stores d and e and the user reads them
// there. The headers are removed, and a third program, loading, finds them
// missing and marks the channel lost. The program's next save takes that
// mark in: d and e, whose records another program stored, are lost
// articles coming back read, not its own new ones.
TEST_F(ChannelSaveTest, NewArticlesOfAFailedUpdateKeepTheUsersReadMarksOverALossAnotherProgramFound) {
  {
    CChannel channel;
    ASSERT_TRUE(channel.Rename(u"Save"));
    channel.SetProperty(kPropUrl, u"http://save.test/");
    ASSERT_TRUE(channel.SaveChannelFile());
  }
  ASSERT_FALSE(HostExists(HeadersHost()));
  auto program = Open();
  const int list = 0;
  const int job = 0;
  program->Acquire(&list);
  ASSERT_FALSE(program->ArticlesLost());
  program->Acquire(&job);
  ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
  {
    auto other = Load();
    ASSERT_NO_FATAL_FAILURE(UpdateMakesDAndEAgain(*other, this));
    other->Acquire(this);
    other->SetArticleRead(Find(*other, u'd'), true);
    other->SetArticleRead(Find(*other, u'e'), true);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  ASSERT_EQ(ReadBack().live, (Ids{Id(u'd'), Id(u'e')}));
  ASSERT_EQ(ReadBack().unread, Ids{});

  fs::remove(HeadersHost());
  {
    auto other = Load();
    ASSERT_TRUE(other->ArticlesLost());
    other->Release(this, false);
  }
  ASSERT_FALSE(program->ArticlesLost());
  const int token = 0;
  program->Acquire(&token);
  program->Release(&token, true);
  EXPECT_FALSE(program->HasUnsavedData());
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'd'), Id(u'e')}));
  EXPECT_EQ(stored.unread, Ids{}) << "articles read elsewhere came back unread";
  program->Release(&list, false);
}

// The user deletes c over headers lost from outside, and the program's
// update cannot write a byte (the disk full): the deletion stays the
// program's to store. Another program's whole read then ends the loss, c
// live again there; this program's next save still stores c deleted.
TEST_F(ChannelSaveTest, DeletionAnUpdateCouldNotWriteOverLostHeadersIsStoredAfterAnotherProgramEndsTheLoss) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    auto program = RebuildAndLoad();
    damage.damage(HeadersHost());
    Find(*program, u'c')->Delete();
    plat::SimulateDiskFull(0);
    program->SetUpdateState(US_UPDATING);
    program->SetUpdateState(US_UP_TO_DATE);
    plat::SimulateDiskFull(-1);
    ASSERT_EQ(program->GetOwnUpdateState(), US_FAILED);
    ASSERT_TRUE(program->HasUnsavedData());

    WholeRead({u'a', u'b', u'c'});
    ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));

    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')})) << "the user's deletion was lost";
    EXPECT_EQ(stored.deleted, Ids{Id(u'c')});
  }
}

// A deletion stored whole while its data record was perhaps left behind
// (whatever flush of the release failed; a save that failed before the
// headers went in is tried again), then the headers cut short from outside,
// the tombstone still readable: another program's whole read over the loss
// keeps the article deleted (what is left of the headers holds the deletion
// as stored last: a record beside it is not one made anew).
TEST_F(ChannelSaveTest, DeletionDamagedHeadersStillHoldStaysDeletedBesideARecordLeftBehind) {
  ForEachFailingFlush([this] {
    auto probe = BuildAndLoad();
    Find(*probe, u'a')->Delete();
    plat::ResetFileFaults();
    probe->Release(this, false);
  }, [this](int failing) {
    auto program = RebuildAndLoad();
    Find(*program, u'a')->Delete();
    plat::ResetFileFaults();
    plat::FailFileOperation(plat::FileOperation::kFlush, failing);
    program->Release(this, false);
    plat::ResetFileFaults();
    if (program->HasUnsavedData()) program->SaveHeaders();
    ASSERT_FALSE(program->HasUnsavedData());
    ASSERT_EQ(ReadBack().deleted, Ids{Id(u'a')});
    fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1);
    ASSERT_EQ(ReadBack().deleted, Ids{Id(u'a')}) << "the cut took the tombstone";

    WholeRead({u'a', u'b', u'c'});
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')})) << "a deleted article came back";
    EXPECT_EQ(stored.deleted, Ids{Id(u'a')});
  });
}

// Another program deletes c while the channel is marked lost, and a failed
// flush may leave c's record behind. A read cut short by this program, which
// loaded c deleted, forgets nothing: c's record stays as stored, whatever
// data record is left (only a whole read may take c for an article another
// program made anew).
TEST_F(ChannelSaveTest, ReadCutShortOverALossKeepsADeletionWhoseRecordWasLeftBehind) {
  plat::ResetFileFaults();
  auto lostAndDeleted = [this]() -> std::unique_ptr<CChannel> {
    Build();
    fs::remove(HeadersHost());
    // A read cut short makes a, b and c again; the loss stays marked.
    auto other = Load();
    other->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      IArticle* article = other->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
      EXPECT_NE(article, nullptr);
      if (article == nullptr) return nullptr;
      EXPECT_TRUE(other->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
    }
    other->SetUpdateState(US_UP_TO_DATE);
    Find(*other, u'c')->Delete();
    return other;
  };
  ForEachFailingFlush([&] {
    auto probe = lostAndDeleted();
    ASSERT_NE(probe, nullptr);
    plat::ResetFileFaults();
    ASSERT_TRUE(probe->SaveHeaders());
  }, [&](int failing) {
    Restart();
    auto other = lostAndDeleted();
    ASSERT_NE(other, nullptr);
    plat::ResetFileFaults();
    plat::FailFileOperation(plat::FileOperation::kFlush, failing);
    other->SaveHeaders();
    plat::ResetFileFaults();
    const Stored before = ReadBack();
    ASSERT_TRUE(before.lost);

    auto program = Load();
    program->SetUpdateState(US_UPDATING);
    program->SetUpdateState(US_UP_TO_DATE);
    program->Release(this, false);
    const Stored after = ReadBack();
    EXPECT_EQ(after.deleted, before.deleted) << "a read cut short forgot a deleted record";
    EXPECT_EQ(after.live, before.live);
  });
}

// A deletion whose save failed waits in the release's copy; the headers
// are removed, and an update that finds the channel busy stores only the
// channel file. The deletion, stored later over the lost headers, still
// takes c's record with it, so the whole read that ends the loss does not
// take c for an article another program made anew: c stays deleted.
TEST_F(ChannelSaveTest, DeletionStoredAfterASaveOfTheChannelFileAloneTakesItsRecord) {
  plat::ResetFileFaults();
  auto program = BuildAndLoad();
  Find(*program, u'c')->Delete();
  plat::ResetFileFaults();
  plat::FailFileOperation(plat::FileOperation::kFlush, 1);
  program->Release(this, false);
  plat::ResetFileFaults();
  ASSERT_TRUE(program->HasUnsavedData());
  fs::remove(HeadersHost());
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->Acquire(this);
    program->SetUpdateState(US_UPDATING);
    busy.Release();
    program->SetUpdateState(US_FAILED);
  }
  program->Release(this, false);
  ASSERT_FALSE(program->HasUnsavedData());
  ASSERT_EQ(ReadBack().deleted, Ids{Id(u'c')});

  ASSERT_NO_FATAL_FAILURE(WholeReadOverTheLossKeepsCDeleted(*program));
}

// This program deletes c and has not saved it when the headers are removed;
// another program's update then stores only d, a new article, as the whole
// headers (the channel marked lost). This program's whole read over the
// loss stores again what it holds: c deleted, not made anew as if another
// program had forgotten it (its deletion was never stored to be forgotten).
TEST_F(ChannelSaveTest, UnsavedDeletionStaysDeletedOverHeadersAnotherProgramWroteAfterALoss) {
  auto program = BuildAndLoad();
  fs::remove(HeadersHost());
  Find(*program, u'c')->Delete();
  AnotherProgramAddsD();
  if (HasFatalFailure()) return;
  Stored stored = ReadBack();
  ASSERT_EQ(stored.live, Ids{Id(u'd')});
  ASSERT_TRUE(stored.lost);

  program->SetUpdateState(US_UPDATING);
  for (char16_t digit : {u'a', u'b', u'c', u'd'}) {
    if (Find(*program, digit) != nullptr) continue;
    IArticle* article = program->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
    ASSERT_NE(article, nullptr);
    ASSERT_TRUE(program->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
  }
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')});
  program->SetUpdateState(US_UP_TO_DATE);
  EXPECT_FALSE(program->LastSaveFailed());
  program->Release(this, false);

  stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'd')})) << "a deleted article came back";
  EXPECT_EQ(stored.deleted, Ids{Id(u'c')});
}

// A loss another program's whole read has ended gives that program's read
// the last word: this program, which wrote its copy whole over the cut
// headers and so marked the loss, does not bring back c, which the other
// program deleted and forgot at that read, when its own whole read ends the
// loss it knew of.
TEST_F(ChannelSaveTest, WholeReadOverALossAnotherProgramEndedBringsBackNothingItForgot) {
  auto program = BuildAndLoad();
  fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1);
  Find(*program, u'a')->SetManualUpdate(true);
  {
    int token = 0;
    program->Acquire(&token);
    program->Release(&token, true);
  }
  ASSERT_TRUE(program->ArticlesLost());
  ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  {
    auto other = Load();
    ASSERT_TRUE(other->ArticlesLost());
    Find(*other, u'c')->Delete();
    other->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b'}) {
      ASSERT_TRUE(other->SetArticleProperties(FindOrMake(*other, digit), {{u"text", std::u16string(u"text of ") + digit}}));
    }
    other->ForgetDeletedArticles({Id(u'a'), Id(u'b')});
    other->SetUpdateState(US_UP_TO_DATE);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
    const Stored ended = ReadBack();
    ASSERT_FALSE(ended.lost);
    ASSERT_EQ(ended.live, (Ids{Id(u'a'), Id(u'b')}));
  }
  WholeReadThenRelease(*program, {Id(u'a'), Id(u'b')});

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')})) << "an article another program deleted and forgot came back";
  EXPECT_FALSE(stored.lost);
}

// This program holds a, b and c loaded. Another program deletes a, and its
// whole read (the feed lists b and c) forgets a over a loss it marks: the
// channel file removed from outside under its loaded copy (written anew
// from that copy), or the headers cut short under its loaded copy
// (completed from that copy at its end). The data index is then removed: no record tells a delete from a
// loss. This program's whole read ends that mark; its copy from before the
// delete does not bring a back.
TEST_F(ChannelSaveTest, WholeReadOverALossAnotherProgramsWholeReadMarkedDoesNotBringBackItsDeletion) {
  for (const bool headersCut : {false, true}) {
    SCOPED_TRACE(headersCut ? "headers cut short under the other program's copy" : "channel file removed");
    Restart();
    auto program = BuildAndLoad();
    {
      auto other = Load();
      Find(*other, u'a')->Delete();
      if (headersCut) {
        fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) / 2);
      } else {
        other->Release(this, false);
        ASSERT_FALSE(other->HasUnsavedData());
        other->Acquire(this);
        fs::remove(Host(Path()));
      }
      other->SetUpdateState(US_UPDATING);
      other->ForgetDeletedArticles({Id(u'b'), Id(u'c')});
      other->SetUpdateState(US_UP_TO_DATE);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
      const Stored marked = ReadBack();
      ASSERT_TRUE(marked.lost);
      ASSERT_EQ(marked.live, (Ids{Id(u'b'), Id(u'c')}));
      ASSERT_TRUE(marked.deleted.empty());
    }
    fs::remove(FileHost("dataidx.bin"));

    WholeReadThenRelease(*program, {Id(u'b'), Id(u'c')});

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')})) << "the article another program deleted came back";
    if (HasFailure()) break;
  }
}

// The articles a whole read ending a loss gives back are those the headers
// lack: b, which they hold, keeps the unread mark this program's user gave
// while another program held the channel (waiting for the save), whether
// the feed lists b (given back as listed, not as an article made anew whose
// new unread mark yields to the file's) or lists neither b nor c.
TEST_F(ChannelSaveTest, WholeReadEndingALossKeepsAWaitingMarkOfAnArticleTheHeadersHold) {
  for (const bool listsB : {false, true}) {
    SCOPED_TRACE(listsB ? "the feed lists a and b" : "the feed lists a");
    auto program = RebuildAndLoad();
    fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1);
    {
      auto other = Load();
      ASSERT_EQ(Find(*other, u'c'), nullptr);
      Find(*other, u'a')->SetManualUpdate(true);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    {
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      program->SetArticleRead(Find(*program, u'b'), false);
      ASSERT_TRUE(program->HasUnsavedData());
    }
    program->SetUpdateState(US_UPDATING);
    program->ForgetDeletedArticles(listsB ? CStringSet{Id(u'a'), Id(u'b')} : CStringSet{Id(u'a')});
    program->SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(program->LastSaveFailed());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the user's mark of b was dropped";
    EXPECT_FALSE(stored.lost);
    if (HasFailure()) return;
  }
}

// An article this program makes that another program had stored (and its
// user read) before the headers were lost from outside comes back read,
// though this program learns of the loss only at the save that stores it.
TEST_F(ChannelSaveTest, ArticleMadeAgainWhenTheLossIsFoundAtTheSaveKeepsItsMark) {
  auto program = BuildAndLoad();
  AnotherProgramAddsD();
  {
    auto other = Load();
    ASSERT_TRUE(other->SetArticleProperties(Find(*other, u'd'), {{u"text", u"text of d"}}));
    other->SetArticleRead(Find(*other, u'd'), true);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  fs::remove(HeadersHost());

  ASSERT_NO_FATAL_FAILURE(UpdateMakesD(*program));
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "a restored article lost its read mark";
  EXPECT_TRUE(stored.lost);
}

// A deleted article whose data record its save left behind (the data bank
// could not be written then) and that a whole read then forgot is new when the feed
// lists it again: a whole read over headers lost meanwhile stores it
// unread, and keeps the marks of the lost articles as the user left them.
TEST_F(ChannelSaveTest, ForgottenArticleTheFeedListsAgainOverLostHeadersComesBackUnread) {
  {
    auto program = BuildAndLoad();
    Find(*program, u'c')->Delete();
    plat::SetReadOnlyPath(CombinePath(CombinePath(kTestContent, u"Save"), u"dataidx.bin"));
    program->Release(this, false);
    plat::SetReadOnlyPath(u"");
    ASSERT_FALSE(program->HasUnsavedData());
  }
  ASSERT_EQ(ReadBack().deleted, Ids{Id(u'c')});
  WholeRead({u'a', u'b'});
  ASSERT_EQ(ReadBack().deleted, Ids{}) << "c was not forgotten";
  fs::remove(HeadersHost());
  WholeRead({u'a', u'b', u'c'});

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "the new c came back read";
  EXPECT_FALSE(stored.lost);
}

// The unread mark a deletion's save left behind (the read states could not
// be written then) is dropped by the next program that loads the channel;
// when that cannot be written either, the drop is not kept: an article
// made anew under that id since (forgotten, then listed again) stays
// unread when that program saves.
TEST_F(ChannelSaveTest, LeftoverMarkThatCouldNotBeDroppedNeverMarksAnArticleMadeAnew) {
  {
    auto program = BuildAndLoad();
    Find(*program, u'c')->Delete();
    HeldOpenFile held(CombinePath(CombinePath(kTestContent, u"Save"), u"unread.bin"));
    ASSERT_TRUE(held.Held());
    program->Release(this, false);
  }
  // (A fresh reader would drop the leftover: the files are only looked at.)
  ASSERT_EQ(fs::file_size(FileHost("unread.bin")), 4u + 2 * 16) << "no leftover mark of c";
  auto holder = Open();
  plat::ResetFileFaults();
  plat::FailFileOperation(plat::FileOperation::kRename, 1);
  holder->Acquire(this);
  plat::ResetFileFaults();
  ASSERT_EQ(fs::file_size(FileHost("unread.bin")), 4u + 2 * 16) << "the leftover mark of c was dropped";

  WholeRead({u'a', u'b'});
  WholeRead({u'a', u'b', u'c'});
  ASSERT_EQ(ReadBack().unread, (Ids{Id(u'a'), Id(u'c')}));
  holder->Release(this, false);
  EXPECT_FALSE(holder->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "the new c was marked read";
}

// A program whose copy predates another program's clear stores its listed
// articles again with the whole read that ends the loss; the clear took
// their records and marks, so they come back as new, unread.
TEST_F(ChannelSaveTest, ArticlesAWholeReadStoresAgainAfterAClearComeBackUnread) {
  auto program = BuildAndLoad();
  ASSERT_TRUE(AnotherProgramClears());
  auto update = [&](bool whole) {
    program->SetUpdateState(US_UPDATING);
    if (whole) {
      // Their data records are gone: the update stores them again.
      for (char16_t digit : {u'a', u'b', u'c'}) {
        ASSERT_TRUE(
            program->SetArticleProperties(FindOrMake(*program, digit), {{u"text", std::u16string(u"text of ") + digit}}));
      }
      program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    }
    program->SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(program->LastSaveFailed());
  };
  update(false);  // a read cut short: the program learns of the loss
  ASSERT_TRUE(program->ArticlesLost());
  update(true);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, stored.live) << "articles cleared and stored again came back read";
  EXPECT_FALSE(stored.lost);
}

// Another program deletes c, which this program still shows live; each of
// this program's updates finds c's record gone and stores it again, as for a
// record lost from outside. The save that stores the update drops the record
// again, since the headers hold c deleted, also at the second update, whose
// save finds the headers as it last wrote them: a record beside a deletion
// would tell a later save, finding the headers removed, that c was never
// deleted, and this program's copy would give c back.
TEST_F(ChannelSaveTest, RecordStoredAgainForAnArticleDeletedElsewhereGoesWithTheSave) {
  Build();
  auto program = Open();
  program->Acquire(this);
  {
    auto other = Open();
    other->Acquire(this);
    Find(*other, u'c')->Delete();
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  for (int update = 0; update < 2; ++update) {
    SCOPED_TRACE("update " + std::to_string(update + 1));
    program->SetUpdateState(US_UPDATING);
    IArticle* c = Find(*program, u'c');
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(program->IsArticleDataMissing(c));
    ASSERT_TRUE(program->SetArticleProperties(c, {{u"text", u"text of c"}}));
    program->SetUpdateState(US_UP_TO_DATE);
    ASSERT_FALSE(program->LastSaveFailed());
  }
  fs::remove(HeadersHost());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')})) << "an article another program deleted came back";
  EXPECT_TRUE(stored.lost);
}

// Headers cut short from outside (c's record lost) and written whole by
// another program from what it could read, the channel marked lost: a save
// of this program that put c's data record again (its update stored c's
// text) leaves that record, though the headers lack c: the loss took c, no
// program removed it. Headers then removed, the copy written whole brings c
// back with its text.
TEST_F(ChannelSaveTest, RecordPutForAnArticleTheLossTookStaysWithTheSave) {
  auto program = BuildAndLoad();
  fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1);
  {
    auto other = Load();
    ASSERT_TRUE(other->ArticlesLost());
    Find(*other, u'a')->SetManualUpdate(true);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
    const Stored written = ReadBack();
    ASSERT_EQ(written.live, (Ids{Id(u'a'), Id(u'b')}));
    ASSERT_TRUE(written.lost);
  }
  program->SetUpdateState(US_UPDATING);
  ASSERT_TRUE(program->SetArticleProperties(Find(*program, u'c'), {{u"text", u"text of c"}}));
  program->SetUpdateState(US_UP_TO_DATE);
  ASSERT_FALSE(program->LastSaveFailed());

  fs::remove(HeadersHost());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "c, which the loss took, was not given back";
  const auto c = stored.texts.find(Id(u'c'));
  EXPECT_TRUE(c != stored.texts.end() && c->second == u"text of c") << "c's record went with a save";
  EXPECT_TRUE(stored.lost);
}

// A program that knows the stored articles are lost reads the feed whole
// (it lists b, read by the user, which the program holds; the update may
// put b's text again) while another program holds the channel: b is
// restored, and kept for a later save. The headers are written by another
// program meanwhile, without b, so the release's save drops that restore,
// or, when that save fails too, the next load does: b is still a lost
// article, not one this program made, and its data record stays. A later
// whole read that makes b again over the loss finds it stored before and
// keeps it read.
TEST_F(ChannelSaveTest, RestoreDroppedByASaveKeepsTheLostArticlesRecordAndReadMark) {
  for (const bool loadDrops : {false, true}) {
    for (const bool textPut : {false, true}) {
      SCOPED_TRACE(loadDrops ? "the release fails, the next load drops the restore" : "the release drops the restore");
      SCOPED_TRACE(textPut ? "the update puts b's text again" : "b's record left as it was");
      Restart();
      Build();
      auto program = Open();
      const int list = 0;
      const int job = 0;
      program->Acquire(&list);
      fs::remove(HeadersHost());
      ASSERT_TRUE(program->SaveHeaders());
      ASSERT_TRUE(program->ArticlesLost());
      fs::remove(HeadersHost());
      program->Acquire(&job);
      {
        HeldMutex busy(u"CL.Save");
        ASSERT_TRUE(busy.Held());
        program->SetUpdateState(US_UPDATING);
        ASSERT_NE(Find(*program, u'b'), nullptr);
        if (textPut) ASSERT_TRUE(program->SetArticleProperties(Find(*program, u'b'), {{u"text", u"text of b"}}));
        program->ForgetDeletedArticles({Id(u'b')});
        program->SetUpdateState(US_UP_TO_DATE);
        program->Release(&job, false);
        ASSERT_EQ(program->GetOwnUpdateState(), US_FAILED);
      }
      if (loadDrops) {
        plat::ResetFileFaults();
        plat::FailFileOperation(plat::FileOperation::kWrite, 1);
        program->Release(&list, false);
        plat::ResetFileFaults();
        ASSERT_TRUE(program->HasUnsavedData());
      }
      ASSERT_NO_FATAL_FAILURE(AnotherProgramAddsD());
      if (loadDrops) program->Acquire(&list);
      program->Release(&list, false);
      ASSERT_FALSE(program->HasUnsavedData());
      program.reset();
      ASSERT_EQ(ReadBack().live, Ids{Id(u'd')});

      ASSERT_NO_FATAL_FAILURE(WholeRead({u'a', u'b', u'c', u'd'}));
      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
      EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c'), Id(u'd')})) << "b, lost and read, came back unread";
      EXPECT_EQ(stored.texts.at(Id(u'b')), u"text of b");
      if (HasFailure()) return;
    }
  }
}

// A new article d of a program's failed update is stored by another
// program (its record too; its user read it), then the headers are lost
// and written again by a third program without d. The release's save drops
// the program's kept add of d, or, when that save fails too, the next load
// does: d is an article the loss took, and its record stays. A later whole
// read that makes d again finds it stored before and keeps it read; e, the
// program's own new article nobody stored, comes back new, unread.
TEST_F(ChannelSaveTest, KeptAddAnotherProgramStoredBeforeALossKeepsItsRecordWhenDropped) {
  for (const bool loadDrops : {false, true}) {
    SCOPED_TRACE(loadDrops ? "the release fails, the next load drops the add" : "the release drops the add");
    Restart();
    Build();
    auto program = Open();
    const int list = 0;
    const int job = 0;
    program->Acquire(&list);
    program->Acquire(&job);
    ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
    {
      auto other = Load();
      other->SetUpdateState(US_UPDATING);
      IArticle* d = other->CreateArticle(Id(u'd'), US_UP_TO_DATE, plat::FILETIME{});
      ASSERT_NE(d, nullptr);
      ASSERT_TRUE(other->SetArticleProperties(d, {{u"text", u"text of d"}}));
      other->SetUpdateState(US_UP_TO_DATE);
      other->SetArticleRead(d, true);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    if (loadDrops) {
      plat::ResetFileFaults();
      plat::FailFileOperation(plat::FileOperation::kWrite, 1);
      program->Release(&list, false);
      plat::ResetFileFaults();
      ASSERT_TRUE(program->HasUnsavedData());
    }
    fs::remove(HeadersHost());
    ASSERT_NO_FATAL_FAILURE(AnotherProgramAdds(u'f'));
    if (loadDrops) program->Acquire(&list);
    program->Release(&list, false);
    ASSERT_FALSE(program->HasUnsavedData());
    program.reset();
    ASSERT_EQ(ReadBack().live, Ids{Id(u'f')});

    ASSERT_NO_FATAL_FAILURE(WholeRead({u'a', u'b', u'c', u'd', u'e', u'f'}));
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd'), Id(u'e'), Id(u'f')}));
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c'), Id(u'e'), Id(u'f')})) << "d, lost and read, came back unread";
    EXPECT_EQ(stored.texts.at(Id(u'd')), u"text of d");
    if (HasFailure()) return;
  }
}

// New articles d and e of a program's failed update are dropped by its save
// over headers another program wrote after finding them lost. Another
// program then stores d, and its user reads d. The program's next save,
// while the articles are still marked lost, leaves d as that program stored
// it: read, not unread as the program's copy made it.
TEST_F(ChannelSaveTest, DroppedAddAnotherProgramStoredSinceKeepsItsReadMark) {
  Build();
  auto program = Open();
  const int list = 0;
  const int job = 0;
  program->Acquire(&list);
  program->Acquire(&job);
  ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
  fs::resize_file(HeadersHost(), fs::file_size(HeadersHost()) - 1);
  {
    auto other = Load();
    ASSERT_TRUE(other->ArticlesLost());
    Find(*other, u'a')->Delete();
    other->Release(this, false);
  }
  ASSERT_TRUE(program->SaveHeaders());
  ASSERT_TRUE(program->ArticlesLost());
  ASSERT_EQ(ReadBack().live, Ids{Id(u'b')}) << "the kept adds were not dropped";
  {
    auto other = Load();
    other->SetUpdateState(US_UPDATING);
    IArticle* d = other->CreateArticle(Id(u'd'), US_UP_TO_DATE, plat::FILETIME{});
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(other->SetArticleProperties(d, {{u"text", u"text of d"}}));
    other->SetUpdateState(US_UP_TO_DATE);
    other->SetArticleRead(d, true);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }

  program->Release(&list, false);
  EXPECT_FALSE(program->HasUnsavedData());
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'd')}));
  EXPECT_EQ(stored.unread, Ids{}) << "d, stored and read by another program, became unread";
  EXPECT_EQ(stored.texts.at(Id(u'd')), u"text of d");
}

// An article another program deleted and then forgot (a whole read of its
// feed no longer listed it) stays gone when this program, loaded before,
// changed it: only a new article is added to what the file holds. A change
// of an article the file still holds is stored over it.
TEST_F(ChannelSaveTest, ArticleAnotherProgramForgotStaysGoneWhenThisOneChangedIt) {
  struct Change {
    const char* what;
    void (*change)(CChannel& channel, IArticle* article);
  };
  const Change changes[] = {
      {"its picture finished downloading",
       [](CChannel& channel, IArticle*) {
         IBinary* picture = channel.GetBinarySet()->Lookup(kPicture);
         ASSERT_NE(picture, nullptr);
         picture->SetUpdateState(US_UP_TO_DATE);
       }},
      {"set to update by hand", [](CChannel&, IArticle* article) { article->SetManualUpdate(true); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    auto program = RebuildAndLoad();
    {
      auto other = Load();
      Find(*other, u'a')->Delete();
      other->Release(this, false);
      other->Acquire(this);
      other->SetUpdateState(US_UPDATING);
      other->ForgetDeletedArticles({Id(u'b'), Id(u'c')});
      other->SetUpdateState(US_UP_TO_DATE);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    ASSERT_EQ(ReadBack().deleted, Ids{}) << "the other program did not forget a";

    IArticle* a = Find(*program, u'a');
    ASSERT_NE(a, nullptr);
    change.change(*program, a);
    Find(*program, u'b')->SetManualUpdate(true);
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')})) << "a forgotten article came back";
    EXPECT_EQ(stored.deleted, Ids{});
    EXPECT_EQ(stored.manual, Ids{Id(u'b')});
    EXPECT_EQ(stored.unread, Ids{Id(u'c')});
    if (HasFailure()) break;
  }
}

// "Mark all read" marks the articles this program knew of when it was
// given (b too, which another program marked unread after this one loaded
// it), never one another program stored afterwards. Given while another
// program holds the channel, the marks wait for the save, and yield to a
// mark another program gives later; when this program knew nothing of the
// channel then (not loaded, its read states not to be read), nothing is
// marked and the command says so. Not loaded, it covers the unread ids the
// file holds, not the new article e of this program's own update whose
// save failed (its list does not show e). A save that cannot write (the
// folders read-only) says so and keeps the marks.
TEST_F(ChannelSaveTest, MarkAllReadMarksTheArticlesKnownWhenItWasGiven) {
  enum class BUnread { kBefore, kAfter };  // when another program marks b unread
  struct Case {
    const char* what;
    bool loaded;    // the articles loaded when the command is given
    bool busy;      // another program holds the channel meanwhile
    bool readOnly;  // the folders cannot be written until after the command
    BUnread bUnread;
    bool marked;  // what the command says
    Ids unread;   // afterwards, d stored by another program since
    bool heldAdd;  // this program's update made e before, its save failed
  };
  const Case cases[] = {
      {"loaded, channel busy", true, true, false, BUnread::kBefore, true, {Id(u'd')}, false},
      {"loaded", true, false, false, BUnread::kBefore, true, {Id(u'd')}, false},
      {"not loaded", false, false, false, BUnread::kBefore, true, {Id(u'd')}, false},
      {"not loaded, channel busy", false, true, false, BUnread::kBefore, false,
       {Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}, false},
      {"loaded, channel busy, b marked unread later", true, true, false, BUnread::kAfter, true, {Id(u'b'), Id(u'd')},
       false},
      {"loaded, folders read-only", true, false, true, BUnread::kBefore, true, {Id(u'd')}, false},
      {"not loaded, e held unsaved", false, false, false, BUnread::kBefore, true, {Id(u'd'), Id(u'e')}, true},
      {"not loaded, channel busy, e held unsaved, b marked unread later", false, true, false, BUnread::kAfter, false,
       {Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd'), Id(u'e')}, true},
  };
  auto anotherProgramMarksBUnread = [this] {
    auto other = Load();
    other->SetArticleRead(Find(*other, u'b'), false);
    other->Release(this, false);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    Build();
    auto program = Open();
    EXPECT_EQ(program->GetUnreadCount(), 2);
    if (c.heldAdd) {
      program->Acquire(this);
      program->SetUpdateState(US_UPDATING);
      ASSERT_NE(program->CreateArticle(Id(u'e'), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      program->SetUpdateState(US_UP_TO_DATE);
      program->Release(this, false);
      ASSERT_TRUE(program->HasUnsavedData());
    }
    if (c.loaded) program->Acquire(this);
    if (c.bUnread == BUnread::kBefore) anotherProgramMarksBUnread();
    {
      std::unique_ptr<HeldMutex> busy;
      if (c.busy) {
        busy = std::make_unique<HeldMutex>(u"CL.Save");
        ASSERT_TRUE(busy->Held());
      }
      if (c.readOnly) plat::SetReadOnlyPath(kTestContent);
      EXPECT_EQ(program->MarkAllRead(), c.marked) << "the command told otherwise than it did";
      if (c.readOnly) {
        program->Release(this, false);
        EXPECT_TRUE(program->HasUnsavedData()) << "a save that could not write said it did";
        plat::ResetFileFaults();
      }
    }
    if (c.bUnread == BUnread::kAfter) anotherProgramMarksBUnread();
    // e, kept from an update that failed, is stored only over headers no
    // other program wrote since: d comes after this program's save then.
    if (!c.heldAdd) AnotherProgramAddsD();
    if (c.loaded && !c.readOnly) program->Release(this, false);
    EXPECT_TRUE(program->SaveHeaders());
    EXPECT_FALSE(program->HasUnsavedData());
    program.reset();
    if (c.heldAdd) AnotherProgramAddsD();
    EXPECT_EQ(ReadBack().unread, c.unread);
    if (HasFailure()) break;
  }
}

// Loaded, "mark all read" covers the articles the program shows, not the
// unread marks its read states took in from the file when they saved a
// mark (d, stored by another program after this one loaded the channel,
// which its list never showed).
TEST_F(ChannelSaveTest, MarkAllReadWhileLoadedCoversTheArticlesTheProgramShows) {
  auto program = BuildAndLoad();
  AnotherProgramAddsD();
  program->SetArticleRead(Find(*program, u'b'), false);
  ASSERT_EQ(Find(*program, u'd'), nullptr);

  EXPECT_TRUE(program->MarkAllRead());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
  EXPECT_EQ(stored.unread, Ids{Id(u'd')}) << "an article the program never showed was marked read";
}

// An article this program makes new is stored unread, even when its read
// states took the id in as unread from the file before another program
// cleared the channel (and with it every mark).
TEST_F(ChannelSaveTest, ArticleMadeAfterAnotherProgramClearedTheChannelIsStoredUnread) {
  auto program = BuildAndLoad();
  AnotherProgramAddsD();
  program->SetArticleRead(Find(*program, u'b'), false);
  ASSERT_EQ(Find(*program, u'd'), nullptr);
  ASSERT_TRUE(AnotherProgramClears());
  ASSERT_NO_FATAL_FAILURE(UpdateMakesD(*program));
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, Ids{Id(u'd')});
  EXPECT_EQ(stored.unread, Ids{Id(u'd')}) << "a new article was stored read";
}

// An article made with a digest id in upper case is stored once, under the
// key it is read back by, with its record, also when the save writes the
// headers whole (they were removed meanwhile).
TEST_F(ChannelSaveTest, ArticleMadeWithAnUpperCaseIdIsStoredOnceWithItsRecord) {
  auto program = BuildAndLoad();
  fs::remove(HeadersHost());
  program->SetUpdateState(US_UPDATING);
  IArticle* d = program->CreateArticle(std::u16string(32, u'D'), US_UP_TO_DATE, plat::FILETIME{});
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(program->SetArticleProperties(d, {{u"text", u"text of d"}}));
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  CChannel reader;
  ASSERT_TRUE(reader.OpenFromFile(Path()));
  reader.Acquire(this);
  EXPECT_EQ(reader.GetArticleSet()->GetCount(), 4) << "the article was stored twice";
  reader.Release(this, false);
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
  EXPECT_EQ(stored.texts.at(Id(u'd')), u"text of d");
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c'), Id(u'd')}));
}

// An article both programs added (their updates read the same feed) is one
// article: when the other program stored it first and its user read it
// there, this program's copy, unread as new, does not mark it unread again.
TEST_F(ChannelSaveTest, ArticleBothProgramsAddedKeepsTheOtherProgramsReadMark) {
  auto program = BuildAndLoad();
  AnotherProgramAddsD();
  {
    auto other = Load();
    other->SetArticleRead(Find(*other, u'd'), true);
    other->Release(this, false);
  }
  ASSERT_NO_FATAL_FAILURE(UpdateMakesD(*program));
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
}

// A channel another program cleared stays cleared when this program, which
// held it loaded, saves a change of an article that is gone.
TEST_F(ChannelSaveTest, ChannelAnotherProgramClearedStaysClearedWhenThisOneSaves) {
  auto program = BuildAndLoad();
  ASSERT_TRUE(AnotherProgramClears());
  Find(*program, u'b')->SetManualUpdate(true);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, Ids{}) << "cleared articles came back";
  EXPECT_EQ(stored.deleted, Ids{});
  EXPECT_TRUE(stored.lost) << "the feed's digest describes what was cleared";
}

// This program clears the channel and stores d; the channel file and the
// headers are then removed from outside, and another program whose copy
// predates the clear writes them anew from that copy, with the clear mark
// it read. That mark is one this program saw before its own clear, not the
// mark of another clear: its copy stays, and its whole read (the feed now
// lists only e) writes d back with the headers it completes.
TEST_F(ChannelSaveTest, ChannelFileWrittenAnewFromACopyBeforeAClearTellsNoClear) {
  Build();
  auto before = Load();
  auto program = Load();
  ASSERT_TRUE(program->ClearData());
  ASSERT_NO_FATAL_FAILURE(UpdateMakesD(*program));
  ASSERT_TRUE(program->SaveHeaders());
  ASSERT_EQ(ReadBack().live, Ids{Id(u'd')});
  fs::remove(ContentHost(u"Save.cnl"));
  fs::remove(HeadersHost());
  before->Release(this, false);

  program->SetUpdateState(US_UPDATING);
  EXPECT_NE(Find(*program, u'd'), nullptr) << "the copy was dropped for a clear nobody made";
  ASSERT_NE(program->CreateArticle(Id(u'e'), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
  program->ForgetDeletedArticles({Id(u'e')});
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live.count(Id(u'e')), 1u);
  EXPECT_EQ(stored.live.count(Id(u'd')), 1u) << "the whole read let d go";
  EXPECT_EQ(stored.unread.count(Id(u'd')), 1u);
}

// A program that let the channel go holds the feed's digest and
// validators it last read. Another program clears the channel, and then the
// channel file is cut short or removed from outside: the clear's mark and
// its loss cannot be read. The program's next load finds the channel file
// missing or damaged: the digest and validators it holds do not stand for
// what is stored, so its update reads the feed whole, and that read's end
// stores every listed article and ends the loss.
TEST_F(ChannelSaveTest, LoadOverALostChannelFileAfterAnotherProgramsClearReadsTheFeedWhole) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "channel file removed" : "channel file cut short");
    auto program = RebuildAndLoad();
    program->Release(this, false);
    ASSERT_FALSE(program->HasUnsavedData());
    ASSERT_TRUE(AnotherProgramClears());
    if (removed) {
      fs::remove(Host(Path()));
    } else {
      fs::resize_file(Host(Path()), fs::file_size(Host(Path())) / 2);
    }

    program->Acquire(this);
    EXPECT_TRUE(program->HasMissingArticleData()) << "the update would ask for changes only";
    EXPECT_EQ(program->GetProperties().count(kPropFeedDigest), 0u) << "the update would skip the same bytes";
    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      IArticle* article = FindOrMake(*program, digit);
      ASSERT_NE(article, nullptr);
      ASSERT_TRUE(program->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
    }
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    program->KeepWithSuccessfulSave({{kPropFeedDigest, u"0123"}, {kPropFeedETag, u"\"e1\""}});
    program->SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(program->LastSaveFailed());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the feed's articles were not stored";
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    EXPECT_FALSE(stored.lost);
    if (HasFailure()) break;
  }
}

// What a program held from before another program cleared the channel
// (its copy, an update's articles it could not store, kept by the program
// or by a release that could not save, the copy the release kept) named
// articles the clear removed: none of it is written back, at its next
// update, save or load, even over headers lost since; what an update reads
// from the feed after the clear is stored, as new articles. Its deletions
// are replayed by id over the files as they stand, as any operation is.
TEST_F(ChannelSaveTest, WorkFromBeforeAnotherProgramsClearIsNotStoredOverIt) {
  using Program = std::unique_ptr<CChannel>;
  // An update that makes d while another program holds the channel: not stored.
  auto busyUpdate = [this](CChannel& program) {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    ASSERT_NO_FATAL_FAILURE(UpdateMakesD(program));
    ASSERT_TRUE(program.LastSaveFailed());
  };
  auto releaseWhileBusy = [this](CChannel& program) {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program.Release(this, false);
    ASSERT_TRUE(program.HasUnsavedData());
  };
  // The program loads the channel again and reads the feed whole: a, b and c.
  auto wholeReadAfterLoad = [this](CChannel& program) {
    program.Acquire(this);
    program.SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(FindOrMake(program, digit), nullptr);
    program.ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    program.SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(program.LastSaveFailed());
    program.Release(this, false);
  };
  struct Case {
    const char* what;
    std::function<void(CChannel&)> before;  // on the copy read before the clear
    std::function<void(CChannel&)> after;   // and once the channel was cleared
    Ids live;
    Ids deleted;
    Ids unread;
    bool lost;
  };
  const Case cases[] = {
      {"a deleted on the copy, then a whole read of a, b and c",
       [](CChannel& program) { program.GetArticleSet()->FindById(Id(u'a'))->Delete(); },
       [this](CChannel& program) {
         program.SetUpdateState(US_UPDATING);
         for (char16_t digit : {u'a', u'b', u'c'}) {
           IArticle* article = FindOrMake(program, digit);
           ASSERT_NE(article, nullptr);
           ASSERT_FALSE(article->IsDeleted()) << "the update runs over the copy from before the clear";
         }
         program.ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
         program.SetUpdateState(US_UP_TO_DATE);
         EXPECT_FALSE(program.LastSaveFailed());
         program.Release(this, false);
       },
       Ids{Id(u'a'), Id(u'b'), Id(u'c')}, Ids{}, Ids{Id(u'a'), Id(u'b'), Id(u'c')}, false},
      // Kept by a release that could not store it, the deletion finds the
      // headers removed or damaged since the clear: no record shows an a
      // stored after the clear, and the a the whole read makes is new.
      // Where another program stored a since, its record tells, and the
      // deletion stands.
      {"a deleted on the copy, the release could not store it, the headers removed, then a whole read of a, b and c",
       [](CChannel& program) { program.GetArticleSet()->FindById(Id(u'a'))->Delete(); },
       [&](CChannel& program) {
         releaseWhileBusy(program);
         kDamages[0].damage(HeadersHost());
         wholeReadAfterLoad(program);
       },
       Ids{Id(u'a'), Id(u'b'), Id(u'c')}, Ids{}, Ids{Id(u'a'), Id(u'b'), Id(u'c')}, false},
      {"a deleted on the copy, the release could not store it, the headers damaged, then a whole read of a, b and c",
       [](CChannel& program) { program.GetArticleSet()->FindById(Id(u'a'))->Delete(); },
       [&](CChannel& program) {
         releaseWhileBusy(program);
         kDamages[2].damage(HeadersHost());
         wholeReadAfterLoad(program);
       },
       Ids{Id(u'a'), Id(u'b'), Id(u'c')}, Ids{}, Ids{Id(u'a'), Id(u'b'), Id(u'c')}, false},
      {"a deleted on the copy, another program reads a, b and c again, the release could not store the deletion, "
       "the headers damaged, then a whole read of a, b and c",
       [](CChannel& program) { program.GetArticleSet()->FindById(Id(u'a'))->Delete(); },
       [&](CChannel& program) {
         WholeRead({u'a', u'b', u'c'});
         releaseWhileBusy(program);
         kDamages[2].damage(HeadersHost());
         wholeReadAfterLoad(program);
       },
       Ids{Id(u'b'), Id(u'c')}, Ids{Id(u'a')}, Ids{Id(u'b'), Id(u'c')}, false},
      // A deletion is replayed by id over the files as they stand, as any
      // operation is: the user deleted a, and another program's update
      // stored a again after the clear.
      {"a deleted on the copy, another program stores a again, then an update that brings nothing",
       [](CChannel& program) { program.GetArticleSet()->FindById(Id(u'a'))->Delete(); },
       [this](CChannel& program) {
         AnotherProgramAdds(u'a');
         program.SetUpdateState(US_UPDATING);
         program.SetUpdateState(US_UP_TO_DATE);
         EXPECT_FALSE(program.LastSaveFailed());
         program.Release(this, false);
       },
       Ids{}, Ids{Id(u'a')}, Ids{}, true},
      // The same when the update that finds the clear cannot read the files
      // (another program holds the channel): it makes a anew and cannot
      // store it; the user's deletion still deletes the a another program
      // stores meanwhile.
      {"a deleted on the copy, an update that finds the clear while busy makes a anew, another program stores a "
       "again, then an update that brings nothing",
       [](CChannel& program) { program.GetArticleSet()->FindById(Id(u'a'))->Delete(); },
       [this](CChannel& program) {
         {
           HeldMutex busy(u"CL.Save");
           ASSERT_TRUE(busy.Held());
           program.SetUpdateState(US_UPDATING);
           IArticle* a = FindOrMake(program, u'a');
           ASSERT_NE(a, nullptr);
           ASSERT_FALSE(a->IsDeleted()) << "the copy from before the clear was not dropped";
           program.SetUpdateState(US_UP_TO_DATE);
           ASSERT_TRUE(program.LastSaveFailed());
         }
         AnotherProgramAdds(u'a');
         program.SetUpdateState(US_UPDATING);
         program.SetUpdateState(US_UP_TO_DATE);
         EXPECT_FALSE(program.LastSaveFailed());
         program.Release(this, false);
       },
       Ids{}, Ids{Id(u'a')}, Ids{}, true},
      // Where the files lack a when the update's article is stored, the
      // update's a is stored: the deletion found nothing to delete.
      {"a deleted on the copy, an update that finds the clear while busy makes a anew, then stores it",
       [](CChannel& program) { program.GetArticleSet()->FindById(Id(u'a'))->Delete(); },
       [this](CChannel& program) {
         {
           HeldMutex busy(u"CL.Save");
           ASSERT_TRUE(busy.Held());
           program.SetUpdateState(US_UPDATING);
           ASSERT_NE(FindOrMake(program, u'a'), nullptr);
           program.SetUpdateState(US_UP_TO_DATE);
           ASSERT_TRUE(program.LastSaveFailed());
         }
         program.Release(this, false);
       },
       Ids{Id(u'a')}, Ids{}, Ids{Id(u'a')}, true},
      {"d made by an update that could not store it, then the release",
       busyUpdate, [this](CChannel& program) { program.Release(this, false); }, Ids{}, Ids{}, Ids{}, true},
      {"d kept pending by a release that could not store it, then the next load",
       [&](CChannel& program) {
         busyUpdate(program);
         releaseWhileBusy(program);
       },
       [this](CChannel& program) {
         program.Acquire(this);
         program.Release(this, false);
       },
       Ids{}, Ids{}, Ids{}, true},
      {"d and the copy kept by a release that could not store them, then the headers removed",
       [&](CChannel& program) {
         busyUpdate(program);
         releaseWhileBusy(program);
       },
       [this](CChannel& program) {
         fs::remove(HeadersHost());
         program.Acquire(this);
         program.Release(this, false);
       },
       Ids{}, Ids{}, Ids{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program program = RebuildAndLoad();
    c.before(*program);
    ASSERT_TRUE(AnotherProgramClears());
    c.after(*program);
    EXPECT_FALSE(program->HasUnsavedData());
    program.reset();

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, c.live) << "work from before the clear was stored";
    EXPECT_EQ(stored.deleted, c.deleted);
    EXPECT_EQ(stored.unread, c.unread);
    EXPECT_EQ(stored.lost, c.lost);
    if (HasFailure()) break;
  }
}

// An update another program's clear came in the middle of ran over a copy
// from before the clear: its end stores nothing of it (nor the feed's
// digest, which would make the next update of an unchanged feed store
// nothing) and reports failure, and its job's release does not try the end
// again. The channel stays marked lost, and the next update stores the feed.
TEST_F(ChannelSaveTest, UpdateAnotherProgramClearedMidwayStoresNothingAndFails) {
  auto program = BuildAndLoad();
  auto update = [&](bool clearMidway) {
    int job = 0;
    program->Acquire(&job);
    program->SetUpdateState(US_UPDATING);
    ASSERT_NE(FindOrMake(*program, u'd'), nullptr);
    if (clearMidway) {
      auto other = Open();
      ASSERT_TRUE(other->ClearData());
    }
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')});
    program->KeepWithSuccessfulSave({{kPropFeedDigest, u"4567"}});
    program->SetUpdateState(US_UP_TO_DATE);
    program->Release(&job, false);
  };
  update(true);
  EXPECT_TRUE(program->LastSaveFailed()) << "the update reported success, yet stored nothing";
  EXPECT_EQ(program->GetOwnUpdateState(), static_cast<std::uint32_t>(US_FAILED));
  Stored stored = ReadBack();
  EXPECT_EQ(stored.live, Ids{}) << "the copy from before the clear was stored";
  EXPECT_TRUE(stored.lost);
  {
    CChannel reader;
    ASSERT_TRUE(reader.OpenFromFile(Path()));
    EXPECT_EQ(reader.GetProperties().count(kPropFeedDigest), 0u) << "a digest beside headers without the feed";
  }

  update(false);
  EXPECT_FALSE(program->LastSaveFailed());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  stored = ReadBack();
  EXPECT_EQ(stored.live, Ids{Id(u'd')});
  EXPECT_EQ(stored.unread, Ids{Id(u'd')});
  EXPECT_FALSE(stored.lost);
}

// "Mark all read" covers the articles the program shows when it is given.
// Over a copy from before another program's clear, those are gone, and the
// update that makes them anew stores them unread; once an update made them
// anew after the clear (it could not store them, the channel busy), the
// command covers them and the next update stores them read.
TEST_F(ChannelSaveTest, MarkAllReadAfterAnotherProgramsClearCoversTheArticlesMadeAnew) {
  auto update = [this](CChannel& program) {
    program.SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(FindOrMake(program, digit), nullptr);
    program.ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    program.SetUpdateState(US_UP_TO_DATE);
  };
  for (const bool madeFirst : {true, false}) {
    SCOPED_TRACE(madeFirst ? "an update made them anew (busy), then all marked read"
                           : "all marked read on the copy from before the clear");
    auto program = RebuildAndLoad();
    ASSERT_TRUE(AnotherProgramClears());
    if (madeFirst) {
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      update(*program);
      ASSERT_TRUE(program->LastSaveFailed());
    }
    EXPECT_TRUE(program->MarkAllRead());
    update(*program);
    EXPECT_FALSE(program->LastSaveFailed());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    EXPECT_EQ(stored.unread, madeFirst ? Ids{} : stored.live)
        << (madeFirst ? "articles the user marked read came back unread" : "articles made anew were stored read");
    EXPECT_FALSE(stored.lost);
    if (HasFailure()) break;
  }
}

// A program whose first use found the channel busy (its headers not read
// in) and which then took a new channel image in (an update's feed names
// its icon) stores that change over the headers as they stand: every
// stored article, and every read mark, stays.
TEST_F(ChannelSaveTest, ChangeMadeWhileTheHeadersWereBusyKeepsTheStoredArticlesAndMarks) {
  Build();
  auto program = Open();
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->Acquire(this);
    ASSERT_FALSE(program->AreHeadersLoaded());
    CStringToStringMap properties = program->GetProperties();
    properties[kPropThumbnail] = u"http://save.test/favicon.ico";
    program->SetProperties(properties);
  }
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "unread marks were dropped";
  EXPECT_FALSE(stored.lost);
}

// This program stored its deletion of c and kept its copy loaded; the
// headers were lost, and another program's whole read made c anew; then
// the article records were lost. This program's next update of a feed
// listing a, b and c finds c live in the files, not deleted as its copy
// had it: it stores c's text again, as it does a's and b's.
TEST_F(ChannelSaveTest, ArticleAnotherProgramMadeAnewOverItsLostDeletionGetsItsTextBack) {
  auto program = BuildAndLoad();
  Find(*program, u'c')->Delete();
  {
    int token = 0;
    program->Acquire(&token);
    program->Release(&token, true);
  }
  ASSERT_FALSE(program->HasUnsavedData());
  ASSERT_EQ(ReadBack().deleted, Ids{Id(u'c')});
  fs::remove(HeadersHost());
  // Another program's whole read over the loss: a, b and c made with their texts.
  {
    auto other = Load();
    ASSERT_TRUE(other->ArticlesLost());
    other->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      IArticle* article = FindOrMake(*other, digit);
      ASSERT_NE(article, nullptr);
      ASSERT_TRUE(other->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
    }
    other->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    other->SetUpdateState(US_UP_TO_DATE);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  fs::remove(FileHost("dataidx.bin"));
  // This program's update, as the feed job makes it: a deleted article is
  // left as it is; one made now, or whose record is lost, gets its text.
  program->SetUpdateState(US_UPDATING);
  for (char16_t digit : {u'a', u'b', u'c'}) {
    IArticle* article = Find(*program, digit);
    const bool made = article == nullptr;
    if (made) article = program->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
    ASSERT_NE(article, nullptr);
    if (article->IsDeleted() || (!made && !program->IsArticleDataMissing(article))) continue;
    ASSERT_TRUE(program->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
  }
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  program->SetUpdateState(US_UP_TO_DATE);
  EXPECT_FALSE(program->LastSaveFailed());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.texts, (std::map<std::u16string, std::u16string>{
                              {Id(u'a'), u"text of a"}, {Id(u'b'), u"text of b"}, {Id(u'c'), u"text of c"}}))
      << "an article lost its text";
}

// This program's user deleted b in a copy read before another program
// cleared the channel and stored b again (with its record); the headers
// were then lost, and another program's update wrote them whole without b,
// marked lost. The deletion, kept by id over the clear, is not lost with
// them: this program's next whole read of a feed listing a, b and c stores
// b deleted, not as a new article. (Over the clear's own empty headers the
// feed's b is new: the clear took its record.)
TEST_F(ChannelSaveTest, DeletionKeptOverAClearStandsOverHeadersThatLostItsArticle) {
  auto program = BuildAndLoad();
  ASSERT_TRUE(AnotherProgramClears());
  ASSERT_NO_FATAL_FAILURE(WholeRead({u'a', u'b', u'c'}));
  Find(*program, u'b')->Delete();
  fs::remove(HeadersHost());
  AnotherProgramAddsD();
  Stored stored = ReadBack();
  ASSERT_EQ(stored.live, Ids{Id(u'd')});
  ASSERT_TRUE(stored.lost);

  ASSERT_NO_FATAL_FAILURE(WholeReadThenRelease(*program, {Id(u'a'), Id(u'b'), Id(u'c')}, {u'a', u'b', u'c'}));

  stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'c'), Id(u'd')})) << "a deleted article came back";
  EXPECT_EQ(stored.deleted, Ids{Id(u'b')});
}

// The same when the program's update begins while another program holds
// the channel (the copy dropped at the clear, nothing loaded) and makes b
// anew: the headers it saves over are missing, and b's record tells that
// the lost headers held b, so the user's deletion deletes it.
TEST_F(ChannelSaveTest, DeletionKeptOverAClearDeletesTheArticleMadeAnewOverMissingHeaders) {
  auto program = BuildAndLoad();
  ASSERT_TRUE(AnotherProgramClears());
  ASSERT_NO_FATAL_FAILURE(WholeRead({u'a', u'b', u'c'}));
  Find(*program, u'b')->Delete();
  fs::remove(HeadersHost());
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->SetUpdateState(US_UPDATING);
  }
  ASSERT_EQ(Find(*program, u'a'), nullptr) << "the copy from before the clear is dropped";
  for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  program->SetUpdateState(US_UP_TO_DATE);
  EXPECT_FALSE(program->LastSaveFailed());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'c')})) << "a deleted article came back";
  EXPECT_EQ(stored.deleted, Ids{Id(u'b')});
}

// The same over headers and a bank index both damaged from outside: no
// record found for b no longer tells that b went with the clear (the
// damage may have taken it), so the user's deletion stands over the b the
// whole read makes, for each way the headers go bad.
TEST_F(ChannelSaveTest, DeletionKeptOverAClearStandsOverHeadersAndBankIndexDamaged) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    auto program = RebuildAndLoad();
    ASSERT_TRUE(AnotherProgramClears());
    ASSERT_NO_FATAL_FAILURE(WholeRead({u'a', u'b', u'c'}));
    Find(*program, u'b')->Delete();
    damage.damage(HeadersHost());
    std::string index = ReadHostFile(FileHost("dataidx.bin"));
    ASSERT_GT(index.size(), 4u);
    index.replace(0, 4, "XXXX");
    WriteHostFile(FileHost("dataidx.bin"), index);

    ASSERT_NO_FATAL_FAILURE(WholeReadThenRelease(*program, {Id(u'a'), Id(u'b'), Id(u'c')}, {u'a', u'b', u'c'}));

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'c')})) << "a deleted article came back";
    EXPECT_EQ(stored.deleted, Ids{Id(u'b')});
  }
}

// A change of the channel file that waits for its save (the channel was
// busy) and that the file holds already when the program next loads the
// channel (another program stored the same) is stored: a later change of
// the other program stands over it. One row for a property, one for an
// option.
TEST_F(ChannelSaveTest, ChangeTheChannelFileHoldsAlreadyAtALoadYieldsToALaterOne) {
  struct Row {
    const char* name;
    std::function<void(CChannel&, int)> set;
    std::function<int(CChannel&)> get;
  };
  const Row rows[] = {
      {"property",
       [](CChannel& channel, int value) { channel.SetProperty(u"note", value == 1 ? u"v1" : u"v2"); },
       [](CChannel& channel) {
         auto it = channel.GetProperties().find(u"note");
         return it == channel.GetProperties().end() ? 0 : it->second == u"v1" ? 1 : 2;
       }},
      {"option",
       [](CChannel& channel, int value) {
         channel.GetOptions()->SetUseDefaultDownloadOptions(0);
         channel.GetOptions()->SetDisableImagesInArticles(value == 1 ? 1 : 0);
         channel.GetOptions()->OnChanged();
       },
       [](CChannel& channel) { return channel.GetOptions()->GetDisableImagesInArticles() != 0 ? 1 : 2; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restart();
    Build();
    auto first = Open();
    auto second = Open();
    row.set(*first, 1);
    ASSERT_FALSE(first->IsChannelFileDirty());
    {
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      row.set(*second, 1);
    }
    ASSERT_TRUE(second->IsChannelFileDirty());
    second->Acquire(this);
    row.set(*first, 2);
    ASSERT_FALSE(first->IsChannelFileDirty());
    second->Release(this, false);
    EXPECT_FALSE(second->HasUnsavedData());
    EXPECT_EQ(row.get(*Open()), 2) << "an earlier change was written over a later one";
    if (HasFailure()) break;
  }
}

// A deleted article's read mark goes to the disk with its deletion, never
// before it: a later mark saved at once (one article's, or "mark all
// read", which covers the articles the program shows) leaves the article
// live and unread in the files until the headers' save stores both.
TEST_F(ChannelSaveTest, DeletedArticlesReadMarkIsStoredWithItsDeletion) {
  struct Mark {
    const char* what;
    void (*mark)(CChannel& channel, IArticle* c);
  };
  const Mark marks[] = {
      {"c marked read", [](CChannel& channel, IArticle* c) { channel.SetArticleRead(c, true); }},
      {"all marked read", [](CChannel& channel, IArticle*) { EXPECT_TRUE(channel.MarkAllRead()); }},
  };
  for (const Mark& mark : marks) {
    SCOPED_TRACE(mark.what);
    auto program = RebuildAndLoad();
    Find(*program, u'a')->Delete();
    mark.mark(*program, Find(*program, u'c'));

    Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the deletion is not stored yet";
    EXPECT_EQ(stored.unread, Ids{Id(u'a')}) << "a read mark went ahead of its deletion";

    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')}));
    EXPECT_EQ(stored.deleted, Ids{Id(u'a')});
    EXPECT_EQ(stored.unread, Ids{});
    if (HasFailure()) break;
  }
}

// A deletion kept unsaved is replayed over the files when the channel is
// read again (after a release that could not save it, or over another
// program's clear found when an update begins). Another program stored the
// article unread since (b, read when deleted): the deletion's read mark
// goes to the files only with the headers that store the deletion; until
// then the article stays live and unread there.
TEST_F(ChannelSaveTest, DeletionReplayedAtTheNextLoadKeepsItsReadMarkUntilStored) {
  struct Case {
    const char* what;
    std::function<void(CChannel&)> keep;    // leaves b's deletion unsaved, another program stores b unread
    std::function<void(CChannel&)> reload;  // reads the files again, replaying the deletion
  };
  const Case cases[] = {
      {"a release that could not save, b marked unread by another program, then the next load",
       [this](CChannel& program) {
         plat::ResetFileFaults();
         plat::FailFileOperation(plat::FileOperation::kWrite, 1);
         program.Release(this, false);
         plat::ResetFileFaults();
         ASSERT_TRUE(program.HasUnsavedData());
         auto other = Load();
         other->SetArticleRead(Find(*other, u'b'), false);
         other->Release(this, false);
         ASSERT_FALSE(other->HasUnsavedData());
       },
       [this](CChannel& program) { program.Acquire(this); }},
      {"another program's clear and whole read, then an update of this one begins",
       [this](CChannel&) {
         auto other = Open();
         ASSERT_TRUE(other->ClearData());
         other->Acquire(this);
         other->SetUpdateState(US_UPDATING);
         for (char16_t digit : {u'a', u'b', u'c'}) {
           ASSERT_NE(other->CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
         }
         other->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
         other->SetUpdateState(US_UP_TO_DATE);
         other->Release(this, false);
         ASSERT_FALSE(other->HasUnsavedData());
       },
       [](CChannel& program) { program.SetUpdateState(US_UPDATING); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto program = RebuildAndLoad();
    Find(*program, u'b')->Delete();
    c.keep(*program);
    Stored stored = ReadBack();
    ASSERT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));

    c.reload(*program);
    ASSERT_TRUE(Find(*program, u'b') == nullptr || Find(*program, u'b')->IsDeleted());
    stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the deletion is not stored yet";
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "a read mark went ahead of its deletion";

    if (program->GetOwnUpdateState() == US_UPDATING) program->SetUpdateState(US_UP_TO_DATE);
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'c')}));
    EXPECT_EQ(stored.deleted, Ids{Id(u'b')});
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
    if (HasFailure()) break;
  }
}

// A deletion whose release could not save it waits for headers the program
// can read. An update that fails meanwhile, while the headers could not be
// read in (the mutex held when the program took the channel again), stores
// the channel's state but not the deleted article's read mark: that goes
// with the deletion.
TEST_F(ChannelSaveTest, DeletionWaitingForUnreadHeadersKeepsItsReadMarkOutOfAFailedUpdatesSave) {
  auto program = BuildAndLoad();
  Find(*program, u'a')->Delete();
  plat::ResetFileFaults();
  plat::FailFileOperation(plat::FileOperation::kWrite, 1);
  program->Release(this, false);
  plat::ResetFileFaults();
  ASSERT_TRUE(program->HasUnsavedData());
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->Acquire(this);
    ASSERT_FALSE(program->AreHeadersLoaded());
  }
  program->SetUpdateState(US_UPDATING);
  program->SetUpdateState(US_FAILED);
  Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the deletion is not stored yet";
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "a read mark went ahead of its deletion";

  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.deleted, Ids{Id(u'a')});
  EXPECT_EQ(stored.unread, Ids{Id(u'c')});
}

// A release that could not save keeps its copy of the headers, and headers
// lost before the next load are completed from it. Another program deleted
// a meanwhile, which took a's record with it: the held copy, from before
// that deletion, does not show a again (as the loaded copy does not store
// it at a save); b, whose record stands, comes back, and c's deletion is
// stored. Also with the data bank cut short after the other program's
// delete (c's record, the last, lost with it), when the bank can no longer
// tell a removal from a loss: the copy the failed release kept, which no
// user holds, gives back only what a stored record vouches for.
TEST_F(ChannelSaveTest, CopyHeldByAFailedReleaseDoesNotBringBackAnArticleAnotherProgramDeleted) {
  for (const bool bankCut : {false, true}) {
    for (const Damage& damage : kDamages) {
      SCOPED_TRACE(std::string(damage.what) + (bankCut ? ", the data bank cut short" : ""));
      Restart();
      Build();
      auto program = Open();
      program->Acquire(this);
      Find(*program, u'c')->Delete();
      plat::ResetFileFaults();
      plat::FailFileOperation(plat::FileOperation::kWrite, 1);
      program->Release(this, false);
      plat::ResetFileFaults();
      ASSERT_TRUE(program->HasUnsavedData());
      {
        auto other = Open();
        other->Acquire(this);
        Find(*other, u'a')->Delete();
        other->Release(this, false);
        ASSERT_FALSE(other->HasUnsavedData());
      }
      if (bankCut) fs::resize_file(FileHost("data.bin"), fs::file_size(FileHost("data.bin")) - 1);
      damage.damage(HeadersHost());

      program->Acquire(this);
      IArticle* a = Find(*program, u'a');
      EXPECT_TRUE(a == nullptr || a->IsDeleted()) << "the article another program deleted is shown again";
      ASSERT_NE(Find(*program, u'b'), nullptr);
      program->Release(this, false);
      EXPECT_FALSE(program->HasUnsavedData());
      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, Ids{Id(u'b')}) << "the article another program deleted came back";
      if (stored.live.count(Id(u'b')) != 0) EXPECT_EQ(stored.texts.at(Id(u'b')), u"text of b");
      EXPECT_TRUE(stored.lost);
      if (HasFailure()) return;
    }
  }
}

// A whole read that forgot a deleted article (its feed no longer listed it)
// and could not be stored (another program took the channel meanwhile) keeps the
// forget for the next save. The next load replays it over the stored
// tombstone; a whole read that lists the article again then takes the
// forget back: the article stays deleted, as the stored record says.
TEST_F(ChannelSaveTest, ForgetKeptUnstoredIsTakenBackByAWholeReadListingTheArticle) {
  auto program = BuildAndLoad();
  Find(*program, u'c')->Delete();
  program->Release(this, false);
  ASSERT_FALSE(program->HasUnsavedData());
  program->Acquire(this);
  program->SetUpdateState(US_UPDATING);
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b')});
    program->SetUpdateState(US_UP_TO_DATE);
    ASSERT_TRUE(program->LastSaveFailed());
    program->Release(this, false);
    ASSERT_TRUE(program->HasUnsavedData());
  }
  ASSERT_EQ(ReadBack().deleted, Ids{Id(u'c')});

  program->Acquire(this);
  program->SetUpdateState(US_UPDATING);
  for (char16_t digit : {u'a', u'b', u'c'}) {
    IArticle* article = FindOrMake(*program, digit);
    ASSERT_NE(article, nullptr);
    EXPECT_EQ(article->IsDeleted(), digit == u'c') << "the feed lists the deleted c again";
  }
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  program->SetUpdateState(US_UP_TO_DATE);
  EXPECT_FALSE(program->LastSaveFailed());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')}));
  EXPECT_EQ(stored.deleted, Ids{Id(u'c')}) << "a deleted article came back";
  EXPECT_EQ(stored.unread, Ids{Id(u'a')});
}

// The same when the whole read comes while the program uses the channel
// with nothing loaded (another program held it at the load): the forget
// kept from before is taken back by id.
TEST_F(ChannelSaveTest, ForgetKeptUnstoredIsTakenBackByAWholeReadWhileTheHeadersAreBusy) {
  auto program = BuildAndLoad();
  Find(*program, u'c')->Delete();
  program->Release(this, false);
  ASSERT_FALSE(program->HasUnsavedData());
  program->Acquire(this);
  program->SetUpdateState(US_UPDATING);
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b')});
    program->SetUpdateState(US_UP_TO_DATE);
    ASSERT_TRUE(program->LastSaveFailed());
    program->Release(this, false);
    ASSERT_TRUE(program->HasUnsavedData());
    program->Acquire(this);
    ASSERT_EQ(program->GetArticleSet()->GetCount(), 0) << "nothing loaded";
  }
  int job = 0;
  program->Acquire(&job);
  program->SetUpdateState(US_UPDATING);
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(&job, false);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')}));
  EXPECT_EQ(stored.deleted, Ids{Id(u'c')}) << "a deleted article's record was dropped";
}

// A program that ends while its headers cannot be saved (another program
// holds the file open) leaves a deleted article's read mark unwritten too:
// the article stays live and unread in the files.
TEST_F(ChannelSaveTest, ProgramEndingWithItsDeletionUnsavedLeavesItsReadMarkUnwritten) {
  auto program = BuildAndLoad();
  Find(*program, u'a')->Delete();
  {
    HeldOpenFile held(CombinePath(CombinePath(kTestContent, u"Save"), u"headers.bin"));
    ASSERT_TRUE(held.Held());
    program.reset();
  }
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "the read mark went without its deletion";
}

// A program that held the channel loaded when another program cleared it
// stores no article record from its copy of before (its update stores a's
// text again, a made anew): such a record would tell the next whole read
// that the article was stored before, and the article, new, would come
// back read.
TEST_F(ChannelSaveTest, ArticleMadeAnewAfterAClearComesBackUnread) {
  auto program = BuildAndLoad();
  ASSERT_TRUE(AnotherProgramClears());
  program->SetUpdateState(US_UPDATING);
  ASSERT_TRUE(program->SetArticleProperties(FindOrMake(*program, u'a'), {{u"text", u"text of a again"}}));
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  {
    auto other = Load();
    other->SetUpdateState(US_UPDATING);
    IArticle* a = other->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{});
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(other->SetArticleProperties(a, {{u"text", u"text of a"}}));
    other->ForgetDeletedArticles({Id(u'a')});
    other->SetUpdateState(US_UP_TO_DATE);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, Ids{Id(u'a')});
  EXPECT_EQ(stored.unread, Ids{Id(u'a')}) << "a new article came back read";
  EXPECT_FALSE(stored.lost);
}

// Clearing the data while another program holds the channel clears
// nothing, in the files or in this program: it still shows its articles,
// and a later "mark all read" covers those, not d, which another program
// stored meanwhile.
TEST_F(ChannelSaveTest, ClearWhileAnotherProgramHoldsTheChannelChangesNothing) {
  auto program = BuildAndLoad();
  AnotherProgramAddsD();
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->ClearData();
  }
  EXPECT_NE(Find(*program, u'a'), nullptr) << "the loaded articles were dropped";
  EXPECT_FALSE(program->ArticlesLost());
  EXPECT_TRUE(program->MarkAllRead());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
  EXPECT_EQ(stored.unread, Ids{Id(u'd')}) << "an article the program never showed was marked read";
  EXPECT_FALSE(stored.lost);
}

// Damaged headers are never written over unless their bytes were copied
// aside first: with any one open for writing failing (a card nearly full),
// the save either fails leaving the damaged file byte for byte, or has kept
// the copy; once the card has room the next save goes through whole.
TEST_F(ChannelSaveTest, DamagedHeadersAreWrittenOverOnlyAfterTheirCopy) {
  for (const Damage& damage : kDamages) {
    if (std::string(damage.what) == "removed") continue;
    for (int n = 1; n < 20; ++n) {
      SCOPED_TRACE(std::string(damage.what) + ", open for writing " + std::to_string(n) + " failing");
      auto program = RebuildAndLoad();
      damage.damage(HeadersHost());
      const std::string damaged = ReadHostFile(HeadersHost());
      // A change of the headers alone.
      Find(*program, u'b')->SetManualUpdate(true);

      plat::ResetFileFaults();
      plat::FailFileOperation(plat::FileOperation::kOpenForWrite, n);
      const bool saved = program->SaveHeaders();
      const bool met = plat::CountFileOperations(plat::FileOperation::kOpenForWrite) >= n;
      plat::ResetFileFaults();
      if (saved) {
        EXPECT_TRUE(KeptAside(damaged)) << "written over without the copy";
      } else {
        EXPECT_EQ(ReadHostFile(HeadersHost()), damaged) << "a failed save changed the file";
        EXPECT_TRUE(program->HasUnsavedData()) << "a failed save dropped the change";
      }

      program->Release(this, false);
      EXPECT_FALSE(program->HasUnsavedData());
      EXPECT_TRUE(KeptAside(damaged));
      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
      EXPECT_EQ(stored.manual, Ids{Id(u'b')});
      EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
      EXPECT_TRUE(stored.lost);
      if (HasFailure() || !met) break;
    }
  }
}

// A clear that fails part-way (any one write or flush failing) never leaves
// the headers missing: another program holding the channel would take a
// missing file for a loss from outside and write its cleared articles back.
// A clear that reports success leaves no article; one that reports failure
// leaves them all.
TEST_F(ChannelSaveTest, ClearFailingPartWayNeverLetsTheClearedArticlesBack) {
  for (plat::FileOperation operation : {plat::FileOperation::kFlush, plat::FileOperation::kWrite}) {
    for (int n = 1; n < 8; ++n) {
      SCOPED_TRACE(std::string(operation == plat::FileOperation::kFlush ? "flush " : "write ") + std::to_string(n) +
                   " failing");
      auto program = RebuildAndLoad();
      bool cleared = false;
      bool met = false;
      {
        auto other = Open();
        plat::ResetFileFaults();
        plat::FailFileOperation(operation, n);
        cleared = other->ClearData();
        met = plat::CountFileOperations(operation) >= n;
        plat::ResetFileFaults();
      }
      program->Release(this, false);

      const Stored stored = ReadBack();
      if (cleared) {
        EXPECT_EQ(stored.live, Ids{}) << "cleared articles came back";
      } else {
        EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
      }
      if (HasFailure() || !met) break;
    }
  }
}

// An article an update made but could not store (the channel busy; kept
// pending by the release) that another program stored and the user read meanwhile stays
// read when this program's pending operations are replayed and saved: its
// unread mark was this program's copy's, not the user's.
TEST_F(ChannelSaveTest, PendingArticleAnotherProgramStoredAndTheUserReadStaysRead) {
  auto program = BuildAndLoad();
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    ASSERT_NO_FATAL_FAILURE(UpdateMakesD(*program));
    program->Release(this, false);
  }
  ASSERT_TRUE(program->HasUnsavedData());
  AnotherProgramAddsD();
  {
    auto other = Load();
    ASSERT_NE(Find(*other, u'd'), nullptr);
    other->SetArticleRead(Find(*other, u'd'), true);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  program->Acquire(this);
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "a read article became unread";
}


// The article records are lost from outside while this program holds the
// channel, and its next update begins while another program holds the
// channel, so the records cannot be looked at then. Not knowing is not
// "nothing missing": the update asks the feed whole (no validators, no
// digest), and once the channel is free, the job's question per article
// finds the records gone, so the articles it lists are stored again whole.
TEST_F(ChannelSaveTest, RecordsThatCouldNotBeLookedForWhenTheUpdateBeganAreStoredAgain) {
  struct Loss {
    const char* what;
    void (*lose)(const std::string& folder);
  };
  const Loss losses[] = {
      {"bank removed", [](const std::string& folder) {
         fs::remove(folder + "/dataidx.bin");
         fs::remove(folder + "/data.bin");
       }},
      {"data emptied", [](const std::string& folder) { fs::resize_file(folder + "/data.bin", 0); }},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.what);
    auto program = RebuildAndLoad();
    loss.lose(FolderHost());
    {
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      program->SetUpdateState(US_UPDATING);
      EXPECT_TRUE(program->HasMissingArticleData()) << "the update would ask for changes only";
    }
    for (char16_t digit : {u'a', u'b', u'c'}) {
      IArticle* article = Find(*program, digit);
      ASSERT_NE(article, nullptr);
      EXPECT_TRUE(program->IsArticleDataMissing(article)) << static_cast<char>(digit);
      if (program->IsArticleDataMissing(article)) {
        program->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}});
      }
    }
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    program->SetUpdateState(US_UP_TO_DATE);
    EXPECT_EQ(program->GetOwnUpdateState(), static_cast<std::uint32_t>(US_UP_TO_DATE));
    EXPECT_FALSE(program->HasMissingArticleData());
    program->Release(this, false);
    program.reset();

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    for (char16_t digit : {u'a', u'b', u'c'}) {
      EXPECT_EQ(stored.texts.count(Id(digit)) != 0 ? stored.texts.at(Id(digit)) : u"<none>", std::u16string(u"text of ") + digit);
    }
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
    if (HasFailure()) return;
  }
}

// The data bank lost its records while a program held the channel; its
// own update, a read cut short, stored the texts of the articles its copy
// holds again, but not that of d, which another program stored after the
// copy was read. Its next update must read the feed whole (neither its
// digest nor its validators may stand for the feed), and d's text is
// stored again.
TEST_F(ChannelSaveTest, RecordLostOfAnArticleTheCopyDoesNotHoldIsStoredAgainByTheNextUpdate) {
  auto program = BuildAndLoad();
  {
    auto other = Load();
    other->SetUpdateState(US_UPDATING);
    IArticle* d = other->CreateArticle(Id(u'd'), US_UP_TO_DATE, plat::FILETIME{});
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(other->SetArticleProperties(d, {{u"text", u"text of d"}}));
    other->SetUpdateState(US_UP_TO_DATE);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  fs::remove(FileHost("dataidx.bin"));
  fs::remove(FileHost("data.bin"));

  // A read cut short: the texts of a, b and c stored again.
  program->SetUpdateState(US_UPDATING);
  for (char16_t digit : {u'a', u'b', u'c'}) {
    IArticle* article = Find(*program, digit);
    ASSERT_NE(article, nullptr);
    ASSERT_TRUE(program->IsArticleDataMissing(article));
    program->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}});
  }
  program->SetUpdateState(US_UP_TO_DATE);
  ASSERT_FALSE(program->LastSaveFailed());
  ASSERT_EQ(ReadBack().texts.at(Id(u'd')), u"");

  program->SetUpdateState(US_UPDATING);
  EXPECT_TRUE(program->HasMissingArticleData()) << "the update would ask for changes only";
  IArticle* d = FindOrMake(*program, u'd');
  ASSERT_NE(d, nullptr);
  program->SetArticleProperties(d, {{u"text", u"text of d"}});
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')});
  program->SetUpdateState(US_UP_TO_DATE);
  EXPECT_FALSE(program->LastSaveFailed());
  program->Release(this, false);
  program.reset();

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')}));
  for (char16_t digit : {u'a', u'b', u'c', u'd'}) {
    EXPECT_EQ(stored.texts.count(Id(digit)) != 0 ? stored.texts.at(Id(digit)) : u"<none>",
              std::u16string(u"text of ") + digit);
  }
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c'), Id(u'd')}));
}

// New articles d and e of an update that failed wait for headers this
// program could not read in (its list took the channel up while it was
// busy). A save meanwhile stores none of them: their records and unread
// marks wait with their adds. Stored without the headers, the records made
// d and e look like lost articles to another program's whole read over
// headers removed since, which took their read marks from the file, where
// "mark all read" had covered the unread ids it found: d and e came back
// read.
TEST_F(ChannelSaveTest, SaveWhileAFailedUpdatesArticlesWaitForTheHeadersStoresNoneOfTheirs) {
  Build();
  auto program = Open();
  const int list = 0;
  const int job = 0;
  program->Acquire(&job);
  ASSERT_NO_FATAL_FAILURE(FailUpdateMakingDAndE(*program, &job));
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->Acquire(&list);
    ASSERT_FALSE(program->AreHeadersLoaded());
  }
  const int save = 0;
  program->Acquire(&save);
  EXPECT_FALSE(program->SaveHeaders()) << "d and e are not stored yet";
  program->Release(&save, false);
  EXPECT_TRUE(program->MarkAllRead());
  EXPECT_EQ(ReadBack().unread, Ids{});

  fs::remove(HeadersHost());
  WholeRead({u'a', u'b', u'c', u'd', u'e'});
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd'), Id(u'e')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'd'), Id(u'e')})) << "new articles were stored read";
  EXPECT_EQ(stored.texts.at(Id(u'd')), u"text of d");
}

// An article made anew is stored unread: the unread mark it comes with is
// not one given over what the file held of its id then (here b's, marked
// unread by the user after another program's clear removed b), so it does
// not yield when that id leaves the file before the save (another program's
// "mark all read" of the unread ids it finds, or the file damaged).
TEST_F(ChannelSaveTest, ArticleMadeAnewOverAnUnreadMarkOfItsIdIsStoredUnreadWhenTheMarkLeavesTheFile) {
  const std::string unreadFile = FileHost("unread.bin");
  struct Case {
    const char* what;
    std::function<void()> drop;
  };
  const Case cases[] = {
      {"another program marks all read", [this] { EXPECT_TRUE(Open()->MarkAllRead()); }},
      {"the file damaged",
       [&unreadFile] {
         std::string bytes = ReadHostFile(unreadFile);
         ASSERT_EQ(bytes.size(), 20u);
         for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
         WriteHostFile(unreadFile, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto program = RebuildAndLoad();
    ASSERT_TRUE(AnotherProgramClears());
    program->SetArticleRead(Find(*program, u'b'), false);
    {
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      program->SetUpdateState(US_UPDATING);
      for (char16_t digit : {u'a', u'b'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
      program->SetUpdateState(US_UP_TO_DATE);
      ASSERT_TRUE(program->LastSaveFailed());
    }
    c.drop();
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());

    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b')}));
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b')})) << "an article made anew was stored read";
    if (HasFailure()) break;
  }
}

}  // namespace

// What the user did on a copy from before another program's clear and did
// not store (a deletion, "mark all read") stands for the article of that id
// the files hold when it is stored: also when the update that finds the
// clear could not read the headers as it began (the channel busy) and makes
// the feed's articles anew. An article the clear removed and nobody stored
// since is new (live, unread).
TEST_F(ChannelSaveTest, ChangesFromBeforeAnotherProgramsClearStandOverTheArticlesStoredAgain) {
  struct Case {
    const char* what;
    bool deletes;
    bool readAgain;
    Ids live;
    Ids unread;
  };
  const Ids all{Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')};
  const Case cases[] = {
      {"a deleted, the feed read again since", true, true, Ids{Id(u'b'), Id(u'c'), Id(u'd')},
       Ids{Id(u'b'), Id(u'c'), Id(u'd')}},
      {"a deleted, nothing stored since the clear", true, false, all, all},
      {"all marked read, the feed read again since", false, true, all, Ids{Id(u'd')}},
      {"all marked read, nothing stored since the clear", false, false, all, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto program = RebuildAndLoad();
    ASSERT_TRUE(AnotherProgramClears());
    if (c.readAgain) WholeRead({u'a', u'b', u'c'});
    {
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      if (c.deletes) {
        Find(*program, u'a')->Delete();
      } else {
        program->MarkAllRead();
      }
      // The update begins while the headers cannot be read.
      program->SetUpdateState(US_UPDATING);
    }
    for (char16_t digit : {u'a', u'b', u'c', u'd'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
    program->ForgetDeletedArticles(all);
    program->SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(program->LastSaveFailed());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, c.live) << "a deleted article came back, or a new one was not stored";
    EXPECT_EQ(stored.unread, c.unread) << "a read mark was lost, or a new article stored read";
    if (HasFailure()) break;
  }
}

// The read mark a deletion gives its article follows the headers that store
// the deletion: it is not a mark of the user's to keep by id when the update
// that finds another program's clear cannot read the headers. Once that
// deletion goes (the headers lost, nothing of its id stored since the
// clear), the article another program makes anew stays unread.
TEST_F(ChannelSaveTest, DeletionsReadMarkIsNotKeptOverAClearFoundWhileBusy) {
  auto program = BuildAndLoad();
  Find(*program, u'a')->Delete();
  ASSERT_TRUE(AnotherProgramClears());
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->SetUpdateState(US_UPDATING);
    program->SetUpdateState(US_UP_TO_DATE);
  }
  ASSERT_EQ(program->GetOwnUpdateState(), US_FAILED);
  fs::remove(HeadersHost());
  program->SaveHeaders();
  WholeRead({u'a', u'b', u'c'});
  ASSERT_EQ(ReadBack().unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));

  ASSERT_NO_FATAL_FAILURE(WholeReadThenRelease(*program, {Id(u'a'), Id(u'b'), Id(u'c')}, {u'a', u'b', u'c'}));
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}))
      << "the deletion's read mark was laid over the article made anew";
}

// A deletion the user made over the copy from before another program's
// clear deletes its article by id. The update that finds the clear loads
// the emptied headers (the deletion finds nothing there) and cannot store;
// another program's update stores the article again; the deletion deletes
// it with the program's next save.
TEST_F(ChannelSaveTest, DeletionKeptOverAClearDeletesItsArticleStoredAgainBeforeItsSave) {
  auto program = BuildAndLoad();
  ASSERT_TRUE(AnotherProgramClears());
  Find(*program, u'a')->Delete();
  program->SetUpdateState(US_UPDATING);
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->SetUpdateState(US_UP_TO_DATE);
  }
  ASSERT_EQ(program->GetOwnUpdateState(), US_FAILED);
  ASSERT_TRUE(program->HasUnsavedData());
  WholeRead({u'a', u'b', u'c'});
  ASSERT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));

  ASSERT_NO_FATAL_FAILURE(WholeReadThenRelease(*program, {Id(u'a'), Id(u'b'), Id(u'c')}, {u'a', u'b', u'c'}));

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')})) << "a deleted article came back";
  EXPECT_EQ(stored.deleted, Ids{Id(u'a')});
}
