#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orlune {

// One file of the page as embedded into the binary; path begins with "/".
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// Defined by the generated page table (frontend/CMakeLists.txt).
extern const EmbeddedFile kEmbeddedPage[];
extern const std::size_t kEmbeddedPageCount;

// The embedded file at path, or nothing.
const EmbeddedFile* findPageFile(std::string_view path);

// The content type by file name extension.
std::string_view pageContentType(std::string_view path);

// index.html's policy admits the media server's origin, which is only known once it runs:
// the document holds this placeholder where that origin goes.
inline constexpr std::string_view kMediaOriginPlaceholder = "orlune-media-origin:";

// The entry document with the media origin filled in ("" when media is same-origin).
std::string pageDocument(std::string_view mediaOrigin);

}  // namespace orlune
