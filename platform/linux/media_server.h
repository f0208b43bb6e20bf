#pragma once

#include <functional>
#include <string>

#include "core/common/error.h"
#include "core/media/media.h"
#include "platform/linux/http_server.h"

namespace orlune {

// WebKitGTK's media stack refuses custom schemes, so library audio reaches the page from this
// loopback server. Only requests that name its random token as the first path segment and its
// own address as Host reach the handler, with the token removed from the path; everything else
// gets the not-found answer. The token is never logged.
class MediaServer {
 public:
  using Handler = std::function<void(const MediaRequest&, MediaResponse&)>;

  explicit MediaServer(Handler fallback);

  Error start();
  // "http://127.0.0.1:PORT", what the page's policy admits for media and images.
  std::string origin() const;
  // origin + "/" + token: the page appends "/local/..." to it.
  std::string base() const;

 private:
  void answer(const HttpRequest& request, MediaResponse& response) const;

  Handler fallback;
  const std::string token;  // 128 random bits as 32 hexadecimal digits
  HttpServer server;
};

}  // namespace orlune
