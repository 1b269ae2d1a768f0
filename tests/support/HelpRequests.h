// The help the programs ask for, seen in-process: while a HelpRequests lives,
// the device's program starter records what it would start instead of
// starting it, and the help viewer's references ("file:OrvNews.htm#topic")
// are kept in order.
#pragma once

#include <string>
#include <vector>

#include "platform/base/Text.h"
#include "platform/controls/ShellExecute.h"

namespace orvtest {

class HelpRequests {
 public:
  HelpRequests() {
    plat::SetProgramStarterForTesting([this](const std::u16string& program, const std::u16string& parameters) {
      if (program == u"\\Windows\\PegHelp.exe") references_.push_back(plat::Utf16ToUtf8(parameters));
      else others_.push_back(plat::Utf16ToUtf8(program));
      return true;
    });
  }
  ~HelpRequests() { plat::SetProgramStarterForTesting({}); }
  HelpRequests(const HelpRequests&) = delete;
  HelpRequests& operator=(const HelpRequests&) = delete;

  // What the help viewer was started with, in order.
  const std::vector<std::string>& References() const { return references_; }
  // The other programs that would have started.
  const std::vector<std::string>& Others() const { return others_; }
  void Clear() {
    references_.clear();
    others_.clear();
  }

 private:
  std::vector<std::string> references_;
  std::vector<std::string> others_;
};

}  // namespace orvtest
