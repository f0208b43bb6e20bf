#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/library/id_index.h"
#include "core/library/track.h"

namespace orlune {

// The library folder and its index file, library.json: the track list the program runs on.
//
// Invariants: `tracks` equals the last index file written or loaded, in its order; `positions`
// describes `tracks` and both change together, only under `mu` held exclusive and only after the
// new list was saved. Only names this store could have written are ever deleted from `root`.
// Lock order: `importMu` before `mu`; nothing takes `importMu` while holding `mu`.
class LibraryStore {
 public:
  const std::string root;        // the library root folder
  mutable std::shared_mutex mu;  // guards tracks and the files named after its entries
  std::mutex importMu;           // held for a whole import

  explicit LibraryStore(std::string libraryRoot) : root(std::move(libraryRoot)) {}
  LibraryStore(const LibraryStore&) = delete;
  LibraryStore& operator=(const LibraryStore&) = delete;

  // Creates the root if needed and loads library.json from it (a missing file is an empty
  // library). Called once, before anyone else uses the store.
  Error open();

  // A copy of the list, taken under mu shared.
  std::vector<Track> list() const;
  // The list as the page reads it (see encodeTrackList), encoded under mu shared from the list
  // itself: a large library is not copied first.
  std::string listText() const;
  // A copy of the track with this id, taken under mu shared; nothing when it is not listed.
  std::optional<Track> lookup(const std::string& id) const;

  // The cover file of the listed track with this id, when it has one; else "".
  std::string coverFile(const std::string& id) const;

  // Index of the first track whose id equals id byte for byte, or -1, in constant time. Caller
  // holds mu.
  int find(const std::string& id) const;
  // Writes tracks as the new index file. Caller holds mu exclusive; the list is not touched.
  Error save(const std::vector<Track>& tracks) const;

  // Drops the track with this id, then deletes its audio and cover files; an id that is not
  // listed is no error. On a failed save nothing changes.
  Error remove(const std::string& id);

  // The import's commit: saves the list with track added at its end and makes that the list; on
  // an error nothing changes. Caller holds mu exclusive and has checked that the id is not listed.
  Error append(Track track);

 private:
  std::vector<Track> tracks;
  IdIndex positions;  // where each id first appears in tracks
};

}  // namespace orlune
