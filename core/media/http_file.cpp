#include "core/media/http_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/common/files.h"
#include "core/common/text.h"

namespace orlune {

namespace {

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A run of decimal digits. A number too large for 64 bits is still valid syntax; it becomes the
// largest value, which every comparison with a real file size treats correctly.
std::optional<std::uint64_t> parseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (error != std::errc()) return std::nullopt;
  return value;
}

// A header that is sent empty counts as not sent.
std::optional<std::string> nonEmptyHeader(const Headers& headers, std::string_view name) {
  std::optional<std::string> value = headers.get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// One part of a body: either fixed text or a span of the file.
struct Segment {
  std::string text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool fromFile = false;
};

// Streams the segments in order, reading file spans with pread so nothing is held in memory.
class FileBody : public ResponseBody {
 public:
  FileBody(DescriptorGuard file, std::vector<Segment> segments)
      : file(std::move(file)), segments(std::move(segments)) {}

  long read(char* buffer, std::size_t size) override {
    while (current < segments.size()) {
      const Segment& segment = segments[current];
      const std::uint64_t total = segment.fromFile ? segment.length : segment.text.size();
      if (done == total) {
        ++current, done = 0;
        continue;
      }
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, total - done));
      if (!segment.fromFile) {
        std::memcpy(buffer, segment.text.data() + done, want);
        done += want;
        return static_cast<long>(want);
      }
      ssize_t got;
      do {
        got = ::pread(file.get(), buffer, want, static_cast<off_t>(segment.offset + done));
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return -1;  // a file that shrank under us cannot honour its length
      done += static_cast<std::uint64_t>(got);
      return static_cast<long>(got);
    }
    return 0;
  }

 private:
  const DescriptorGuard file;
  std::vector<Segment> segments;
  std::size_t current = 0;
  std::uint64_t done = 0;
};

std::string contentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
         std::to_string(size);
}

enum class Condition { None, True, False };

// HTTP compares modification times at one-second resolution.
Condition modifiedAtMost(const std::optional<std::string>& header, std::time_t modified) {
  if (!header || modified == 0) return Condition::None;
  const std::optional<std::time_t> date = parseHttpDate(*header);
  if (!date) return Condition::None;
  return modified <= *date ? Condition::True : Condition::False;
}

// Without an entity tag only "*" matches a representation that exists.
bool anyTagMatches(std::string_view header) {
  for (std::size_t pos = 0; pos <= header.size();) {
    const std::size_t comma = std::min(header.find(',', pos), header.size());
    if (trimSpaces(header.substr(pos, comma - pos)) == "*") return true;
    pos = comma + 1;
  }
  return false;
}

// What the conditional headers decide before anything is sent.
enum class Precondition { Proceed, Failed, NotModified };

// The preconditions, in the order HTTP evaluates them, for a representation with this
// modification time and no entity tag.
Precondition evaluatePreconditions(const Headers& headers, std::time_t modified) {
  const std::optional<std::string> ifMatch = nonEmptyHeader(headers, "If-Match");
  Condition unmodified = Condition::None;
  if (ifMatch) {
    unmodified = anyTagMatches(*ifMatch) ? Condition::True : Condition::False;
  } else {
    unmodified = modifiedAtMost(nonEmptyHeader(headers, "If-Unmodified-Since"), modified);
  }
  if (unmodified == Condition::False) return Precondition::Failed;
  const std::optional<std::string> ifNoneMatch = nonEmptyHeader(headers, "If-None-Match");
  if (ifNoneMatch) {
    if (anyTagMatches(*ifNoneMatch)) return Precondition::NotModified;
  } else if (modifiedAtMost(nonEmptyHeader(headers, "If-Modified-Since"), modified) == Condition::True) {
    return Precondition::NotModified;
  }
  return Precondition::Proceed;
}

void answerNotModified(MediaResponse& response) {
  response.status = 304;
  std::erase_if(response.headers, [](const auto& header) {
    return equalsIgnoringAsciiCase(header.first, "Content-Type") ||
           equalsIgnoringAsciiCase(header.first, "Content-Length");
  });
}

void answerUnsatisfiable(MediaResponse& response, std::uint64_t size) {
  response.status = 416;
  response.setHeader("Content-Range", "bytes */" + std::to_string(size));
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.setBody("invalid range: failed to overlap\n");
}

// The ranges to send: those of a Range header that If-Range still allows, or the whole file when
// they ask for more than the file holds.
RangeRequest requestedRanges(const Headers& headers, std::uint64_t size, std::time_t modified) {
  RangeRequest range;
  if (const std::optional<std::string> header = nonEmptyHeader(headers, "Range")) {
    const std::optional<std::string> ifRange = nonEmptyHeader(headers, "If-Range");
    // An If-Range naming an entity tag can never match; a date must equal ours exactly.
    const bool rangeStillValid =
        !ifRange || (modified != 0 && parseHttpDate(*ifRange) == std::optional<std::time_t>(modified));
    if (rangeStillValid) range = parseRange(*header, size);
  }
  std::uint64_t requested = 0;
  for (const ByteRange& r : range.ranges) {
    requested += r.length;  // each length is at most size, so stopping past it cannot overflow
    if (requested > size) break;
  }
  if (requested > size) range = {};  // asking for more than the file holds: send it once, whole
  return range;
}

