/*
 * Shows the localized notice of a settings reset, once, in a message box under the given owner.
 */
#include "app/dialogs/SettingsReset.h"

#include <string>

#include "core/DebugLog.h"
#include "core/Localizer.h"
#include "core/ProductStrings.h"
#include "platform/registry/Registry.h"

namespace {
constexpr plat::UINT IDS_SETTINGS_RESET = 357;
}  // namespace

void TellOfSettingsReset(plat::HWND owner) {
  std::u16string aside;
  // With no note the store was not reset since the note was last taken, so nothing is logged or
  // shown.
  if (!plat::RegTakeStoreResetNote(&aside)) return;
  LogSettingsReset(&aside);
  const std::u16string text = LocalizeResourceString(IDS_SETTINGS_RESET);
  const std::u16string caption = GetApplicationTitle();
  plat::MessageBoxW(owner, text.c_str(), caption.c_str(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
}
