#include "platform/linux/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/common/text.h"

namespace orlune {

namespace {

constexpr std::size_t kStreamBlockSize = 256 * 1024;
constexpr int kNotModified = 304;
constexpr int kBadRequest = 400;
constexpr int kContentTooLarge = 413;
constexpr int kInternalError = 500;
constexpr int kUnavailable = 503;
// Threads that wait on the connections with epoll and move their bytes; handlers do not run there.
constexpr unsigned kNetworkThreads = 2;
// Workers for handlers: enough for every bridge call a page may keep waiting at once.
constexpr std::size_t kHandlerThreads = 16;
// Connections held at once. Half-open ones cost a descriptor and a little memory each, no thread.
constexpr unsigned kConnectionLimit = 4000;
// Descriptors kept for everything else the process opens (files, the display, the web view).
constexpr rlim_t kOtherDescriptors = 512;
constexpr unsigned kFewestConnections = 64;

// Keeps the path as sent: libmicrohttpd would decode it into a C string, cutting it at a
// decoded NUL, so that "/x%00y" reached the handler as "/x". The server decodes it itself.
size_t keepEscaped(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// What one connection's request collects until its body is complete, then its answer.
struct PendingRequest {
  HttpRequest request;
  const char* target = nullptr;     // the request target as received, where libmicrohttpd keeps it
  const char* targetEnd = nullptr;  // where that text ends as a C string
  bool started = false;             // the handler has seen the request line and headers
  bool wellFormed = false;          // no NUL byte in the target or in a header value
  bool dispatched = false;          // a worker has the request
  MediaResponse reply;              // the worker's answer, once `answered`
  std::atomic<bool> answered{false};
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

struct RawField {
  const char* name;
  const char* value;
};

MHD_Result collectField(void* target, MHD_ValueKind, const char* name, const char* value) {
  if (name != nullptr && value != nullptr)
    static_cast<std::vector<RawField>*>(target)->push_back({name, value});
  return MHD_YES;
}

// Header values are C strings too, so "Host: 127.0.0.1:PORT\0evil" would reach the handler as the
// right Host. libmicrohttpd keeps the header lines in place, in order, and writes a NUL over each
// line's end (CR and LF both), so an intact value's C string is followed by exactly its line's
// end and then the next field's name, or, for the last field, by the NUL of at least one more
// line's end (the empty line). Text hidden after a NUL byte breaks that layout. (A NUL that only
// ends a value hides nothing, and looks like a line's end.)
bool headerValuesAreWhole(const std::vector<RawField>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const char* end = fields[i].value + std::strlen(fields[i].value);
    if (end[1] != '\0') {  // a bare LF: the next line starts right after it
      if (i + 1 == fields.size() || end + 1 != fields[i + 1].name) return false;
    } else if (i + 1 < fields.size() && end + 1 != fields[i + 1].name && end + 2 != fields[i + 1].name) {
      return false;
    }
  }
  return true;
}

// The body the headers announce: none, a length, or one of unknown size (chunked).
bool bodyTooLarge(const Headers& headers, std::size_t limit) {
  if (headers.get("Transfer-Encoding")) return limit == 0;
  const std::optional<std::string> length = headers.get("Content-Length");
  if (!length) return false;
  std::uint64_t declared = 0;
  const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), declared);
  return error != std::errc() || end != length->data() + length->size() || declared > limit;
}

// What a response body is read through: the body, and the connection it waits on when it has
// nothing to send yet.
struct BodySource {
  std::unique_ptr<ResponseBody> body;
  HttpServer* server;
  MHD_Connection* connection;
};

ssize_t readBody(void* source, uint64_t, char* buffer, size_t size) {
  auto* from = static_cast<BodySource*>(source);
  if (from == nullptr) return MHD_CONTENT_READER_END_WITH_ERROR;
  const long got = from->body->read(buffer, size);
  if (got == ResponseBody::kNotYet) {
    // Park the connection instead of a thread; the body wakes it when it has more.
    from->server->suspend(from->connection);
    from->body->whenReadable(
        [server = from->server, connection = from->connection] { server->resume(connection); });
    return 0;
  }
  if (got < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (got == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  return got;
}

void freeBody(void* source) { delete static_cast<BodySource*>(source); }

// Turns a handler's answer into a libmicrohttpd response. Content-Length is the server's to
// send, so it becomes the response size (which also gives HEAD its length without a body).
MHD_Response* toResponse(MediaResponse& answer, HttpServer& server, MHD_Connection* connection) {
  std::uint64_t size = MHD_SIZE_UNKNOWN;
  if (std::optional<std::string> length = answer.header("Content-Length")) {
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), parsed);
    if (error == std::errc() && end == length->data() + length->size()) size = parsed;
  }
  MHD_Response* response = nullptr;
  if (answer.status == kNotModified) {
    // A 304 states no length or the one a 200 would carry; libmicrohttpd always states one for a
    // response of known size (0 here), so this one has none and ends its connection instead.
    response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlockSize, readBody, nullptr, nullptr);
    if (response != nullptr)
      MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
  } else if (answer.body) {
    auto* source = new BodySource{std::move(answer.body), &server, connection};
    response = MHD_create_response_from_callback(size, kStreamBlockSize, readBody, source, freeBody);
    if (response == nullptr) delete source;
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

MHD_Result queue(MHD_Connection* connection, HttpServer& server, MediaResponse& reply) {
  MHD_Response* response = toResponse(reply, server, connection);
  if (response == nullptr) return MHD_NO;
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result queuePlain(MHD_Connection* connection, HttpServer& server, int status, std::string body) {
  MediaResponse reply;
  answerPlain(reply, status, std::move(body));
  return queue(connection, server, reply);
}

// Runs the handler on a worker while the connection waits parked, then wakes it to send.
MHD_Result dispatch(MHD_Connection* connection, HttpServer& server, PendingRequest& pending) {
  pending.dispatched = true;
  server.suspend(connection);  // before the worker can finish and wake it
  const bool taken = server.runLater([&server, &pending, connection] {
    try {
      server.handle(pending.request, pending.reply);
    } catch (const std::exception&) {
      // An unexpected failure answers this one request; the server goes on.
      pending.reply = MediaResponse();
      answerPlain(pending.reply, kInternalError, "500 internal server error\n");
    }
    pending.answered.store(true, std::memory_order_release);
    server.resume(connection);
  });
  if (!taken) {
    answerPlain(pending.reply, kUnavailable, "503 service unavailable\n");
    pending.answered.store(true, std::memory_order_release);
    server.resume(connection);
  }
  return MHD_YES;
}

MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* uploadData, size_t* uploadSize, void** state) {
  auto& server = *static_cast<HttpServer*>(self);
  auto* pending = static_cast<PendingRequest*>(*state);
  if (pending == nullptr) *state = pending = new PendingRequest;  // no target seen: refused below
  if (!pending->started) {
    pending->started = true;
    pending->request.request.method = method;
    pending->request.request.path = percentDecode(url);
    std::vector<RawField> fields;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectField, &fields);
    for (const RawField& field : fields) pending->request.request.headers.add(field.name, field.value);
    pending->wellFormed = targetIsWhole(*pending, url, version) && headerValuesAreWhole(fields);
    // Refused before a byte of the body is read, whoever sent it and wherever it was going.
    if (bodyTooLarge(pending->request.request.headers, server.limits().maxBody)) {
      return queuePlain(connection, server, kContentTooLarge, "413 request body too large\n");
    }
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    // A chunked body of unknown size: kept only up to the limit, then the connection is dropped.
    if (*uploadSize > server.limits().maxBody - pending->request.body.size()) return MHD_NO;
    pending->request.body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (pending->answered.load(std::memory_order_acquire)) return queue(connection, server, pending->reply);
  if (pending->dispatched) return MHD_NO;  // woken without an answer: the server is stopping
  // HTTP/1.1: a request with more than one Host line is answered 400, whatever else it says; so
  // is one whose target or header values hold a NUL byte, since no path of ours can match it and
  // a NUL cut short the text that the checks would see.
  if (!pending->wellFormed || hostLines(pending->request.request.headers) > 1) {
    return queuePlain(connection, server, kBadRequest, "400 bad request\n");
  }
  return dispatch(connection, server, *pending);
}

void requestDone(void* self, MHD_Connection*, void** state, MHD_RequestTerminationCode code) {
  if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) static_cast<HttpServer*>(self)->noteTimeout();
  delete static_cast<PendingRequest*>(*state);
  *state = nullptr;
}

// Every connection holds a descriptor: lift the process's soft limit towards the hard one so
// that the connection limit, not the descriptor limit, decides; gives the connections to allow.
unsigned connectionBudget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kFewestConnections;
  const rlim_t wanted = kConnectionLimit + kOtherDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return kConnectionLimit;
  if (limit.rlim_cur < kOtherDescriptors + kFewestConnections) return kFewestConnections;
  return static_cast<unsigned>(limit.rlim_cur - kOtherDescriptors);
}

}  // namespace

