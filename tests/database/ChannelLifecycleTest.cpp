// A channel renamed, removed or cleared, as the user does it, where the files
// or other programs stand in the way: another program holding the channel,
// a program renaming it killed at any step, a data folder left without its
// channel file, a program holding the channel loaded while another renames
// or removes it, a full disk; and the Today item's read-only channel set
// over a content folder that is not there.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "database/Article.h"
#include "database/Channel.h"
#include "database/ChannelMutexTimeout.h"
#include "database/ChannelSet.h"
#include "database/TodayChannelFilter.h"
#include "platform/files/Files.h"
#include "tests/database/ChannelFixture.h"
#include "tests/database/StoredChannelFixture.h"
#include "tests/database/HeldMutex.h"
#include "tests/database/KillAtFileStep.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace orvtest;
namespace fs = std::filesystem;

std::u16string EscapedName(const std::u16string& name) { return CChannel::EscapeName(name); }


class ChannelLifecycleTest : public StoredChannelTest {
 protected:
};

// A channel file lost from outside leaves its data folder with every
// article. Renaming another channel to that name must not delete those
// records without a copy: the rename is refused, or the folder is kept.
TEST_F(ChannelLifecycleTest, RenameOntoAFolderWhoseChannelFileWasLostKeepsItsArticles) {
  Build();
  const auto folderBefore = Snapshot(FolderHost());
  fs::remove(ContentHost(u"Save.cnl"));
  CChannel other;
  ASSERT_TRUE(other.Rename(u"Other"));
  other.SetProperty(kPropUrl, u"http://other.test/");
  const bool renamed = other.Rename(u"Save");
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(Host(kTestContent))) {
    if (entry.is_directory() && Snapshot(entry.path().string()) == folderBefore) kept = true;
  }
  EXPECT_TRUE(kept) << "the lost channel's articles were deleted by the rename (renamed: " << renamed << ")";
  // Refused: the renamed channel stays as it was, under its own name.
  EXPECT_FALSE(renamed);
  EXPECT_EQ(other.GetName(), u"Other");
  EXPECT_TRUE(HostExists(ContentHost(u"Other.cnl")));
  EXPECT_TRUE(HostExists(ContentHost(u"Other")));
  EXPECT_FALSE(HostExists(ContentHost(u"Save.cnl")));
}

// Another program renames or removes the channel while this one holds it
// loaded with a change of its own. This program's next saves must not make
// the channel again under its old name: the user renamed or removed it.
TEST_F(ChannelLifecycleTest, ChannelRenamedOrRemovedElsewhereIsNotMadeAgainByAStaleProgram) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed by another program" : "renamed by another program");
    auto program = RebuildAndLoad();
    {
      auto other = Open();
      if (removed) {
        other->DeleteFiles();
      } else {
        ASSERT_TRUE(other->Rename(u"Moved"));
      }
    }
    ASSERT_FALSE(HostExists(ContentHost(u"Save.cnl")));
    program->SetArticleRead(Find(*program, u'c'), true);
    program->SetProperty(u"note", u"mine");
    program->Release(this, false);
    // Not stored, and said so: the changes stay pending.
    EXPECT_TRUE(program->HasUnsavedData());
    EXPECT_FALSE(program->SaveHeaders());
    program.reset();

    EXPECT_FALSE(HostExists(ContentHost(u"Save.cnl"))) << "the channel came back under its old name";
    EXPECT_FALSE(HostExists(FolderHost())) << "the channel's folder came back under its old name";
    if (!removed) {
      const Stored stored = ReadBack(CombinePath(kTestContent, u"Moved.cnl"));
      EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
    }
  }
}

// Only the channel file lost from outside, its data folder still there:
// the channel is not gone, and the next save writes the file again from
// what this program holds, with its changes.
TEST_F(ChannelLifecycleTest, ChannelFileLostFromOutsideIsWrittenAgain) {
  auto program = BuildAndLoad();
  fs::remove(ContentHost(u"Save.cnl"));
  program->SetArticleRead(Find(*program, u'c'), true);
  program->SetProperty(u"note", u"mine");
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  program.reset();

  ASSERT_TRUE(HostExists(ContentHost(u"Save.cnl")));
  auto reader = Open();
  EXPECT_EQ(reader->GetProperties().count(u"note"), 1u);
  EXPECT_EQ(reader->GetProperties().count(kPropUrl), 1u);
  reader.reset();
  const Stored stored = ReadBack();
  EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')}));
  EXPECT_EQ(stored.unread, Ids{Id(u'a')});
}

// The user marks c read while the disk is full (the mark waits), then
// renames the channel while the disk is still full (the rename fails and
// says so). The waiting mark is not dropped: it is stored once there is
// room, or the channel still says it holds unsaved changes.
TEST_F(ChannelLifecycleTest, FailedRenameKeepsAWaitingReadMark) {
  auto program = BuildAndLoad();
  plat::SimulateDiskFull(0);
  program->SetArticleRead(Find(*program, u'c'), true);
  ASSERT_TRUE(program->HasUnsavedData());
  const bool renamed = program->Rename(u"Renamed");
  plat::SimulateDiskFull(-1);
  EXPECT_FALSE(renamed);
  const bool pending = program->HasUnsavedData();
  program->Release(this, false);
  EXPECT_FALSE(program->HasUnsavedData());
  const std::u16string path = program->GetFilePath();
  program.reset();
  EXPECT_EQ(ReadBack(path).unread, Ids{Id(u'a')}) << "the user's mark of c was dropped (pending after the rename: "
                                                   << pending << ")";
}

