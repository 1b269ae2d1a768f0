/*
 * Opens the help viewer as a new process, its command line being the help file's URL, "#" and the
 * topic.
 */
#include "app/dialogs/HelpTopic.h"

#include <string>

#include "core/ProductStrings.h"
#include "platform/controls/ShellExecute.h"

void ShowHelpTopic(const char16_t* topic) {
  const std::u16string line =
      GetHelpFileUrl() + u"#" + (topic && *topic ? std::u16string(topic) : std::u16string(u"Main_Contents"));
  plat::PROCESS_INFORMATION info{};
  plat::CreateProcessW(u"PegHelp.exe", line.c_str(), nullptr, nullptr, plat::FALSE, 0, nullptr, nullptr, nullptr,
                       &info);
}
