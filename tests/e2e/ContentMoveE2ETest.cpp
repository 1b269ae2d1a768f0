// The content folder moved by the user through the options: to a folder on a
// storage card and back with every article kept, and a move the device
// refuses part-way that leaves every channel where the program finds it. And
// the About box the main window's menu opens. And a move cut off by a kill,
// finished at the next start.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "core/Md5.h"
#include "core/VORegistry.h"
#include "database/Channel.h"
#include "database/ChannelSet.h"
#include "database/GlobalOptions.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/controls/CommCtrl.h"
#include "platform/controls/MenuBar.h"
#include "platform/files/DeviceMounts.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"
#include "platform/windows/Windows.h"
#include "tests/support/FeedChannels.h"
#include "tests/support/MainProgramE2E.h"
#include "tests/support/ScreenDriver.h"

namespace {

using orvtest::ScreenDriver;
using plat::display::WindowLine;

const std::string kProgram = orvtest::MainProgramPath();
// The tests' own copy of the program: it logs its file steps and can be
// killed at one of them.
const std::string kSwitchedProgram = orvtest::MainProgramWithSwitchesPath();
constexpr int kOptionsCommand = 2051;
constexpr int kAboutCommand = 2053;

class ContentMoveE2E : public ::testing::Test {
 protected:
  // Installs the program, mounts a storage card, stores the channels with
  // their articles and starts the program; false when its window did not open.
  bool Start(ScreenDriver& device, const std::vector<std::pair<std::u16string, int>>& channels,
             const std::string& program = kProgram) {
    if (!orvtest::InstallMainProgram()) return false;
    cardHost_ = device.Device().Scratch() + "/card";
    std::filesystem::create_directories(cardHost_);
    if (!plat::AddDeviceMount(u"\\Storage Card", cardHost_, true)) return false;
    {
      CChannelSet set;
      if (!set.Open()) return false;
      for (const auto& [name, count] : channels) {
        IChannel* c = set.Add(name);
        if (!c) return false;
        c->SetProperties(CStringToStringMap{{kPropUrl, u"http://127.0.0.1:9/" + name}, {kPropType, kChannelTypeRss}});
        int user = 0;
        c->Acquire(&user);
        for (int i = 0; i < count; ++i)
          c->CreateArticle(GetMd5Hex(name + plat::Utf8ToUtf16(std::to_string(i))), US_UP_TO_DATE, plat::FILETIME{});
        c->Release(&user, true);
      }
      original_ = GetGlobalOptions().GetContentFolder();
    }
    program_ = device.Launch(program, {});
    if (program_ <= 0) return false;
    return ScreenDriver::WaitUntil([&] { return Window(device, "Orv News").has_value(); }, 30000);
  }
  void TearDown() override {
    for (const char* v : {"ORVNEWS_TEST_FILE_STEPS", "ORVNEWS_TEST_KILL_AT_FILE_STEP"}) ::unsetenv(v);
  }
  // The channel files in a host folder.
  static int ChannelFiles(const std::string& host) {
    int count = 0;
    if (!std::filesystem::is_directory(host)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(host)) count += entry.path().extension() == ".cnl";
    return count;
  }
  // The file steps the program logged.
  static std::size_t Steps(const std::string& log) {
    std::ifstream in(log);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  std::optional<WindowLine> Window(ScreenDriver& device, const std::string& title) {
    for (const WindowLine& w : device.Windows()) {
      if (w.pid == program_ && w.visible && w.title == title && w.right - w.left >= 100) return w;
    }
    return std::nullopt;
  }
  std::optional<WindowLine> Find(ScreenDriver& device, const std::string& cls) {
    for (const WindowLine& w : device.Windows())
      if (w.pid == program_ && w.visible && w.cls == cls) return w;
    return std::nullopt;
  }
  // Articles of each channel as another program of the device reads them
  // from the content folder the settings name; -1 for a channel not found.
  static std::vector<int> Articles(const std::vector<std::u16string>& names) {
    std::vector<int> out;
    GetGlobalOptions().Reset();
    CChannelSet set;
    const bool open = set.Open();
    for (const auto& name : names) {
      IChannel* c = open ? set.FindByName(name) : nullptr;
      if (!c) {
        out.push_back(-1);
        continue;
      }
      int user = 0;
      c->Acquire(&user);
      out.push_back(c->GetArticleSet() ? c->GetArticleSet()->GetCount() : -1);
      c->Release(&user, false);
    }
    return out;
  }
  bool ApplyLocation(ScreenDriver& device, const std::string& step, const std::string& shot);
  bool OpenContentPage(ScreenDriver& device, const std::string& step);
  // Taps the left (0) or right (1) soft key.
  bool SoftKey(ScreenDriver& device, int index);
  // Waits for the program's message box and presses its default button.
  bool AnswerBox(ScreenDriver& device);
  static plat::HWND Hwnd(const WindowLine& w) { return reinterpret_cast<plat::HWND>(static_cast<std::uintptr_t>(w.hwnd)); }
  // The program's message box, while one is open.
  std::optional<WindowLine> MessageBox(ScreenDriver& device) {
    for (const WindowLine& w : device.Windows())
      if (w.pid == program_ && w.visible && w.cls == "#32770" && w.title == "Orv News" && w.right - w.left < 240)
        return w;
    return std::nullopt;
  }
  static std::u16string StoredContentFolder() { return OpenSettingsKey().GetString(u"ContentFolder", u""); }
  // The content folder on the card, and its host folder.
  static std::u16string CardFolder() { return CombinePath(u"\\Storage Card", GetDefaultContentFolder()); }
  std::string CardContentHost() const { return cardHost_ + "/Program Files/Orv News/Content"; }
  void KillHalfwayThroughAMove(ScreenDriver& device, std::vector<std::u16string>& names);
  // Starts the program, which shows a message at once; takes a screenshot of
  // it and answers it. False when a step could not be taken.
  bool StartAndReadTheMessage(ScreenDriver& device, const std::string& shot);

  std::string cardHost_;
  std::u16string original_;
  pid_t program_ = -1;
};

// Opens the options on the Content page, moves the selection of the
// location list by one step (down or up), presses Done and answers the move
// question with Yes; false when a step could not be taken.
bool ContentMoveE2E::ApplyLocation(ScreenDriver& device, const std::string& step, const std::string& shot) {
  if (!OpenContentPage(device, step)) return false;
  if (!shot.empty()) device.Screenshot(shot);
  // Done, then Yes (the default button) to the move question.
  if (!SoftKey(device, 0) || !AnswerBox(device)) return false;
  return ScreenDriver::WaitUntil([&] { return !Window(device, "Orv News Options").has_value(); }, 30000);
}

bool ContentMoveE2E::OpenContentPage(ScreenDriver& device, const std::string& step) {
  auto main = Window(device, "Orv News");
  if (!main) return false;
  plat::PostMessageW(Hwnd(*main), plat::WM_COMMAND, kOptionsCommand, 0);
  if (!ScreenDriver::WaitUntil([&] { return Window(device, "Orv News Options").has_value(); }, 20000)) return false;
  auto sheet = Window(device, "Orv News Options");
  if (plat::SendMessageW(Hwnd(*sheet), plat::PSM_SETCURSEL, 1, 0) == 0) return false;
  // The location list has the focus on the Content page.
  return device.Key(step);
}

bool ContentMoveE2E::SoftKey(ScreenDriver& device, int index) {
  auto bar = Find(device, plat::Utf16ToUtf8(plat::kMenuBarClassName));
  if (!bar) return false;
  const int x = index == 0 ? bar->left + (bar->right - bar->left) / 4 : bar->right - (bar->right - bar->left) / 4;
  return device.Tap(x, (bar->top + bar->bottom) / 2);
}

bool ContentMoveE2E::AnswerBox(ScreenDriver& device) {
  if (!ScreenDriver::WaitUntil([&] { return MessageBox(device).has_value(); }, 20000)) return false;
  const unsigned box = MessageBox(device)->hwnd;
  auto gone = [&] {
    auto now = MessageBox(device);
    return !now || now->hwnd != box;
  };
  // The box shows with the focus on its default button: one press answers it.
  return device.Key("return") && ScreenDriver::WaitUntil(gone, 20000);
}

TEST_F(ContentMoveE2E, MoveToAStorageCardAndBackKeepsEveryArticle) {
  ScreenDriver device(plat::ScreenSettings{240, 320, 96});
  ASSERT_TRUE(device.Ready());
  ASSERT_TRUE(Start(device, {{u"Alpha", 3}, {u"Beta", 5}}));
  const std::u16string cardFolder = CombinePath(u"\\Storage Card", GetDefaultContentFolder());
  ASSERT_TRUE(CreateFolderTree(cardFolder));
  ASSERT_TRUE(plat::EqualsNoCase(original_, GetDefaultContentFolder()));

  // Main Memory to the card: the card's entry is the next one down.
  ASSERT_TRUE(ApplyLocation(device, "down", "content-page-card"));
  EXPECT_TRUE(plat::EqualsNoCase(StoredContentFolder(), cardFolder));
  EXPECT_EQ(OpenSettingsKey().GetDWORD(u"ContentOnFlash", 9), 1u);
  EXPECT_TRUE(std::filesystem::exists(cardHost_ + "/Program Files/Orv News/Content/Alpha.cnl"));
  EXPECT_EQ(Articles({u"Alpha", u"Beta"}), (std::vector<int>{3, 5}));
  EXPECT_FALSE(FileExists(CombinePath(original_, u"Alpha.cnl")));

  // And back to main memory.
  ASSERT_TRUE(ApplyLocation(device, "up", ""));
  EXPECT_TRUE(plat::EqualsNoCase(StoredContentFolder(), original_));
  EXPECT_EQ(OpenSettingsKey().GetDWORD(u"ContentOnFlash", 9), 0u);
  EXPECT_EQ(Articles({u"Alpha", u"Beta"}), (std::vector<int>{3, 5}));
  EXPECT_FALSE(IsFolderNotEmpty(cardFolder));
  EXPECT_TRUE(Window(device, "Orv News").has_value());
}

// A card folder the test made read-only is refused before anything moves;
// then a move that fails part-way (another program holds one channel) brings
// back what had moved. Through both the program keeps every channel.
TEST_F(ContentMoveE2E, RefusedAndFailedMovesKeepEveryChannel) {
  ScreenDriver device(plat::ScreenSettings{240, 320, 96});
  ASSERT_TRUE(device.Ready());
  ASSERT_TRUE(Start(device, {{u"Alpha", 3}, {u"Beta", 5}, {u"Gamma", 2}}));
  const std::u16string cardFolder = CombinePath(u"\\Storage Card", GetDefaultContentFolder());
  ASSERT_TRUE(CreateFolderTree(cardFolder));
  const std::vector<std::u16string> names{u"Alpha", u"Beta", u"Gamma"};
  const std::vector<int> counts{3, 5, 2};
  auto everythingHome = [&] {
    GetGlobalOptions().Reset();
    EXPECT_TRUE(plat::EqualsNoCase(GetGlobalOptions().GetContentFolder(), original_));
    EXPECT_EQ(Articles(names), counts);
    for (const auto& name : names) EXPECT_TRUE(FileExists(CombinePath(original_, name + u".cnl")));
    EXPECT_FALSE(IsFolderNotEmpty(cardFolder)) << "nothing is left on the card";
  };

  // Read-only: refused with a message, the options stay open; Cancel closes them.
  ASSERT_TRUE(plat::SetFileAttributesW(cardFolder.c_str(), plat::FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(OpenContentPage(device, "down"));
  ASSERT_TRUE(SoftKey(device, 0));
  ASSERT_TRUE(AnswerBox(device));  // the question: Yes
  ASSERT_TRUE(AnswerBox(device));  // the refusal
  EXPECT_TRUE(Window(device, "Orv News Options").has_value());
  ASSERT_TRUE(SoftKey(device, 1));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !Window(device, "Orv News Options").has_value(); }, 20000));
  everythingHome();
  ASSERT_TRUE(plat::SetFileAttributesW(cardFolder.c_str(), 0));

