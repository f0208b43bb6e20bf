#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "core/common/error.h"
#include "core/media/media.h"
#include "platform/linux/worker_pool.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace orlune {

// A request as the server hands it on: path percent-decoded and without its query.
struct HttpRequest {
  MediaRequest request;
  std::string body;  // the request body (bridge calls of the test shell send one)
};

struct HttpLimits {
  // The largest request body kept; a larger one is refused (413) before any of it is stored.
  std::size_t maxBody = 0;
  // A connection that sends or takes nothing for this long is closed: a half-sent request, or a
  // paused audio element (which reconnects with a range request when it plays on).
  std::chrono::seconds idleTimeout{30};
};

// A small HTTP/1.1 server (libmicrohttpd) bound to 127.0.0.1 on a port the system picks. A few
// threads wait on all connections with epoll and move the bytes; handlers run on a bounded pool
// of workers of their own, so that a handler that waits (a bridge call, a dialog) never holds up
// another connection, and bodies that follow live events wait without holding a thread. Idle
// connections time out, and the number of connections is bounded, so that a flood of half-open
// connections neither grows the threads nor shuts out a correct request.
//
// Invariants: a connection is in `suspended` exactly while this server has suspended it and not
// yet resumed it; every suspension is resumed once, by its task, its body, or the destructor.
class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, MediaResponse&)>;

  explicit HttpServer(Handler handler, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  Error start();
  std::uint16_t port() const { return boundPort; }
  // How many requests ended because their connection stayed idle for the timeout.
  std::size_t idleClosed() const { return timedOut.load(); }

  // The libmicrohttpd callbacks' way in; not for other callers.
  const HttpLimits& limits() const { return settings; }
  void handle(const HttpRequest& request, MediaResponse& response) const { handler(request, response); }
  // Parks a connection until resume(); must run on the connection's own server thread.
  void suspend(MHD_Connection* connection);
  // Wakes a parked connection; does nothing for one that is not parked (any thread).
  void resume(MHD_Connection* connection);
  bool runLater(std::function<void()> task) { return workers.submit(std::move(task)); }
  void noteTimeout() { ++timedOut; }

 private:
  const Handler handler;
  const HttpLimits settings;
  std::mutex mu;
  std::set<MHD_Connection*> suspended;
  std::atomic<std::size_t> timedOut{0};
  WorkerPool workers;
  MHD_Daemon* daemon = nullptr;
  std::uint16_t boundPort = 0;
};

}  // namespace orlune
