// A request to the media addresses: "METHOD PATH" on the first line, then "Name: value" header
// lines. The path is bytes, as decoded by the server. The library holds one track.
#include "core/media/http_file.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_library.h"

namespace {

orlune::MediaRequest parseRequest(std::string_view input) {
  orlune::MediaRequest request;
  std::size_t lineStart = 0;
  // The <= lets empty input still yield one empty first line; a trailing newline likewise gives
  // one last empty line, which is skipped for lack of a colon.
  for (bool first = true; lineStart <= input.size(); first = false) {
    std::size_t lineEnd = input.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = input.size();
    const std::string_view line = input.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (first) {
      const std::size_t space = line.find(' ');
      // Without a space, substr(0, npos) takes the whole line as the method and the path stays
      // empty.
      request.method = std::string(line.substr(0, space));
      if (space != std::string_view::npos) request.path = std::string(line.substr(space + 1));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    // Strips one leading space only, so "Range:  x" keeps the second one in its value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orlune::MediaRequest request = parseRequest(orlune::fuzz::text(data, size));
  // Every header value is tried as a range, whatever its name, against an empty, a one-byte and a
  // 3000-byte representation; 3000 is also the size of the library's audio file.
  for (const std::uint64_t length : {0, 1, 3000}) {
    for (const auto& [name, value] : request.headers.all()) {
      const orlune::RangeRequest ranges = orlune::parseRange(value, length);
      for (const orlune::ByteRange& range : ranges.ranges)
        if (range.length == 0 || range.start + range.length > length) __builtin_trap();
    }
  }
  for (const auto& [name, value] : request.headers.all()) (void)orlune::parseHttpDate(value);

  orlune::MediaResponse response;
  orlune::fuzz::fuzzLibrary(true).serveMedia(request, response);
  if (response.body) {
    char buffer[4096];
    // Pulls the body to its end so that its read code runs too; 0 or a negative result stops the
    // loop.
    while (response.body->read(buffer, sizeof buffer) > 0) {
    }
  }
  return 0;
}