  // Part-way: Beta's channel is held (as the Today item holds one it reads)
  // until the program reports the failure.
  plat::HANDLE beta = plat::CreateMutexW(nullptr, plat::FALSE, (std::u16string(kChannelMutexPrefix) + u"Beta").c_str());
  ASSERT_NE(beta, nullptr);
  ASSERT_EQ(plat::WaitForSingleObject(beta, 0), plat::WAIT_OBJECT_0);
  ASSERT_TRUE(OpenContentPage(device, "down"));
  ASSERT_TRUE(SoftKey(device, 0));
  ASSERT_TRUE(AnswerBox(device));  // the question: Yes
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return MessageBox(device).has_value(); }, 30000));
  plat::ReleaseMutex(beta);
  plat::CloseHandle(beta);
  ASSERT_TRUE(AnswerBox(device));  // "Failed to move the database."
  EXPECT_TRUE(Window(device, "Orv News Options").has_value());
  ASSERT_TRUE(SoftKey(device, 1));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !Window(device, "Orv News Options").has_value(); }, 20000));
  everythingHome();
  device.Screenshot("after-failed-move");
}

// Starts the program over 50 channels and kills it halfway through their
// move onto the card (at a file step counted by a first run that stops at
// the move question); some channels are on the card then, and the setting
// still names main memory.
void ContentMoveE2E::KillHalfwayThroughAMove(ScreenDriver& device, std::vector<std::u16string>& names) {
  std::vector<std::pair<std::u16string, int>> channels;
  for (int i = 1; i <= 50; ++i) {
    names.push_back(plat::FormatString(u"Channel %02d", i));
    channels.push_back({names.back(), 2});
  }
  const std::string log = device.Device().Scratch() + "/steps.log";
  ::setenv("ORVNEWS_TEST_FILE_STEPS", log.c_str(), 1);
  ASSERT_TRUE(Start(device, channels, kSwitchedProgram));
  ASSERT_TRUE(CreateFolderTree(CardFolder()));

  // First run: the steps up to the move question; Cancel, then the options
  // are closed and the program ends.
  ASSERT_TRUE(OpenContentPage(device, "down"));
  ASSERT_TRUE(SoftKey(device, 0));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return MessageBox(device).has_value(); }, 20000));
  const std::size_t beforeMove = Steps(log);
  ASSERT_TRUE(device.Key("escape"));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !MessageBox(device).has_value(); }, 20000));
  ASSERT_TRUE(SoftKey(device, 1));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return !Window(device, "Orv News Options").has_value(); }, 20000));
  ASSERT_EQ(orvtest::ExitMainProgram(device, program_), 0);
  ASSERT_EQ(ChannelFiles(CardContentHost()), 0);

  // Second run: the same way to the question, Yes, and killed a hundred
  // steps into the move.
  std::filesystem::remove(log);
  ::setenv("ORVNEWS_TEST_KILL_AT_FILE_STEP", std::to_string(beforeMove + 100).c_str(), 1);
  program_ = device.Launch(kSwitchedProgram, {});
  ASSERT_GT(program_, 0);
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return Window(device, "Orv News").has_value(); }, 30000));
  ASSERT_TRUE(OpenContentPage(device, "down"));
  ASSERT_TRUE(SoftKey(device, 0));
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return MessageBox(device).has_value(); }, 20000));
  ASSERT_TRUE(device.Key("return"));  // Yes
  ASSERT_EQ(device.WaitExit(program_, 60000), 128 + SIGKILL) << "the program was not killed at its step";
  for (const char* v : {"ORVNEWS_TEST_FILE_STEPS", "ORVNEWS_TEST_KILL_AT_FILE_STEP"}) ::unsetenv(v);
  const int copied = ChannelFiles(CardContentHost());
  EXPECT_GT(copied, 0);
  EXPECT_LT(copied, 50);
  GetGlobalOptions().Reset();
  EXPECT_TRUE(plat::EqualsNoCase(GetGlobalOptions().GetContentFolder(), original_));
}

