/*
 * Builds the service's settings from their defaults and lowers each of the four timings whose
 * variable is set.
 */
#include "tests/switches/ServiceSwitches.h"

#include <cstdlib>

namespace orvtest {

ServiceSettings ServiceSettingsFromEnvironment() {
  ServiceSettings settings;
  struct Setting {
    const char* name;
    plat::DWORD* value;
  } const settingsFromEnvironment[] = {
      {"ORVNEWS_SERVICE_IDLE_MS", &settings.idleMs},
      {"ORVNEWS_SERVICE_ACTIVITY_PAUSE_MS", &settings.activityPauseMs},
      {"ORVNEWS_SERVICE_LAUNCH_PAUSE_MS", &settings.launch.pauseMs},
      {"ORVNEWS_SERVICE_ANSWER_MS", &settings.launch.answerBoundMs},
  };
  for (const Setting& s : settingsFromEnvironment) {
    const char* text = std::getenv(s.name);
    if (!text) continue;
    const long ms = std::strtol(text, nullptr, 10);
    // The bound is the default already held in settings, so an idle wait of "100" becomes 100,
    // while "40000" keeps 30000.
    if (ms > 0 && ms < static_cast<long>(*s.value)) *s.value = static_cast<plat::DWORD>(ms);
  }
  return settings;
}

}  // namespace orvtest
