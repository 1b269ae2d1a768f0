// A move of the content folder cut off at each of its file steps: the program
// killed there, or the storage card taken out there. After the next start, or
// the card's return, every channel is whole in one folder with its articles,
// pictures and read marks, and the content folder setting names that folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "core/Md5.h"
#include "core/VORegistry.h"
#include "database/Channel.h"
#include "database/ChannelSet.h"
#include "database/ContentMove.h"
#include "database/GlobalOptions.h"
#include "platform/base/Text.h"
#include "platform/files/DeviceMounts.h"
#include "platform/files/Files.h"
#include "tests/database/ChannelFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace orvtest;

constexpr char16_t kCard[] = u"\\Storage Card";
constexpr char16_t kCardFolder[] = u"\\Storage Card\\News";

// A channel of the fixture: its articles, how many of them are read, and
// how many have a picture.
struct Kept {
  std::u16string name;
  int articles;
  int read;
  int pictures;
};
const std::vector<Kept> kChannels = {
    {u"Alpha", 3, 1, 0}, {u"Beta", 2, 0, 2}, {u"Gamma", 4, 4, 0}, {u"Delta", 1, 0, 0}};

std::u16string ArticleId(const std::u16string& channel, int i) {
  return GetMd5Hex(channel + plat::Utf8ToUtf16(std::to_string(i)));
}

// The step at which the hook acts, and the steps counted so far.
std::atomic<long> g_steps{0};
long g_actAt = 0;
std::string g_cardHost;
bool g_cardOut = false;

void KillAtStep(const char*) {
  if (++g_steps == g_actAt) ::raise(SIGKILL);
}

void CardOutAtStep(const char*) {
  if (++g_steps != g_actAt) return;
  std::filesystem::rename(g_cardHost, g_cardHost + ".out");
  g_cardOut = true;
}

// The steps of a move that runs to its end, by kind.
std::vector<std::string> g_stepKinds;
void RecordStep(const char* step) { g_stepKinds.push_back(step); }

class ContentMoveTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    cardHost_ = device_.Scratch() + "/card";
    std::filesystem::create_directories(cardHost_);
    ASSERT_TRUE(plat::MountFolder(kCard, cardHost_, true));
    {
      CChannelSet set;
      ASSERT_TRUE(set.Open());
      for (const Kept& kept : kChannels) {
        IChannel* channel = set.Add(kept.name);
        ASSERT_NE(channel, nullptr);
        channel->SetProperty(kPropUrl, u"http://" + kept.name + u".test/");
        channel->Acquire(this);
        for (int i = 0; i < kept.articles; ++i) {
          IArticle* article = channel->CreateArticle(ArticleId(kept.name, i), US_UP_TO_DATE, plat::FILETIME{});
          ASSERT_NE(article, nullptr);
          if (i < kept.read) channel->SetArticleRead(article, true);
          if (i < kept.pictures) {
            // A picture the update downloaded.
            const std::u16string url = u"http://" + kept.name + u".test/p" + plat::Utf8ToUtf16(std::to_string(i));
            article->GetBinaries()->AddUrl(url);
            IBinary* picture = article->GetBinaries()->Lookup(url);
            ASSERT_NE(picture, nullptr);
            std::u16string path;
            picture->GetFileName(path, true);
            WriteHostFile(Host(path), std::string(3000 + i, static_cast<char>('p' + i)));
            picture->SetUpdateState(US_UP_TO_DATE);
          }
        }
        channel->Release(this, true);
      }
    }
    pristine_ = device_.Scratch() + "/pristine";
    std::filesystem::copy(Host(kTestContent), pristine_, std::filesystem::copy_options::recursive);
    files_ = Snapshot(pristine_);
    std::erase_if(files_, [](const auto& entry) { return entry.first.back() == '/'; });
    std::filesystem::remove_all(Host(kTestContent));
    ASSERT_GE(files_.size(), 8u);
  }
  void TearDown() override {
    plat::SetFileStepHook(nullptr);
    ClearContentMoveRecord();
  }

  // The host folder behind a folder of the fixture (the card's is mounted).
  std::string FolderHost(const std::u16string& folder) const {
    return folder == kCardFolder ? cardHost_ + "/News" : Host(folder);
  }
  // The files below a folder of the fixture, with their bytes.
  std::map<std::string, std::string> FilesIn(const std::u16string& folder) const {
    auto files = Snapshot(FolderHost(folder));
    std::erase_if(files, [](const auto& entry) { return entry.first.back() == '/'; });
    return files;
  }
  static std::string NamesOf(const std::map<std::string, std::string>& files) {
    std::string names;
    for (const auto& entry : files) names += entry.first + " (" + std::to_string(entry.second.size()) + ") ";
    return names;
  }

  // The database as made, in from; to made empty; no move recorded.
  void Reset(const std::u16string& from, const std::u16string& to) {
    for (const std::u16string& folder : {std::u16string(kTestContent), std::u16string(kCardFolder)}) {
      std::filesystem::remove_all(FolderHost(folder));
    }
    std::filesystem::copy(pristine_, FolderHost(from), std::filesystem::copy_options::recursive);
    ASSERT_TRUE(CreateFolderTree(to));
    ClearContentMoveRecord();
    ASSERT_TRUE(GetGlobalOptions().SetContentFolder(from, from == kCardFolder ? kCard : u""));
    GetGlobalOptions().Reset();
  }

  // Every channel whole in the folder the setting names, nothing of them left
  // in the other one, and every article and read mark as made.
  void ExpectWholeIn(const std::u16string& folder, const std::u16string& other) {
    GetGlobalOptions().Reset();
    EXPECT_TRUE(plat::EqualsNoCase(GetGlobalOptions().GetContentFolder(), folder))
        << plat::Utf16ToUtf8(GetGlobalOptions().GetContentFolder());
    EXPECT_EQ(GetGlobalOptions().GetContentOnFlash(), folder == kCardFolder ? 1 : 0);
    const auto files = FilesIn(folder);
    EXPECT_TRUE(files == files_) << "every file of every channel, byte for byte; found " << NamesOf(files);
    const auto left = FilesIn(other);
    EXPECT_TRUE(left.empty()) << "left behind: " << NamesOf(left);
    ContentMoveRecord record;
    EXPECT_FALSE(ReadContentMoveRecord(record)) << "nothing left to do";

    CChannelSet reader;
    reader.SetReadOnly(1);
    ASSERT_TRUE(reader.Open());
    ASSERT_EQ(reader.GetCount(), static_cast<int>(kChannels.size()));
    for (const Kept& kept : kChannels) {
      IChannel* channel = reader.FindByName(kept.name);
      ASSERT_NE(channel, nullptr) << plat::Utf16ToUtf8(kept.name);
      channel->Acquire(this);
      ASSERT_EQ(channel->GetArticleSet()->GetCount(), kept.articles) << plat::Utf16ToUtf8(kept.name);
      for (int i = 0; i < kept.articles; ++i) {
        IArticle* article = channel->GetArticleSet()->FindById(ArticleId(kept.name, i));
        ASSERT_NE(article, nullptr);
        EXPECT_EQ(channel->IsArticleRead(article), i < kept.read) << plat::Utf16ToUtf8(kept.name) << " " << i;
      }
      channel->Release(this, false);
    }
  }

  // The step halfway through the copies of a move onto the card: the next
  // start's settling of a move cut there copies the rest, switches and
  // removes the old entries, each a step of its own.
  long HalfwayThroughTheCopies() {
    Reset(kTestContent, kCardFolder);
    {
      CChannelSet set;
      EXPECT_TRUE(set.Open());
      g_stepKinds.clear();
      plat::SetFileStepHook(&RecordStep);
      EXPECT_TRUE(set.MoveContentFolder(kCardFolder, kCard));
      plat::SetFileStepHook(nullptr);
    }
    // The first removal is a move of an old entry; the copies come before it.
    const auto firstRemoval = std::find(g_stepKinds.begin(), g_stepKinds.end(), std::string("move"));
    EXPECT_NE(firstRemoval, g_stepKinds.end());
    const long copies = static_cast<long>(firstRemoval - g_stepKinds.begin());
    EXPECT_GE(copies, 8);
    return copies / 2;
  }
  // A child that moves the content folder onto the card, killed at that step.
  void KillMoveAt(long step) {
    const int result = RunInChild([step](ChildContext&) {
      CChannelSet set;
      if (!set.Open()) return 3;
      g_steps = 0;
      g_actAt = step;
      plat::SetFileStepHook(&KillAtStep);
      return set.MoveContentFolder(kCardFolder, kCard) ? 0 : 4;
    });
    ASSERT_EQ(result, 128 + SIGKILL);
  }

  std::string cardHost_;
  std::string pristine_;
  std::map<std::string, std::string> files_;  // of the content folder as made
};

