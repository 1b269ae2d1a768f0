// A channel's save where the files change in ways one program's model of
// them does not cover: a read-states file damaged from outside, a save
// stopped between the renames of its batch, a channel renamed or removed by
// another program while this one holds it loaded, the Today item's
// read-only channel set over damaged files and leftovers.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "database/Article.h"
#include "database/Channel.h"
#include "database/ChannelMutexTimeout.h"
#include "database/ChannelSet.h"
#include "database/TodayChannelFilter.h"
#include "platform/files/Files.h"
#include "tests/database/ChannelFixture.h"
#include "tests/database/StoredChannelFixture.h"
#include "tests/database/HeldMutex.h"
#include "tests/database/HeldOpenFile.h"
#include "tests/database/KillAtFileStep.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace orvtest;
namespace fs = std::filesystem;



class ChannelAttackTest : public StoredChannelTest {
 protected:
  // The options the channel file holds, read by a fresh reader.
  ChannelOptionsRecord StoredOptions() {
    CChannel reader;
    EXPECT_TRUE(reader.OpenFromFile(Path()));
    ChannelOptionsRecord stored;
    reader.GetChannelOptions()->GetAll(stored);
    return stored;
  }
  // Runs act while the channel's file named held is held open without
  // sharing by another program, or is read-only.
  void WithFileHeld(const char* held, bool readOnly, const std::function<void()>& act) {
    const std::u16string file = CombinePath(CombinePath(kTestContent, u"Save"), plat::Utf8ToUtf16(held));
    std::unique_ptr<HeldOpenFile> open;
    if (readOnly) {
      plat::SetReadOnlyPath(file);
    } else {
      open = std::make_unique<HeldOpenFile>(file);
      if (!open->Held()) {
        ADD_FAILURE() << held << " could not be held open";
        return;
      }
    }
    act();
    plat::ResetFileFaults();
  }
  // Runs row over the channel Build stores anew, once for each of the
  // channel's files named with it held open, once with it read-only.
  void ForEachFileHeld(std::initializer_list<const char*> files,
                       const std::function<void(const char* held, bool readOnly)>& row) {
    for (const char* held : files) {
      for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(std::string(held) + (readOnly ? " read-only" : " held open"));
        Restart();
        Build();
        row(held, readOnly);
      }
    }
  }
};

// Ways "unread.bin" is damaged from outside with its ids still in it.
struct ReadStatesDamage {
  const char* what;
  void (*damage)(std::string& bytes);
};

const ReadStatesDamage kReadStatesDamages[] = {
    {"count zeroed", [](std::string& bytes) { std::memset(bytes.data(), 0, 4); }},
    {"count negative", [](std::string& bytes) { std::memset(bytes.data(), 0xFF, 4); }},
    {"count garbled", [](std::string& bytes) { std::memset(bytes.data(), 0xA5, 4); }},
};

// A read-states file damaged from outside still holds the unread ids after
// its count: they are read (a and c unread). A mark the user gives
// afterwards (b unread again) writes over those bytes only once they are
// copied aside, beside an earlier copy of other bytes; while the copy cannot
// be made (the card full), the mark waits and the file stays as it is.
TEST_F(ChannelAttackTest, DamagedReadStatesAreNotWrittenOverByTheNextMark) {
  for (const ReadStatesDamage& damage : kReadStatesDamages) {
    for (const bool copyFails : {false, true}) {
      SCOPED_TRACE(std::string(damage.what) + (copyFails ? ", the copy cannot be made" : ""));
      Restart();
      Build();
      std::string bytes = ReadHostFile(FileHost("unread.bin"));
      ASSERT_EQ(bytes.size(), 4u + 2 * 16u);
      damage.damage(bytes);
      WriteHostFile(FileHost("unread.bin"), bytes);
      WriteHostFile(FileHost("unread.bin.damaged"), "an earlier copy");
      const std::u16string copy = CombinePath(CombinePath(kTestContent, u"Save"), u"unread.bin.damaged.2");
      if (copyFails) plat::SetReadOnlyPath(copy);

      auto program = Load();
      EXPECT_FALSE(program->IsArticleRead(Find(*program, u'a'))) << "the ids the damaged file holds were not read";
      EXPECT_EQ(program->GetUnreadCount(), 2);
      program->SetArticleRead(Find(*program, u'b'), false);
      program->Release(this, false);
      EXPECT_EQ(program->HasUnsavedData(), copyFails);
      if (copyFails) {
        EXPECT_EQ(ReadHostFile(FileHost("unread.bin")), bytes) << "written over without a copy";
        plat::SetReadOnlyPath(u"");
        EXPECT_TRUE(program->SaveHeaders());
      }
      program.reset();

      EXPECT_EQ(ReadHostFile(FileHost("unread.bin.damaged")), "an earlier copy");
      EXPECT_EQ(ReadHostFile(FileHost("unread.bin.damaged.2")), bytes) << "the damaged bytes were not kept aside";
      EXPECT_EQ(ReadBack().unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    }
  }
}

// The save's batch renames its side files one after another: the article
// records' index, the read states, the headers. Stopped by a kill after any
// of those renames, the channel holds the old headers with the records and
// marks they name, or the new ones: a deleted article is either gone, or
// still live with its text and its unread mark. (Its record and mark go
// after the headers: a kill may leave them behind, unnamed.)

// Another program deletes a and saves, killed at its renameAt-th rename (0:
// never): its exit code, 128 + SIGKILL when killed.
int DeleteAKilledAtRename(const std::u16string& path, int renameAt) {
  ChildProcess deleter([path, renameAt](ChildContext&) {
    CChannel channel;
    if (!channel.OpenFromFile(path)) return 2;
    channel.Acquire(&channel);
    IArticle* a = channel.GetArticleSet()->FindById(Id(u'a'));
    if (a == nullptr) return 3;
    a->Delete();
    {
      const KillAtFileStep kill(renameAt, "rename");
      channel.Release(&channel, false);
    }
    return channel.HasUnsavedData() ? 4 : 0;
  });
  return deleter.Wait();
}

TEST_F(ChannelAttackTest, SaveKilledBetweenItsRenamesLeavesTheOldOrTheNewArticle) {
  for (int renameAt = 1; renameAt <= 4; ++renameAt) {
    SCOPED_TRACE("killed at rename " + std::to_string(renameAt));
    Restart();
    Build();
    const int result = DeleteAKilledAtRename(Path(), renameAt);
    EXPECT_TRUE(result == 128 + SIGKILL || result == 0) << result;

    Stored stored = ReadBack();
    if (stored.live.count(Id(u'a')) != 0) {
      EXPECT_EQ(stored.texts[Id(u'a')], u"text of a") << "a is live without its text (its delete not stored)";
      EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')})) << "a is live but read (its delete not stored)";
    } else {
      EXPECT_EQ(stored.deleted, Ids{Id(u'a')});
      EXPECT_EQ(stored.unread, Ids{Id(u'c')});
    }
    EXPECT_EQ(stored.texts[Id(u'c')], u"text of c");
    // A read mark left behind by the kill went with that load: the count
    // of the unloaded channel is of the unread articles it shows.
    CChannel counter;
    ASSERT_TRUE(counter.OpenFromFile(Path()));
    EXPECT_EQ(counter.GetUnreadCount(), static_cast<std::int32_t>(stored.unread.size()));
  }
}


// The Today item's channel set is read-only: whatever it finds in the
// content folder (damaged files, leftovers of stopped saves), reading a
// channel's articles, marks and texts writes, renames and removes nothing.
struct Leftover {
  const char* what;
  void (*make)(const std::string& folder, const std::string& channelFile);
};

const Leftover kLeftovers[] = {
    {"headers cut short",
     [](const std::string& folder, const std::string&) {
       fs::resize_file(folder + "/headers.bin", fs::file_size(folder + "/headers.bin") / 2);
     }},
    {"headers removed", [](const std::string& folder, const std::string&) { fs::remove(folder + "/headers.bin"); }},
    {"read states' count garbled",
     [](const std::string& folder, const std::string&) {
       std::string bytes = ReadHostFile(folder + "/unread.bin");
       std::memset(bytes.data(), 0xA5, 4);
       WriteHostFile(folder + "/unread.bin", bytes);
     }},
    {"side files of a stopped save",
     [](const std::string& folder, const std::string& channelFile) {
       WriteHostFile(folder + "/headers.bin.ab12cd.tmp", "half");
       WriteHostFile(folder + "/unread.bin.ab12cd.tmp", "half");
       WriteHostFile(channelFile + ".ab12cd.tmp", "half");
     }},
    {"channel file cut short",
     [](const std::string&, const std::string& channelFile) {
       fs::resize_file(channelFile, fs::file_size(channelFile) - 3);
     }},
    {"data index side file of a stopped save",
     [](const std::string& folder, const std::string&) { WriteHostFile(folder + "/dataidx.bak", "half"); }},
    {"compacted data file of a stopped compaction",
     [](const std::string& folder, const std::string&) {
       fs::copy_file(folder + "/data.bin", folder + "/datacomp.bak");
       WriteHostFile(folder + "/dataidx.bak", "half");
     }},
};

TEST_F(ChannelAttackTest, ReadOnlyChannelSetWritesNothingOverLeftovers) {
  for (const Leftover& leftover : kLeftovers) {
    SCOPED_TRACE(leftover.what);
    Restart();
    Build();
    leftover.make(FolderHost(), ContentHost(u"Save.cnl"));
    const auto before = Snapshot(Host(kTestContent));
    {
      CChannelSet set;
      set.SetReadOnly(1);
      set.Open();
      for (int i = 0; i < set.GetCount(); ++i) {
        IChannel* channel = set.GetAt(i);
        channel->Acquire(this);
        channel->GetUnreadCount();
        IArticleSet* articles = channel->GetArticleSet();
        for (int n = 0; n < articles->GetCount(); ++n) {
          IArticle* article = articles->GetAt(n);
          channel->IsArticleRead(article);
          CStringToStringMap properties;
          channel->GetArticleProperties(article, properties);
        }
        channel->Release(this, false);
      }
    }
    EXPECT_EQ(Snapshot(Host(kTestContent)), before) << "the read-only set changed the content folder";
  }
}

}  // namespace

