// What the device keeps is its user's alone: feed addresses with their user
// names and passwords, the articles, the read marks, the settings. Every
// folder the device makes is kDeviceFolderMode and every file
// kDeviceFileMode; neither gives anything to the group or to others, so a
// umask can only take from them, never add. A device folder made with wider
// modes is closed at its root when a program opens it (SetDeviceRoot,
// DeviceRoot), which alone keeps other users out of everything below.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

constexpr mode_t kDeviceFolderMode = 0700;
constexpr mode_t kDeviceFileMode = 0600;

// Makes one folder of the device (kDeviceFolderMode); true when it is there,
// made now or before (a folder there already keeps its mode).
bool MakeDeviceFolder(const std::string& hostPath);

// Opens a file of the device, made with kDeviceFileMode when it is missing:
// open(2) flags, O_CREAT and O_CLOEXEC added; -1 with errno set on failure.
int OpenDeviceFile(const std::string& hostPath, int flags);

// Takes the group's and others' rights from a folder or file of this user
// (one a library made with wider modes, a device made before); the user's
// own rights stay as they are. Another user's stays untouched.
void KeepToOwner(const std::string& hostPath);

}  // namespace plat
