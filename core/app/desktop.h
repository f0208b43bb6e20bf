#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/catalogue/source.h"
#include "core/common/error.h"
#include "core/floating_player/publisher.h"
#include "core/library/import.h"
#include "core/library/store.h"
#include "core/library/track.h"
#include "core/media/media.h"

namespace orlune {

class Shell;

// The one object whose capitalised methods the page calls over the bridge, and the place where
// the back end's parts are put together: it owns the library store and the floating player's
// publisher, holds the catalogue source and the application context, and hands each part only
// what it needs. Every method forwards to one of them; the parts never see the Desktop.
class Desktop {
 public:
  std::atomic<Shell*> ctx{nullptr};  // the application context, stored once by the start-up hook
  LibraryStore store;                // the library folder, its track list and its locks

  // A Desktop over the library at root; the store is not opened (see openLibrary).
  explicit Desktop(std::string libraryRoot);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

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

  // What Library answers, as text for the page: columns of fields (see encodeTrackColumns), encoded
  // without copying the list first.
  std::string libraryText() const;

  // The floating player's buttons: an action for the page, and the open button.
  void notchAction(const std::string& action) const;
  void openMainWindow() const;

 private:
  const CatalogueSource catalogue;  // the build's source; Audius covers the floating player can fetch first
  const NotchPublisher notch;
};

// Creates the root if needed and loads library.json from it (a missing file is an empty library).
Result<std::unique_ptr<Desktop>> openLibrary(const std::string& root);

}  // namespace orlune