namespace {


// Headers lost from outside while the channel is loaded, and the save at
// the release fails (the disk full, a folder in the headers' place): this
// program's loaded copy is the only whole copy left. Once the disk lets it,
// the next save writes that copy whole (less the user's delete of a), marked
// lost; it does not write headers that hold nothing. Headers another program
// wrote whole meanwhile (its clear) are its state: the copy does not undo it.
TEST_F(ChannelAttackTest, LoadedCopyOfLostHeadersOutlivesAFailedRelease) {
  struct Case {
    const char* what;
    bool folder;   // a folder in the headers' place, else the disk full
    bool cleared;  // another program clears the channel's data before the retry
  };
  for (const Case c : {Case{"a folder in the headers' place", true, false}, Case{"the disk full", false, false},
                       Case{"the disk full, then another program's clear", false, true}}) {
    SCOPED_TRACE(c.what);
    auto program = RebuildAndLoad();
    fs::remove(FileHost("headers.bin"));
    if (c.folder) fs::create_directory(FileHost("headers.bin"));
    Find(*program, u'a')->Delete();
    if (!c.folder) plat::SimulateDiskFull(0);
    program->Release(this, false);
    plat::SimulateDiskFull(-1);
    EXPECT_TRUE(program->HasUnsavedData()) << "the failed save dropped the change";
    if (c.folder) fs::remove(FileHost("headers.bin"));
    if (c.cleared) ASSERT_TRUE(Open()->ClearData());
    EXPECT_TRUE(program->SaveHeaders());
    EXPECT_FALSE(program->HasUnsavedData());
    program.reset();
    const Stored stored = ReadBack();
    if (c.cleared) {
      EXPECT_EQ(stored.live, Ids{}) << "the copy undid another program's clear";
    } else {
      EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')})) << "the loaded copy was dropped with the failed save";
      EXPECT_EQ(stored.unread, Ids{Id(u'c')});
    }
    EXPECT_TRUE(stored.lost);
  }
}

// Damaged headers whose set-aside names are taken (by a folder, by an
// earlier copy of other bytes) are kept under a free name before the save
// writes over them.
TEST_F(ChannelAttackTest, DamagedHeadersFindAFreeSetAsideName) {
  auto program = BuildAndLoad();
  std::string bytes = ReadHostFile(FileHost("headers.bin"));
  bytes.replace(0, 4, "XXXX");
  WriteHostFile(FileHost("headers.bin"), bytes);
  fs::create_directory(FileHost("headers.bin.damaged"));
  WriteHostFile(FileHost("headers.bin.damaged.2"), "other bytes");
  Find(*program, u'b')->SetManualUpdate(true);
  EXPECT_TRUE(program->SaveHeaders());
  program->Release(this, false);
  EXPECT_TRUE(KeptAside(FileHost("headers.bin"), bytes));
  EXPECT_EQ(ReadHostFile(FileHost("headers.bin.damaged.2")), "other bytes");
  EXPECT_EQ(ReadBack().live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
}

}  // namespace

namespace {

// A whole read forgets the deleted a, but its save fails (the disk full);
// the next whole read lists a again: a is a new article then, and once that
// update reports success it is stored live, not left as the old deletion.
TEST_F(ChannelAttackTest, ArticleListedAgainAfterAForgetWhoseSaveFailedIsStored) {
  auto program = BuildAndLoad();
  Find(*program, u'a')->Delete();
  ASSERT_TRUE(program->SaveHeaders());
  ASSERT_EQ(ReadBack().deleted, Ids{Id(u'a')});

  program->SetUpdateState(US_UPDATING);
  program->ForgetDeletedArticles({Id(u'b'), Id(u'c')});
  plat::SimulateDiskFull(0);
  program->SetUpdateState(US_UP_TO_DATE);
  plat::SimulateDiskFull(-1);
  ASSERT_EQ(program->GetOwnUpdateState(), static_cast<std::uint32_t>(US_FAILED));

  program->SetUpdateState(US_UPDATING);
  ASSERT_NE(program->CreateArticle(Id(u'a'), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  program->SetUpdateState(US_UP_TO_DATE);
  EXPECT_EQ(program->GetOwnUpdateState(), static_cast<std::uint32_t>(US_UP_TO_DATE));
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  program.reset();

  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the article the feed lists again was not stored";
  EXPECT_EQ(stored.deleted, Ids{});
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
}

// The user deletes a; a whole read no longer lists it and forgets its
// record; a later whole read lists a again, this program holding the
// channel throughout. Its feed job makes an article only for an id the set
// does not know. While the forget is not stored (its save failed), the
// stored record stands: a stays deleted. Once it is stored, a is a new
// article the feed lists: stored live and unread.
TEST_F(ChannelAttackTest, ArticleListedAgainAfterItsRecordWasForgottenFollowsTheStoredRecord) {
  struct Case {
    const char* name;
    bool forgetStored;
  };
  for (const Case& c : {Case{"forget not stored", false}, Case{"forget stored", true}}) {
    SCOPED_TRACE(c.name);
    auto program = RebuildAndLoad();
    Find(*program, u'a')->Delete();
    ASSERT_TRUE(program->SaveHeaders());

    auto update = [&](const Ids& listed) {
      program->SetUpdateState(US_UPDATING);
      for (const std::u16string& id : listed) {
        if (program->GetArticleSet()->FindById(id) == nullptr) {
          ASSERT_NE(program->CreateArticle(id, US_UP_TO_DATE, plat::FILETIME{}), nullptr);
        }
      }
      program->ForgetDeletedArticles(listed);
      program->SetUpdateState(US_UP_TO_DATE);
    };
    if (!c.forgetStored) plat::SimulateDiskFull(0);
    update({Id(u'b'), Id(u'c')});
    plat::SimulateDiskFull(-1);
    ASSERT_EQ(program->GetOwnUpdateState(), static_cast<std::uint32_t>(c.forgetStored ? US_UP_TO_DATE : US_FAILED));
    ASSERT_EQ(ReadBack().deleted, c.forgetStored ? Ids{} : Ids{Id(u'a')});

    update({Id(u'a'), Id(u'b'), Id(u'c')});
    EXPECT_EQ(program->GetOwnUpdateState(), static_cast<std::uint32_t>(US_UP_TO_DATE));
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    program.reset();

    const Stored stored = ReadBack();
    if (c.forgetStored) {
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the new article the feed lists was not stored";
      EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
      EXPECT_EQ(stored.deleted, Ids{});
    } else {
      EXPECT_EQ(stored.deleted, Ids{Id(u'a')}) << "the deleted record was dropped though the feed lists it";
      EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')}));
    }
  }
}

}  // namespace

namespace {

// An article both programs' updates added (both read the same feed): the
// other program stored it first and its user set it to update by hand.
// This program's copy, as new, does not write over that choice.
TEST_F(ChannelAttackTest, ArticleBothProgramsAddedKeepsTheOtherUsersChange) {
  auto program = BuildAndLoad();
  {
    auto other = Load();
    ASSERT_NO_FATAL_FAILURE(UpdateMakesD(*other));
    Find(*other, u'd')->SetManualUpdate(true);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  ASSERT_NO_FATAL_FAILURE(UpdateMakesD(*program));
  program->Release(this, false);
  program.reset();

  CChannel reader;
  ASSERT_TRUE(reader.OpenFromFile(Path()));
  reader.Acquire(this);
  IArticle* d = Find(reader, u'd');
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetManualUpdate(), AMU_ON) << "the other user's choice for d was written over";
  reader.Release(this, false);
}

}  // namespace

namespace {

// This program marks c read, but the disk is full: the mark waits. Another
// program's user then marks c read and unread again. The later mark is the
// other user's: c stays unread when this program's delayed mark is stored.
// Not met yet: the read-states file holds only the ids unread now, so a mark
// and its undo by another program leave no trace in it, and yielding to any
// rewrite of the file would drop this user's mark whenever another program
// stores a mark of any article. Telling them apart needs a trace per id (a
// generation, or a log of the marks with when they were given) that the
// file does not have.
TEST_F(ChannelAttackTest, DISABLED_DelayedMarkYieldsToTheOtherUsersLaterMarks) {
  auto program = BuildAndLoad();
  plat::SimulateDiskFull(0);
  program->SetArticleRead(Find(*program, u'c'), true);
  plat::SimulateDiskFull(-1);
  ASSERT_TRUE(program->HasUnsavedData());
  {
    auto other = Load();
    other->SetArticleRead(Find(*other, u'c'), true);
    other->SetArticleRead(Find(*other, u'c'), false);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  program.reset();
  EXPECT_EQ(ReadBack().unread, (Ids{Id(u'a'), Id(u'c')})) << "the other user's later unread mark of c was undone";
}

}  // namespace

namespace {

// The user clears the channel's data while one of its files cannot be
// removed (held open without sharing by another program, or read-only).
// The clear either takes whole (no article left) or leaves the channel as
// it was; never the articles back, read and without their texts.
TEST_F(ChannelAttackTest, ClearThatCannotRemoveAFileLeavesTheChannelWholeOrCleared) {
  ForEachFileHeld({"headers.bin", "data.bin", "unread.bin"}, [&](const char* held, bool readOnly) {
    CChannel program;
    ASSERT_TRUE(program.OpenFromFile(Path()));
    WithFileHeld(held, readOnly, [&program] { program.ClearData(); });
    const Stored stored = ReadBack();
    const bool cleared = stored.live.empty() && stored.deleted.empty();
    const bool untouched = stored.live == (Ids{Id(u'a'), Id(u'b'), Id(u'c')}) &&
                           stored.unread == (Ids{Id(u'a'), Id(u'c')}) &&
                           stored.texts.count(Id(u'a')) != 0 && stored.texts.at(Id(u'a')) == u"text of a";
    EXPECT_TRUE(cleared || untouched) << "half cleared: " << stored.live.size() << " articles, "
                                      << stored.unread.size() << " unread";
  });
}

}  // namespace

namespace {

// A program saving over damaged headers is killed at each step of its save
// in turn (the copy aside, the side files, the renames); then a program
// loads the channel and saves a change. The damaged bytes are in
// "headers.bin" or in a whole copy beside it at every point.
TEST_F(ChannelAttackTest, SaveOverDamagedHeadersKilledAtAnyStepKeepsTheDamagedBytes) {
  int finished = 0;
  for (int step = 1; step <= 40 && finished < 2; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    Restart();
    Build();
    const std::string headers = FileHost("headers.bin");
    std::string damaged = ReadHostFile(headers);
    damaged.resize(damaged.size() * 2 / 3);
    const std::u16string path = Path();
    ChildProcess writer([path, step, headers, damaged](ChildContext&) {
      CChannel channel;
      if (!channel.OpenFromFile(path)) return 2;
      channel.Acquire(&channel);
      WriteHostFile(headers, damaged);
      IArticle* b = channel.GetArticleSet()->FindById(Id(u'b'));
      if (b == nullptr) return 3;
      b->SetManualUpdate(true);
      {
        const KillAtFileStep kill(step);
        channel.Release(&channel, false);
      }
      return channel.HasUnsavedData() ? 4 : 0;
    });
    const int result = writer.Wait();
    ASSERT_TRUE(result == 128 + SIGKILL || result == 0) << result;
    if (result == 0) ++finished;
    EXPECT_TRUE(ReadHostFile(headers) == damaged || KeptAside(headers, damaged)) << "after the kill";
    {
      auto program = Load();
      IArticleSet* articles = program->GetArticleSet();
      ASSERT_GT(articles->GetCount(), 0);
      articles->GetAt(0)->SetManualUpdate(articles->GetAt(0)->GetManualUpdate() != AMU_ON);
      program->Release(this, false);
      EXPECT_FALSE(program->HasUnsavedData());
    }
    EXPECT_TRUE(KeptAside(headers, damaged)) << "after the next save";
    EXPECT_TRUE(ReadBack().lost);
    if (HasFailure()) break;
  }
  EXPECT_EQ(finished, 2) << "the save was not run to its end";
}

}  // namespace

namespace {


}  // namespace

namespace {


}  // namespace

namespace {

// The article count in "headers.bin" damaged downward (3 read as 2): the
// records after the count are still in the file. A program that loads it
// either reads them all or marks the channel lost at once, so the next
// update reads the feed whole; the stored articles are not dropped quietly.
TEST_F(ChannelAttackTest, HeadersWhoseArticleCountShrankAreNotLoadedShortQuietly) {
  Build();
  std::string bytes = ReadHostFile(FileHost("headers.bin"));
  ASSERT_GE(bytes.size(), 12u);
  ASSERT_EQ(bytes.substr(4, 4), std::string("\0\0\0\0", 4)) << "no binaries expected";
  ASSERT_EQ(bytes.substr(8, 4), std::string("\3\0\0\0", 4));
  bytes[8] = 2;
  WriteHostFile(FileHost("headers.bin"), bytes);

  auto program = Load();
  const int loaded = program->GetArticleSet()->GetCount();
  const bool lost = program->ArticlesLost();
  EXPECT_TRUE(loaded == 3 || lost) << loaded << " articles loaded, channel not marked lost";
  // An update that brings nothing new (a 304) ends with a save.
  program->SetUpdateState(US_UPDATING);
  program->SetUpdateState(US_UP_TO_DATE);
  program->Release(this, false);
  program.reset();
  const Stored stored = ReadBack();
  EXPECT_TRUE(stored.live.size() == 3 || stored.lost) << stored.live.size() << " articles stored, not marked lost";
}

}  // namespace

namespace {


}  // namespace

namespace {

// Headers damaged while loaded, then two saves in a row fail at different
// calls (the copy aside, a side file, a rename), then the disk is sound.
// After every failed save the files are as before it (the damaged bytes in
// place or kept whole aside); the last save stores the loaded copy with the
// user's change, marked lost.
TEST_F(ChannelAttackTest, TwoFailedSavesOverDamagedHeadersThenOneThatGoesThrough) {
  using Op = plat::FileOperation;
  struct Failure {
    Op op;
    int n;
  };
  // The copy aside, a side file, the first and the last rename, a flush.
  const Failure failures[] = {
      {Op::kOpenForWrite, 1}, {Op::kOpenForWrite, 2}, {Op::kRename, 1}, {Op::kRename, 3}, {Op::kFlush, 1}};
  for (const Failure& first : failures) {
    for (const Failure& second : failures) {
      SCOPED_TRACE(std::to_string(static_cast<int>(first.op)) + "/" + std::to_string(first.n) + " then " +
                   std::to_string(static_cast<int>(second.op)) + "/" + std::to_string(second.n));
      auto program = RebuildAndLoad();
      const std::string headers = FileHost("headers.bin");
      std::string damaged = ReadHostFile(headers);
      damaged.resize(damaged.size() / 2);
      WriteHostFile(headers, damaged);
      Find(*program, u'a')->Delete();
      for (const Failure& failure : {first, second}) {
        const auto before = Snapshot(Host(kTestContent));
        plat::ResetFileFaults();
        plat::FailFileOperation(failure.op, failure.n);
        const bool saved = program->SaveHeaders();
        plat::ResetFileFaults();
        if (!saved) {
          EXPECT_TRUE(program->HasUnsavedData());
          const auto after = Snapshot(Host(kTestContent));
          EXPECT_TRUE(ReadHostFile(headers) == damaged || KeptAside(headers, damaged));
          // What a failed save may leave: copies aside, bytes appended to the records' file.
          for (const auto& [file, bytes] : after) {
            if (file.find(".damaged") != std::string::npos || file == "/Save/data.bin") continue;
            auto was = before.find(file);
            EXPECT_TRUE(was != before.end() && was->second == bytes) << file << " changed by a failed save";
          }
        } else {
          EXPECT_TRUE(KeptAside(headers, damaged));
        }
      }
      program->Release(this, false);
      EXPECT_FALSE(program->HasUnsavedData());
      program.reset();
      EXPECT_TRUE(KeptAside(headers, damaged));
      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c')}));
      EXPECT_EQ(stored.unread, Ids{Id(u'c')});
      EXPECT_EQ(stored.texts.count(Id(u'c')) ? stored.texts.at(Id(u'c')) : u"", u"text of c");
      EXPECT_TRUE(stored.lost);
      if (HasFailure()) return;
    }
  }
}

}  // namespace

namespace {

// A long run of the user's marks and deletes while another program holds
// the channel past the time-out; the release cannot save. Another program
// then stores a new article d. Once the channel is free the next save
// stores every one of the user's operations, and d stays as stored.
TEST_F(ChannelAttackTest, MarksAndDeletesWhileTheChannelIsBusyAreStoredOnceItIsFree) {
  auto program = BuildAndLoad();
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    Find(*program, u'a')->Delete();
    program->SetArticleRead(Find(*program, u'c'), true);
    program->SetArticleRead(Find(*program, u'c'), false);
    program->SetArticleRead(Find(*program, u'b'), false);
    program->SetArticleRead(Find(*program, u'b'), true);
    program->SetArticleRead(Find(*program, u'b'), false);
    EXPECT_TRUE(program->MarkAllRead());
    program->SetArticleRead(Find(*program, u'b'), false);
    Find(*program, u'c')->SetManualUpdate(true);
    program->Release(this, false);
    EXPECT_TRUE(program->HasUnsavedData());
  }
  ASSERT_NO_FATAL_FAILURE(AnotherProgramAddsD());
  EXPECT_TRUE(program->SaveHeaders());
  EXPECT_FALSE(program->HasUnsavedData());
  program.reset();
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'b'), Id(u'c'), Id(u'd')}));
  EXPECT_EQ(stored.deleted, Ids{Id(u'a')});
  EXPECT_EQ(stored.unread, (Ids{Id(u'b'), Id(u'd')}));
}

}  // namespace

