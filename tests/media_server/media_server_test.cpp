#include "platform/linux/media_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/linux/http_server.h"

#include "core/app/desktop.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

constexpr const char* kId = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

struct Reply {
  long status = 0;
  std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request with libcurl; extra headers replace curl's own (e.g. "Host: ...").
Reply fetch(const std::string& url, const std::string& method = "GET",
            std::vector<std::string> headers = {}) {
  CURL* curl = curl_easy_init();
  Reply reply;
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Sends bytes exactly as given to 127.0.0.1:port and gives the answer's status line and header
// (empty when the server closed the connection without an answer).
std::string rawHead(std::uint16_t port, const std::string& request) {
  const int fd = connectTo(port);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  for (ssize_t got;
       answer.find("\r\n\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer.substr(0, answer.find("\r\n\r\n"));
}

// The status code of rawHead's answer, 0 when there was none.
int rawStatus(std::uint16_t port, const std::string& request) {
  const std::string answer = rawHead(port, request);
  const std::string prefix = "HTTP/1.1 ";
  return answer.rfind(prefix, 0) == 0 ? std::stoi(answer.substr(prefix.size(), 3)) : 0;
}

std::string hostLine(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A line of /proc/self/status as a number ("VmHWM" in KiB, "Threads").
long processStatus(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Lets VmHWM measure the peak from now on.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(HttpServer, HandsOnThePathWithEveryDecodedByte) {
  std::string seen;
  HttpServer server([&](const HttpRequest& request, MediaResponse&) { seen = request.request.path; });
  ASSERT_FALSE(server.start());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  EXPECT_EQ(rawStatus(server.port(), "GET /a%00b/%2f%zz%4 HTTP/1.1\r\n" + host + "\r\n"), 200);
  EXPECT_EQ(seen, std::string("/a\0b/", 5) + "/%zz%4");
}

// libmicrohttpd hands the target on as a C string cut at a raw NUL byte; such a request is a bad
// request that no handler sees. The ordinary lines guard the way the server finds that out: they
// fail first should a later libmicrohttpd lay out the request line differently.
TEST(HttpServer, ARawNulInTheTargetIsABadRequestThatNoHandlerSees) {
  std::mutex mu;
  std::vector<std::string> seen;
  HttpServer server(
      [&](const HttpRequest& request, MediaResponse&) {
        std::lock_guard lock(mu);
        seen.push_back(request.request.method + " " + request.request.path + " " + request.body);
      },
      HttpLimits{100});
  ASSERT_FALSE(server.start());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string body = "Content-Length: 3\r\n\r\nxyz";
  using namespace std::string_literals;
  const struct {
    std::string request;
    int status;
    std::string seen;  // what the handler got, if it ran
  } cases[] = {
      {"GET /a HTTP/1.1\r\n" + host + "\r\n", 200, "GET /a "},
      {"GET /a?b=c&d=%00 HTTP/1.1\r\n" + host + "\r\n", 200, "GET /a "},
      {"HEAD /a%00b HTTP/1.0\r\n\r\n", 200, "HEAD /a\0b "s},
      {"GET /a%20b/ HTTP/1.1\nHost: x\n\n", 200, "GET /a b/ "},
      {"POST /a HTTP/1.1\r\n" + host + body, 200, "POST /a xyz"},
      {"GET /a HTTP/1.1\r\n" + host + "X-Filler: " + std::string(20000, 'x') + "\r\n\r\n", 200, "GET /a "},
      {"GET /a\0 HTTP/1.1\r\n"s + host + "\r\n", 400, ""},
      {"GET /a\0b HTTP/1.1\r\n"s + host + "\r\n", 400, ""},
      {"GET \0/a HTTP/1.1\r\n"s + host + "\r\n", 400, ""},
      {"GET /a\0?b HTTP/1.1\r\n"s + host + "\r\n", 400, ""},
      {"GET /a?b\0c HTTP/1.1\r\n"s + host + "\r\n", 400, ""},
      {"GET /a\0 HTTP/1.1 HTTP/1.1\r\n"s + host + "\r\n", 400, ""},
      {"POST /a\0b HTTP/1.1\r\n"s + host + body, 400, ""},
      // Refused by libmicrohttpd itself once it has seen the target: nothing of it may leak.
      {"GET /a HTTP/1.1\r\n" + host + "no colon\r\n\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      seen.clear();
    }
    EXPECT_EQ(rawStatus(server.port(), c.request), c.status) << c.request;
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, c.seen.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.seen})
        << c.request;
  }
}

// A body over the limit is refused when the header announces it, before any of it is read, and a
// chunked one is dropped once it passes the limit: the server never keeps more than the limit,
// however much is sent and wherever it was going.
TEST(HttpServer, RefusesABodyOverItsLimitWithoutKeepingIt) {
  std::mutex mu;
  std::vector<std::string> seen;
  const auto remember = [&](const HttpRequest& request, MediaResponse&) {
    std::lock_guard lock(mu);
    seen.push_back(request.body);
  };
  HttpServer noBodies(remember, HttpLimits{0});
  HttpServer smallBodies(remember, HttpLimits{1000});
  ASSERT_FALSE(noBodies.start());
  ASSERT_FALSE(smallBodies.start());
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    HttpServer& server;
    std::string request;  // after the request line and Host
    int status;
    std::vector<std::string> seen;
  } cases[] = {
      {noBodies, "\r\n", 200, {""}},
      {noBodies, "Content-Length: 0\r\n\r\n", 200, {""}},
      {noBodies, "Content-Length: 1\r\n\r\nx", 413, {}},
      {noBodies, "Content-Length: 629145600\r\n\r\n", 413, {}},
      {noBodies, chunked + "3\r\nabc\r\n0\r\n\r\n", 413, {}},
      {smallBodies, "Content-Length: 1000\r\n\r\n" + std::string(1000, 'x'), 200, {std::string(1000, 'x')}},
      {smallBodies, "Content-Length: 1001\r\n\r\n" + std::string(1001, 'x'), 413, {}},
      {smallBodies, chunked + "3\r\nabc\r\n0\r\n\r\n", 200, {"abc"}},
      {smallBodies, chunked + "3e9\r\n" + std::string(1001, 'x') + "\r\n0\r\n\r\n", 0, {}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      seen.clear();
    }
    const std::string line = "POST /x HTTP/1.1\r\n" + hostLine(c.server.port());
    EXPECT_EQ(rawStatus(c.server.port(), line + c.request), c.status) << c.request.substr(0, 80);
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, c.seen) << c.request.substr(0, 80);
  }

  // 256 MiB sent as fast as the server takes them, to a path it does not serve, with a wrong Host.
  constexpr long kLimitKiB = 64 * 1024;
  for (HttpServer* server : {&noBodies, &smallBodies}) {
    resetPeakMemory();
    const long before = processStatus("VmHWM");
    const int fd = connectTo(server->port());
    const std::string head = "POST /nothing HTTP/1.1\r\nHost: evil\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
    for (int i = 0; i < 256; ++i) {
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) break;
    }
    ::close(fd);
    EXPECT_LT(processStatus("VmHWM") - before, kLimitKiB);
  }
}

// A flood of connections that send half a request and then nothing holds no thread each, does not
// shut out a correct request, and is closed once idle for the timeout.
TEST(HttpServer, AFloodOfHalfOpenConnectionsNeitherGrowsThreadsNorShutsOutARequest) {
  constexpr int kFlood = 1100;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 3 * kFlood) GTEST_SKIP() << "too few descriptors";
  HttpServer server([](const HttpRequest&, MediaResponse& response) { response.setBody("fine"); },
                    HttpLimits{0, std::chrono::seconds(2)});
  ASSERT_FALSE(server.start());  // lifts the soft descriptor limit for the server's connections
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = connectTo(server.port());
    const std::string half = "GET /slow HTTP/1.1\r\n" + hostLine(server.port());
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    flood.push_back(fd);
  }
  EXPECT_EQ(rawStatus(server.port(), "GET /fine HTTP/1.1\r\n" + hostLine(server.port()) + "\r\n"), 200);
  EXPECT_LT(processStatus("Threads"), 64);

  // Every half-open connection is closed by the server (a bounded wait, not a timing check).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::size_t closed = 0;
  for (int fd : flood) {
    pollfd ready{fd, POLLIN, 0};
    while (std::chrono::steady_clock::now() < giveUp && ::poll(&ready, 1, 1000) == 0) {
    }
    char byte;
    if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++closed;
    ::close(fd);
  }
  EXPECT_EQ(closed, flood.size());
  EXPECT_EQ(rawStatus(server.port(), "GET /fine HTTP/1.1\r\n" + hostLine(server.port()) + "\r\n"), 200);
}