// The user removes a channel, or clears its data, while another program
// holds the channel's mutex past the time-out. The command is refused where
// the user can see it (it says it failed, and the caller tells the user):
// the channel stays in the list with its articles, loaded and stored, so
// nothing looks done that is not. Once the channel is free, the command
// takes: the removed channel does not come back at the next start, the
// cleared articles do not show again.
TEST_F(ChannelLifecycleTest, RemoveOrClearWhileTheChannelIsBusyIsNotLostQuietly) {
  const Ids all{Id(u'a'), Id(u'b'), Id(u'c')};
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "removed" : "cleared");
    Restart();
    Build();
    {
      CChannelSet set;
      ASSERT_TRUE(set.Open());
      ASSERT_EQ(set.GetCount(), 1);
      IChannel* channel = set.GetAt(0);
      channel->Acquire(this);  // the channel's article list is open
      bool done = true;
      {
        HeldMutex busy(u"CL.Save");
        ASSERT_TRUE(busy.Held());
        done = remove ? set.Remove(u"Save") : channel->ClearData();
      }
      EXPECT_FALSE(done) << "reported done while another program held the channel";
      ASSERT_EQ(set.FindByName(u"Save"), channel) << "the channel left the list";
      EXPECT_EQ(channel->GetArticleSet()->GetCount(), 3) << "the loaded articles were dropped";
      channel->Release(this, false);
      EXPECT_EQ(ReadBack().live, all);

      done = remove ? set.Remove(u"Save") : channel->ClearData();
      EXPECT_TRUE(done) << "not done with the channel free";
      if (!remove) {
        channel->Acquire(this);
        EXPECT_EQ(channel->GetArticleSet()->GetCount(), 0) << "the cleared articles show again";
        channel->Release(this, false);
      }
    }
    CChannelSet again;
    ASSERT_TRUE(again.Open());
    if (remove) {
      EXPECT_EQ(again.GetCount(), 0) << "the removed channel came back at the next start";
    } else {
      EXPECT_EQ(again.GetCount(), 1);
      EXPECT_TRUE(ReadBack().live.empty()) << "the cleared articles are back at the next start";
    }
  }
}

// A program renaming the channel is killed at each step of the rename in
// turn (the folder's moves, the new channel file's write and rename). The
// next start finds the channel under its old or its new name, with its
// articles and marks: not an empty channel beside a folder that holds them.
TEST_F(ChannelLifecycleTest, RenameKilledAtAnyStepLeavesTheChannelWithItsArticles) {
  int finished = 0;
  for (int step = 1; step <= 40 && finished < 1; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    Restart();
    Build();
    const std::u16string path = Path();
    ChildProcess renamer([path, step](ChildContext&) {
      CChannel channel;
      if (!channel.OpenFromFile(path)) return 2;
      const KillAtFileStep kill(step);
      return channel.Rename(u"Renamed") ? 0 : 3;
    });
    const int result = renamer.Wait();
    ASSERT_TRUE(result == 128 + SIGKILL || result == 0) << result;
    if (result == 0) ++finished;
    std::vector<std::u16string> names;
    {
      CChannelSet set;
      ASSERT_TRUE(set.Open());
      for (int i = 0; i < set.GetCount(); ++i) names.push_back(set.GetAt(i)->GetName());
    }
    ASSERT_EQ(names.size(), 1u);
    const Stored stored = ReadBack(CombinePath(kTestContent, EscapedName(names[0]) + u".cnl"));
    EXPECT_EQ(stored.live, (Ids{Id(u'a'), Id(u'b'), Id(u'c')})) << "under " << plat::Utf16ToUtf8(names[0]);
    EXPECT_EQ(stored.unread, (Ids{Id(u'a'), Id(u'c')}));
    if (HasFailure()) break;
  }
  EXPECT_EQ(finished, 1) << "the rename was not run to its end";
}

// The Today item's read-only set over a content folder that is not there
// (removed, not yet made): it shows no channel and makes no folder.
TEST_F(ChannelLifecycleTest, ReadOnlyChannelSetMakesNoFolder) {
  fs::remove_all(Host(kTestContent));
  {
    CChannelSet set;
    set.SetReadOnly(1);
    set.Open();
    EXPECT_EQ(set.GetCount(), 0);
  }
  EXPECT_FALSE(HostExists(Host(kTestContent))) << "the read-only set made the content folder";
  const std::u16string templates = GetGlobalOptions().GetTemplatesFolder();
  EXPECT_FALSE(HostExists(Host(templates))) << "the read-only set made the templates folder";
}

// The user hid channel "Save" from the Today screen. While its channel file
// is out of the content folder for a moment (a move or a save by another
// program), the Today item's read-only set reads the folder. The user's
// choice is not forgotten: the read-only set writes nothing.
TEST_F(ChannelLifecycleTest, ReadOnlyChannelSetKeepsTheTodaySelection) {
  Build();
  CTodayChannelFilter* filter = CTodayChannelFilter::GetInstance();
  filter->Load();
  ASSERT_TRUE(filter->SetIncluded(u"Save", false));
  fs::rename(ContentHost(u"Save.cnl"), ContentHost(u"Save.cnl.moving"));
  {
    CChannelSet set;
    set.SetReadOnly(1);
    set.Open();
  }
  fs::rename(ContentHost(u"Save.cnl.moving"), ContentHost(u"Save.cnl"));
  filter->Load();
  CStringToStringMap entries;
  filter->GetEntries(entries);
  ASSERT_EQ(entries.count(u"Save"), 1u) << "the read-only set removed the user's choice";
  EXPECT_FALSE(filter->IsIncluded(u"Save", false)) << "the hidden channel shows on the Today screen again";
}

}  // namespace
