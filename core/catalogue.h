#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orlune {

// One entry of the catalogue service. JSON keys: id, title, artist, cover, mirrors; an absent
// or null mirrors list stays absent and reaches the page as null.
struct CatalogueTrack {
  std::string id;
  std::string title;
  std::string artist;
  std::string cover;
  std::optional<std::vector<std::string>> mirrors;

  bool operator==(const CatalogueTrack&) const = default;
};

}  // namespace orlune