// Handlers run on workers of their own: one that waits does not hold up another request.
TEST(HttpServer, AHandlerThatWaitsDoesNotHoldUpOthers) {
  std::mutex mu;
  std::condition_variable changed;
  bool waiting = false;
  bool released = false;
  HttpServer server([&](const HttpRequest& request, MediaResponse&) {
    std::unique_lock lock(mu);
    if (request.request.path == "/release") {
      released = true;
      changed.notify_all();
      return;
    }
    waiting = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
  });
  ASSERT_FALSE(server.start());
  const std::string host = hostLine(server.port()) + "\r\n";
  int waited = 0;
  std::thread waiter([&] { waited = rawStatus(server.port(), "GET /wait HTTP/1.1\r\n" + host); });
  {
    std::unique_lock lock(mu);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return waiting; });
  }
  EXPECT_EQ(rawStatus(server.port(), "GET /release HTTP/1.1\r\n" + host), 200);
  waiter.join();
  EXPECT_EQ(waited, 200);
  std::lock_guard lock(mu);
  EXPECT_TRUE(waiting);
}

TEST(HttpServer, AHandlerThatThrowsFailsOnlyItsOwnRequest) {
  HttpServer server([](const HttpRequest& request, MediaResponse&) {
    if (request.request.path == "/throw") throw std::runtime_error("unexpected");
  });
  ASSERT_FALSE(server.start());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  EXPECT_EQ(rawStatus(server.port(), "GET /throw HTTP/1.1\r\n" + host), 500);
  EXPECT_EQ(rawStatus(server.port(), "GET /fine HTTP/1.1\r\n" + host), 200);
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string audio;
    for (int i = 0; i < 300000; ++i) audio += static_cast<char>('a' + i % 26);
    test::writeFile(dir.file(std::string(kId) + ".mp3"), audio);
    test::writeFile(dir.file("library.json"), std::string("[{\"id\":\"") + kId + "\",\"ext\":\".mp3\"}]");
    desktop = std::move(openLibrary(dir.path()).value);
    server = std::make_unique<MediaServer>([this](const MediaRequest& request, MediaResponse& response) {
      desktop->serveMedia(request, response);
    });
    ASSERT_FALSE(server->start());
    track = server->base() + "/local/track/" + kId;
  }

  std::uint16_t port() const {
    const std::string origin = server->origin();
    return static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  }

  test::TempDir dir;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<MediaServer> server;
  std::string track;
};