bool ContentMoveE2E::StartAndReadTheMessage(ScreenDriver& device, const std::string& shot) {
  program_ = device.Launch(kProgram, {});
  if (program_ <= 0 || !ScreenDriver::WaitUntil([&] { return MessageBox(device).has_value(); }, 60000)) return false;
  // The whole box on the screen.
  const WindowLine box = *MessageBox(device);
  EXPECT_GE(box.left, 0);
  EXPECT_GE(box.top, 0);
  EXPECT_LE(box.right, 240);
  EXPECT_LE(box.bottom, 320);
  EXPECT_FALSE(device.Screenshot(shot).empty());
  if (!AnswerBox(device)) return false;
  EXPECT_FALSE(MessageBox(device).has_value()) << "told once";
  return Window(device, "Orv News").has_value();
}

// Killed halfway through the move of 50 channels, the program is started
// again: it finishes the move, says so once, and every channel is there
// with its articles, in the folder the setting names.
TEST_F(ContentMoveE2E, AMoveKilledHalfwayIsFinishedAtTheNextStart) {
  ScreenDriver device(plat::ScreenSettings{240, 320, 96});
  ASSERT_TRUE(device.Ready());
  std::vector<std::u16string> names;
  ASSERT_NO_FATAL_FAILURE(KillHalfwayThroughAMove(device, names));

  ASSERT_TRUE(StartAndReadTheMessage(device, "interrupted-move-finished"));
  EXPECT_FALSE(device.Screenshot("after-interrupted-move").empty());
  EXPECT_TRUE(plat::EqualsNoCase(StoredContentFolder(), CardFolder()));
  EXPECT_EQ(OpenSettingsKey().GetDWORD(u"ContentOnFlash", 9), 1u);
  EXPECT_EQ(ChannelFiles(CardContentHost()), 50);
  EXPECT_EQ(ChannelFiles(plat::HostPathFromDevicePath(original_)), 0);
  EXPECT_EQ(Articles(names), std::vector<int>(50, 2));
  EXPECT_EQ(orvtest::ExitMainProgram(device, program_), 0);
}

