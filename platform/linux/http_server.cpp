#include "platform/linux/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <new>

#include "core/common/text.h"

namespace orlune {

namespace {

constexpr std::size_t kStreamBlockSize = 256 * 1024;
constexpr int kBadRequest = 400;
constexpr int kInternalError = 500;

// Keeps the path as sent: libmicrohttpd would decode it into a C string, cutting it at a
// decoded NUL, so that "/x%00y" reached the handler as "/x". The server decodes it itself.
size_t keepEscaped(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// What one connection's request collects until its body is complete.
struct PendingRequest {
  HttpRequest request;
  const char* target = nullptr;     // the request target as received, where libmicrohttpd keeps it
  const char* targetEnd = nullptr;  // where that text ends as a C string
  bool started = false;             // the handler has seen the request line and headers
  bool wholeTarget = false;         // the target holds no NUL byte
};

// libmicrohttpd hands the request target on as a C string, so a raw NUL byte in it would cut it
// short: "GET /local/track/<id>\0junk" would reach the handler as the track's path. Nothing in
// its API gives the target's length, but version 0.9.75 parses the request line in place and
// ends the target with the NUL that it writes over the space before the version, so an intact
// target's C string ends just before the version text. This callback sees the target before the
// query is cut off, and what it returns becomes the request's state; the check is in
// targetIsWhole. Should a later libmicrohttpd lay the line out otherwise, every request fails
// that check and is refused: safe, and the server's tests of ordinary requests fail at once.
void* noteTarget(void*, const char* target, MHD_Connection*) {
  auto* pending = new (std::nothrow) PendingRequest;  // none: the request is refused
  if (pending != nullptr && target != nullptr) {
    pending->target = target;
    pending->targetEnd = target + std::strlen(target);
  }
  return pending;
}

// Whether the target handed to the handler (url) is the whole one the client sent: no NUL in it.
bool targetIsWhole(const PendingRequest& pending, const char* url, const char* version) {
  return pending.target != nullptr && url == pending.target && version != nullptr &&
         pending.targetEnd + 1 == version;
}

MHD_Result collectHeader(void* target, MHD_ValueKind, const char* name, const char* value) {
  static_cast<Headers*>(target)->add(name, value != nullptr ? value : "");
  return MHD_YES;
}

ssize_t readBody(void* body, uint64_t, char* buffer, size_t size) {
  if (body == nullptr) return MHD_CONTENT_READER_END_WITH_ERROR;
  const long got = static_cast<ResponseBody*>(body)->read(buffer, size);
  if (got < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (got == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  return got;
}

void freeBody(void* body) { delete static_cast<ResponseBody*>(body); }

// Turns a handler's answer into a libmicrohttpd response. Content-Length is the server's to
// send, so it becomes the response size (which also gives HEAD its length without a body).
MHD_Response* toResponse(MediaResponse& answer) {
  std::uint64_t size = MHD_SIZE_UNKNOWN;
  if (std::optional<std::string> length = answer.header("Content-Length")) {
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), parsed);
    if (error == std::errc() && end == length->data() + length->size()) size = parsed;
  }
  MHD_Response* response = nullptr;
  if (answer.body) {
    ResponseBody* body = answer.body.release();
    response = MHD_create_response_from_callback(size, kStreamBlockSize, readBody, body, freeBody);
    if (response == nullptr) delete body;
  } else if (size != MHD_SIZE_UNKNOWN && size > 0) {
    // A HEAD answer: the length of the body that a GET would carry.
    response = MHD_create_response_from_callback(size, kStreamBlockSize, readBody, nullptr, nullptr);
  } else {
    response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  }
  if (response == nullptr) return nullptr;
  for (const auto& [name, value] : answer.headers) {
    if (equalsIgnoringAsciiCase(name, "Content-Length")) continue;
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  return response;
}

std::size_t hostLines(const Headers& headers) {
  std::size_t count = 0;
  for (const auto& [name, value] : headers.all()) count += equalsIgnoringAsciiCase(name, "Host") ? 1 : 0;
  return count;
}

void answerPlain(MediaResponse& reply, int status, std::string body) {
  reply.status = status;
  reply.setHeader("Content-Type", "text/plain; charset=utf-8");
  reply.setHeader("X-Content-Type-Options", "nosniff");
  reply.setBody(std::move(body));
}

MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* uploadData, size_t* uploadSize, void** state) {
  auto* pending = static_cast<PendingRequest*>(*state);
  if (pending == nullptr) *state = pending = new PendingRequest;  // no target seen: refused below
  if (!pending->started) {
    pending->started = true;
    pending->request.request.method = method;
    pending->request.request.path = percentDecode(url);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &pending->request.request.headers);
    pending->wholeTarget = targetIsWhole(*pending, url, version);
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    pending->request.body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  MediaResponse reply;
  // HTTP/1.1: a request with more than one Host line is answered 400, whatever else it says; so
  // is one whose target holds a NUL byte, since no path of ours can match it.
  if (!pending->wholeTarget || hostLines(pending->request.request.headers) > 1) {
    answerPlain(reply, kBadRequest, "400 bad request\n");
  } else {
    try {
      static_cast<const HttpServer*>(self)->handle(pending->request, reply);
    } catch (const std::exception&) {
      // An unexpected failure answers this one request; the server goes on.
      reply = MediaResponse();
      answerPlain(reply, kInternalError, "500 internal server error\n");
    }
  }
  MHD_Response* response = toResponse(reply);
  if (response == nullptr) return MHD_NO;
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

void requestDone(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<PendingRequest*>(*state);
  *state = nullptr;
}

}  // namespace

Error HttpServer::start() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  daemon =
      MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, nullptr, nullptr,
                       answer, this, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_NOTIFY_COMPLETED, requestDone,
                       nullptr, MHD_OPTION_UNESCAPE_CALLBACK, keepEscaped, nullptr,
                       MHD_OPTION_URI_LOG_CALLBACK, noteTarget, nullptr, MHD_OPTION_END);
  if (daemon == nullptr) return "start the loopback http server";
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  if (info == nullptr || info->port == 0) return "find the loopback http server's port";
  boundPort = info->port;
  return {};
}

HttpServer::~HttpServer() {
  if (daemon != nullptr) MHD_stop_daemon(daemon);
}

}  // namespace orlune
