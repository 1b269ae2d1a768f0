// Turning the device's screen, as the device's rotation does: the panel's
// width and height swap (the DPI stays), the device's screen settings say
// so, and every program hears of it as on the device: each top-level window
// gets WM_SETTINGCHANGE with SETTINGCHANGE_RESET (its process takes up the
// new screen before any of its windows sees the message), then
// WM_SETTINGCHANGE with SPI_SETWORKAREA, since the work area changed with
// the screen. Windows that fit themselves to the screen or to the work area
// lay themselves out again; the soft-key bars move to the screen's new foot.
#pragma once

#include <optional>
#include <string>

#include "platform/base/ScreenSettings.h"
#include "platform/display/ScreenComposer.h"

namespace plat::display {

// to: "landscape", "portrait", or empty for the other way than now. The
// screen afterwards (unchanged when it already lay that way); nothing for
// another word or when the settings cannot be written.
std::optional<ScreenSettings> TurnScreen(ScreenComposer& composer, const std::string& to);

}  // namespace plat::display
