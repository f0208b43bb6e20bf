/*
 * Turns Audius answers into catalogue entries. A load builds a request path, fetches it through
 * the client, requires status 200 and decodes the body; each track is then checked and converted
 * on its own, so one unusable track is left out without failing the list. Small lookup helpers
 * treat a missing or wrongly typed JSON member as absent instead of throwing. Covers are gathered
 * as one ordered list of addresses, which is split into the entry's cover and its mirrors at the
 * end.
 */
#include "core/catalogue/audius.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "core/catalogue/query.h"
#include "core/common/text.h"

namespace orlune {

namespace {

using nlohmann::json;

constexpr std::size_t kLongestId = 16;
// Audius scales artwork to these squares; the cards want about 600 px, and 480 is the nearest.
constexpr std::array<const char*, 3> kCoverSizes = {"480x480", "1000x1000", "150x150"};

// The pointer leads into object and lasts only as long as it does. A member that is present but
// null gives a pointer to a JSON null, not nullptr.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string textMember(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A missing or non-boolean flag equals neither true nor false, so it answers false for both.
bool flagIs(const json& object, const char* key, bool expected) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>() == expected;
}

bool validId(std::string_view id) {
  if (id.empty() || id.size() > kLongestId) return false;
  for (const char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Only an explicit flag rules a track out; one that carries none of these flags counts as
// streamable.
bool streamable(const json& track) {
  const json* access = member(track, "access");
  return !flagIs(track, "is_streamable", false) && !flagIs(track, "is_delete", true) &&
         !flagIs(track, "is_stream_gated", true) && !(access && flagIs(*access, "stream", false));
}

std::string artistOf(const json& track) {
  const json* user = member(track, "user");
  if (!user) return {};
  std::string name = textMember(*user, "name");
  // The handle also steps in when the name is present but empty.
  return name.empty() ? textMember(*user, "handle") : name;
}

// Where the path of an absolute address begins ("" when it has none).
std::string_view pathOf(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == address.npos) return {};
  const std::size_t path = address.find('/', scheme + 3);
  return path == address.npos ? std::string_view() : address.substr(path);
}

// A mirror is a node's origin, on which the picture has the same path as on the first node; a
// mirror with a path of its own is taken as it is.
std::string mirrorAddress(std::string_view mirror, std::string_view picturePath) {
  if (mirror.find("://") == mirror.npos) return {};
  const std::string_view own = pathOf(mirror);
  if (!own.empty() && own != "/") return std::string(mirror);
  // A bare origin is of no use without a picture path to add to it.
  if (picturePath.empty()) return {};
  // The path brings its own leading slash, so the origin's is dropped to avoid a double one.
  if (own == "/") mirror.remove_suffix(1);
  return std::string(mirror) + std::string(picturePath);
}

// The cover addresses of a track, the first node's first.
std::vector<std::string> coverAddresses(const json& track) {
  const json* artwork = member(track, "artwork");
  if (!artwork) return {};
  // An artwork that is a plain text is the only address; there are no mirrors to read.
  if (artwork->is_string()) return {artwork->get<std::string>()};
  std::string first;
  // The sizes are tried in order of preference, and the first non-empty address wins.
  for (const char* size : kCoverSizes) {
    first = textMember(*artwork, size);
    if (!first.empty()) break;
  }
  if (first.empty()) return {};
  std::vector<std::string> addresses = {first};
  const json* mirrors = member(*artwork, "mirrors");
  if (!mirrors || !mirrors->is_array()) return addresses;
  // This is a view into first, which therefore must stay unchanged until the loop ends; addresses
  // holds its own copy.
  const std::string_view picturePath = pathOf(first);
  for (const json& mirror : *mirrors) {
    // The list already contains the first address, so the loop stops at 9 entries: that one and 8
    // mirrors.
    if (addresses.size() > kAudiusMirrorLimit) break;
    if (!mirror.is_string()) continue;
    std::string address = mirrorAddress(mirror.get_ref<const std::string&>(), picturePath);
    if (address.empty()) continue;
    bool known = false;
    for (const std::string& other : addresses) known = known || other == address;
    if (!known) addresses.push_back(std::move(address));
  }
  return addresses;
}

}  // namespace

std::optional<CatalogueTrack> audiusTrack(const json& track, const CoverPreference& preferred) {
  if (!track.is_object() || !streamable(track)) return std::nullopt;
  const json* id = member(track, "id");
  const json* title = member(track, "title");
  // The type is tested before get_ref, which throws on a value that is not a string.
  if (!id || !id->is_string() || !validId(id->get_ref<const std::string&>())) return std::nullopt;
  if (!title || !title->is_string()) return std::nullopt;

  CatalogueTrack entry;
  entry.id = "audius:" + id->get<std::string>();
  entry.title = title->get<std::string>();
  entry.artist = artistOf(track);
  std::vector<std::string> covers = coverAddresses(track);
  if (preferred) {
    for (auto it = covers.begin(); it != covers.end(); ++it) {
      if (!preferred(*it)) continue;
      // Moves just the accepted address to the front and keeps the others in order: a, b, c with c
      // accepted becomes c, a, b. When none is accepted, the order stays as it was.
      std::rotate(covers.begin(), it, it + 1);
      break;
    }
  }
  if (!covers.empty()) {
    entry.cover = std::move(covers.front());
    covers.erase(covers.begin());
  }
  // The mirrors are always set here, so a track without further addresses has an empty list rather
  // than an absent one.
  entry.mirrors = std::move(covers);
  return entry;
}

Result<CatalogueList> decodeAudiusTracks(const std::string& body, const CoverPreference& preferred) {
  json answer;
  try {
    answer = json::parse(body);
  } catch (const json::exception& error) {
    // The parser's message can quote bytes of the body, so it is made valid UTF-8 before it goes
    // on as error text.
    return Error("decode audius: " + toValidUtf8(error.what()));
  }
  if (!answer.is_object()) return Error("decode audius: the answer must be an object");
  std::vector<CatalogueTrack> entries;
  const json* data = member(answer, "data");
  if (!data || data->is_null()) return CatalogueList(std::move(entries));
  if (!data->is_array()) return Error("decode audius: data must be a list");

  std::unordered_set<std::string> ids;
  for (const json& track : *data) {
    // The limit counts accepted entries, not tracks read, so skipped tracks do not use it up.
    if (entries.size() == kAudiusListLimit) break;
    std::optional<CatalogueTrack> entry = audiusTrack(track, preferred);
    // insert reports false for an id already seen, so the first of two equal ids is kept.
    if (entry && ids.insert(entry->id).second) entries.push_back(std::move(*entry));
  }
  return CatalogueList(std::move(entries));
}

std::string audiusTrendingPath() { return "/v1/tracks/trending?app_name=" + std::string(kAudiusAppName); }

std::string audiusSearchPath(std::string_view query) {
  // catalogueQuery gives "q=" and the form encoding of the query.
  return "/v1/tracks/search?query=" + catalogueQuery(query).substr(2) +
         "&app_name=" + std::string(kAudiusAppName);
}

namespace {

// The shared route of trending and search. A failed fetch keeps the client's error, and any status
// other than 200 becomes an error without the body being decoded.
Result<CatalogueList> loadAudius(const CatalogueClient& client, const std::string& path,
                                 const CoverPreference& preferred) {
  Result<CatalogueAnswer> answer = client.fetch(path);
  if (!answer.ok()) return answer.error;
  if (answer.value.status != 200) {
    char text[32];
    std::snprintf(text, sizeof text, "catalogue HTTP %d", static_cast<int>(answer.value.status));
    return Error(text);
  }
  return decodeAudiusTracks(answer.value.body, preferred);
}

}  // namespace

Result<CatalogueList> loadAudiusTrending(const CatalogueClient& client, const CoverPreference& preferred) {
  return loadAudius(client, audiusTrendingPath(), preferred);
}

Result<CatalogueList> searchAudius(const CatalogueClient& client, std::string_view query,
                                   const CoverPreference& preferred) {
  const std::optional<std::string> searched = searchableQuery(query);
  // A query that cannot be searched is a success with an empty list, which the page receives as []
  // and not as null.
  if (!searched) return CatalogueList(std::vector<CatalogueTrack>{});
  return loadAudius(client, audiusSearchPath(*searched), preferred);
}

}  // namespace orlune
