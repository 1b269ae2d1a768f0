// A program that kills itself at one of its file steps, as a crash or a
// power loss would stop it there.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/files/Files.h"

namespace orvtest {

// While it lives, the program kills itself (SIGKILL) at its at-th file step,
// counting only the steps named only when it is given; at 0, never.
class KillAtFileStep {
 public:
  explicit KillAtFileStep(int at, const char* only = nullptr) {
    At() = at;
    Only() = only;
    Count() = 0;
    plat::SetFileStepHook(&Step);
  }
  ~KillAtFileStep() { plat::SetFileStepHook(nullptr); }
  KillAtFileStep(const KillAtFileStep&) = delete;
  KillAtFileStep& operator=(const KillAtFileStep&) = delete;

 private:
  static int& At() {
    static int at = 0;
    return at;
  }
  static const char*& Only() {
    static const char* only = nullptr;
    return only;
  }
  static int& Count() {
    static int count = 0;
    return count;
  }
  static void Step(const char* step) {
    if (Only() != nullptr && std::strcmp(step, Only()) != 0) return;
    if (++Count() == At()) ::kill(::getpid(), SIGKILL);
  }
};

}  // namespace orvtest
