// Renaming a channel (its data folder and channel file, with a record that
// lets the next load finish or undo a rename stopped halfway) and deleting
// its files.
#include <memory>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "core/MutexLock.h"
#include "core/StringUtils.h"
#include "database/Channel.h"
#include "database/ChannelLog.h"
#include "database/ChannelSet.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"
#include "platform/ipc/Ipc.h"

namespace {

// A rename under way is recorded beside the channel file, under its name
// with this appended: the new channel file's name, ended by a line feed.
constexpr char16_t kRenameRecordSuffix[] = u".renaming";
constexpr std::uint64_t kMaxRenameRecordBytes = 4096;

// Writes the record of a rename in place and flushes it; one cut short
// lacks its line feed and names nothing.
bool WriteRenameRecord(const std::u16string& path, const std::u16string& newFileName) {
  const std::string bytes = plat::Utf16ToUtf8(newFileName) + "\n";
  plat::HANDLE file = plat::CreateFileW(path.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return false;
  plat::DWORD written = 0;
  const bool ok = plat::WriteFile(file, bytes.data(), static_cast<plat::DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size() && plat::FlushFileBuffers(file);
  plat::CloseHandle(file);
  if (!ok) DeleteFileIfExists(path);
  return ok;
}

// The new channel file's name a rename record holds; empty when the record
// is cut short or names no channel file of the folder.
std::u16string ReadRenameRecord(const std::u16string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes, kMaxRenameRecordBytes) || bytes.size() < 2 || bytes.back() != '\n') return u"";
  const std::u16string name = plat::Utf8ToUtf16(std::string_view(bytes).substr(0, bytes.size() - 1));
  const std::u16string suffix = kChannelFileSuffix;
  if (name.size() <= suffix.size() || name.find(u'\\') != std::u16string::npos ||
      name.find(u'/') != std::u16string::npos ||
      !plat::EqualsNoCase(std::u16string_view(name).substr(name.size() - suffix.size()), suffix)) {
    return u"";
  }
  return name;
}

}  // namespace

bool CChannel::Rename(const std::u16string& newName) {
  const std::u16string name = TrimSpace(newName);
  if (plat::EqualsNoCase(name, name_)) return !name.empty();
  if (!IsValidName(name)) return false;
  if (set_ != nullptr && set_->FindByNameNoCase(name) != nullptr) return false;
  if (IsReadOnly()) return false;

  Paths paths;
  if (!ComputePaths(u"", name, paths)) return false;
  // A file of that name that is not a channel of the set (one that could not
  // be read, say) is not overwritten.
  if (FileExists(paths.filePath)) {
    LogChannel(u"a channel file of that name exists", paths.filePath);
    return false;
  }
  // Nor is a data folder of that name without its channel file (the file
  // lost from outside): it holds that channel's articles.
  if (!name_.empty() && plat::GetFileAttributesW(paths.dataFolder.c_str()) != plat::INVALID_FILE_ATTRIBUTES) {
    LogChannel(u"a data folder of that name exists", paths.dataFolder);
    return false;
  }

  if (name_.empty()) {
    if (!SetPaths(u"", name)) return false;
    channelFileDirty_ = true;
    if (!SaveChannelFile()) {
      LogChannel(u"new channel file not written", filePath_);
      // Not made: nothing of it is written later either.
      channelFileDirty_ = false;
      return false;
    }
    return true;
  }

  // The new name gets its own mutex, so every process that opens the channel
  // by its new file name meets this one.
  const std::u16string newMutexName = std::u16string(kChannelMutexPrefix) + name;
  plat::HANDLE newMutex = plat::CreateMutexW(nullptr, plat::FALSE, newMutexName.c_str());
  if (newMutex == nullptr) return false;

  bool ok = false;
  const std::u16string oldName = name_;
  {
    CMutexLock oldLock(mutex_, GetChannelMutexTimeout());
    CMutexLock newLock(newMutex, GetChannelMutexTimeout());
    if (oldLock.IsLocked() && newLock.IsLocked()) ok = MoveFiles(paths);
  }
  if (!ok) {
    plat::CloseHandle(newMutex);
    return false;
  }
  plat::CloseHandle(mutex_);
  mutex_ = newMutex;
  CDBEvent record = CDBEvent::ChannelRenamed(this, oldName);
  Fire(&record);
  return true;
}

