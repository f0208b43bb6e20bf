/*
 * Wraps the system's file calls so that failures come back as Error texts naming the operation and
 * the path. A durable write can be put together from these steps: create a temporary file, write
 * all bytes, sync the file, and sync the folder once the name is in place. Descriptors are plain
 * numbers here, closed by the caller or by a DescriptorGuard.
 */
#include "core/common/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/common/text.h"

namespace orlune {

// The error number is passed in, since later calls may overwrite errno. ENOENT on /x gives "open
// /x: no such file or directory"; only the first letter is lowered.
Error systemError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return std::string(op) + " " + std::string(path) + ": " + reason;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

Error makeDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty()) return "mkdir: empty path";
  // Starts at index 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b". The last part is
  // the whole path.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return systemError("mkdir", part, errno);
    if (slash == std::string::npos) break;
  }
  // EEXIST was accepted above and also covers a plain file of that name, so the result must be
  // checked.
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return systemError("mkdir", dir, errno);
  if (!S_ISDIR(info.st_mode)) return systemError("mkdir", dir, ENOTDIR);
  return {};
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  std::size_t filled = 0;
  // One call may fill only part of the buffer; the next continues after it.
  while (filled < bytes) {
    const ssize_t got = ::getrandom(buffer.data() + filled, bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  return hexLower(buffer.data(), bytes);
}

Result<TempFile> createTempFile(const std::string& dir, std::string_view prefix) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    TempFile file;
    file.path = joinPath(dir, std::string(prefix) + randomHex(8));
    file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.fd >= 0) return file;
    // O_EXCL refuses a name already taken, and only that case is worth another random name.
    if (errno != EEXIST) return systemError("open", joinPath(dir, std::string(prefix) + "*"), errno);
  }
  return systemError("open", joinPath(dir, std::string(prefix) + "*"), EEXIST);
}

Error writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Error syncFile(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return systemError("sync", path, errno);
  return {};
}

Error syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return systemError("open", dir, errno);
  Error error = syncFile(fd, dir);
  ::close(fd);
  return error;
}

void DescriptorGuard::reset() noexcept {
  if (fd >= 0) ::close(fd);
  // Marks it as closed, so a second reset or the destructor cannot close a reused number.
  fd = -1;
}

void removeQuietly(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace orlune
