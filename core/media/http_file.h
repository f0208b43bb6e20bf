#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/files.h"
#include "core/media/media.h"

namespace orlune {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// The outcome of reading a Range header against a representation of `size` bytes.
struct RangeRequest {
  enum class Kind { Whole, Ranges, Unsatisfiable } kind = Kind::Whole;
  std::vector<ByteRange> ranges;
};

// Reads a Range header as HTTP says: a header that is not a valid bytes range set is ignored
// (the whole representation), ranges past the end are dropped, none left is unsatisfiable.
RangeRequest parseRange(std::string_view header, std::uint64_t size);

// HTTP dates in the three forms HTTP accepts; nothing when the text is none of them.
std::optional<std::time_t> parseHttpDate(std::string_view text);
std::string formatHttpDate(std::time_t time);

// Answers request with the standard HTTP file-serving behaviour for the open file (which the
// response's body keeps open until it is done): Accept-Ranges, Last-Modified, conditional
// requests without an entity tag, single and multipart byte ranges, HEAD without a body. The
// response's Content-Type must be set already; it is kept as it is.
void serveFile(const MediaRequest& request, MediaResponse& response, DescriptorGuard file, std::uint64_t size,
               std::time_t modified);

}  // namespace orlune
