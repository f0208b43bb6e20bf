#include "core/library/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "core/common/files.h"
#include "core/common/mapped_file.h"
#include "core/common/text.h"
#include "core/library/index_file.h"

namespace orlune {

namespace {
constexpr unsigned kRootMode = 0700;
constexpr std::size_t kIndexReadAhead = 64;  // the index parser reads 64 bytes at a time
}  // namespace

Error LibraryStore::open() {
  if (Error error = openRoot()) return error;
  return load();
}

std::future<Error> LibraryStore::loadInBackground() {
  std::promise<Error> outcome;
  std::future<Error> loaded = outcome.get_future();
  std::promise<void> lockedPromise;
  std::future<void> locked = lockedPromise.get_future();
  try {
    std::thread([this, outcome = std::move(outcome), locked = std::move(lockedPromise)]() mutable {
      Error error;
      {
        std::scoped_lock writers(importMu, saveMu);
        std::unique_lock readers(mu);
        locked.set_value();
        error = load();
      }
      // Only once every lock is let go: whoever has the outcome may end the store.
      outcome.set_value(std::move(error));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: load here and now, as open does.
    std::promise<Error> now;
    now.set_value(load());
    return now.get_future();
  }
  locked.wait();
  return loaded;
}

Error LibraryStore::openRoot() {
  if (Error error = makeDirectories(root, kRootMode)) return error;
  // Another user who can write in the root could swap the files it holds (a cover for a link
  // to one of ours, the index for one of theirs): such a folder is refused.
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return systemError("stat", root, errno);
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error("library folder " + root + " can be written by other users");
  }
  return {};
}

Error LibraryStore::load() {
  bool missing = false;
  // Mapping is safe: the index is only ever replaced by renaming a new file over it.
  const Result<MappedFile> index = mapWholeFile(joinPath(root, kIndexName), kIndexReadAhead, missing);
  if (!index.ok()) return index.error;
  if (missing) return {};
  Result<std::vector<Track>> loaded = decodeLibrary(index.value.bytes(), kIndexReadAhead);
  if (!loaded.ok()) return Error("read music library: " + loaded.error.message);
  positions = IdIndex(loaded.value);
  tracks = std::move(loaded.value);
  indexedCount = tracks.size();
  indexFile = indexIdentity(root);
  if (!indexFile) return {};
  Result<std::vector<Track>> journaled = journal.load(*indexFile);
  if (!journaled.ok()) return Error("read music library: " + journaled.error.message);
  tracks.reserve(tracks.size() + journaled.value.size());
  for (Track& track : journaled.value) {
    if (find(track.id) >= 0) continue;
    tracks.push_back(std::move(track));
    positions.addLast(tracks);
  }
  return {};
}

std::vector<Track> LibraryStore::list() const {
  std::shared_lock lock(mu);
  return tracks;
}

std::string LibraryStore::listText() const {
  std::shared_lock lock(mu);
  return encodeTrackColumns(tracks);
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
  return writeIndexFile(root, list.size(), [&list](std::size_t i) -> const Track& { return list[i]; });
}

bool LibraryStore::journalTakes(std::size_t adding) const {
  if (!indexFile || indexFile->size < journalLimits.fromIndexBytes || journal.uncertain()) return false;
  if (journal.entries() + adding > std::max(journalLimits.foldEntries, indexedCount / 8)) return false;
  // An index replaced behind this store's back does not hold the list: it is written whole.
  return indexIdentity(root) == indexFile;
}

Error LibraryStore::saveWithPending(const std::vector<Track>& added) {
  if (journalTakes(added.size())) {
    Error error = journal.append(*indexFile, added);
    if (!error || journal.uncertain()) return error;
    // The journal could not take them (deleted meanwhile, its name taken): the list is written
    // whole instead, which also drops the journal.
  }
  const std::size_t listed = tracks.size();
  const auto withPending = [this, listed, &added](std::size_t i) -> const Track& {
    return i < listed ? tracks[i] : added[i - listed];
  };
  return saveWhole(listed + added.size(), withPending, true);
}

Error LibraryStore::saveWhole(std::size_t count, const TrackAt& at, bool keepsIndexed) {
  std::uint64_t written = 0;
  // The index this store wrote last holds its entries as they are: only the others need encoding.
  const auto after = [this, &at](std::size_t i) -> const Track& { return at(indexedCount + i); };
  const bool appended = keepsIndexed && writtenBytes > 0 &&
                        !appendToIndexFile(root, writtenBytes, count - indexedCount, after, written);
  if (!appended) {
    writtenBytes = 0;
    if (Error error = writeIndexFile(root, count, at, 1 << 20, &written)) return error;
  }
  writtenBytes = count == 0 ? 0 : written;
  indexFile = indexIdentity(root);
  indexedCount = count;
  journal.clear();
  return {};
}

Error LibraryStore::remove(const std::string& id) {
  std::lock_guard writer(saveMu);
  const int index = find(id);
  if (index < 0) return {};
  const auto removedAt = static_cast<std::size_t>(index);
  const Track removed = tracks[removedAt];
  // Written and synced while readers go on: only writers change the list, and they wait above.
  const auto remaining = [this, removedAt](std::size_t i) -> const Track& {
    return tracks[i < removedAt ? i : i + 1];
  };
  if (Error error = saveWhole(tracks.size() - 1, remaining, false)) return error;
  std::unique_lock lock(mu);
  tracks.erase(tracks.begin() + index);
  positions.removed(removedAt, removed, tracks);
  // An index edited by hand may hold any text as id or ext; only names this program could have
  // written are ever deleted, so an entry can never reach a file outside the library.
  if (isHexOfBytes(removed.id, 32)) {
    if (!audioType(removed.ext).empty()) removeQuietly(joinPath(root, removed.id + removed.ext));
    removeQuietly(joinPath(root, removed.id + ".cover"));
  }
  return {};
}

bool LibraryStore::Pending::lists(const std::string& id) const {
  return std::any_of(tracks.begin(), tracks.end(), [&id](const Track& track) { return track.id == id; });
}

Error LibraryStore::commit(Pending& pending) {
  std::lock_guard writer(saveMu);
  const std::size_t listed = tracks.size();
  {
    // Room for the new entries is made first, so that once the index is on disk nothing can
    // keep memory from following it.
    std::unique_lock lock(mu);
    const std::size_t needed = listed + pending.tracks.size();
    // Grown by half at a time: an import of one song at a time must not move the whole list.
    if (tracks.capacity() < needed) tracks.reserve(std::max(needed, listed + listed / 2));
  }
  // Written and synced while readers go on: only writers change the list, and they wait above.
  const Error error = saveWithPending(pending.tracks);
  if (error) {
    // When the journal may hold them after all, the files stay: a start would list them.
    if (!journal.uncertain())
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
