// PegHelp: the device's help viewer (hosts/HelpViewer.h). The device starts it
// as "\Windows\PegHelp.exe" with a help reference, "file:Name.htm#topic", as
// its one argument; words given by hand are joined by blanks.
#include <string>

#include "hosts/HelpViewer.h"
#include "platform/base/Text.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return hosts::RunHelpViewer(plat::Utf8ToUtf16(line));
}
