#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/common/error.h"
#include "core/library/id_index.h"
#include "core/library/save_pacing.h"
#include "core/library/track.h"
#include "core/media/media.h"

namespace orlune {

class Shell;

// The counts of one import; they add up to the number of files chosen.
struct ImportResult {
  std::int64_t added = 0;
  std::int64_t duplicate = 0;
  std::int64_t failed = 0;
};

// The one object whose capitalised methods the page calls over the bridge.
//
// Invariants: `tracks` equals the last index file written or loaded; it changes only with
// `saveMu` held and `mu` held exclusive, and only after the new list was saved. So a holder of
// `saveMu` reads `tracks` without `mu`: a save is written and synced while readers go on, and
// `mu` is held exclusive only to swap the saved list in. Lock order: `importMu`, `saveMu`, `mu`.
class Desktop {
 public:
  std::atomic<Shell*> ctx{nullptr};  // the application context, stored once by the start-up hook
  const std::string root;            // the library root folder
  mutable std::shared_mutex mu;      // guards tracks and the files named after its entries
  std::mutex importMu;               // held for a whole import
  std::mutex saveMu;                 // serialises the writers of the index and of the files it names

  explicit Desktop(std::string libraryRoot) : root(std::move(libraryRoot)) {}

  // Bridge methods.
  std::vector<Track> Library() const;
  Error Remove(const std::string& id);
  Result<ImportResult> Import();
  Result<std::optional<std::vector<CatalogueTrack>>> HomeCatalogue();
  Result<std::optional<std::vector<CatalogueTrack>>> SearchCatalogue(const std::string& query);
  void DisplayNotch(bool enabled, const std::string& edge, const std::string& id, const std::string& title,
                    const std::string& artist, bool playing);
  void DisplayNotchWithArtwork(bool enabled, const std::string& edge, const std::string& id,
                               const std::string& title, const std::string& artist, bool playing,
                               const std::string& artwork);

  // The fallback request handler for the library's media addresses.
  void serveMedia(const MediaRequest& request, MediaResponse& response) const;

  // What Library answers, as the page reads it (see encodeTrackList), encoded under mu shared
  // from the list itself: a large library is not copied first.
  std::string libraryText() const;

  // A copy of the track with this id, taken under mu shared; nothing when it is not listed.
  std::optional<Track> lookup(const std::string& id) const;

  // Index of the first track whose id equals id byte for byte, or -1, in constant time. Caller
  // holds mu or saveMu.
  int find(const std::string& id) const;
  // Writes tracks as the new index file. Caller holds saveMu; tracks is not touched.
  Error save(const std::vector<Track>& tracks) const;
  // Imports one file and saves it at once; false without an error means the content was
  // already in the library.
  Result<bool> importFile(const std::string& path);

 private:
  friend Result<std::unique_ptr<Desktop>> openLibrary(const std::string& root);

  // Files of one import that are in place under their final names but not yet in the index.
  struct PendingImports {
    std::vector<Track> tracks;
    std::vector<std::string> files;  // to delete when their save fails
    bool lists(const std::string& id) const;
  };
  // Imports one file into pending: true when it was added there.
  Result<bool> importFile(const std::string& path, PendingImports& pending);
  // Saves the list with the pending tracks at its end and makes that the list; on an error nothing
  // changes and their files are deleted. Takes saveMu; pending is empty afterwards.
  Error commit(PendingImports& pending);

  std::vector<Track> tracks;
  IdIndex positions;      // where each id first appears in tracks; changes together with tracks
  SavePacing savePacing;  // used under importMu
};

// Creates the root if needed and loads library.json from it (a missing file is an empty library).
Result<std::unique_ptr<Desktop>> openLibrary(const std::string& root);

}  // namespace orlune
