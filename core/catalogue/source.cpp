/*
 * Sends each catalogue request to one of two back ends, by the kind fixed at construction; both
 * get the same client.
 */
#include "core/catalogue/source.h"

#include "build_settings.h"

namespace orlune {

CatalogueSource::Kind CatalogueSource::built() {
  // Any setting other than "service" selects Audius.
  return settings::kCatalogueSource == "service" ? Kind::Service : Kind::Audius;
}

Result<CatalogueList> CatalogueSource::home() const {
  if (kind == Kind::Audius) return loadAudiusTrending(client, preferred);
  return loadCatalogue(client, "home");
}

Result<CatalogueList> CatalogueSource::search(std::string_view query) const {
  if (kind == Kind::Audius) return searchAudius(client, query, preferred);
  return searchCatalogue(client, query);
}

}  // namespace orlune
