#include "core/library/store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/common/files.h"
#include "core/common/mapped_file.h"
#include "core/common/text.h"

namespace orlune {

namespace {
constexpr unsigned kRootMode = 0700;
constexpr const char* kIndexName = "library.json";
constexpr const char* kIndexTempPrefix = ".library-";
constexpr std::size_t kIndexReadAhead = 64;  // the index parser reads 64 bytes at a time
}  // namespace

Error LibraryStore::open() {
  if (Error error = makeDirectories(root, kRootMode)) return error;
  bool missing = false;
  // Mapping is safe: the index is only ever replaced by renaming a new file over it.
  const Result<MappedFile> index = mapWholeFile(joinPath(root, kIndexName), kIndexReadAhead, missing);
  if (!index.ok()) return index.error;
  if (missing) return {};
  Result<std::vector<Track>> loaded = decodeLibrary(index.value.bytes(), kIndexReadAhead);
  if (!loaded.ok()) return Error("read music library: " + loaded.error.message);
  positions = IdIndex(loaded.value);
  tracks = std::move(loaded.value);
  return {};
}

std::vector<Track> LibraryStore::list() const {
  std::shared_lock lock(mu);
  return tracks;
}

std::string LibraryStore::listText() const {
  std::shared_lock lock(mu);
  return encodeTrackList(tracks);
}

std::optional<Track> LibraryStore::lookup(const std::string& id) const {
  std::shared_lock lock(mu);
  const int index = find(id);
  if (index < 0) return std::nullopt;
  return tracks[static_cast<std::size_t>(index)];
}

std::string LibraryStore::coverFile(const std::string& id) const {
  const std::optional<Track> track = lookup(id);
  return track && !track->art.empty() ? joinPath(root, id + ".cover") : std::string();
}

int LibraryStore::find(const std::string& id) const { return static_cast<int>(positions.find(id, tracks)); }

Error LibraryStore::save(const std::vector<Track>& list) const {
  const std::string bytes = encodeLibrary(list);
  Result<TempFile> temp = createTempFile(root, kIndexTempPrefix);
  if (!temp.ok()) return temp.error;
  const std::string& tempPath = temp.value.path;
  // The data reaches stable storage before the rename and the rename before we return, so a
  // power cut leaves either the old or the new complete index, never an empty one.
  Error error = writeAll(temp.value.fd, bytes, tempPath);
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

Error LibraryStore::remove(const std::string& id) {
  std::unique_lock lock(mu);
  const int index = find(id);
  if (index < 0) return {};
  const Track removed = tracks[static_cast<std::size_t>(index)];
  std::vector<Track> remaining;
  remaining.reserve(tracks.size() - 1);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (static_cast<int>(i) != index) remaining.push_back(tracks[i]);
  }
  IdIndex remainingPositions(remaining);
  if (Error error = save(remaining)) return error;
  tracks = std::move(remaining);
  positions = std::move(remainingPositions);
  // An index edited by hand may hold any text as id or ext; only names this program could have
  // written are ever deleted, so an entry can never reach a file outside the library.
  if (isHexOfBytes(removed.id, 32)) {
    if (!audioType(removed.ext).empty()) removeQuietly(joinPath(root, removed.id + removed.ext));
    removeQuietly(joinPath(root, removed.id + ".cover"));
  }
  return {};
}

Error LibraryStore::append(Track track) {
  // The list grows in place for the save and shrinks back when that fails (the caller holds mu
  // exclusive, so nobody sees it meanwhile): a large library is not copied for every song.
  tracks.push_back(std::move(track));
  const auto undo = [this] {
    positions.forgetLast(tracks);
    tracks.pop_back();
  };
  Error error;
  try {
    positions.addLast(tracks);
    error = save(tracks);
  } catch (...) {
    undo();
    throw;
  }
  if (error) undo();
  return error;
}

}  // namespace orlune
