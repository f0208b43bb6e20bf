#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/library/id_index.h"
#include "core/library/journal.h"
#include "core/library/save_pacing.h"
#include "core/library/track.h"

namespace orlune {

// When an import's songs go to the journal instead of a whole new index file.
struct JournalLimits {
  // Only an index at least this large: below it a whole save costs a few milliseconds.
  std::uint64_t fromIndexBytes = 1 << 20;
  // The journal is folded into a whole save once it would hold more tracks than this or an
  // eighth of the index, whichever is more: the start reads it entry by entry, and the folds
  // cost a bounded share of the imports.
  std::size_t foldEntries = 1000;
};

// The library folder and its index file, library.json: the track list the program runs on.
//
// Invariants: `tracks` equals the last index file written or loaded, in its order, followed by
// the tracks of its journal (see IndexJournal), the first `indexedCount` being the file's;
// `positions` describes `tracks` and both change together, only with `saveMu` held and `mu` held
// exclusive, and only after the new list was saved. So a holder of `saveMu` reads `tracks`
// without `mu`: a save is written and synced while readers go on, and `mu` is exclusive only to
// swap the saved list in. Only names this store could have written are ever deleted from `root`.
// Lock order: `importMu`, `saveMu`, `mu`; nothing takes an earlier one while holding a later one.
class LibraryStore {
 public:
  const std::string root;        // the library root folder
  mutable std::shared_mutex mu;  // guards tracks and the files named after its entries
  std::mutex importMu;           // held for a whole import
  std::mutex saveMu;             // serialises the writers of the index and of the files it names
  SavePacing savePacing;         // when an import saves; used under importMu

  explicit LibraryStore(std::string libraryRoot, JournalLimits limits = {})
      : root(std::move(libraryRoot)), journalLimits(limits), journal(root) {}
  LibraryStore(const LibraryStore&) = delete;
  LibraryStore& operator=(const LibraryStore&) = delete;

  // Creates the root if needed and loads library.json from it (a missing file is an empty
  // library), then the songs its journal adds. Called once, before anyone else uses the store.
  Error open();
  // The same in two steps, so that a large index loads while the program starts. openRoot
  // makes and checks the folder. loadInBackground then loads the index on a thread of its own
  // and returns once that thread holds every lock of the store: whoever uses the store
  // meanwhile waits for the whole list. The future tells how the load went. Each called once,
  // in this order, before anyone else uses the store.
  Error openRoot();
  std::future<Error> loadInBackground();

  // A copy of the list, taken under mu shared.
  std::vector<Track> list() const;
  // The list as the page reads it (see encodeTrackColumns), encoded under mu shared from the list
  // itself: a large library is not copied first.
  std::string listText() const;
  // A copy of the track with this id, taken under mu shared; nothing when it is not listed.
  std::optional<Track> lookup(const std::string& id) const;

  // The cover file of the listed track with this id, when it has one; else "".
  std::string coverFile(const std::string& id) const;

  // Index of the first track whose id equals id byte for byte, or -1, in constant time. Caller
  // holds mu or saveMu.
  int find(const std::string& id) const;

  // Writes tracks as a new index file, whole; neither the list nor the journal is touched (for
  // measuring what a whole save costs). Caller holds saveMu.
  Error save(const std::vector<Track>& tracks) const;

  // Drops the track with this id, then deletes its audio and cover files; an id that is not
  // listed is no error. On a failed save nothing changes.
  Error remove(const std::string& id);

  // Files of an import that are in place under their final names but not yet in the index.
  struct Pending {
    std::vector<Track> tracks;
    std::vector<std::string> files;  // to delete when their save fails
    bool lists(const std::string& id) const;
  };
  // The import's commit: saves the list with the pending tracks at its end and makes that the
  // list; on an error the list stays as it was and their files are deleted. Takes saveMu, so the
  // caller holds neither it nor mu; pending is empty afterwards.
  Error commit(Pending& pending);

 private:
  using TrackAt = std::function<const Track&(std::size_t)>;

  // Reads the index and its journal into the list (the second step of open).
  Error load();

  // Saves the list with added at its end: in the journal when it takes them, else whole.
  // Caller holds saveMu.
  Error saveWithPending(const std::vector<Track>& added);
  bool journalTakes(std::size_t adding) const;
  // Writes a list of count tracks (at gives each) as the new index file and drops the journal.
  // keepsIndexed: the list starts with the indexedCount tracks of the current file, unchanged.
  // Caller holds saveMu.
  Error saveWhole(std::size_t count, const TrackAt& at, bool keepsIndexed);

  const JournalLimits journalLimits;
  std::vector<Track> tracks;
  IdIndex positions;  // where each id first appears in tracks
  // The rest is guarded by saveMu.
  // The size of library.json as this store last wrote it for a non-empty list, or 0: then an
  // import's save copies its entries instead of encoding them again.
  std::uint64_t writtenBytes = 0;
  std::optional<IndexIdentity> indexFile;  // library.json as loaded or last written
  std::size_t indexedCount = 0;
  IndexJournal journal;
};

}  // namespace orlune
