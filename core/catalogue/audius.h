#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/catalogue.h"
#include "core/common/error.h"

namespace orlune {

// Audius's public API as the source of the home list (its trending tracks) and of the online
// search (its track search). Its answers are {"data": [track, ...]}; each track becomes a
// catalogue entry whose id is "audius:" and the track's id, so that the page streams it from
// Audius.

inline constexpr std::string_view kAudiusAppName = "Orlune";  // every request names the app
inline constexpr std::size_t kAudiusListLimit = 100;          // entries passed on from one answer
inline constexpr std::size_t kAudiusMirrorLimit = 8;          // further cover addresses of one entry

// True for a cover address that should come first: one the floating player can fetch.
using CoverPreference = std::function<bool(std::string_view address)>;

// One track of an answer as an entry, or nothing when it cannot be offered: it is not an object,
// its id is not 1 to 16 ASCII letters or digits, its title is not a text, or Audius marks it as
// not streamable (not streamable, deleted, gated or without stream access). The artist is the
// user's display name (else the handle); the cover is the artwork's 480 px address (else 1000,
// else 150), its mirrors the same picture on the other nodes the answer names, and the first
// of these addresses that preferred accepts is put first.
std::optional<CatalogueTrack> audiusTrack(const nlohmann::json& track, const CoverPreference& preferred);

// The tracks of one answer body, in Audius's order, at most kAudiusListLimit of them, each id
// once; tracks that cannot be offered are left out. An error when the body is not JSON, is not
// an object, or holds a "data" that is not a list; no "data" at all gives an empty list.
Result<CatalogueList> decodeAudiusTracks(const std::string& body, const CoverPreference& preferred);

// Request paths under the API's base address.
std::string audiusTrendingPath();
std::string audiusSearchPath(std::string_view query);

// The trending tracks, through client (made with the Audius base address).
Result<CatalogueList> loadAudiusTrending(const CatalogueClient& client, const CoverPreference& preferred);

// The track search; queries that trim to fewer than 2 or more than 100 code points give an empty
// list without a request.
Result<CatalogueList> searchAudius(const CatalogueClient& client, std::string_view query,
                                   const CoverPreference& preferred);

}  // namespace orlune
