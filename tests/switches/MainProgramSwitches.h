// The switches of the tests' own copy of the main program ("Orv News" built
// from tests/switches/SwitchedMainProgram.cpp). The program the build
// installs reads none of them.
//
//   ORVNEWS_HIDDEN_TIMER_MS         a shorter period of the hidden window's
//                                   timers (milliseconds)
//   ORVNEWS_TEST_FILE_STEPS         a host file: every file step of the
//                                   process (write, flush, rename, folder
//                                   flush, move) is numbered from 1 and
//                                   appended to it as "<number> <step>"
//   ORVNEWS_TEST_KILL_AT_FILE_STEP  at that step the program ends itself
//                                   with SIGKILL before the step is carried
//                                   out, as a power loss would end it there
//   ORVNEWS_TEST_FULL_WHILE         a host file: while it exists (a big file
//                                   a person copied to the device and may
//                                   delete again), every write of the
//                                   program finds the storage full
//   ORVNEWS_TEST_CHANNEL_WAIT_MS    a shorter wait for a channel another
//                                   program holds (milliseconds) before the
//                                   work on it is given up as not done
#pragma once

namespace orvtest {

// Sets the hidden timers' period from ORVNEWS_HIDDEN_TIMER_MS: a value above
// 0 and below the normal period shortens it; anything else, or none, keeps
// the normal one.
void ApplyHiddenTimerSwitch();

// Puts the file-step log, the kill and the full storage in place when any
// of their variables is set.
void ApplyFileStepSwitches();

// Shortens the wait for a busy channel from ORVNEWS_TEST_CHANNEL_WAIT_MS: a
// value above 0 and below the normal wait; anything else, or none, keeps it.
void ApplyChannelWaitSwitch();

}  // namespace orvtest
