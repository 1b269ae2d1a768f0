/*
 * Runs every use of the one screen bitmap under a single mutex: composing and reading its pixels,
 * saving it as a PNG, and outside changes such as a resize, so none overlaps another.
 */
#include "platform/display/ScreenComposer.h"

#include "platform/windows/Windows.h"

namespace plat::display {

bool ScreenComposer::Compose(
    const std::function<void(const std::uint16_t* pixels, int width, int height, int stride)>& use) {
  std::lock_guard<std::mutex> g(lock_);
  if (!ComposeScreen()) return false;
  DIBSECTION ds{};
  // A short read or a null pixel pointer means the bitmap is no DIB section with reachable bits;
  // use is then never called.
  if (GetObjectW(ScreenBitmap(), sizeof ds, &ds) < static_cast<int>(sizeof ds) || !ds.dsBm.bmBits) return false;
  use(static_cast<const std::uint16_t*>(ds.dsBm.bmBits), ds.dsBm.bmWidth, ds.dsBm.bmHeight, ds.dsBm.bmWidthBytes);
  return true;
}

bool ScreenComposer::SavePng(const std::string& hostPath) {
  std::lock_guard<std::mutex> g(lock_);
  return ComposeScreen() && SaveScreenPng(hostPath);
}

void ScreenComposer::WhileHeld(const std::function<void()>& change) {
  std::lock_guard<std::mutex> g(lock_);
  change();
}

}  // namespace plat::display
