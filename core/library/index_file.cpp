#include "core/library/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/common/files.h"

namespace orlune {

namespace {

// Writes one piece and asks the system to start writing it to the disk now, so that the final
// sync finds most of the file already there instead of all of it.
Error writePiece(int fd, const std::string& piece, off_t& offset, const std::string& path) {
  if (Error error = writeAll(fd, piece, path)) return error;
  ::sync_file_range(fd, offset, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
  offset += static_cast<off_t>(piece.size());
  return {};
}

Error encodeInto(int fd, std::size_t count, const std::function<const Track&(std::size_t)>& at,
                 std::size_t pieceBytes, const std::string& path, off_t& offset) {
  std::string piece;
  piece.reserve(pieceBytes + 4096);
  appendIndexStart(piece, count);
  for (std::size_t i = 0; i < count; ++i) {
    appendIndexEntry(piece, at(i), i + 1 == count);
    if (piece.size() >= pieceBytes) {
      if (Error error = writePiece(fd, piece, offset, path)) return error;
      piece.clear();
    }
  }
  appendIndexEnd(piece);
  return writePiece(fd, piece, offset, path);
}

// Fills a new temporary file with fill, syncs it and renames it over the index.
Error replaceIndex(const std::string& root,
                   const std::function<Error(int fd, const std::string& path)>& fill) {
  Result<TempFile> temp = createTempFile(root, kIndexTempPrefix);
  if (!temp.ok()) return temp.error;
  const std::string& tempPath = temp.value.path;
  // The data reaches stable storage before the rename and the rename before we return, so a
  // power cut leaves either the old or the new complete index, never an empty one.
  Error error;
  try {
    error = fill(temp.value.fd, tempPath);
  } catch (...) {
    ::close(temp.value.fd);
    removeQuietly(tempPath);
    throw;
  }
  if (!error) error = syncFile(temp.value.fd, tempPath);
  if (::close(temp.value.fd) != 0 && !error) error = systemError("close", tempPath, errno);
  const std::string indexPath = joinPath(root, kIndexName);
  if (!error && ::rename(tempPath.c_str(), indexPath.c_str()) != 0) {
    error = systemError("rename", tempPath + " " + indexPath, errno);
  }
  // The new index is in place once the rename succeeded; a failed flush of the folder entry
  // cannot be undone, so it must not make memory and disk disagree.
  if (!error) syncDirectory(root);
  removeQuietly(tempPath);
  return error;
}

// Copies the first length bytes of from into to, in the kernel where it can.
Error copyPrefix(int from, int to, std::uint64_t length, const std::string& path) {
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < length) {
    const ssize_t copied =
        ::copy_file_range(from, &offset, to, nullptr, length - static_cast<std::uint64_t>(offset), 0);
    if (copied > 0) continue;
    if (copied == 0) return Error("write " + path + ": the index ended early");
    if (errno == EINTR) continue;
    if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP)
      return systemError("write", path, errno);
    // No kernel copy between these files: through a buffer.
    char buffer[1 << 16];
    while (static_cast<std::uint64_t>(offset) < length) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, length - offset));
      const ssize_t got = ::pread(from, buffer, want, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        return got == 0 ? Error("write " + path + ": the index ended early")
                        : systemError("read", path, errno);
      if (Error error = writeAll(to, std::string_view(buffer, static_cast<std::size_t>(got)), path))
        return error;
      offset += got;
    }
  }
  return {};
}

}  // namespace

Error writeIndexFile(const std::string& root, std::size_t count,
                     const std::function<const Track&(std::size_t)>& at, std::size_t pieceBytes,
                     std::uint64_t* written) {
  std::uint64_t size = 0;
  Error error = replaceIndex(root, [&](int fd, const std::string& path) {
    off_t end = 0;
    Error failed = encodeInto(fd, count, at, pieceBytes, path, end);
    size = static_cast<std::uint64_t>(end);
    return failed;
  });
  if (!error && written) *written = size;
  return error;
}

Error appendToIndexFile(const std::string& root, std::uint64_t currentBytes, std::size_t addedCount,
                        const std::function<const Track&(std::size_t)>& added, std::uint64_t& written) {
  const std::string indexPath = joinPath(root, kIndexName);
  const int current = ::open(indexPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (current < 0) return systemError("open", indexPath, errno);
  struct stat info {};
  const bool same = ::fstat(current, &info) == 0 &&
                    static_cast<std::uint64_t>(info.st_size) == currentBytes && currentBytes > 2 &&
                    addedCount > 0;
  if (!same) {
    ::close(current);
    return Error("the index is not the one last written");
  }
  std::string tail = ",\n";
  for (std::size_t i = 0; i < addedCount; ++i) appendIndexEntry(tail, added(i), i + 1 == addedCount);
  appendIndexEnd(tail);
  // The file ends in "  }\n]": everything up to the last entry's closing brace stays.
  const std::uint64_t kept = currentBytes - 2;
  const Error error = replaceIndex(root, [&](int fd, const std::string& path) {
    if (Error failed = copyPrefix(current, fd, kept, path)) return failed;
    return writeAll(fd, tail, path);
  });
  ::close(current);
  if (!error) written = kept + tail.size();
  return error;
}

}  // namespace orlune
