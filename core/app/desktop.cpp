/*
 * Puts the back end together and forwards each page call to the part that does the work: the
 * store, the catalogue or the floating player's publisher. The application context is read afresh
 * on each use, because it is null until the start-up hook stores it, after construction.
 */
#include "core/app/desktop.h"

#include "core/app/shell.h"
#include "core/floating_player/artwork_cache.h"
#include "core/media/serve_media.h"

namespace orlune {

// Members are built in declaration order, so store exists before notch reads store.root. The links
// capture this, so the object must stay at one address.
Desktop::Desktop(std::string libraryRoot)
    : store(std::move(libraryRoot)),
      catalogue(CatalogueSource::built(), catalogueClient(),
                [](std::string_view address) { return validNotchArtwork(address); }),
      notch(NotchLinks{
          store.root,
          [this](const std::string& id) { return store.coverFile(id); },
          [this]() -> EventSink* { return ctx.load(); },
          [this] {
            // Before the shell is stored there is no window to show, and the request is dropped.
            if (Shell* shell = ctx.load()) shell->showMainWindow();
          },
      }) {}

Result<std::unique_ptr<Desktop>> openLibrary(const std::string& root) {
  auto desktop = std::make_unique<Desktop>(root);
  // On failure the half-ready Desktop is destroyed here and the caller gets only the error.
  if (Error error = desktop->store.open()) return error;
  return desktop;
}

std::vector<Track> Desktop::Library() const { return store.list(); }

std::string Desktop::libraryText() const { return store.listText(); }

Error Desktop::Remove(const std::string& id) { return store.remove(id); }

Result<ImportResult> Desktop::Import() { return importMusic(store, ctx.load()); }

Result<CatalogueList> Desktop::HomeCatalogue() { return catalogue.home(); }

Result<CatalogueList> Desktop::SearchCatalogue(const std::string& query) { return catalogue.search(query); }

void Desktop::DisplayNotch(bool enabled, const std::string& edge, const std::string& id,
                           const std::string& title, const std::string& artist, bool playing) {
  // Shares one path with the artwork variant, passing an empty artwork text.
  notch.display(enabled, edge, id, title, artist, playing, "");
}

void Desktop::DisplayNotchWithArtwork(bool enabled, const std::string& edge, const std::string& id,
                                      const std::string& title, const std::string& artist, bool playing,
                                      const std::string& artwork) {
  notch.display(enabled, edge, id, title, artist, playing, artwork);
}

void Desktop::serveMedia(const MediaRequest& request, MediaResponse& response) const {
  // The qualifier is needed: inside the class, the plain name finds this member and hides the free
  // function.
  orlune::serveMedia(store, request, response);
}

void Desktop::notchAction(const std::string& action) const { notch.sendAction(action); }

void Desktop::openMainWindow() const { notch.openMainWindow(); }

}  // namespace orlune
