#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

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

// The "items" list of an answer; absent when the service sent none (or null).
using CatalogueList = std::optional<std::vector<CatalogueTrack>>;

// The raw answer of one exchange: the final status and, for status 200 only, at most the first
// kCatalogueBodyLimit bytes of the body.
struct CatalogueAnswer {
  long status = 0;
  std::string body;
};

inline constexpr std::size_t kCatalogueBodyLimit = 1024 * 1024;
inline constexpr std::string_view kCataloguePath = "/tolva/api/discovery/";
inline constexpr std::chrono::milliseconds kCatalogueTimeLimit{9000};

// The HTTP client for every catalogue request. It is made once, never changed, and safe to use
// from several threads at a time: each exchange runs on its own libcurl handle, and the handles
// share only the name-lookup and TLS-session caches, under locks.
class CatalogueClient {
 public:
  // base is scheme and host of the service (no trailing slash); timeLimit bounds each whole
  // exchange, redirects and body included.
  CatalogueClient(std::string base, std::chrono::milliseconds timeLimit);
  ~CatalogueClient();
  CatalogueClient(const CatalogueClient&) = delete;
  CatalogueClient& operator=(const CatalogueClient&) = delete;

  // GETs base + kCataloguePath + operationPath, following at most 10 redirects (http and https
  // only). An error means the exchange itself failed; any status is an answer.
  Result<CatalogueAnswer> get(std::string_view operationPath) const;

  // The same exchange for base + pathAndQuery, for a service with addresses of its own.
  Result<CatalogueAnswer> fetch(std::string_view pathAndQuery) const;

 private:
  struct Share;

  const std::string base;
  const std::chrono::milliseconds timeLimit;
  const std::unique_ptr<Share> share;
};

// The program's catalogue client, made at start-up from the build settings: its base is the
// Audius address or the catalogue service's, as the build's catalogue source says.
const CatalogueClient& catalogueClient();

// Decodes the first JSON value of body as the service's envelope; bytes after it are ignored.
Result<CatalogueList> decodeCatalogue(std::string body);

// "q=" and the form encoding of query: space as "+", A-Z a-z 0-9 - _ . ~ kept, every other
// byte as %XX.
std::string catalogueQuery(std::string_view query);

// Fetches one operation path and decodes the answer.
Result<CatalogueList> loadCatalogue(const CatalogueClient& client, std::string_view operationPath);
Result<CatalogueList> loadCatalogue(std::string_view operationPath);

// The service's home list.
Result<CatalogueList> homeCatalogue(const CatalogueClient& client);

// The online search: queries that trim to fewer than 2 or more than 100 code points give an
// empty list without a request.
Result<CatalogueList> searchCatalogue(const CatalogueClient& client, std::string_view query);

}  // namespace orlune
