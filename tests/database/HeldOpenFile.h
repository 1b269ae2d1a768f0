// A file held open by another program that lets nobody else open it (no
// sharing) until it is let go: every open of it fails meanwhile.
#pragma once
#include <string>

#include "platform/base/Handle.h"
#include "platform/files/Files.h"

namespace orvtest {

class HeldOpenFile {
 public:
  explicit HeldOpenFile(const std::u16string& path)
      : handle_(plat::CreateFileW(path.c_str(), plat::GENERIC_READ, 0, nullptr, plat::OPEN_EXISTING,
                                  plat::FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpenFile() { LetGo(); }
  HeldOpenFile(const HeldOpenFile&) = delete;
  HeldOpenFile& operator=(const HeldOpenFile&) = delete;

  bool Held() const { return handle_ != plat::INVALID_HANDLE_VALUE; }
  void LetGo() {
    if (handle_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(handle_);
    handle_ = plat::INVALID_HANDLE_VALUE;
  }

 private:
  plat::HANDLE handle_;
};

}  // namespace orvtest