// The program is killed at each file step of a move onto the card, in turn;
// the next start finishes the move or undoes it, and says which.
TEST_F(ContentMoveTest, AMoveKilledAtAnyStepIsFinishedOrUndoneAtTheNextStart) {
  int killed = 0;
  for (long step = 1; step < 1000; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    Reset(kTestContent, kCardFolder);
    const int result = RunInChild([step](ChildContext&) {
      CChannelSet set;
      if (!set.Open()) return 3;
      g_steps = 0;
      g_actAt = step;
      plat::SetFileStepHook(&KillAtStep);
      return set.MoveContentFolder(kCardFolder, kCard) ? 0 : 4;
    });
    if (result == 0) {
      // Every step has had its kill: the move ran to its end.
      ExpectWholeIn(kCardFolder, kTestContent);
      break;
    }
    ASSERT_EQ(result, 128 + SIGKILL);
    ++killed;
    ContentMoveRecord record;
    ASSERT_TRUE(ReadContentMoveRecord(record)) << "the move is recorded before its first file";

    // The next start.
    CChannelSet set;
    ASSERT_TRUE(set.Open());
    EXPECT_EQ(set.GetCount(), static_cast<int>(kChannels.size()));
    const SettledContentMove settled = set.TakeSettledMove();
    ASSERT_NE(settled.kind, SettledContentMove::kNone) << "the user is told";
    EXPECT_EQ(settled.to, kCardFolder);
    EXPECT_EQ(set.TakeSettledMove().kind, SettledContentMove::kNone) << "once";
    if (settled.kind == SettledContentMove::kFinished) {
      ExpectWholeIn(kCardFolder, kTestContent);
    } else {
      ExpectWholeIn(kTestContent, kCardFolder);
    }
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(killed, 10);
}

// The card is taken out at each file step of a move, in turn, onto it and
// off it. The move fails or ends; once the card is back and the folder is
// opened again, every channel is whole in one folder.
TEST_F(ContentMoveTest, ACardTakenOutAtAnyStepLeavesEveryChannelWholeOnceItIsBack) {
  struct Direction {
    const char* name;
    std::u16string from, to, card;
  };
  const Direction directions[] = {{"onto the card", kTestContent, kCardFolder, kCard},
                                  {"off the card", kCardFolder, kTestContent, u""}};
  g_cardHost = cardHost_;
  for (const Direction& d : directions) {
    int takenOut = 0;
    for (long step = 1; step < 1000; ++step) {
      SCOPED_TRACE(std::string(d.name) + ", card out at step " + std::to_string(step));
      Reset(d.from, d.to);
      CChannelSet set;
      ASSERT_TRUE(set.Open());
      g_steps = 0;
      g_actAt = step;
      g_cardOut = false;
      plat::SetFileStepHook(&CardOutAtStep);
      const bool moved = set.MoveContentFolder(d.to, d.card);
      plat::SetFileStepHook(nullptr);
      if (!g_cardOut) {
        ASSERT_TRUE(moved);
        ExpectWholeIn(d.to, d.from);
        break;
      }
      ++takenOut;
      // A failure names what could not be moved.
      if (!moved) {
        EXPECT_EQ(set.GetMoveFailure().kind, ContentMoveFailure::kNotMoved);
      }
      // The card is back and the program opens the folder again.
      std::filesystem::rename(cardHost_ + ".out", cardHost_);
      ASSERT_TRUE(set.Open());
      EXPECT_EQ(set.GetCount(), static_cast<int>(kChannels.size()));
      EXPECT_EQ(set.TakeSettledMove().kind, SettledContentMove::kNone) << "the move's own result was told";
      if (moved) {
        ExpectWholeIn(d.to, d.from);
      } else {
        ExpectWholeIn(d.from, d.to);
      }
      if (HasFatalFailure()) return;
    }
    EXPECT_GE(takenOut, 10) << d.name;
  }
}

// A recorded move that does not fit the folders as they are (its text
// damaged, a folder it names gone, the new folder the old one or inside it)
// never removes or hides a channel: the next start finds every channel whole
// in the folder the setting names.
TEST_F(ContentMoveTest, ARecordThatDoesNotFitTheFoldersLeavesEveryChannelWhereItIs) {
  constexpr char16_t kGone[] = u"\\Gone\\News";
  constexpr char16_t kInner[] = u"\\Content\\Inner";
  struct Case {
    const char* name;
    std::u16string text;  // stored as it is when not empty
    std::u16string from, to;
    ContentMoveRecord::Phase phase;
  };
  const Case cases[] = {
      {"unreadable text", u"from=;phase=x;=;;", u"", u"", ContentMoveRecord::kCopying},
      {"copying from a folder that is gone", u"", kGone, kTestContent, ContentMoveRecord::kCopying},
      {"switching from a folder that is gone", u"", kGone, kTestContent, ContentMoveRecord::kSwitching},
      {"copying to a folder that is gone", u"", kTestContent, kGone, ContentMoveRecord::kCopying},
      {"removing, the new folder gone", u"", kTestContent, kGone, ContentMoveRecord::kRemoving},
      {"copying onto itself", u"", kTestContent, kTestContent, ContentMoveRecord::kCopying},
      {"switching onto itself", u"", kTestContent, kTestContent, ContentMoveRecord::kSwitching},
      {"copying into a folder inside it", u"", kTestContent, kInner, ContentMoveRecord::kCopying},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(kTestContent, kCardFolder);
    std::filesystem::remove_all(Host(u"\\Gone"));
    // A folder inside the content folder that another program made.
    ASSERT_TRUE(CreateFolderTree(kInner));
    if (!c.text.empty()) {
      ASSERT_TRUE(OpenSettingsKey().SetString(u"ContentMove", c.text));
    } else {
      ContentMoveRecord record;
      record.from = c.from;
      record.to = c.to;
      record.phase = c.phase;
      ASSERT_TRUE(WriteContentMoveRecord(record));
    }
    {
      CChannelSet set;
      ASSERT_TRUE(set.Open());
      EXPECT_EQ(set.GetCount(), static_cast<int>(kChannels.size()));
    }
    ExpectWholeIn(kTestContent, kCardFolder);
    if (HasFatalFailure()) return;
  }
}

// A second failure while the next start finishes a move that was killed
// halfway: that start killed at each of its own file steps, or the card
// taken out at each. The start after it (with the card back) still finds
// every channel whole in one folder, and the user is told how the move ended.
TEST_F(ContentMoveTest, ASecondFailureWhileACutMoveIsSettledLeavesEveryChannelWhole) {
  const long cut = HalfwayThroughTheCopies();
  g_cardHost = cardHost_;
  for (const bool kill : {true, false}) {
    int failed = 0;
    for (long step = 1; step < 1000; ++step) {
      SCOPED_TRACE("move killed at step " + std::to_string(cut) + ", its settling " +
                   (kill ? "killed" : "its card taken out") + " at step " + std::to_string(step));
      Reset(kTestContent, kCardFolder);
      KillMoveAt(cut);
      if (HasFatalFailure()) return;
      bool cutAgain = false;
      if (kill) {
        const int result = RunInChild([step](ChildContext&) {
          g_steps = 0;
          g_actAt = step;
          plat::SetFileStepHook(&KillAtStep);
          CChannelSet set;
          return set.Open() ? 0 : 3;
        });
        cutAgain = result != 0;
        if (cutAgain) {
          ASSERT_EQ(result, 128 + SIGKILL);
        }
      } else {
        CChannelSet set;
        g_steps = 0;
        g_actAt = step;
        g_cardOut = false;
        plat::SetFileStepHook(&CardOutAtStep);
        set.Open();
        plat::SetFileStepHook(nullptr);
        cutAgain = g_cardOut;
        if (cutAgain) {
          EXPECT_NE(set.TakeSettledMove().kind, SettledContentMove::kNone) << "the user is told how the move ended";
          std::filesystem::rename(cardHost_ + ".out", cardHost_);
        }
      }
      if (!cutAgain) break;  // the settling ran to its end before that step
      ++failed;
      // The next start (the card back).
      CChannelSet set;
      ASSERT_TRUE(set.Open());
      EXPECT_EQ(set.GetCount(), static_cast<int>(kChannels.size()));
      const SettledContentMove settled = set.TakeSettledMove();
      EXPECT_EQ(settled.kind != SettledContentMove::kNone, kill) << "the user is told once";
      GetGlobalOptions().Reset();
      if (plat::EqualsNoCase(GetGlobalOptions().GetContentFolder(), kCardFolder)) {
        ExpectWholeIn(kCardFolder, kTestContent);
      } else {
        ExpectWholeIn(kTestContent, kCardFolder);
      }
      if (HasFatalFailure()) return;
    }
    EXPECT_GE(failed, 10) << "the settling of a move cut halfway has its file steps";
  }
}

}  // namespace
