#pragma once

#include <string_view>
#include <utility>

#include "core/catalogue/audius.h"
#include "core/catalogue/catalogue.h"

namespace orlune {

// Where the home list and the online search come from: Audius's public API or the catalogue
// service. Both speak through one client made with that source's base address.
class CatalogueSource {
 public:
  enum class Kind { Audius, Service };

  // The build's source ("audius" or "service").
  static Kind built();

  // preferred puts first, of an Audius track's cover addresses, one the floating player can
  // fetch; it plays no part for the service, whose entries pass unchanged.
  CatalogueSource(Kind kind, const CatalogueClient& client, CoverPreference preferred)
      : kind(kind), client(client), preferred(std::move(preferred)) {}

  Result<CatalogueList> home() const;
  Result<CatalogueList> search(std::string_view query) const;

 private:
  const Kind kind;
  const CatalogueClient& client;
  const CoverPreference preferred;
};

}  // namespace orlune
