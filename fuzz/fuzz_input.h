#pragma once

// Small helpers the fuzz targets share: the input as text, split at the first byte, and as a
// file that the code under test can open.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orlune::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input's bytes in an anonymous file, its read position at the start; -1 when none could be made.
inline int memoryFile(std::string_view bytes) {
  const int fd = memfd_create("orlune-fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// A path naming the open file fd.
inline std::string pathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace orlune::fuzz
