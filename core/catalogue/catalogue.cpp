/*
 * Turns a search text or an operation path into a decoded list of catalogue entries. A search is
 * trimmed and measured first, then form-encoded into a path; loadCatalogue sends the path through
 * a client and hands the body of a 200 answer to the decoder. A failed exchange, another status
 * and a decoding error all come back as the Result's error. One client built at program start
 * serves the overload that takes none.
 */
#include "core/catalogue/catalogue.h"

#include <cstdio>

#include "build_settings.h"
#include "core/common/text.h"

namespace orlune {

namespace {

constexpr std::size_t kShortestQuery = 2;
constexpr std::size_t kLongestQuery = 100;

// Made while the program starts, before any thread exists, and never destroyed: bridge calls
// may still be running while the process exits. It speaks to the build's catalogue source.
const CatalogueClient& programClient = *new CatalogueClient(
    std::string(settings::kCatalogueSource == "service" ? settings::kCatalogueBase : settings::kAudiusBase),
    kCatalogueTimeLimit);

bool keptInForm(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '_' || byte == '.' || byte == '~';
}

}  // namespace

const CatalogueClient& catalogueClient() { return programClient; }

std::string catalogueQuery(std::string_view query) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out = "q=";
  out.reserve(out.size() + query.size() * 3);
  for (const char c : query) {
    // Unsigned, so that a byte above 0x7F still gives table indexes from 0 to 15: 0xC3 becomes
    // %C3.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') {
      out += '+';
    } else if (keptInForm(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    }
  }
  return out;
}

Result<CatalogueList> loadCatalogue(const CatalogueClient& client, std::string_view operationPath) {
  Result<CatalogueAnswer> answer = client.get(operationPath);
  if (!answer.ok()) return answer.error;
  if (answer.value.status != 200) {
    char text[32];
    std::snprintf(text, sizeof text, "catalogue HTTP %d", static_cast<int>(answer.value.status));
    return Error(text);
  }
  return decodeCatalogue(std::move(answer.value.body));
}

Result<CatalogueList> loadCatalogue(std::string_view operationPath) {
  return loadCatalogue(catalogueClient(), operationPath);
}

Result<CatalogueList> searchCatalogue(const CatalogueClient& client, std::string_view query) {
  const std::string trimmed = trimUnicodeSpace(query);
  const std::size_t length = countCodePoints(trimmed);
  // A query out of range succeeds with a present but empty list, which callers can tell from the
  // absent list of an answer without items.
  if (length < kShortestQuery || length > kLongestQuery) return CatalogueList(std::vector<CatalogueTrack>{});
  return loadCatalogue(client, "songs?" + catalogueQuery(trimmed));
}

Result<CatalogueList> homeCatalogue(const CatalogueClient& client) { return loadCatalogue(client, "home"); }

}  // namespace orlune
