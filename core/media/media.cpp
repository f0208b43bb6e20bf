/*
 * Implements case-insensitive header lookup for requests and responses, plus short in-memory
 * bodies. setBody pairs each such body with its Content-Length, and answerNotFound builds its
 * whole reply through setHeader and setBody.
 */
#include "core/media/media.h"

#include <cstring>

#include "core/common/text.h"

namespace orlune {

namespace {

// The whole body held in memory: only for short fixed answers, never for files.
class TextBody : public ResponseBody {
 public:
  explicit TextBody(std::string bytes) : bytes(std::move(bytes)) {}
  long read(char* buffer, std::size_t size) override {
    // offset never passes bytes.size(), so the subtraction cannot wrap; once they are equal count
    // is 0, which signals the end.
    const std::size_t count = std::min(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, count);
    offset += count;
    return static_cast<long>(count);
  }

 private:
  std::string bytes;
  std::size_t offset = 0;
};

}  // namespace

void Headers::add(std::string name, std::string value) {
  entries.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : entries) {
    if (equalsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

// Overwrites the first entry whose name matches in any case, keeping its position and original
// spelling; otherwise appends.
void MediaResponse::setHeader(std::string_view name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (equalsIgnoringAsciiCase(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> MediaResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

void MediaResponse::setBody(std::string bytes) {
  // The size must be read before the next line moves bytes away.
  setHeader("Content-Length", std::to_string(bytes.size()));
  body = std::make_unique<TextBody>(std::move(bytes));
}

void answerNotFound(MediaResponse& response) {
  response.status = 404;
  // Drops headers set earlier, so none describes the replaced body; Content-Length becomes 19.
  response.headers.clear();
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.setHeader("X-Content-Type-Options", "nosniff");
  response.setBody("404 page not found\n");
}

}  // namespace orlune
