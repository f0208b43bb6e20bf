#include "platform/linux/render_node.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace orlune {

namespace {

constexpr const char* kDriFolder = "/dev/dri";
constexpr const char* kRenderPrefix = "renderD";
// Kernel drivers that expose a render node without any hardware behind it.
constexpr const char* kVirtualDrivers[] = {"vgem", "vkms"};

// The kernel driver of a render node, from its sysfs device link ("" when unknown).
std::string driverOf(const std::string& node) {
  const std::string link = "/sys/class/drm/" + node + "/device/driver";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  target[length] = '\0';
  const char* name = std::strrchr(target, '/');
  return name ? name + 1 : target;
}

bool usable(const std::string& node) {
  const int fd = ::open((std::string(kDriFolder) + "/" + node).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  const std::string driver = driverOf(node);
  for (const char* fake : kVirtualDrivers)
    if (driver == fake) return false;
  return true;
}

}  // namespace

bool hasHardwareRenderNode() {
  DIR* folder = ::opendir(kDriFolder);
  if (!folder) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strncmp(entry->d_name, kRenderPrefix, std::strlen(kRenderPrefix)) == 0 &&
        usable(entry->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(folder);
  return found;
}

}  // namespace orlune
