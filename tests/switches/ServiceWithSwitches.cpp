// In the tests' own copy of the service library only: the timings of
// tests/switches/ServiceSwitches.h, set when the host loads the library,
// before it calls NEW_Init.
#include "tests/switches/ServiceSwitches.h"

namespace {

const bool g_applied = (SetServiceSettingsForTesting(orvtest::ServiceSettingsFromEnvironment()), true);

}  // namespace
