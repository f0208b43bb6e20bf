#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/common/error.h"
#include "core/media/media.h"

struct MHD_Daemon;

namespace orlune {

// A request as the server hands it on: path percent-decoded and without its query.
struct HttpRequest {
  MediaRequest request;
  std::string body;  // the request body (bridge calls of the test shell send one)
};

// A small HTTP/1.1 server (libmicrohttpd) bound to 127.0.0.1 on a port the system picks. Each
// connection has a thread of its own, so a long stream never holds up another request, and a
// body may block in read() (the test shell streams events that way).
class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, MediaResponse&)>;

  explicit HttpServer(Handler handler) : handler(std::move(handler)) {}
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  Error start();
  std::uint16_t port() const { return boundPort; }
  void handle(const HttpRequest& request, MediaResponse& response) const { handler(request, response); }

 private:
  Handler handler;
  MHD_Daemon* daemon = nullptr;
  std::uint16_t boundPort = 0;
};

}  // namespace orlune
