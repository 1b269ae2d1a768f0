// Which processes the display ends with its session: the programs the
// device's program starter started, known by process id and start time, and
// never what a device program handed to the desktop's opener (a browser it
// started lives on), nor a process that only got the id of a recorded program
// that ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/DeviceProcesses.h"
#include "platform/base/ProcessStat.h"
#include "platform/base/Spawn.h"
#include "platform/base/Text.h"
#include "platform/controls/ShellExecute.h"
#include "platform/display/ProgramSession.h"
#include "platform/files/Files.h"
#include "tests/support/TempDevice.h"
#include "tests/support/Wait.h"

namespace {

using namespace plat;

TEST(ProcessStat, ReadsTheParentAndStartTimeAfterTheCommandName) {
  struct Case {
    const char* text;
    bool ok;
    int parent;
    unsigned long long start;
    bool ended;
  } const cases[] = {
      {"42 (sleep) S 7 42 42 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 123456 8192 100 18446744073709551615", true, 7,
       123456, false},
      // A command name with blanks and a ")" of its own: the fields count from the last ")".
      {"43 (a) b (c)) R 1 43 43 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99 0 0\n", true, 1, 99, false},
      {"44 (gone) Z 9 44 44 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 77 0 0", true, 9, 77, true},
      {"45 (short) S 1 45 45", false, 0, 0, false},
      {"46 (bad) S 1 46 46 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 x7 0 0", false, 0, 0, false},
      {"no command name", false, 0, 0, false},
      {"", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProcessStat st;
    ASSERT_EQ(ParseProcessStat(c.text, &st), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(st.parent, c.parent);
    EXPECT_EQ(st.start, c.start);
    EXPECT_EQ(st.ended, c.ended);
  }
  // This process, as the kernel shows it.
  const auto self = ReadProcessStat(static_cast<int>(::getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->parent, static_cast<int>(::getppid()));
  EXPECT_TRUE(ProcessRunning(static_cast<int>(::getpid()), self->start));
  EXPECT_FALSE(ProcessRunning(static_cast<int>(::getpid()), self->start + 1));
}

// A started program's start time, attached or detached, is its own.
TEST(ProcessStat, SpawnTellsTheStartTimeOfTheProgram) {
  for (const bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    SpawnOptions options;
    options.detached = detached;
    int pid = 0;
    unsigned long long start = 0;
    ASSERT_EQ(SpawnProcess({"sleep", "60"}, options, &pid, &start), 0);
    const auto st = ReadProcessStat(pid);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->start, start);
    EXPECT_NE(start, 0u);
    ::kill(pid, SIGKILL);
    if (!detached) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
}

class ProgramSessionTest : public orvtest::DeviceTest {
 protected:
  void SetUp() override {
    programs_ = device_.Scratch() + "/programfiles";
    ::mkdir(programs_.c_str(), 0700);
    ASSERT_TRUE(MountFolder(u"\\Program Files\\Orv News", programs_, false));
    // A program of the device that runs until it is ended, with a helper of
    // its own started past the device's program starter (it inherits the
    // device's variables, but nothing shows it to be a program of the device).
    helper_ = device_.Scratch() + "/helper";
    WriteScript(programs_ + "/Waiter.exe", "sleep 300 &\n"
                                           "echo $! > '" + helper_ + ".new'\n"
                                           "mv '" + helper_ + ".new' '" + helper_ + "'\n"
                                           "wait");
    // The desktop's opener: starts the "browser" for the address and keeps
    // running beside it, as a desktop's opener may; both note their process
    // ids and the device's variables they were given.
    opened_ = device_.Scratch() + "/opened";
    const std::string opener = device_.Scratch() + "/opener.sh";
    WriteScript(opener, "sleep 300 &\n"
                        "echo \"$$ $! $1 [${ORVNEWS_DEVICE:-}] [${ORVNEWS_SHOWCMD:-}]\" > '" + opened_ + ".new'\n"
                        "mv '" + opened_ + ".new' '" + opened_ + "'\n"
                        "wait\n");
    ::setenv("ORVNEWS_OPENER", opener.c_str(), 1);
    // This process plays a program the device's starter started: it carries
    // the device's show command as well as the device.
    ::setenv("ORVNEWS_SHOWCMD", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("ORVNEWS_OPENER");
    ::unsetenv("ORVNEWS_SHOWCMD");
    for (int pid : leftovers_) ::kill(pid, SIGKILL);
    UnmountFolder(u"\\Program Files\\Orv News");
  }

  static void WriteScript(const std::string& host, const std::string& body) {
    orvtest::WriteHostFile(host, "#!/bin/sh\n" + body + "\n");
    ::chmod(host.c_str(), 0700);
  }
  static bool Alive(int pid) { return ReadProcessStat(pid).has_value(); }
  static bool Listed(const std::vector<ProcessIdentity>& list, int pid) {
    return std::any_of(list.begin(), list.end(), [&](const ProcessIdentity& p) { return p.pid == pid; });
  }

  std::string programs_, opened_, helper_;
  std::vector<int> leftovers_;
};

// A device program started through CreateProcessW ends with the session; the
// opener a device program handed an address to, and the program it started,
// get none of the device's variables and live on, and so does a process a
// device program started past the device's starter.
TEST_F(ProgramSessionTest, TheDevicesProgramsEndAndWhatTheDesktopOpenedLivesOn) {
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(u"\\Program Files\\Orv News\\Waiter.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, nullptr, &info));
  const int program = static_cast<int>(info.dwProcessId);
  leftovers_.push_back(program);
  ASSERT_TRUE(orvtest::Eventually([&] { return !orvtest::ReadHostFile(helper_).empty(); }, 20000));
  const int helper = std::atoi(orvtest::ReadHostFile(helper_).c_str());
  leftovers_.push_back(helper);
  ASSERT_TRUE(Alive(program));
  ASSERT_TRUE(Alive(helper));

  SHELLEXECUTEINFO open{};
  open.cbSize = sizeof open;
  open.lpFile = u"http://example.com/story";
  ASSERT_TRUE(ShellExecuteEx(&open));
  ASSERT_TRUE(orvtest::Eventually([&] { return !orvtest::ReadHostFile(opened_).empty(); }, 20000));
  std::istringstream words(orvtest::ReadHostFile(opened_));
  int opener = 0, browser = 0;
  std::string address, device, show;
  words >> opener >> browser >> address >> device >> show;
  leftovers_.push_back(opener);
  leftovers_.push_back(browser);
  EXPECT_EQ(address, "http://example.com/story");
  EXPECT_EQ(device, "[]");
  EXPECT_EQ(show, "[]");

  display::ProgramSession session;
  const std::vector<ProcessIdentity> listed = session.DevicePrograms();
  EXPECT_TRUE(Listed(listed, program));
  EXPECT_FALSE(Listed(listed, helper));
  EXPECT_FALSE(Listed(listed, opener));
  EXPECT_FALSE(Listed(listed, browser));
  session.End();
  EXPECT_FALSE(Alive(program));
  EXPECT_TRUE(Alive(helper));
  EXPECT_TRUE(Alive(opener));
  EXPECT_TRUE(Alive(browser));
}

// Records that no longer name their process: one whose process ended, and
// one whose id now belongs to another process (a later start time). Neither
// is ended, and both records go.
TEST_F(ProgramSessionTest, ARecordWhoseProcessIsGoneEndsNothing) {
  SpawnOptions detached;
  detached.detached = true;
  int other = 0;
  unsigned long long otherStart = 0;
  ASSERT_EQ(SpawnProcess({"sleep", "300"}, detached, &other, &otherStart), 0);
  leftovers_.push_back(other);
  int ended = 0;
  unsigned long long endedStart = 0;
  ASSERT_EQ(SpawnProcess({"true"}, detached, &ended, &endedStart), 0);
  ASSERT_TRUE(orvtest::Eventually([&] { return !Alive(ended); }));

  // The id of a device program that ended, taken by another process since.
  ASSERT_TRUE(RecordDeviceProcess(ProcessIdentity{other, otherStart - 1}));
  ASSERT_TRUE(RecordDeviceProcess(ProcessIdentity{ended, endedStart}));
  display::ProgramSession session;
  EXPECT_FALSE(Listed(session.DevicePrograms(), other));
  EXPECT_FALSE(Listed(session.DevicePrograms(), ended));
  session.End();
  EXPECT_TRUE(Alive(other));
  EXPECT_TRUE(RunningDeviceProcesses().empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(DeviceProcessesFolder()),
                          std::filesystem::directory_iterator()),
            0);
}

}  // namespace