HttpServer::HttpServer(Handler handler, HttpLimits limits)
    : handler(std::move(handler)), settings(limits), workers(kHandlerThreads) {}

void HttpServer::suspend(MHD_Connection* connection) {
  std::lock_guard lock(mu);
  suspended.insert(connection);
  MHD_suspend_connection(connection);
}

void HttpServer::resume(MHD_Connection* connection) {
  std::lock_guard lock(mu);
  if (suspended.erase(connection) == 0) return;
  MHD_resume_connection(connection);
}

Error HttpServer::start() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned timeout = static_cast<unsigned>(settings.idleTimeout.count());
  daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, answer,
      this, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_THREAD_POOL_SIZE, kNetworkThreads,
      MHD_OPTION_CONNECTION_LIMIT, connectionBudget(), MHD_OPTION_CONNECTION_TIMEOUT, timeout,
      MHD_OPTION_NOTIFY_COMPLETED, requestDone, this, MHD_OPTION_UNESCAPE_CALLBACK, keepEscaped, nullptr,
      MHD_OPTION_URI_LOG_CALLBACK, noteTarget, nullptr, MHD_OPTION_END);
  if (daemon == nullptr) return "start the loopback http server";
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  if (info == nullptr || info->port == 0) return "find the loopback http server's port";
  boundPort = info->port;
  return {};
}

HttpServer::~HttpServer() {
  // Handlers finish first (their owners have released anything they wait for); then no
  // connection may stay parked, since libmicrohttpd cannot stop with one.
  workers.stop();
  {
    std::lock_guard lock(mu);
    for (MHD_Connection* connection : suspended) MHD_resume_connection(connection);
    suspended.clear();
  }
  if (daemon != nullptr) MHD_stop_daemon(daemon);
}

}  // namespace orlune