TEST_F(MediaServerTest, ServesTheLibraryOnlyWithItsTokenHostAndMethods) {
  const std::string origin = server->origin();
  const std::string wrongToken = origin + "/" + std::string(32, '0') + "/local/track/" + kId;
  EXPECT_EQ(fetch(track).status, 200);
  EXPECT_EQ(fetch(track, "HEAD").status, 200);
  EXPECT_EQ(fetch(wrongToken).status, 404);
  EXPECT_EQ(fetch(origin + "/local/track/" + kId).status, 404);
  EXPECT_EQ(fetch(track, "GET", {"Host: localhost"}).status, 404);
  EXPECT_EQ(fetch(track, "POST").status, 404);
  EXPECT_EQ(fetch(track, "DELETE").status, 404);
  EXPECT_EQ(fetch(server->base() + "/index.html").status, 404);
  EXPECT_EQ(fetch(server->base() + "/other/track/" + kId).status, 404);
  const Reply notFound = fetch(wrongToken);
  EXPECT_EQ(notFound.body, "404 page not found\n");
}

TEST_F(MediaServerTest, APathWithANulNeverMatchesATrack) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string path = server->base().substr(server->origin().size()) + "/local/track/" + kId;
  // Escaped, and as a raw byte, which libmicrohttpd would hand on as the end of the target.
  using namespace std::string_literals;
  for (const std::string& suffix : {"%00"s, "%00.mp3"s, "%00/"s, "\0"s, "\0.mp3"s, "\0/"s, "\0?x"s}) {
    const int status = rawStatus(port(), "GET " + path + suffix + " HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_TRUE(status == 404 || status == 400 || status == 0) << status << " for " << suffix;
  }
  EXPECT_EQ(rawStatus(port(), "GET " + path + " HTTP/1.1\r\n" + host + "\r\n"), 200);
}

