// The tests' own copy of the program "Orv News": the installed program with
// the switches of tests/switches/MainProgramSwitches.h read at its start.
#include "app/Application.h"
#include "tests/switches/MainProgramSwitches.h"

int main(int argc, char** argv) {
  orvtest::ApplyFileStepSwitches();
  orvtest::ApplyHiddenTimerSwitch();
  orvtest::ApplyChannelWaitSwitch();
  return ProgramMain(argc, argv);
}
