#include "platform/linux/media_server.h"

#include <openssl/crypto.h>

#include "core/common/files.h"

namespace orlune {

namespace {
constexpr std::size_t kTokenBytes = 16;
constexpr std::string_view kMediaPrefix = "/local/";
// Media requests carry no body; a paused audio element's connection closes after a while and the
// element reconnects with a range request when it plays on.
constexpr HttpLimits kMediaLimits{0, std::chrono::seconds(30)};
}  // namespace

MediaServer::MediaServer(Handler fallback)
    : fallback(std::move(fallback)),
      token(randomHex(kTokenBytes)),
      server([this](const HttpRequest& request, MediaResponse& response) { answer(request, response); },
             kMediaLimits) {}

Error MediaServer::start() { return server.start(); }

std::string MediaServer::origin() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

std::string MediaServer::base() const { return origin() + "/" + token; }

void MediaServer::answer(const HttpRequest& http, MediaResponse& response) const {
  const MediaRequest& request = http.request;
  const std::string expectedHost = "127.0.0.1:" + std::to_string(server.port());
  const std::string_view path = request.path;
  // "/" + token + "/local/...": compare the token in constant time so its bits cannot be probed.
  const bool tokenMatches = path.size() > 1 + token.size() && path[0] == '/' &&
                            CRYPTO_memcmp(path.data() + 1, token.data(), token.size()) == 0 &&
                            path.substr(1 + token.size(), kMediaPrefix.size()) == kMediaPrefix;
  const bool allowed = tokenMatches && request.headers.get("Host") == expectedHost &&
                       (request.method == "GET" || request.method == "HEAD");
  if (!allowed) return answerNotFound(response);
  MediaRequest forwarded = request;
  forwarded.path = std::string(path.substr(1 + token.size()));
  fallback(forwarded, response);
}

}  // namespace orlune
