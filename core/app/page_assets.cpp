/*
 * Looks up embedded page files by exact path, names their content type, and fills the media origin
 * into a copy of the entry document.
 */
#include "core/app/page_assets.h"

namespace orlune {

const EmbeddedFile* findPageFile(std::string_view path) {
  for (std::size_t i = 0; i < kEmbeddedPageCount; ++i) {
    if (kEmbeddedPage[i].path == path) return &kEmbeddedPage[i];
  }
  return nullptr;
}

std::string_view pageContentType(std::string_view path) {
  const auto endsWith = [&](std::string_view suffix) {
    // The length test comes first because the unsigned subtraction would wrap for a path shorter
    // than the suffix.
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".json")) return "application/json";
  return "application/octet-stream";
}

std::string pageDocument(std::string_view mediaOrigin) {
  const EmbeddedFile* file = findPageFile("/index.html");
  if (file == nullptr) return {};
  std::string document(file->bytes);
  // Each search resumes behind the inserted origin, so inserted text is not scanned again.
  for (std::size_t pos = document.find(kMediaOriginPlaceholder); pos != std::string::npos;
       pos = document.find(kMediaOriginPlaceholder, pos + mediaOrigin.size())) {
    document.replace(pos, kMediaOriginPlaceholder.size(), mediaOrigin);
  }
  return document;
}

}  // namespace orlune
