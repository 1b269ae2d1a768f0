/*
 * Turns the device screen by swapping its width and height. The new settings are written and
 * applied under the composer's lock, so no composition sees a half-changed screen. Only after a
 * successful write are the two setting-change messages broadcast and the screen-change notice
 * raised.
 */
#include "platform/display/ScreenTurn.h"

#include "platform/controls/Shell.h"
#include "platform/gdi/Gdi.h"
#include "platform/ipc/ScreenNotice.h"
#include "platform/windows/Windows.h"

namespace plat::display {

std::optional<ScreenSettings> TurnScreen(ScreenComposer& composer, const std::string& to) {
  if (!to.empty() && to != "landscape" && to != "portrait") return std::nullopt;
  const ScreenSettings now{ScreenWidth(), ScreenHeight(), ScreenDpi()};
  // Empty always turns; otherwise it turns only when the wanted way differs, e.g. "landscape" on
  // 480x640 turns to 640x480.
  const bool turn = to.empty() || (to == "landscape") != now.Landscape();
  // A square screen looks the same either way.
  if (!turn || now.width == now.height) return now;
  const ScreenSettings turned = now.Turned();
  bool written = false;
  composer.WhileHeld([&] {
    written = WriteDeviceScreen(turned);
    if (written) ApplyDeviceScreen();
  });
  if (!written) return std::nullopt;
  PostMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
  PostMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
  NotifyScreenChanged();
  return turned;
}

}  // namespace plat::display