// The same, but the card is out when the program starts again: the move is
// undone, the user is told, every channel is in main memory; the copies the
// card kept go once it is back.
TEST_F(ContentMoveE2E, AMoveKilledHalfwayWithTheCardOutAtTheNextStartIsUndone) {
  ScreenDriver device(plat::ScreenSettings{240, 320, 96});
  ASSERT_TRUE(device.Ready());
  std::vector<std::u16string> names;
  ASSERT_NO_FATAL_FAILURE(KillHalfwayThroughAMove(device, names));
  std::filesystem::rename(cardHost_, cardHost_ + ".out");

  ASSERT_TRUE(StartAndReadTheMessage(device, "interrupted-move-undone"));
  GetGlobalOptions().Reset();
  EXPECT_TRUE(plat::EqualsNoCase(GetGlobalOptions().GetContentFolder(), original_));
  EXPECT_EQ(ChannelFiles(plat::HostPathFromDevicePath(original_)), 50);
  EXPECT_EQ(Articles(names), std::vector<int>(50, 2));
  EXPECT_EQ(orvtest::ExitMainProgram(device, program_), 0);

  // The card is back: the next start removes the copies, and says nothing.
  std::filesystem::rename(cardHost_ + ".out", cardHost_);
  program_ = device.Launch(kProgram, {});
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return Window(device, "Orv News").has_value(); }, 30000));
  EXPECT_FALSE(ScreenDriver::WaitUntil([&] { return MessageBox(device).has_value(); }, 2000));
  EXPECT_EQ(ChannelFiles(CardContentHost()), 0);
  EXPECT_FALSE(IsFolderNotEmpty(CardFolder()));
  EXPECT_EQ(Articles(names), std::vector<int>(50, 2));
  EXPECT_EQ(orvtest::ExitMainProgram(device, program_), 0);
}

