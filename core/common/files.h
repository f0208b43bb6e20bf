#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"

namespace orlune {

// "op path: reason", the reason in lower case as the system states it.
Error systemError(std::string_view op, std::string_view path, int err);

std::string joinPath(std::string_view dir, std::string_view name);

// Creates dir and any missing parents with the given permission bits.
Error makeDirectories(const std::string& dir, unsigned mode);

// A file created exclusively as dir/<prefix><random>, owner read and write only. The descriptor
// is open for writing; the owner decides when to close it and when to delete the name.
struct TempFile {
  int fd = -1;
  std::string path;
};
Result<TempFile> createTempFile(const std::string& dir, std::string_view prefix);

// Owns an open file descriptor and closes it on every way out of its scope; release() hands it
// on to a new owner. Errors of that close are ignored: where a write must be known to have
// reached the file, close it by hand and check.
class DescriptorGuard {
 public:
  DescriptorGuard() = default;
  explicit DescriptorGuard(int descriptor) noexcept : fd(descriptor) {}
  ~DescriptorGuard() { reset(); }
  DescriptorGuard(DescriptorGuard&& other) noexcept : fd(other.release()) {}
  DescriptorGuard& operator=(DescriptorGuard&& other) noexcept {
    if (this != &other) {
      reset();
      fd = other.release();
    }
    return *this;
  }
  DescriptorGuard(const DescriptorGuard&) = delete;
  DescriptorGuard& operator=(const DescriptorGuard&) = delete;

  int get() const noexcept { return fd; }
  bool valid() const noexcept { return fd >= 0; }
  // The descriptor, no longer owned here.
  int release() noexcept {
    const int out = fd;
    fd = -1;
    return out;
  }
  // Closes the descriptor now.
  void reset() noexcept;

 private:
  int fd = -1;
};

// Writes all bytes, retrying short writes.
Error writeAll(int fd, std::string_view bytes, const std::string& path);

// Flushes a file's data, or a folder's entries, to stable storage.
Error syncFile(int fd, const std::string& path);
Error syncDirectory(const std::string& dir);

// Deletes a file, ignoring every error (clean-up steps never fail an operation).
void removeQuietly(const std::string& path);

// Random lower-case hexadecimal text of 2*bytes digits from the system's random source.
std::string randomHex(std::size_t bytes);

}  // namespace orlune
