/*
 * Keeps one device folder for the whole process. SetDeviceRoot sets it; otherwise the first
 * DeviceRoot call picks it from the environment or the home folder. Establish makes the folder
 * tree with owner-only modes, closes an older root at its top, and stores the canonical path and a
 * hash token of it. The mutex guards root and token, and generation rises on every SetDeviceRoot
 * so caches can notice a change.
 */
#include "platform/base/Device.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <atomic>

#include "platform/base/DeviceModes.h"

namespace plat {

namespace {

struct DeviceState {
  std::mutex lock;
  std::string root;
  std::string token;
  // Atomic so DeviceGeneration can read it without taking the lock.
  std::atomic<unsigned> generation{0};
};

DeviceState& State() {
  static DeviceState* s = new DeviceState;  // lives for the whole process
  return *s;
}

std::string MakeToken(const std::string& path) {
  // FNV-1a 64 over the real path.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : path) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

void Establish(DeviceState& s, const std::string& hostPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(hostPath, ec);
  // When the absolute path cannot be formed, the path is used as given.
  if (ec) p = hostPath;
  // A path such as "/x/dev/" has an empty filename, so it becomes "/x/dev".
  if (!p.has_filename()) p = p.parent_path();  // a trailing slash
  // The folders above are the host's; the device's own are its user's alone,
  // and a device made before with wider modes is closed at its root.
  fs::create_directories(p.parent_path(), ec);
  MakeDeviceFolder(p.string());
  KeepToOwner(p.string());
  MakeDeviceFolder((p / "fs").string());
  MakeDeviceFolder((p / "run").string());
  // Resolves symbolic links and dot parts, so two spellings of one folder give the same root and
  // the same token.
  fs::path canon = fs::weakly_canonical(p, ec);
  if (ec) canon = p;
  std::string root = canon.string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  s.root = root;
  s.token = MakeToken(root);
}

std::string DefaultRoot() {
  // A variable that is set but empty falls through to HOME.
  if (const char* env = std::getenv("ORVNEWS_DEVICE"); env && *env) return env;
  const char* home = std::getenv("HOME");
  std::string base = (home && *home) ? home : "/tmp";
  return base + "/.local/share/orvnews/device";
}

}  // namespace

void SetDeviceRoot(const std::string& hostPath) {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  Establish(s, hostPath);
  s.generation.fetch_add(1);
}

const std::string& DeviceRoot() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  // The default device is set up lazily, under the lock, on first use.
  if (s.root.empty()) Establish(s, DefaultRoot());
  return s.root;
}

std::string DeviceFsRoot() { return DeviceRoot() + "/fs"; }
std::string DeviceRunDir() { return DeviceRoot() + "/run"; }

const std::string& DeviceToken() {
  // Called only so the token is filled before it is read.
  DeviceRoot();
  return State().token;
}

unsigned DeviceGeneration() { return State().generation.load(); }

}  // namespace plat
