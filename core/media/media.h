#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlune {

// Request headers, looked up without regard to the case of the name.
class Headers {
 public:
  void add(std::string name, std::string value);
  // The first value of the header, or nothing.
  std::optional<std::string> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return entries; }

 private:
  std::vector<std::pair<std::string, std::string>> entries;
};

// A request handed to a fallback handler: the method as sent, the decoded path (without the
// query) and the request headers.
struct MediaRequest {
  std::string method;
  std::string path;
  Headers headers;
};

// A response body that a transport pulls from, in order, until it reports the end.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  // What read() gives when a body of live events has nothing to send yet (never a file's body).
  static constexpr long kNotYet = -2;

  // Copies up to size bytes into buffer; returns the count, 0 at the end, -1 on a read error, or
  // kNotYet.
  virtual long read(char* buffer, std::size_t size) = 0;
  // After read() gave kNotYet: calls wake once, from any thread, as soon as read() has more to
  // give (at once if it already has).
  virtual void whenReadable(std::function<void()> wake) { wake(); }
};

// What a handler answers. Headers keep their order; "Content-Length", when present, is the exact
// length of the body (also for HEAD, where there is no body).
struct MediaResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<ResponseBody> body;  // none: an empty body

  void setHeader(std::string_view name, std::string value);
  std::optional<std::string> header(std::string_view name) const;
  void setBody(std::string bytes);
};

// The fixed answer for anything the media addresses cannot serve.
void answerNotFound(MediaResponse& response);

}  // namespace orlune
