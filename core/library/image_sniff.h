#pragma once

#include <string_view>

namespace orlune {

// The content type of a cover picture judged by its leading bytes alone: "image/jpeg",
// "image/png", "image/gif" or "image/webp", or "" for anything else. Whatever type the tags
// claim for the picture is deliberately not consulted.
std::string_view sniffImageType(std::string_view bytes);

}  // namespace orlune
