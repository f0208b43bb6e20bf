#include "core/library/index_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/common/files.h"

namespace orlune {

namespace {
constexpr const char* kIndexName = "library.json";
constexpr const char* kIndexTempPrefix = ".library-";

// Writes one piece and asks the system to start writing it to the disk now, so that the final
// sync finds most of the file already there instead of all of it.
Error writePiece(int fd, const std::string& piece, off_t& offset, const std::string& path) {
  if (Error error = writeAll(fd, piece, path)) return error;
  ::sync_file_range(fd, offset, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
  offset += static_cast<off_t>(piece.size());
  return {};
}

Error encodeInto(int fd, std::size_t count, const std::function<const Track&(std::size_t)>& at,
                 std::size_t pieceBytes, const std::string& path) {
  std::string piece;
  piece.reserve(pieceBytes + 4096);
  off_t offset = 0;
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

}  // namespace

Error writeIndexFile(const std::string& root, std::size_t count,
                     const std::function<const Track&(std::size_t)>& at, std::size_t pieceBytes) {
  Result<TempFile> temp = createTempFile(root, kIndexTempPrefix);
  if (!temp.ok()) return temp.error;
  const std::string& tempPath = temp.value.path;
  // The data reaches stable storage before the rename and the rename before we return, so a
  // power cut leaves either the old or the new complete index, never an empty one.
  Error error;
  try {
    error = encodeInto(temp.value.fd, count, at, pieceBytes, tempPath);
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

}  // namespace orlune
