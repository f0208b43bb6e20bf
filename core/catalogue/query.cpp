/*
 * Trims a search text and hands it back only when its length, counted in code points and not
 * bytes, is within both bounds.
 */
#include "core/catalogue/query.h"

#include "core/common/text.h"

namespace orlune {

namespace {

constexpr std::size_t kShortestQuery = 2;
constexpr std::size_t kLongestQuery = 100;

}  // namespace

std::optional<std::string> searchableQuery(std::string_view query) {
  std::string trimmed = trimUnicodeSpace(query);
  const std::size_t length = countCodePoints(trimmed);
  if (length < kShortestQuery || length > kLongestQuery) return std::nullopt;
  return trimmed;
}

}  // namespace orlune