TEST_F(MediaServerTest, MoreThanOneHostLineIsABadRequest) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string line =
      "GET " + server->base().substr(server->origin().size()) + "/local/track/" + kId + " HTTP/1.1\r\n";
  const struct {
    std::string headers;
    int status;
  } cases[] = {
      {host, 200},
      {host + host, 400},
      {host + "Host: localhost\r\n", 400},
      {"Host: localhost\r\n" + host, 400},
      {host + "host: 127.0.0.1\r\n", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(rawStatus(port(), line + c.headers + "\r\n"), c.status) << c.headers;
}

// A NUL byte cuts a header value short where the server reads it: such a request is bad.
TEST_F(MediaServerTest, ANulInAHeaderValueIsABadRequest) {
  using namespace std::string_literals;
  const std::string host = "127.0.0.1:" + std::to_string(port());
  const std::string line =
      "GET " + server->base().substr(server->origin().size()) + "/local/track/" + kId + " HTTP/1.1";
  const struct {
    std::string headers;  // after the request line, up to the empty line
    int status;
  } cases[] = {
      {"\r\nHost: " + host + "\r\n\r\n", 200},
      {"\nHost: " + host + "\nAccept: */*\nX-Empty:\n\n", 200},
      {"\r\nX-Empty:\r\nHost: " + host + "\r\nRange: bytes=0-9\r\n\r\n", 206},
      {"\r\nHost: " + host + "\0evil\r\n\r\n"s, 400},
      {"\nHost: " + host + "\0evil\n\n"s, 400},
      {"\nHost: " + host + "\0\0evil\nAccept: */*\n\n"s, 400},
      {"\r\nHost: " + host + "\0\r\nevil\r\nAccept: */*\r\n\r\n"s, 400},
      {"\r\nHost: " + host + "\r\nAccept: */*\0evil\r\n\r\n"s, 400},
      {"\r\nRange: bytes=0-9\0, 20-\r\nHost: "s + host + "\r\n\r\n", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(rawStatus(port(), line + c.headers), c.status) << c.headers;
}

// A 304 answer carries no body, so it states no length at all (a 0 would contradict the file's).
TEST_F(MediaServerTest, ANotModifiedAnswerStatesNoLength) {
  const std::string line =
      "GET " + server->base().substr(server->origin().size()) + "/local/track/" + kId + " HTTP/1.1\r\n";
  const std::string first = rawHead(port(), line + hostLine(port()) + "\r\n");
  const std::size_t stamp = first.find("Last-Modified: ");
  ASSERT_NE(stamp, std::string::npos) << first;
  const std::string modified = first.substr(stamp, first.find("\r\n", stamp) - stamp);
  const std::string again =
      rawHead(port(), line + hostLine(port()) + "If-Modified-Since: " + modified.substr(15) + "\r\n\r\n");
  EXPECT_EQ(again.rfind("HTTP/1.1 304", 0), 0u) << again;
  EXPECT_EQ(again.find("Content-Length"), std::string::npos) << again;
  EXPECT_EQ(again.find("Transfer-Encoding"), std::string::npos) << again;
}

TEST_F(MediaServerTest, RangesReachTheClientIntact) {
  const std::string whole = test::readFile(dir.file(std::string(kId) + ".mp3"));
  const Reply part = fetch(track, "GET", {"Range: bytes=100000-100099"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.substr(100000, 100));
  const Reply tail = fetch(track, "GET", {"Range: bytes=250000-"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, whole.substr(250000));
  const Reply full = fetch(track);
  EXPECT_EQ(full.body, whole);
}

}  // namespace
}  // namespace orlune
