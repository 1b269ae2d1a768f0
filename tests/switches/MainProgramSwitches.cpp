/*
 * Reads the test switches from the environment when the program starts and puts their effects in
 * place. The timer period and the channel wait are set once. The file-step switches install
 * OnFileStep as the platform's hook, so each file step goes through it: it numbers the step, logs
 * it, kills the process at the chosen number, and turns simulated full storage on or off.
 */
#include "tests/switches/MainProgramSwitches.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Application.h"
#include "database/ChannelMutexTimeout.h"
#include "platform/files/Files.h"

namespace orvtest {
namespace {

int g_stepLog = -1;
long g_killAt = 0;
std::string g_fullWhile;
std::atomic<long> g_steps{0};

void OnFileStep(const char* step) {
  // fetch_add returns the old count, so the first step is numbered 1 and threads never share a
  // number.
  const long n = g_steps.fetch_add(1) + 1;
  if (g_stepLog >= 0) {
    const std::string line = std::to_string(n) + " " + step + "\n";
    // Written past the platform's files, so the log adds no steps of its own.
    if (::write(g_stepLog, line.data(), line.size()) < 0) {
      // A lost line only makes the test's record shorter.
    }
  }
  // A kill number of 0 (unset) never matches, since numbering starts at 1.
  if (n == g_killAt) ::raise(SIGKILL);
  if (!g_fullWhile.empty() && std::strcmp(step, "write") == 0) {
    struct stat st {};
    // The file is checked again at every write, so creating or deleting it changes the outcome of
    // the next write.
    plat::SimulateDiskFull(::stat(g_fullWhile.c_str(), &st) == 0 ? 0 : -1);
  }
}

}  // namespace

void ApplyHiddenTimerSwitch() {
  plat::UINT period = kHiddenTimerPeriodMs;
  if (const char* text = std::getenv("ORVNEWS_HIDDEN_TIMER_MS")) {
    const long ms = std::strtol(text, nullptr, 10);
    // For example, "250" gives 250 ms, while "0", a non-number (which strtol reads as 0) or
    // anything at or above the normal period keeps the normal period.
    if (ms > 0 && ms < static_cast<long>(kHiddenTimerPeriodMs)) period = static_cast<plat::UINT>(ms);
  }
  SetHiddenTimerPeriodForTesting(period);
}

void ApplyFileStepSwitches() {
  const char* log = std::getenv("ORVNEWS_TEST_FILE_STEPS");
  const char* killAt = std::getenv("ORVNEWS_TEST_KILL_AT_FILE_STEP");
  const char* fullWhile = std::getenv("ORVNEWS_TEST_FULL_WHILE");
  if (log && *log) g_stepLog = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (killAt && *killAt) g_killAt = std::strtol(killAt, nullptr, 10);
  if (fullWhile && *fullWhile) g_fullWhile = fullWhile;
  // The hook is set only when a switch asks for it.
  if (g_stepLog >= 0 || g_killAt > 0 || !g_fullWhile.empty()) plat::SetFileStepHook(&OnFileStep);
}

void ApplyChannelWaitSwitch() {
  if (const char* text = std::getenv("ORVNEWS_TEST_CHANNEL_WAIT_MS")) {
    const long ms = std::strtol(text, nullptr, 10);
    if (ms > 0 && ms < static_cast<long>(kDefaultChannelMutexTimeoutMs)) SetChannelMutexTimeout(static_cast<plat::DWORD>(ms));
  }
}

}  // namespace orvtest
