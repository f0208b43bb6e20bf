#include "core/desktop.h"

namespace orlune {

// Placeholders until the catalogue client lands.
Result<std::optional<std::vector<CatalogueTrack>>> Desktop::HomeCatalogue() {
  return Error("catalogue is not available yet");
}

Result<std::optional<std::vector<CatalogueTrack>>> Desktop::SearchCatalogue(const std::string&) {
  return Error("catalogue is not available yet");
}

}  // namespace orlune
