#include "core/library/image_sniff.h"

namespace orlune {

namespace {

using namespace std::string_view_literals;

// Compares pattern with the start of bytes; '?' in a pattern matches any byte.
bool matchesSignature(std::string_view bytes, std::string_view pattern) {
  if (bytes.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != bytes[i]) return false;
  }
  return true;
}

struct ImageSignature {
  std::string_view pattern;
  std::string_view type;
};

// The image signatures of the MIME sniffing rules that a cover may have. Only the WebP pattern
// has wildcards: the four bytes after "RIFF" are the chunk size.
constexpr ImageSignature kSignatures[] = {
    {"\xFF\xD8\xFF"sv, "image/jpeg"}, {"\x89PNG\r\n\x1A\n"sv, "image/png"}, {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},        {"RIFF????WEBPVP"sv, "image/webp"},
};

}  // namespace

std::string_view sniffImageType(std::string_view bytes) {
  for (const ImageSignature& signature : kSignatures) {
    if (matchesSignature(bytes, signature.pattern)) return signature.type;
  }
  return {};
}

}  // namespace orlune
