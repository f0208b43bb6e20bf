#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace orlune {

// True when address parses as a URL with the scheme https, no user information, no port (not
// even 443) and a host that, lower-cased, equals one of hosts or ends with one of suffixes (each
// suffix begins with a dot, so the bare domain itself does not match).
bool validNotchArtwork(std::string_view address, std::span<const std::string_view> hosts,
                       std::span<const std::string_view> suffixes);

// The same check against the program's artwork allow-list.
bool validNotchArtwork(std::string_view address);

// How the artwork client reaches the image hosts. The program keeps the defaults; tests point
// the client at a loopback server whose certificate comes from their own authority, while the
// address's host name still drives the TLS name check.
struct ArtworkClientOptions {
  std::chrono::milliseconds timeLimit{5000};  // one whole download, redirects included
  std::string caFile;                         // empty: the system's certificate store
  int loopbackPort = 0;                       // non-zero: every connection goes to 127.0.0.1:port
};
void setArtworkClientOptionsForTesting(const ArtworkClientOptions& options);

// root/Artwork/<lower-case hex SHA-256 of the address bytes>.cover
std::string artworkCachePath(const std::string& root, std::string_view address);

// The artwork cache's folder in the library root.
std::string artworkFolder(const std::string& root);

// The cached picture for address under the library root, downloading it first when the cache
// holds no non-empty file for it. At most three downloads run at once; a fourth gives up at once.
// The error says why nothing could be cached.
Result<std::string> fetchNotchArtwork(const std::string& root, const std::string& address);

// The cached picture's path, or empty on any failure.
std::string notchArtwork(const std::string& root, const std::string& address);

}  // namespace orlune
