// Settings found damaged: the device's settings store was set aside and
// started afresh (by this program or another of the device); the main
// program tells the user once, over its window when it opens.
#pragma once

#include "platform/windows/Windows.h"

// Takes the store's note of the reset, when there is one, and tells the user
// in a message box under owner. The note goes with the call, so of the
// windows and programs that open, one alone tells it.
void TellOfSettingsReset(plat::HWND owner);