bool CChannel::MoveFiles(const Paths& paths) {
  const Paths old{name_, filePath_, dataFolder_};
  // What is pending is stored at the old paths first; what cannot be stored
  // refuses the rename and stays pending. The objects are made again over
  // the new paths on next use.
  if (HasUnsavedData() && (!SaveFiles(false) || HasUnsavedData())) {
    LogChannel(u"pending changes not stored, channel not renamed", name_);
    return false;
  }
  readStates_.reset();
  propertiesFile_.reset();

  // The rename is recorded first; then the data folder moves with one
  // rename, then the channel file, and the record goes last. Stopped at any
  // point, the channel is whole under one name, or its folder has moved
  // without its channel file and the next load finishes the rename from the
  // record (SettleRenames). Both lie in one folder, so each move is a rename.
  const std::u16string record = old.filePath + kRenameRecordSuffix;
  const std::u16string newFileName = paths.filePath.substr(FindLastChar(paths.filePath, u'\\') + 1);
  if (!WriteRenameRecord(record, newFileName)) {
    LogChannelFailure(u"rename not recorded, channel not renamed", record);
    return false;
  }
  const bool folderThere = DirectoryExists(old.dataFolder);
  // Puts the folder back; when even that fails, the record stays and the
  // next load finishes the rename.
  auto undo = [&] {
    if (!folderThere || plat::MoveFileW(paths.dataFolder.c_str(), old.dataFolder.c_str())) {
      DeleteFileIfExists(record);
    } else {
      LogChannelFailure(u"data folder not moved back, the next load finishes the rename", paths.dataFolder);
    }
  };
  if (folderThere && !plat::MoveFileW(old.dataFolder.c_str(), paths.dataFolder.c_str())) {
    LogChannelFailure(u"data folder not moved, channel not renamed", old.dataFolder);
    DeleteFileIfExists(record);
    return false;
  }
  const bool fileThere = FileExists(old.filePath);
  if (fileThere && !plat::MoveFileW(old.filePath.c_str(), paths.filePath.c_str())) {
    LogChannelFailure(u"channel file not moved, channel not renamed", old.filePath);
    undo();
    return false;
  }
  ApplyPaths(paths);
  CreateFolderTree(dataFolder_);
  CreateFolderTree(binFolder_);
  if (!fileThere) {
    // Lost from outside: written from what this program holds.
    channelFileDirty_ = true;
    if (!SaveChannelFile()) {
      LogChannel(u"renamed channel file not written", filePath_);
      ApplyPaths(old);
      channelFileDirty_ = false;
      undo();
      return false;
    }
  }
  if (!DeleteFileIfExists(record)) LogChannelFailure(u"rename record not removed", record);
  return true;
}

void CChannel::SettleRenames(const std::u16string& contentFolder) {
  std::vector<std::u16string> records;
  {
    CFileFinder finder(contentFolder, std::u16string(u"*") + kRenameRecordSuffix, true);
    while (finder.FindNext()) records.push_back(finder.GetFilePath());
  }
  const std::size_t suffix = std::char_traits<char16_t>::length(kRenameRecordSuffix);
  for (const std::u16string& record : records) {
    const std::u16string oldFile = record.substr(0, record.size() - suffix);
    std::u16string folder, oldBase, oldExtension;
    if (!SplitPath(oldFile, &folder, &oldBase, &oldExtension) || oldBase.empty()) continue;
    const std::u16string newFile = ReadRenameRecord(record);
    // Both channels' mutexes, as the rename holds them: one held elsewhere
    // is a rename under way, left to its program.
    std::vector<std::u16string> names{UnescapeName(oldBase)};
    const std::size_t extension = std::char_traits<char16_t>::length(kChannelFileSuffix);
    if (!newFile.empty()) names.push_back(UnescapeName(newFile.substr(0, newFile.size() - extension)));
    std::vector<plat::HANDLE> mutexes;
    std::vector<std::unique_ptr<CMutexLock>> locks;
    bool held = true;
    for (const std::u16string& name : names) {
      const std::u16string mutexName = std::u16string(kChannelMutexPrefix) + name;
      plat::HANDLE mutex = plat::CreateMutexW(nullptr, plat::FALSE, mutexName.c_str());
      if (mutex == nullptr) {
        held = false;
        break;
      }
      mutexes.push_back(mutex);
      locks.push_back(std::make_unique<CMutexLock>(mutex, GetChannelMutexTimeout()));
      if (!locks.back()->IsLocked()) {
        held = false;
        break;
      }
    }
    // Finished meanwhile by its own program, or rewritten by another rename.
    if (held && FileExists(record) && ReadRenameRecord(record) == newFile) {
      const std::u16string newPath = CombinePath(folder, newFile);
      if (newFile.empty() || DirectoryExists(CombinePath(folder, oldBase))) {
        // Stopped before the data folder moved: the channel is whole under
        // its old name.
        LogChannel(u"rename stopped before its folder moved: left undone", oldFile);
        DeleteFileIfExists(record);
      } else if (FileExists(oldFile) && !FileExists(newPath) &&
                 !plat::MoveFileW(oldFile.c_str(), newPath.c_str())) {
        LogChannelFailure(u"rename stopped halfway not finished", oldFile);
      } else {
        LogChannel(u"rename stopped halfway: finished", newPath);
        DeleteFileIfExists(record);
      }
    }
    locks.clear();
    for (plat::HANDLE mutex : mutexes) plat::CloseHandle(mutex);
  }
}

bool CChannel::DeleteFiles() {
  if (IsReadOnly() || filePath_.empty()) return true;
  CMutexLock lock(mutex_, GetChannelMutexTimeout());
  if (!lock.IsLocked()) {
    LogChannel(u"channel busy, files not deleted", name_);
    return false;
  }
  // The channel file first: once it is gone the channel is not loaded
  // again, whatever of its folder could not be deleted.
  if (!DeleteFileIfExists(filePath_)) {
    LogChannelFailure(u"channel file not deleted", filePath_);
    return false;
  }
  filesDeleted_ = true;
  if (!DeleteFolderTree(dataFolder_)) LogChannelFailure(u"data folder not deleted whole", dataFolder_);
  return true;
}
