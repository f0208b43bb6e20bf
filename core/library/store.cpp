#include "core/app/desktop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/common/files.h"
#include "core/common/mapped_file.h"
#include "core/common/text.h"
#include "core/library/index_file.h"

namespace orlune {

namespace {
constexpr unsigned kRootMode = 0700;
constexpr const char* kIndexName = "library.json";
constexpr std::size_t kIndexReadAhead = 64;  // the index parser reads 64 bytes at a time
}  // namespace

Result<std::unique_ptr<Desktop>> openLibrary(const std::string& root) {
  auto desktop = std::make_unique<Desktop>(root);
  if (Error error = makeDirectories(root, kRootMode)) return error;
  bool missing = false;
  // Mapping is safe: the index is only ever replaced by renaming a new file over it.
  const Result<MappedFile> index = mapWholeFile(joinPath(root, kIndexName), kIndexReadAhead, missing);
  if (!index.ok()) return index.error;
  if (missing) return desktop;
  Result<std::vector<Track>> tracks = decodeLibrary(index.value.bytes(), kIndexReadAhead);
  if (!tracks.ok()) return Error("read music library: " + tracks.error.message);
  desktop->positions = IdIndex(tracks.value);
  desktop->tracks = std::move(tracks.value);
  return desktop;
}

std::vector<Track> Desktop::Library() const {
  std::shared_lock lock(mu);
  return tracks;
}

std::string Desktop::libraryText() const {
  std::shared_lock lock(mu);
  return encodeTrackList(tracks);
}

std::optional<Track> Desktop::lookup(const std::string& id) const {
  std::shared_lock lock(mu);
  const int index = find(id);
  if (index < 0) return std::nullopt;
  return tracks[static_cast<std::size_t>(index)];
}

int Desktop::find(const std::string& id) const { return static_cast<int>(positions.find(id, tracks)); }

Error Desktop::save(const std::vector<Track>& list) const {
  return writeIndexFile(root, list.size(), [&list](std::size_t i) -> const Track& { return list[i]; });
}

Error Desktop::Remove(const std::string& id) {
  std::lock_guard writer(saveMu);
  const int index = find(id);
  if (index < 0) return {};
  const auto removedAt = static_cast<std::size_t>(index);
  const Track removed = tracks[removedAt];
  // Written and synced while readers go on: only writers change the list, and they wait above.
  const auto remaining = [this, removedAt](std::size_t i) -> const Track& {
    return tracks[i < removedAt ? i : i + 1];
  };
  if (Error error = writeIndexFile(root, tracks.size() - 1, remaining)) return error;
  std::unique_lock lock(mu);
  tracks.erase(tracks.begin() + index);
  positions.shrunk(tracks);
  // An index edited by hand may hold any text as id or ext; only names this program could have
  // written are ever deleted, so an entry can never reach a file outside the library.
  if (isHexOfBytes(removed.id, 32)) {
    if (!audioType(removed.ext).empty()) removeQuietly(joinPath(root, removed.id + removed.ext));
    removeQuietly(joinPath(root, removed.id + ".cover"));
  }
  return {};
}

bool Desktop::PendingImports::lists(const std::string& id) const {
  return std::any_of(tracks.begin(), tracks.end(), [&id](const Track& track) { return track.id == id; });
}

Error Desktop::commit(PendingImports& pending) {
  std::lock_guard writer(saveMu);
  const std::size_t listed = tracks.size();
  Error error;
  {
    // Room for the new entries is made first, so that once the index is on disk nothing can
    // keep memory from following it.
    std::unique_lock lock(mu);
    tracks.reserve(listed + pending.tracks.size());
  }
  // Written and synced while readers go on: only writers change the list, and they wait above.
  const auto withPending = [this, listed, &pending](std::size_t i) -> const Track& {
    return i < listed ? tracks[i] : pending.tracks[i - listed];
  };
  error = writeIndexFile(root, listed + pending.tracks.size(), withPending);
  if (error) {
    for (const std::string& file : pending.files) removeQuietly(file);
  } else {
    std::unique_lock lock(mu);
    for (Track& track : pending.tracks) {
      tracks.push_back(std::move(track));  // cannot throw: the room was made above
      try {
        positions.addLast(tracks);
      } catch (...) {
        tracks.pop_back();  // out of memory: the rest stays out of the list, as if not imported
        throw;
      }
    }
  }
  pending.tracks.clear();
  pending.files.clear();
  return error;
}

}  // namespace orlune
