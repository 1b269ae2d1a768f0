// The switches of the tests' own copy of the service library
// (orvnewsservice_switches, tests/switches/ServiceWithSwitches.cpp): shorter
// timings, in milliseconds above 0 and below the normal value (anything else
// keeps the normal one). The library the build installs reads none of them.
//
//   ORVNEWS_SERVICE_IDLE_MS            idle wait before the checks         30000
//   ORVNEWS_SERVICE_ACTIVITY_PAUSE_MS  pause after the user was active      5000
//   ORVNEWS_SERVICE_LAUNCH_PAUSE_MS    pause between looks for the started
//                                      main program and its interface       500
//   ORVNEWS_SERVICE_ANSWER_MS          bound on each answer of the main
//                                      program (is its interface open)     5000
#pragma once

#include "service/AutoUpdateService.h"

namespace orvtest {

ServiceSettings ServiceSettingsFromEnvironment();

}  // namespace orvtest