// The main window's "About..." command (2053) opens the About box over it;
// Done closes it and the main window is back.
TEST_F(ContentMoveE2E, AboutCommandOpensTheAboutBox) {
  ScreenDriver device(plat::ScreenSettings{240, 320, 96});
  ASSERT_TRUE(device.Ready());
  ASSERT_TRUE(Start(device, {{u"Alpha", 1}}));
  auto main = Window(device, "Orv News");
  ASSERT_TRUE(main.has_value());
  auto about = [&]() -> std::optional<WindowLine> {
    for (const WindowLine& w : device.Windows())
      if (w.pid == program_ && w.visible && w.cls == "#32770" && w.title == "Orv News" && w.hwnd != main->hwnd &&
          w.right - w.left == 240)
        return w;
    return std::nullopt;
  };
  plat::PostMessageW(Hwnd(*main), plat::WM_COMMAND, kAboutCommand, 0);
  ASSERT_TRUE(ScreenDriver::WaitUntil([&] { return about().has_value(); }, 20000));
  EXPECT_FALSE(device.Screenshot("about-box").empty());
  ASSERT_TRUE(SoftKey(device, 0));
  EXPECT_TRUE(ScreenDriver::WaitUntil([&] { return !about().has_value(); }, 20000));
  EXPECT_TRUE(Window(device, "Orv News").has_value());
}

}  // namespace