namespace {


}  // namespace

namespace {

// A program killed while it holds the channel's mutex (in the middle of a
// save) leaves the mutex abandoned: the next program takes it and saves.
TEST_F(ChannelAttackTest, MutexOfAProgramKilledWhileHoldingItIsTakenOver) {
  auto program = BuildAndLoad();
  ChildProcess holder([](ChildContext& ctx) {
    plat::HANDLE mutex = plat::CreateMutexW(nullptr, plat::FALSE, u"CL.Save");
    if (mutex == nullptr || plat::WaitForSingleObject(mutex, 5000) != plat::WAIT_OBJECT_0) return 2;
    ctx.Ready();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(holder.WaitReady());
  Find(*program, u'a')->Delete();
  EXPECT_FALSE(program->SaveHeaders()) << "saved while another program held the channel";
  holder.Kill(SIGKILL);
  EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(program->SaveHeaders());
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  program.reset();
  EXPECT_EQ(ReadBack().deleted, Ids{Id(u'a')});
}

}  // namespace

namespace {

// Another program swaps the names of two channels (A to T, B to A, T to B)
// while this program holds A loaded. This program's next save of "A" (an
// update's end with its article e and its feed's digest, a save of an
// article e added outside an update, a property set) must not land in the
// channel that now bears the name A (the former B): the save fails and
// says so.
TEST_F(ChannelAttackTest, StaleProgramDoesNotWriteIntoTheChannelThatTookItsName) {
  enum class Save { kUpdateEnd, kHeaders, kProperty };
  for (const Save save : {Save::kUpdateEnd, Save::kHeaders, Save::kProperty}) {
    SCOPED_TRACE(save == Save::kUpdateEnd ? "an update's end"
                 : save == Save::kHeaders ? "a save of the headers"
                                          : "a property set");
    Restart();
    for (const char16_t* name : {u"A", u"B"}) {
      CChannel channel;
      ASSERT_TRUE(channel.Rename(name));
      channel.SetProperty(kPropUrl, std::u16string(u"http://") + name + u".test/");
      channel.Acquire(this);
      channel.SetUpdateState(US_UPDATING);
      ASSERT_NE(channel.CreateArticle(Id(name[0] == u'A' ? u'a' : u'b'), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
      channel.SetUpdateState(US_UP_TO_DATE);
      channel.Release(this, false);
    }
    const std::u16string pathA = CombinePath(kTestContent, u"A.cnl");
    const std::u16string pathB = CombinePath(kTestContent, u"B.cnl");
    auto programA = Open(pathA);
    programA->Acquire(this);
    {
      auto otherA = Open(pathA);
      auto otherB = Open(pathB);
      ASSERT_TRUE(otherA->Rename(u"T"));
      ASSERT_TRUE(otherB->Rename(u"A"));
      ASSERT_TRUE(otherA->Rename(u"B"));
    }
    const std::string formerB = ReadHostFile(Host(pathA));
    if (save == Save::kUpdateEnd) {
      programA->SetUpdateState(US_UPDATING);
      ASSERT_NE(programA->CreateArticle(Id(u'e'), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
      programA->KeepWithSuccessfulSave({{kPropFeedDigest, u"digest of A's feed"}});
      programA->SetUpdateState(US_UP_TO_DATE);
      EXPECT_EQ(programA->GetOwnUpdateState(), static_cast<std::uint32_t>(US_FAILED))
          << "success reported for an update that could not be stored";
      programA->Release(this, false);
    } else if (save == Save::kHeaders) {
      ASSERT_NE(programA->CreateArticle(Id(u'e'), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
      EXPECT_FALSE(programA->SaveHeaders()) << "a save that stored nothing reported success";
      programA->Release(this, false);
    } else {
      programA->SetProperty(kPropFeedDigest, u"digest of A's feed");
      programA->Release(this, false);
    }
    EXPECT_TRUE(programA->HasUnsavedData());
    programA.reset();

    // The channel now named A is the former B: its article b, its address.
    const Stored stored = ReadBack(pathA);
    EXPECT_EQ(stored.live, Ids{Id(u'b')}) << "the former B took the other channel's article";
    EXPECT_EQ(ReadHostFile(Host(pathA)), formerB);
    CChannel nowA;
    ASSERT_TRUE(nowA.OpenFromFile(pathA));
    EXPECT_EQ(nowA.GetProperties().at(kPropUrl), u"http://B.test/");
    EXPECT_EQ(nowA.GetProperties().count(kPropFeedDigest), 0u) << "the former B took the other feed's digest";
  }
}

}  // namespace

namespace {

// One of the channel's files replaced by a folder (holding a file of its
// own) while the channel is loaded; the user deletes a and marks c read.
// Each save either reports failure and keeps the changes, or stores them;
// the folder and what it holds stay as they were. (The headers in the same
// case: LoadedCopyOfLostHeadersOutlivesAFailedRelease.)
TEST_F(ChannelAttackTest, FileReplacedByAFolderIsNeitherWrittenOverNorReportedStored) {
  for (const char* name : {"unread.bin", "data.bin", "dataidx.bin"}) {
    SCOPED_TRACE(name);
    auto program = RebuildAndLoad();
    const std::string file = FileHost(name);
    fs::remove(file);
    fs::create_directory(file);
    WriteHostFile(file + "/inside", "kept");
    Find(*program, u'a')->Delete();
    program->SetArticleRead(Find(*program, u'c'), true);
    program->Release(this, false);
    const bool pending = program->HasUnsavedData();
    EXPECT_TRUE(fs::is_directory(file)) << "the folder was moved or removed";
    EXPECT_EQ(ReadHostFile(file + "/inside"), "kept");
    const Stored stored = ReadBack();
    if (!pending) {
      EXPECT_EQ(stored.deleted.count(Id(u'a')), 1u) << "reported stored, yet a's delete is not";
      EXPECT_EQ(stored.unread.count(Id(u'c')), 0u) << "reported stored, yet c's mark is not";
    }
    fs::remove_all(file);
    program->SaveHeaders();
    EXPECT_FALSE(program->HasUnsavedData());
    program.reset();
    const Stored after = ReadBack();
    EXPECT_EQ(after.deleted.count(Id(u'a')), 1u);
    EXPECT_EQ(after.unread.count(Id(u'c')), 0u);
    EXPECT_EQ(after.live.count(Id(u'b')), 1u);
  }
}

}  // namespace

namespace {

// A channel marked lost (its headers cut short; its read states are read
// again only when used), or whole. Another program's user marks c read; then
// "mark all read" is given here while that program holds the channel (the
// marks wait for the save); then the other user marks c unread again. That
// mark is the later one: c stays unread when the waiting marks are stored.
TEST_F(ChannelAttackTest, WaitingMarkAllReadOfALostChannelYieldsToALaterUnreadMark) {
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "headers cut short" : "headers whole");
    Restart();
    Build();
    const std::string headers = FileHost("headers.bin");
    if (lost) fs::resize_file(headers, fs::file_size(headers) - 5);
    auto program = Load();
    ASSERT_EQ(program->ArticlesLost(), lost);
    // An unread article this program shows.
    std::u16string shown;
    for (char16_t digit : {u'a', u'c'}) {
      if (Find(*program, digit) != nullptr) shown = Id(digit);
    }
    ASSERT_FALSE(shown.empty());
    auto otherMarks = [&](bool read) {
      auto other = Load();
      IArticle* article = other->GetArticleSet()->FindById(shown);
      ASSERT_NE(article, nullptr);
      other->SetArticleRead(article, read);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    };
    otherMarks(true);
    {
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      EXPECT_TRUE(program->MarkAllRead());
    }
    otherMarks(false);
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    program.reset();
    CChannel reader;
    ASSERT_TRUE(reader.OpenFromFile(Path()));
    reader.Acquire(this);
    IArticle* article = reader.GetArticleSet()->FindById(shown);
    ASSERT_NE(article, nullptr);
    EXPECT_FALSE(reader.IsArticleRead(article)) << "the other user's later unread mark was undone";
    reader.Release(this, false);
  }
}

}  // namespace

namespace {

// Two programs hold the channel. One user turns pictures off in articles;
// the other changes the age limit: after that (stored at once), or before
// it, the channel busy, so that the change waits until its program next
// loads the channel. Each changed one option: both changes are stored.
TEST_F(ChannelAttackTest, OptionsChangedInTwoProgramsAreBothStored) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "the age limit waits for the channel" : "both stored at once");
    Restart();
    Build();
    auto program = Open();
    auto setAgeLimit = [&program] {
      ChannelOptionsRecord ours;
      program->GetChannelOptions()->GetAll(ours);
      ours.articlesAgeLimit = 30;
      program->GetChannelOptions()->SetAll(ours);
    };
    if (waits) {
      HeldMutex busy(u"CL.Save");
      ASSERT_TRUE(busy.Held());
      setAgeLimit();
      ASSERT_TRUE(program->HasUnsavedData());
    } else {
      program->Acquire(this);
    }
    {
      auto other = Load();
      ChannelOptionsRecord theirs;
      other->GetChannelOptions()->GetAll(theirs);
      theirs.disableImagesInArticles = 1;
      other->GetChannelOptions()->SetAll(theirs);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    if (waits) {
      program->Acquire(this);
    } else {
      setAgeLimit();
    }
    program->Release(this, false);
    ASSERT_FALSE(program->HasUnsavedData());
    program.reset();

    const ChannelOptionsRecord stored = StoredOptions();
    EXPECT_EQ(stored.articlesAgeLimit, 30u);
    EXPECT_EQ(stored.disableImagesInArticles, 1) << "the other user's option was undone";
  }
}


// The user turns pictures off, but the save fails; the other program's user
// turns them off too, which is stored; then this user turns them on again,
// and that is stored: the option is on, though this program's copy of the
// file still holds the value it was set back to.
TEST_F(ChannelAttackTest, OptionSetBackAfterAFailedSaveIsStoredOverAnotherProgramsSameChange) {
  Build();
  auto program = Open();
  auto setImagesOff = [](CChannel& channel, std::uint8_t off) {
    ChannelOptionsRecord ours;
    channel.GetChannelOptions()->GetAll(ours);
    ours.disableImagesInArticles = off;
    channel.GetChannelOptions()->SetAll(ours);
  };
  plat::ResetFileFaults();
  plat::FailFileOperation(plat::FileOperation::kWrite, 1);
  setImagesOff(*program, 1);
  plat::ResetFileFaults();
  ASSERT_TRUE(program->HasUnsavedData());
  {
    auto other = Open();
    setImagesOff(*other, 1);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  setImagesOff(*program, 0);
  EXPECT_FALSE(program->HasUnsavedData());
  program.reset();

  EXPECT_EQ(StoredOptions().disableImagesInArticles, 0) << "the user's last choice was not stored";
}

}  // namespace

namespace {

// Two programs change one article, each a different field: the feed's
// (a new title) and the user's own setting (update by hand). The other
// program's change is stored first; then this program's. Both changes are
// stored. Also when both programs added the article (both read it from the
// feed: the other's record stands) and this program's user set it to
// update by hand after its add.
TEST_F(ChannelAttackTest, ArticleChangedInTwoProgramsKeepsBothChanges) {
  struct Row {
    const char* what;
    char16_t digit;
    bool bothAdd;
    bool otherSetsManual;  // else the other program gives the new title
  };
  const Row rows[] = {
      {"the other user sets it by hand, this program's update gives a new title", u'b', false, true},
      {"the other program's update gives a new title, this user sets it by hand", u'b', false, false},
      {"both add it, the other program's with a new title, this user sets it by hand", u'd', true, false},
  };
  auto add = [](CChannel& channel, char16_t digit) {
    channel.SetUpdateState(US_UPDATING);
    ASSERT_NE(channel.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
    channel.SetUpdateState(US_UP_TO_DATE);
  };
  auto retitle = [this](CChannel& channel, char16_t digit) {
    channel.SetUpdateState(US_UPDATING);
    Find(channel, digit)->SetTitle(u"new title");
    channel.SetUpdateState(US_UP_TO_DATE);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto program = RebuildAndLoad();
    {
      auto other = Load();
      if (row.bothAdd) add(*other, row.digit);
      if (row.otherSetsManual) {
        Find(*other, row.digit)->SetManualUpdate(true);
      } else {
        retitle(*other, row.digit);
      }
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    if (row.bothAdd) add(*program, row.digit);
    if (row.otherSetsManual) {
      retitle(*program, row.digit);
    } else {
      Find(*program, row.digit)->SetManualUpdate(true);
    }
    program->Release(this, false);
    ASSERT_FALSE(program->HasUnsavedData());
    program.reset();

    CChannel reader;
    ASSERT_TRUE(reader.OpenFromFile(Path()));
    reader.Acquire(this);
    IArticle* article = Find(reader, row.digit);
    ASSERT_NE(article, nullptr);
    EXPECT_EQ(article->GetTitle(), u"new title");
    EXPECT_EQ(article->GetManualUpdate(), AMU_ON) << "the choice to update it by hand was written over";
    reader.Release(this, false);
  }
}

}  // namespace

namespace {

// A rename while one of the channel's files is held open by another program
// (no sharing) or read-only: the rename is refused or done, and either way
// the channel shows its articles, marks and texts under the name it has.
TEST_F(ChannelAttackTest, RenameWithAFileHeldOpenLeavesTheChannelWhole) {
  ForEachFileHeld({"data.bin", "headers.bin", "unread.bin"}, [&](const char* held, bool readOnly) {
    auto program = Open();
    bool renamed = false;
    WithFileHeld(held, readOnly, [&] { renamed = program->Rename(u"Renamed"); });
    const std::u16string path = program->GetFilePath();
    program.reset();
    EXPECT_EQ(path, CombinePath(kTestContent, renamed ? u"Renamed.cnl" : u"Save.cnl"));
    const Stored stored = ReadBack(path);
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "renamed: " << renamed;
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
    EXPECT_EQ(stored.texts.count(Id(u'c')) ? stored.texts.at(Id(u'c')) : u"", u"text of c");
    CChannelSet set;
    ASSERT_TRUE(set.Open());
    EXPECT_EQ(set.GetCount(), 1);
  });
}

}  // namespace

namespace {

// Another program clears the channel's data while this program holds it
// loaded. This program's next update then reads the feed whole: it lists
// a, b and c, which this program's copy held before the clear. It stores
// them (as new articles: the user cleared them) and ends the loss the clear
// marked.
TEST_F(ChannelAttackTest, WholeReadAfterAnotherProgramsClearStoresWhatItReports) {
  auto program = BuildAndLoad();
  ASSERT_TRUE(AnotherProgramClears());
  // The feed job's whole read of a, b and c.
  program->SetUpdateState(US_UPDATING);
  for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
  program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
  program->SetUpdateState(US_UP_TO_DATE);
  EXPECT_EQ(program->GetOwnUpdateState(), static_cast<std::uint32_t>(US_UP_TO_DATE));
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  program.reset();
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the update reported success, yet stored nothing";
  // Cleared, then listed again: new articles, unread; the read ended the loss.
  EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_FALSE(stored.lost);
}

}  // namespace

namespace {

// Clearing a channel's data drops the feed's digest and validators with the
// articles they describe. A write failing at any step of the clear leaves
// the channel as it was (its articles, digest and validators) or cleared and
// marked lost without its digest: never empty headers beside a digest that
// would make every later update of an unchanged feed store nothing.
TEST_F(ChannelAttackTest, ClearFailingAtAnyWriteLeavesNoDigestOverEmptyHeaders) {
  const std::pair<plat::FileOperation, const char*> kinds[] = {
      {plat::FileOperation::kWrite, "write"}, {plat::FileOperation::kFlush, "flush"},
      {plat::FileOperation::kRename, "rename"}};
  for (const auto& [kind, kindName] : kinds) {
    for (int failAt = 1; failAt <= 4; ++failAt) {
      SCOPED_TRACE(std::string(kindName) + " " + std::to_string(failAt) + " fails");
      Restart();
      Build();
      const std::string headers = ReadHostFile(FileHost("headers.bin"));
      // The program that cleared still holds the channel (what it could not
      // store waits in it) while the files are read.
      auto program = Open();
      plat::ResetFileFaults();
      plat::FailFileOperation(kind, failAt);
      const bool cleared = program->ClearData();
      plat::ResetFileFaults();
      const Stored stored = ReadBack();
      CChannel reader;
      ASSERT_TRUE(reader.OpenFromFile(Path()));
      const CStringToStringMap& properties = reader.GetProperties();
      const bool digest = properties.count(kPropFeedDigest) != 0 || properties.count(kPropFeedETag) != 0;
      if (stored.live.empty()) {
        EXPECT_TRUE(cleared);
        EXPECT_FALSE(digest) << "a digest beside headers that hold nothing";
        EXPECT_TRUE(stored.lost);
      } else {
        EXPECT_FALSE(cleared) << "reported cleared, yet the articles are stored";
        EXPECT_EQ(ReadHostFile(FileHost("headers.bin")), headers);
        EXPECT_TRUE(digest);
      }
    }
  }
}

}  // namespace

namespace {

// A program whose acquire found the channel busy shows no articles; its
// "mark all read" covers the unread ids it can read in the file when the
// command is given, those another program marked unread since it last read
// the file among them.
TEST_F(ChannelAttackTest, MarkAllReadOfAnUnloadedChannelCoversWhatTheFileHoldsNow) {
  Build();
  auto program = Open();
  {
    HeldMutex busy(u"CL.Save");
    ASSERT_TRUE(busy.Held());
    program->Acquire(this);
  }
  ASSERT_EQ(program->GetArticleSet()->GetCount(), 0);
  EXPECT_TRUE(program->MarkAllRead());
  EXPECT_EQ(ReadBack().unread, Ids{});
  {
    auto other = Load();
    other->SetArticleRead(Find(*other, u'a'), false);
    other->Release(this, false);
    ASSERT_FALSE(other->HasUnsavedData());
  }
  ASSERT_EQ(ReadBack().unread, Ids{Id(u'a')});
  EXPECT_TRUE(program->MarkAllRead());
  EXPECT_EQ(ReadBack().unread, Ids{}) << "mark all read did not cover what the file held when it was given";
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
}

}  // namespace

namespace {

// What follows a save's batch leaves nothing pending: the read mark of a
// deleted article whose write after the headers fails is left behind (the
// next load drops it), and the unread marks of articles another program
// had stored first are dropped. The save reports what it stored.
TEST_F(ChannelAttackTest, SaveLeavesNothingPendingThatItStoredOrLeftBehind) {
  {
    SCOPED_TRACE("the read mark of a deleted article not written after the headers");
    auto program = BuildAndLoad();
    Find(*program, u'a')->Delete();
    plat::ResetFileFaults();
    plat::FailFileOperation(plat::FileOperation::kRename, 2);
    EXPECT_TRUE(program->SaveHeaders());
    plat::ResetFileFaults();
    EXPECT_FALSE(program->HasUnsavedData()) << "a save that stored the deletion reports it pending";
    program->Release(this, false);
    program.reset();
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.deleted, Ids{Id(u'a')});
    EXPECT_EQ(stored.unread, Ids{Id(u'c')});
    CChannel counter;
    ASSERT_TRUE(counter.OpenFromFile(Path()));
    EXPECT_EQ(counter.GetUnreadCount(), 1);
  }
  {
    SCOPED_TRACE("an article another program stored first");
    auto program = RebuildAndLoad();
    {
      auto other = Load();
      UpdateMakesD(*other);
      other->SetArticleRead(Find(*other, u'd'), true);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    UpdateMakesD(*program);
    EXPECT_FALSE(program->LastSaveFailed());
    EXPECT_FALSE(program->HasUnsavedData()) << "the update's end stored everything, yet reports changes pending";
    program->Release(this, false);
    program.reset();
    EXPECT_EQ(ReadBack().unread, (Ids{Id(u'a'), Id(u'c')}));
  }
}

}  // namespace

namespace {

// The clear mark tells a program that another one cleared the channel
// since it read it, whatever the channel file was like when it read it.
enum class CountBefore { kWhole, kRemovedAtLoad, kCutAtLoad, kValueDamaged, kOlderFileRestored, kCutAtClear };

struct ClearCountCase {
  const char* what;
  CountBefore before;
};

const ClearCountCase kClearCountCases[] = {
    {"channel file whole", CountBefore::kWhole},
    {"channel file removed while the program loaded the channel", CountBefore::kRemovedAtLoad},
    {"channel file cut short while the program loaded the channel", CountBefore::kCutAtLoad},
    {"clear mark damaged after the update began", CountBefore::kValueDamaged},
    {"an older channel file (from before the last clear) restored after the update began",
     CountBefore::kOlderFileRestored},
    {"channel file cut short when a program that read it before the last clear clears it again",
     CountBefore::kCutAtClear},
};

class ChannelClearCountAttackTest : public ChannelAttackTest {
 protected:
  // Build, then a clear, then a, b and c stored again by a whole read (b
  // read): the channel file holds the mark of one clear.
  void BuildCleared() {
    Build();
    ASSERT_TRUE(AnotherProgramClears());
    auto program = Load();
    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      IArticle* article = FindOrMake(*program, digit);
      ASSERT_NE(article, nullptr);
      ASSERT_TRUE(program->SetArticleProperties(article, {{u"text", std::u16string(u"text of ") + digit}}));
    }
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    program->KeepWithSuccessfulSave({{kPropFeedDigest, u"0123"}, {kPropFeedETag, u"\"e1\""}});
    program->SetUpdateState(US_UP_TO_DATE);
    program->SetArticleRead(Find(*program, u'b'), true);
    program->Release(this, false);
    ASSERT_FALSE(program->HasUnsavedData());
    const Stored stored = ReadBack();
    ASSERT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    ASSERT_FALSE(stored.lost);
  }
};

// A program's update is under way over its copy of a, b and c (b read)
// when another program clears the channel. Whatever the channel file was
// like when the program read it (removed or cut from outside and put back,
// its clear mark damaged, an older copy of it restored), the update the
// clear came in the middle of stores nothing and fails: the articles the
// user cleared do not come back with the marks they had (b read), and no
// success is reported for them. (A clear that counted clears could count
// to the number the copy was read under again: after a damaged or older
// file, or one cut short; and a copy read while the channel file could not
// be read was never compared.)
TEST_F(ChannelClearCountAttackTest, ClearInTheMiddleOfAnUpdateIsSeenWhateverTheChannelFileWasLike) {
  for (const ClearCountCase& row : kClearCountCases) {
    SCOPED_TRACE(row.what);
    Restart();
    const std::string olderFile = [&] {
      Build();
      return ReadHostFile(ContentHost(u"Save.cnl"));
    }();
    Restart();
    BuildCleared();
    const std::string channelFile = ContentHost(u"Save.cnl");
    const std::string whole = ReadHostFile(channelFile);
    ASSERT_NE(whole.find("@clears"), std::string::npos);

    auto program = Open();
    if (row.before == CountBefore::kRemovedAtLoad) fs::remove(channelFile);
    if (row.before == CountBefore::kCutAtLoad) fs::resize_file(channelFile, whole.size() - 3);
    program->Acquire(this);
    ASSERT_EQ(program->GetArticleSet()->GetCount(), 3);
    WriteHostFile(channelFile, whole);
    // The update begins; then the channel file changes from outside.
    program->SetUpdateState(US_UPDATING);
    if (row.before == CountBefore::kValueDamaged) {
      std::string damaged = whole;
      // The value's first byte, after its length.
      const std::size_t value = damaged.find("@clears") + 7 + 4;
      ASSERT_LT(value, damaged.size());
      damaged[value] = 'x';
      WriteHostFile(channelFile, damaged);
    }
    if (row.before == CountBefore::kOlderFileRestored) WriteHostFile(channelFile, olderFile);
    std::unique_ptr<CChannel> other;
    if (row.before == CountBefore::kCutAtClear) {
      WriteHostFile(channelFile, olderFile);
      other = Open();
      WriteHostFile(channelFile, whole);
      fs::resize_file(channelFile, whole.size() - 3);
    }
    for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
    if (!other) other = Open();
    EXPECT_TRUE(other->ClearData());
    other.reset();
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    program->SetUpdateState(US_UP_TO_DATE);
    EXPECT_TRUE(program->LastSaveFailed()) << "success reported for an update the clear came in the middle of";
    program->Release(this, false);
    program.reset();
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, Ids{}) << "the cleared articles came back from the copy from before the clear";
    EXPECT_TRUE(stored.lost);
  }
}

}  // namespace

namespace {

// This program holds a, b and c loaded. Another program deletes a (its save
// killed at any rename of its batches, or not at all); then the headers are
// lost from outside. This program's next update reads the feed whole; the
// feed lists b and c only. A deletion the other program stored took a's data
// record with it: this program's copy from before it does not bring a back.
// Killed after its headers went in but before the record went, the delete
// leaves the files as a delete never stored would once the headers are lost
// (a's record whole beside them): a may come back then, with its text.
TEST_F(ChannelAttackTest, WholeReadEndingALossDoesNotBringBackAnArticleAnotherProgramDeleted) {
  for (int renameAt = 0; renameAt <= 5; ++renameAt) {
    for (const bool removed : {true, false}) {
      SCOPED_TRACE((renameAt == 0 ? std::string("not killed") : "killed at rename " + std::to_string(renameAt)) +
                   (removed ? ", headers removed" : ", headers cut short"));
      auto program = RebuildAndLoad();
      const int result = DeleteAKilledAtRename(Path(), renameAt);
      ASSERT_TRUE(result == 128 + SIGKILL || result == 0) << result;
      const bool deleteStored = ReadBack().live.count(Id(u'a')) == 0;
      if (removed) {
        fs::remove(FileHost("headers.bin"));
      } else {
        fs::resize_file(FileHost("headers.bin"), 20);
      }

      program->SetUpdateState(US_UPDATING);
      for (char16_t digit : {u'b', u'c'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
      program->ForgetDeletedArticles({Id(u'b'), Id(u'c')});
      program->SetUpdateState(US_UP_TO_DATE);
      program->Release(this, false);
      EXPECT_FALSE(program->HasUnsavedData());
      program.reset();
      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live.count(Id(u'b')) + stored.live.count(Id(u'c')), 2u);
      // Stored or not, the delete never leaves a live without its record.
      if (stored.live.count(Id(u'a')) != 0) {
        EXPECT_EQ(stored.texts.at(Id(u'a')), u"text of a")
            << (deleteStored ? "the article another program deleted came back" : "a lost its text")
            << ", unread " << stored.unread.count(Id(u'a'));
      }
    }
  }
}

}  // namespace

namespace {

// One whole read of the feed by a program: the items listed are found or
// made as the feed job does, then the deleted articles not listed are
// forgotten. Returns whether the update reported success.
bool WholeRead(CChannel& channel, std::initializer_list<char16_t> listed, const void* user) {
  channel.SetUpdateState(US_UPDATING);
  CStringSet ids;
  for (char16_t digit : listed) {
    IArticle* article = channel.GetArticleSet()->FindById(Id(digit));
    if (article == nullptr) {
      article = channel.CreateArticle(Id(digit), US_UP_TO_DATE, plat::FILETIME{});
      if (article == nullptr ||
          !channel.SetArticleProperties(article, {{u"text", std::u16string(u"new text of ") + digit}})) {
        return false;
      }
    }
    ids.insert(Id(digit));
  }
  channel.ForgetDeletedArticles(ids);
  channel.SetUpdateState(US_UP_TO_DATE);
  (void)user;
  return !channel.LastSaveFailed();
}

// An article deleted, then forgotten by a whole read that no longer lists
// it, and listed again by a later read: a new article, live, unread, with
// the text the feed gives now; twice over in one program's session (two
// forgotten records of the id behind it).
TEST_F(ChannelAttackTest, ArticleForgottenThenListedAgainIsNewEachTime) {
  {
    auto program = BuildAndLoad();
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      program->SetArticleRead(Find(*program, u'a'), true);
      Find(*program, u'a')->Delete();
      ASSERT_TRUE(program->SaveHeaders());
      EXPECT_TRUE(WholeRead(*program, {u'b', u'c'}, this));
      EXPECT_EQ(ReadBack().deleted, Ids{});
      EXPECT_TRUE(WholeRead(*program, {u'a', u'b', u'c'}, this));
      ASSERT_NE(Find(*program, u'a'), nullptr);
      EXPECT_FALSE(Find(*program, u'a')->IsDeleted());
      EXPECT_FALSE(program->IsArticleRead(Find(*program, u'a')));
      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
      EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
      EXPECT_EQ(stored.texts.at(Id(u'a')), u"new text of a");
    }
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
  }
}

// The same in a program that held the channel loaded from before another
// program stored the forget: its copy still holds a's tombstone, the file
// holds nothing of a. The feed lists a again: a new article, stored unread.
// Forgotten before this program's update began, that update makes it;
// forgotten while the update ran (a listed and found deleted), the save
// that ends it finds the headers without a and the next read makes it.
TEST_F(ChannelAttackTest, ArticleAnotherProgramForgotIsNewWhenListedAgain) {
  for (const bool duringUpdate : {false, true}) {
    SCOPED_TRACE(duringUpdate ? "forgotten while the update ran" : "forgotten before the update");
    Restart();
    {
      auto deleter = BuildAndLoad();
      Find(*deleter, u'a')->Delete();
      deleter->Release(this, false);
      ASSERT_FALSE(deleter->HasUnsavedData());
    }
    auto program = Load();
    ASSERT_TRUE(Find(*program, u'a')->IsDeleted());
    auto forget = [this] {
      auto forgetter = Load();
      EXPECT_TRUE(WholeRead(*forgetter, {u'b', u'c'}, this));
      forgetter->Release(this, false);
      ASSERT_FALSE(forgetter->HasUnsavedData());
    };
    if (duringUpdate) {
      program->SetUpdateState(US_UPDATING);
      for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
      ASSERT_TRUE(Find(*program, u'a')->IsDeleted());
      forget();
      program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
      program->SetUpdateState(US_UP_TO_DATE);
      EXPECT_FALSE(program->LastSaveFailed());
    } else {
      forget();
    }
    ASSERT_EQ(ReadBack().deleted, Ids{});
    EXPECT_TRUE(WholeRead(*program, {u'a', u'b', u'c'}, this));
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    program.reset();
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}))
        << "the feed lists a again after its record was forgotten, the update reported success, yet a is not stored";
    EXPECT_EQ(stored.unread.count(Id(u'a')), 1u);
    EXPECT_EQ(stored.texts.at(Id(u'a')), u"new text of a");
  }
}

}  // namespace

namespace {

std::atomic<int> clear_stepsLeft{0};
void KillAtClearStep(const char*) {
  if (clear_stepsLeft.fetch_sub(1) == 1) ::kill(::getpid(), SIGKILL);
}

// Another program's clear killed at any file step, while this program holds
// a, b and c loaded (b read) and the Today item's read-only set reads the
// channel. The read-only set writes nothing and finds the articles whole or
// cleared; the channel is a, b and c with the feed's digest, or nothing,
// marked lost, without it. This program's next update, a whole read of a,
// b and c, stores them: as they were (b read) when the clear did not go in,
// as new articles (with the feed's texts) when it did.
TEST_F(ChannelAttackTest, ClearKilledAtAnyStepWhileOthersReadIsWholeOrNotDone) {
  bool cleared = false;
  for (int stepAt = 1; !cleared && stepAt <= 60; ++stepAt) {
    SCOPED_TRACE("killed at file step " + std::to_string(stepAt));
    auto program = RebuildAndLoad();
    CChannelSet today;
    today.SetReadOnly(1);
    ASSERT_TRUE(today.Open());
    IChannel* shown = today.FindByName(u"Save");
    ASSERT_NE(shown, nullptr);
    shown->Acquire(this);
    ASSERT_EQ(shown->GetArticleSet()->GetCount(), 3);

    const std::u16string path = Path();
    ChildProcess clearer([path, stepAt](ChildContext&) {
      CChannel channel;
      if (!channel.OpenFromFile(path)) return 2;
      clear_stepsLeft = stepAt;
      plat::SetFileStepHook(KillAtClearStep);
      const bool done = channel.ClearData();
      plat::SetFileStepHook(nullptr);
      return done ? 0 : 3;
    });
    const int result = clearer.Wait();
    ASSERT_TRUE(result == 128 + SIGKILL || result == 0) << result;
    cleared = result == 0;

    // The Today item reads the channel again, as after a change notice.
    const auto before = Snapshot(Host(kTestContent));
    shown->Release(this, false);
    shown->Acquire(this);
    const int count = shown->GetArticleSet()->GetCount();
    EXPECT_TRUE(count == 0 || count == 3) << count;
    shown->Release(this, false);
    EXPECT_EQ(Snapshot(Host(kTestContent)), before) << "the read-only set changed the content folder";

    CChannel reader;
    ASSERT_TRUE(reader.OpenFromFile(Path()));
    const bool digest = reader.GetProperties().count(kPropFeedDigest) != 0;
    const Stored stored = ReadBack();
    const bool wentIn = stored.live.empty();
    if (wentIn) {
      EXPECT_FALSE(digest) << "a digest beside headers that hold nothing";
      EXPECT_TRUE(stored.lost);
    } else {
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
      EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
      EXPECT_EQ(stored.texts.at(Id(u'a')), u"text of a");
      // The channel file goes first in the batch: the articles may stand
      // marked lost without the digest (the next update reads them whole).
      EXPECT_TRUE(digest || stored.lost);
    }

    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) {
      IArticle* article = FindOrMake(*program, digit);
      ASSERT_NE(article, nullptr);
      if (wentIn) {
        ASSERT_TRUE(program->SetArticleProperties(article, {{u"text", std::u16string(u"new text of ") + digit}}));
      }
    }
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c')});
    program->SetUpdateState(US_UP_TO_DATE);
    EXPECT_FALSE(program->LastSaveFailed());
    program->Release(this, false);
    EXPECT_FALSE(program->HasUnsavedData());
    program.reset();
    const Stored after = ReadBack();
    EXPECT_EQ(after.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    // (Killed after the clear's batch, what it left names nothing:
    // ArticlesListedAgainAfterAClearAreNewWhateverItLeft. Killed between the
    // headers' rename and the read states', the old marks stay beside the
    // emptied headers.)
    if (!wentIn) EXPECT_EQ(after.unread, (Ids{Id(u'a'), Id(u'c')}));
    for (char16_t digit : {u'a', u'b', u'c'}) {
      EXPECT_EQ(after.texts.at(Id(digit)), (wentIn ? u"new text of " : u"text of ") + std::u16string(1, digit));
    }
    EXPECT_FALSE(after.lost);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(cleared) << "the clear never ended within the steps tried";
}

}  // namespace

namespace {

std::atomic<bool> clear_renamed{false};
// Kills the process at the folder flush that follows the clear's renames:
// its batch went in, nothing of the folder is deleted yet.
void KillAfterClearBatch(const char* step) {
  if (std::string_view(step) == "rename") clear_renamed = true;
  if (clear_renamed && std::string_view(step) == "flush folder") ::kill(::getpid(), SIGKILL);
}

// A clear stopped once its batch went in, before it deleted the rest of
// the folder, leaving the read states and/or the article records (the
// others deleted, as a clear stopped part-way through its deletes leaves
// them): the next whole read that lists a, b and c again, by a program
// loaded after the clear or by one holding its copy from before it, stores
// them as new articles, unread, with the texts the feed gives now; nothing
// the clear removed (b's read mark, the old texts) comes back from what it
// left, which is not taken for what a loss from outside left.
TEST_F(ChannelAttackTest, ArticlesListedAgainAfterAClearAreNewWhateverItLeft) {
  const std::vector<std::vector<const char*>> leftovers = {
      {}, {"unread.bin"}, {"dataidx.bin", "data.bin"}, {"unread.bin", "dataidx.bin", "data.bin"}};
  for (const auto& left : leftovers) {
    for (const bool loadedBefore : {false, true}) {
      std::string what = loadedBefore ? "the copy from before the clear;" : "loaded after the clear;";
      for (const char* name : left) what += std::string(" ") + name + " left";
      SCOPED_TRACE(what);
      Restart();
      Build();
      for (const char* name : {"unread.bin", "dataidx.bin", "data.bin"}) ASSERT_TRUE(fs::exists(FileHost(name))) << name;
      auto program = Open();
      if (loadedBefore) program->Acquire(this);
      const std::u16string path = Path();
      ChildProcess clearer([path](ChildContext&) {
        CChannel channel;
        if (!channel.OpenFromFile(path)) return 2;
        clear_renamed = false;
        plat::SetFileStepHook(KillAfterClearBatch);
        channel.ClearData();
        return 3;
      });
      ASSERT_EQ(clearer.Wait(), 128 + SIGKILL);
      ASSERT_EQ(ReadBack().live, Ids{}) << "the clear's batch did not go in";
      for (const char* name : {"unread.bin", "dataidx.bin", "data.bin"}) {
        if (std::find_if(left.begin(), left.end(), [name](const char* kept) { return std::string_view(kept) == name; }) ==
            left.end()) {
          fs::remove(FileHost(name));
        }
      }
      if (!loadedBefore) program->Acquire(this);
      EXPECT_TRUE(WholeRead(*program, {u'a', u'b', u'c'}, this));
      program->Release(this, false);
      EXPECT_FALSE(program->HasUnsavedData());
      program.reset();
      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
      EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "a mark the clear removed came back";
      EXPECT_EQ(stored.texts.at(Id(u'b')), u"new text of b");
      EXPECT_FALSE(stored.lost);
    }
  }
}

}  // namespace

namespace {

// This program holds a, b and c loaded when the headers are lost from
// outside; another program's update over the lost headers stores b only
// (its feed cut short: the loss stays marked). This program's whole read
// lists b and c, not a: it ends the loss and stores again a, which only the
// headers lost (its record is still stored). When the article records
// cannot be looked at just then (another program holds the data index
// open), the end does not end the loss without a: it fails, the copy that
// names a stays, and the end tried again when the job lets go (the index
// free by then) stores a and ends the loss; the update is reported by what
// was stored then. A copy read under the channel file's clear count vouches
// for a without its record, so its end may store a at once.
TEST_F(ChannelAttackTest, WholeReadEndingALossWhileTheRecordsCannotBeReadKeepsTheLoss) {
  struct Row {
    const char* what;
    bool recordsHeld;
    bool copyWithoutCount;  // the channel file could not be read when the copy was
  };
  const Row rows[] = {
      {"nothing held", false, false},
      {"the data index held open at the update's end", true, false},
      {"the data index held open at the update's end, the copy read without the clear count", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const bool recordsHeld = row.recordsHeld;
    Restart();
    Build();
    auto program = Open();
    if (row.copyWithoutCount) {
      const std::string file = Host(Path());
      const std::string whole = ReadHostFile(file);
      WriteHostFile(file, "XXXX" + whole.substr(4));
      program->Acquire(this);
      WriteHostFile(file, whole);
    } else {
      program->Acquire(this);
    }
    fs::remove(FileHost("headers.bin"));
    {
      auto other = Load();
      ASSERT_TRUE(other->ArticlesLost());
      other->SetUpdateState(US_UPDATING);
      IArticle* b = FindOrMake(*other, u'b');
      ASSERT_NE(b, nullptr);
      ASSERT_TRUE(other->SetArticleProperties(b, {{u"text", u"text of b"}}));
      other->SetUpdateState(US_UP_TO_DATE);
      other->Release(this, false);
      ASSERT_FALSE(other->HasUnsavedData());
    }
    {
      const Stored between = ReadBack();
      ASSERT_EQ(between.live, Ids{Id(u'b')});
      ASSERT_TRUE(between.lost);
    }
    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'b', u'c'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
    program->ForgetDeletedArticles({Id(u'b'), Id(u'c')});
    bool failed = false;
    {
      std::unique_ptr<HeldOpenFile> held;
      if (recordsHeld) {
        held = std::make_unique<HeldOpenFile>(CombinePath(CombinePath(kTestContent, u"Save"), u"dataidx.bin"));
        ASSERT_TRUE(held->Held());
      }
      program->SetUpdateState(US_UP_TO_DATE);
      // Held, the records cannot be looked at: an end that reports success
      // stored a (the copy vouched for it); one that cannot tell fails.
      if (row.copyWithoutCount) {
        EXPECT_TRUE(program->LastSaveFailed()) << "an end that could not look at the records succeeded";
      } else if (recordsHeld && !program->LastSaveFailed()) {
        const Stored atEnd = ReadBack();
        EXPECT_EQ(atEnd.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "an end reported success without a";
        EXPECT_FALSE(atEnd.lost);
      }
    }
    program->Release(this, false);
    failed = program->LastSaveFailed();
    EXPECT_FALSE(program->HasUnsavedData());
    program.reset();
    const Stored stored = ReadBack();
    if (!stored.lost) {
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "the loss ended without a, which only the headers lost";
      EXPECT_EQ(stored.texts.at(Id(u'a')), u"text of a");
      EXPECT_FALSE(failed);
    } else {
      EXPECT_TRUE(failed) << "success reported, yet the loss stays; stored " << stored.live.size() << " articles, a "
                          << stored.live.count(Id(u'a'));
    }
  }
}

}  // namespace

namespace {

// Another program clears the channel in the middle of this program's
// update, and the update's end cannot write (the storage full), nor can the
// release after it: the update fails, and once there is room the save that
// follows (the next acquire's, or the retry of the unloaded channel) stores
// nothing of the copy from before the clear: the channel stays cleared and
// marked lost, and the next whole read makes a, b and c anew, unread.
TEST_F(ChannelAttackTest, ClearInTheMiddleOfAnUpdateThenFailedSavesStoreNothingOfTheOldCopy) {
  for (const bool reacquire : {false, true}) {
    SCOPED_TRACE(reacquire ? "then acquired again" : "then saved unloaded");
    auto program = RebuildAndLoad();
    program->SetUpdateState(US_UPDATING);
    for (char16_t digit : {u'a', u'b', u'c'}) ASSERT_NE(FindOrMake(*program, digit), nullptr);
    ASSERT_NE(program->CreateArticle(Id(u'd'), US_UP_TO_DATE, plat::FILETIME{}), nullptr);
    ASSERT_TRUE(Open()->ClearData());
    program->ForgetDeletedArticles({Id(u'a'), Id(u'b'), Id(u'c'), Id(u'd')});
    plat::SimulateDiskFull(0);
    program->SetUpdateState(US_UP_TO_DATE);
    EXPECT_TRUE(program->LastSaveFailed());
    program->Release(this, false);
    plat::SimulateDiskFull(-1);
    if (reacquire) {
      program->Acquire(this);
      EXPECT_EQ(program->GetArticleSet()->GetCount(), 0);
      program->Release(this, false);
    } else {
      program->SaveHeaders();
    }
    EXPECT_FALSE(program->HasUnsavedData());
    {
      const Stored stored = ReadBack();
      EXPECT_EQ(stored.live, Ids{}) << "the copy from before the clear was stored";
      EXPECT_TRUE(stored.lost);
    }
    program->Acquire(this);
    EXPECT_TRUE(WholeRead(*program, {u'a', u'b', u'c'}, this));
    program->Release(this, false);
    program.reset();
    const Stored stored = ReadBack();
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    EXPECT_EQ(stored.texts.at(Id(u'b')), u"new text of b");
    EXPECT_FALSE(stored.lost);
  }
}

}  // namespace

namespace {

// A channel file removed or damaged from outside after another program
// cleared the channel: the program whose copy is from before the clear
// writes the file anew from that copy when it next stores a property. The
// copy cannot tell what was stored since: the file it writes keeps no
// digest or validators (they described the articles the clear dropped, and
// would make the next update of an unchanged feed store nothing) and marks
// the articles lost, so the next update reads the feed whole.
TEST_F(ChannelAttackTest, ChannelFileWrittenAnewFromACopyOfBeforeAClearClaimsNoStoredFeed) {
  const std::pair<const char*, void (*)(const std::string&)> damages[] = {
      {"removed", [](const std::string& file) { fs::remove(file); }},
      {"damaged", [](const std::string& file) { WriteHostFile(file, "XXXX" + ReadHostFile(file).substr(4)); }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(std::string("channel file ") + what);
    auto program = RebuildAndLoad();
    ASSERT_TRUE(AnotherProgramClears());
    const std::string file = Host(Path());
    damage(file);
    program->SetProperty(u"note", u"v1");
    EXPECT_FALSE(program->HasUnsavedData());
    program->Release(this, false);
    program.reset();

    CChannel reader;
    ASSERT_TRUE(reader.OpenFromFile(Path()));
    const CStringToStringMap& properties = reader.GetProperties();
    EXPECT_EQ(properties.count(kPropFeedDigest), 0u) << "a digest beside headers that hold nothing";
    EXPECT_EQ(properties.count(kPropFeedETag), 0u) << "validators beside headers that hold nothing";
    auto note = properties.find(u"note");
    EXPECT_TRUE(note != properties.end() && note->second == u"v1");
    const Stored stored = ReadBack();
    EXPECT_TRUE(stored.live.empty());
    EXPECT_TRUE(stored.lost) << "the cleared articles not marked lost";
  }
}

}  // namespace