// The body of a satisfiable answer, and its length: the whole file, one range, or several as a
// multipart body. Sets the status and the headers that go with it.
std::vector<Segment> answerSegments(const RangeRequest& range, std::uint64_t size, MediaResponse& response) {
  std::vector<Segment> segments;
  std::uint64_t length = 0;
  if (range.kind == RangeRequest::Kind::Whole) {
    response.status = 200;
    segments.push_back({{}, 0, size, true});
    length = size;
  } else if (range.ranges.size() == 1) {
    response.status = 206;
    response.setHeader("Content-Range", contentRange(range.ranges[0], size));
    segments.push_back({{}, range.ranges[0].start, range.ranges[0].length, true});
    length = range.ranges[0].length;
  } else {
    response.status = 206;
    const std::string boundary = randomHex(15);
    const std::string partType = response.header("Content-Type").value_or("");
    for (std::size_t i = 0; i < range.ranges.size(); ++i) {
      std::string head = (i == 0 ? "--" : "\r\n--") + boundary +
                         "\r\nContent-Range: " + contentRange(range.ranges[i], size) +
                         "\r\nContent-Type: " + partType + "\r\n\r\n";
      length += head.size() + range.ranges[i].length;
      segments.push_back({std::move(head), 0, 0, false});
      segments.push_back({{}, range.ranges[i].start, range.ranges[i].length, true});
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    length += tail.size();
    segments.push_back({std::move(tail), 0, 0, false});
    response.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  response.setHeader("Content-Length", std::to_string(length));
  return segments;
}

}  // namespace

RangeRequest parseRange(std::string_view header, std::uint64_t size) {
  RangeRequest result;
  header = trimSpaces(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !equalsIgnoringAsciiCase(header.substr(0, kUnit.size()), kUnit)) {
    return result;
  }
  header.remove_prefix(kUnit.size());
  std::vector<ByteRange> ranges;
  bool any = false;
  for (std::size_t pos = 0; pos <= header.size();) {
    const std::size_t comma = std::min(header.find(',', pos), header.size());
    const std::string_view element = trimSpaces(header.substr(pos, comma - pos));
    pos = comma + 1;
    if (element.empty()) continue;  // empty list elements are allowed
    any = true;
    const std::size_t dash = element.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view first = trimSpaces(element.substr(0, dash));
    const std::string_view last = trimSpaces(element.substr(dash + 1));
    if (first.empty()) {
      const std::optional<std::uint64_t> suffix = parseDigits(last);
      if (!suffix) return {};
      if (*suffix == 0 || size == 0) continue;
      const std::uint64_t length = std::min(*suffix, size);
      ranges.push_back({size - length, length});
      continue;
    }
    const std::optional<std::uint64_t> start = parseDigits(first);
    if (!start) return {};
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    if (!last.empty()) {
      const std::optional<std::uint64_t> parsed = parseDigits(last);
      if (!parsed || *parsed < *start) return {};
      end = *parsed;
    }
    if (*start >= size) continue;
    end = std::min(end, size - 1);
    ranges.push_back({*start, end - *start + 1});
  }
  if (!any) return {};
  if (ranges.empty()) {
    result.kind = RangeRequest::Kind::Unsatisfiable;
    return result;
  }
  result.kind = RangeRequest::Kind::Ranges;
  result.ranges = std::move(ranges);
  return result;
}

std::string formatHttpDate(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  const std::string value(trimSpaces(text));
  // IMF-fixdate, then the obsolete RFC 850 and asctime forms.
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
  for (const char* form : kForms) {
    std::tm parsed{};
    const char* end = strptime(value.c_str(), form, &parsed);
    if (end != nullptr && *end == '\0') return timegm(&parsed);
  }
  return std::nullopt;
}

void serveFile(const MediaRequest& request, MediaResponse& response, DescriptorGuard file, std::uint64_t size,
               std::time_t modified) {
  // A time of zero is the epoch or an unknown time; either says nothing about the file.
  if (modified != 0) response.setHeader("Last-Modified", formatHttpDate(modified));
  switch (evaluatePreconditions(request.headers, modified)) {
    case Precondition::Failed: response.status = 412; return;
    case Precondition::NotModified: return answerNotModified(response);
    case Precondition::Proceed: break;
  }
  const RangeRequest range = requestedRanges(request.headers, size, modified);
  response.setHeader("Accept-Ranges", "bytes");
  if (range.kind == RangeRequest::Kind::Unsatisfiable) return answerUnsatisfiable(response, size);
  std::vector<Segment> segments = answerSegments(range, size, response);
  if (request.method == "HEAD") return;
  response.body = std::make_unique<FileBody>(std::move(file), std::move(segments));
}

}  // namespace orlune
