// The channel's own debug log lines and names, shared by its source files.
#pragma once
#include <string>

#include "core/DebugLog.h"
#include "platform/base/Types.h"
#include "platform/files/Files.h"

inline constexpr char16_t kChannelFileSuffix[] = u".cnl";

inline void LogChannel(const char16_t* what, const std::u16string& subject) {
  CDebugLog::GetInstance().WriteLine(std::u16string(u"** CChannel: ") + what + u": " + subject);
}

// A file that could not be written: the debug log line names it and the
// system's error, which it returns.
inline plat::DWORD LogChannelFailure(const char16_t* what, const std::u16string& file) {
  const plat::DWORD error = plat::GetLastError();
  CDebugLog::GetInstance().Printf(u"** CChannel: %s: %s (error %u)", what, file.c_str(),
                                  static_cast<unsigned>(error));
  return error;
}
