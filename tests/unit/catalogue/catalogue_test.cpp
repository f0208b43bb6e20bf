/*
 * Runs the catalogue client through real HTTP exchanges with a small server in the same process,
 * and checks the embedded seed list. A test gives the server a function from request target to
 * reply, lets the client load or search, and compares the decoded list or the error. The server
 * records each request before replying, so a test can also check what was sent. Three outcomes are
 * kept apart throughout: an error without a list, a success with a list that may be empty, and a
 * success without a list.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "build_settings.h"
#include "core/app/desktop.h"
#include "core/app/page_assets.h"
#include "core/catalogue/catalogue.h"
#include "core/common/text.h"
#include "tests/unit/support/tls_image_server.h"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::StartsWith;
using ::testing::Truly;

// Written out as a literal, so a change of the path in the client makes these tests fail.
const std::string kHome = "/tolva/api/discovery/home";

// Requests to the fake service must not wander off to a proxy named in the environment.
class WithoutProxies : public ::testing::Environment {
 public:
  // libcurl reads these variables when it makes a transfer, so they must be gone before the first
  // test runs. Clearing them here also comes before the tests start threads, which matters because
  // changing the environment is not thread-safe.
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
  }
};
// googletest takes ownership of the object and deletes it. The variable exists so that the
// registration runs during static initialisation, before the tests start.
[[maybe_unused]] const auto* const withoutProxies = ::testing::AddGlobalTestEnvironment(new WithoutProxies);

// What the fake service does with one request: write bytes, then either close the connection or
// hold it open without a word until the client hangs up.
struct Reply {
  // The whole response as it goes over the wire, status line and headers included. It may be empty
  // or cut short.
  std::string bytes;
  bool stall = false;
};

// Each line in headers must bring its own CRLF, because the blank line that ends the head follows
// directly. The length is counted from the body: "not here" gives Content-Length: 8. A test that
// wants a broken reply cuts the result afterwards.
std::string httpBytes(int status, std::string_view body, std::string_view headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(headers) + "\r\n" + std::string(body);
}
Reply answer(std::string_view body) { return {httpBytes(200, body)}; }
Reply answer(int status, std::string_view body) { return {httpBytes(status, body)}; }
// The body is not JSON, so a client that decoded it instead of following the location would fail.
Reply redirect(std::string_view location) {
  return {httpBytes(302, "<a href=\"elsewhere\">moved</a>", "Location: " + std::string(location) + "\r\n")};
}

// A catalogue service on 127.0.0.1 at a port of its own. Every connection is served on a thread
// of its own, one request per connection.
class FakeCatalogue {
 public:
  using Responder = std::function<Reply(const std::string& target)>;

  // When this returns, the port is known and connections are already queued, so a test can use
  // base() at once. On failure the test is marked as failed, the port stays 0 and no thread is
  // started, which the destructor allows for.
  explicit FakeCatalogue(Responder responder) : responder(std::move(responder)) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the system for a free one, so servers can run side by side.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The order matters: getsockname can report the chosen port only after bind, and it writes it
    // over the address passed in.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
      return;
    }
    port = ntohs(address.sin_port);
    // Started last, because the thread uses the listener, the mutex and the worker list, which
    // must all be ready by then.
    acceptor = std::thread([this] { acceptConnections(); });
  }

  ~FakeCatalogue() {
    // Wakes the accept call that the acceptor is blocked in. Closing comes only after the join, so
    // the descriptor's number cannot be given to something else while the thread still uses it.
    shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    close(listener);
    std::vector<std::thread> finishing;
    {
      std::lock_guard lock(mu);
      // The acceptor has ended, so no worker can be added any more. The threads are moved out
      // because joining them under the lock would deadlock with a worker that needs it to record
      // its request.
      finishing.swap(workers);
    }
    // A worker holding a stalled connection ends only when the client closes its side, so this
    // join waits for that.
    for (std::thread& worker : finishing) worker.join();
  }

  // The threads hold a pointer to this object, so it must not be copied or moved.
  FakeCatalogue(const FakeCatalogue&) = delete;
  FakeCatalogue& operator=(const FakeCatalogue&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  int portNumber() const { return port; }

  // Returns a copy made under the lock, as workers may still be adding requests.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mu);
    return requestTargets;
  }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mu);
    return requestHeads;
  }

 private:
  void acceptConnections() {
    for (;;) {
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        // These errors concern one call or one connection, not the listener, so the loop goes on.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      // Without the lock, a worker could be added while the list is in use elsewhere. A worker
      // that starts at once just waits for it before recording its request.
      std::lock_guard lock(mu);
      workers.emplace_back([this, connection] { serve(connection); });
    }
  }

  // Gives the request up to and including the blank line, or an empty text if the client closes or
  // fails first. The size bound stops a client that never sends a blank line.
  static std::string readHead(int connection) {
    std::string head;
    char chunk[4096];
    // Searches the whole text after each read, because the four bytes that end the head may be
    // split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return {};
      head.append(chunk, static_cast<std::size_t>(got));
    }
    return head;
  }

  static void sendAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise SIGPIPE
      // would end the whole test process. One call may take only part of the bytes, hence the
      // loop.
      const ssize_t sent = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;  // the client stopped reading, as it may
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  static void waitForHangUp(int connection) {
    char chunk[256];
    // Anything received is dropped. The loop ends when recv gives 0 for a closed connection or a
    // negative value for an error.
    while (recv(connection, chunk, sizeof chunk, 0) > 0) {
    }
  }

  void serve(int connection) {
    const std::string head = readHead(connection);
    if (!head.empty()) {
      // Takes the text between the first two spaces. In "GET /hop/1 HTTP/1.1" the target starts at
      // 4 and the next space is at 10, which gives the six characters "/hop/1".
      const std::size_t start = head.find(' ') + 1;
      const std::string target = head.substr(start, head.find(' ', start) - start);
      {
        // Recorded before the reply goes out, so once the client has its answer, the request is
        // sure to be in the lists.
        std::lock_guard lock(mu);
        requestTargets.push_back(target);
        requestHeads.push_back(head);
      }
      // Called outside the lock and from several workers at once, so a responder must not change
      // shared state unguarded.
      const Reply reply = responder(target);
      sendAll(connection, reply.bytes);
      if (reply.stall) waitForHangUp(connection);
    }
    close(connection);
  }

  const Responder responder;
  int listener = -1;
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mu;  // guards what follows
  std::vector<std::thread> workers;
  std::vector<std::string> requestTargets;
  std::vector<std::string> requestHeads;
};

FakeCatalogue::Responder always(Reply reply) {
  return [reply](const std::string&) { return reply; };
}

// Mirrors left out are absent, which is not the same as an empty list. The comparisons in these
// tests depend on that difference.
CatalogueTrack track(std::string id, std::string title = "", std::string artist = "", std::string cover = "",
                     std::optional<std::vector<std::string>> mirrors = std::nullopt) {
  return {std::move(id), std::move(title), std::move(artist), std::move(cover), std::move(mirrors)};
}

TEST(LoadCatalogue, HomeListArrivesInServiceOrderWithEveryField) {
  // The list covers the lenient side of decoding: unknown keys are ignored, null fields count as
  // missing, and a null entry becomes an empty track. A repeated id is kept, and the form of an id
  // is not checked.
  FakeCatalogue service(always(answer(R"({"page": 1, "items": [
      {"id": "dQw4w9WgXcQ", "title": "Never Gonna Give You Up", "artist": "Rick Astley",
       "cover": "https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg",
       "mirrors": ["https://a.example/1.jpg", "https://b.example/2.jpg"], "album": "Whenever You Need Somebody"},
      {"id": "audius:AbC12", "title": null, "mirrors": null},
      {"id": "dQw4w9WgXcQ", "title": "Ünïcode ✓", "artist": "", "cover": "", "mirrors": []},
      {"id": "not an id at all", "stream": "https://elsewhere.example/"},
      null]})")));
  CatalogueClient client(service.base(), 9s);

  Result<CatalogueList> result = loadCatalogue(client, "home");

  ASSERT_TRUE(result.ok()) << result.error.message;
  ASSERT_TRUE(result.value.has_value());
  EXPECT_THAT(
      *result.value,
      ElementsAre(track("dQw4w9WgXcQ", "Never Gonna Give You Up", "Rick Astley",
                        "https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg",
                        std::vector<std::string>{"https://a.example/1.jpg", "https://b.example/2.jpg"}),
                  track("audius:AbC12"),
                  track("dQw4w9WgXcQ", "Ünïcode ✓", "", "", std::vector<std::string>{}),
                  track("not an id at all"), track("")));
  // One load must cost exactly one request.
  EXPECT_THAT(service.targets(), ElementsAre(kHome));
}

TEST(LoadCatalogue, RequestIsAPlainGetWithoutHeadersOfOurOwn) {
  FakeCatalogue service(always(answer(R"({"items": []})")));
  CatalogueClient client(service.base(), 9s);

  ASSERT_TRUE(loadCatalogue(client, "home").ok());

  ASSERT_EQ(service.heads().size(), 1u);
  const std::string head = service.heads().front();
  EXPECT_THAT(head, StartsWith("GET " + kHome + " HTTP/1.1\r\n"));
  std::set<std::string> names;
  // Starts after the request line and takes one header per turn. The blank line that ends the head
  // shows as a CRLF right at the start of a line.
  for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
    const std::size_t end = head.find("\r\n", line);
    if (end == line) break;
    std::string name = head.substr(line, head.find(':', line) - line);
    // Header names have no fixed letter case. The cast to unsigned char is needed because tolower
    // is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
    line = end + 2;
  }
  // libcurl adds these two by itself. A user agent, a cookie or any other header set by the client
  // would show up as an extra name.
  EXPECT_EQ(names, (std::set<std::string>{"host", "accept"}));
}

struct FailureCase {
  std::string name;
  Reply reply;
  // Exact where the message is the client's own wording, a prefix where details from the JSON
  // parser follow.
  Matcher<std::string> error;
};

TEST(LoadCatalogue, FailuresGiveNoListAndTheirError) {
  // Any status but 200 fails by its number, even when the body would decode. A single wrong type
  // fails the whole answer, and the message gives its place counted from 0: the bad entry in the
  // middle of three is items[1]. For the invalid byte, the message itself must still be valid
  // UTF-8, which holds when toValidUtf8 leaves it unchanged.
  const std::vector<FailureCase> cases = {
      {"not found", answer(404, "not here"), Eq("catalogue HTTP 404")},
      {"unavailable with a valid body", answer(503, R"({"items": []})"), Eq("catalogue HTTP 503")},
      {"created is not 200", answer(201, R"({"items": []})"), Eq("catalogue HTTP 201")},
      {"no content", answer(204, ""), Eq("catalogue HTTP 204")},
      {"redirect without a location", answer(302, R"({"items": []})"), Eq("catalogue HTTP 302")},
      {"not JSON", answer("<html>busy</html>"), StartsWith("decode catalogue: parse error")},
      {"empty body", answer(""), StartsWith("decode catalogue: parse error")},
      {"value cut short", answer(R"({"items": [{"id": "a")"), StartsWith("decode catalogue: parse error")},
      {"text with an invalid byte", answer("{\"items\": [{\"title\": \"\xff\"}]}"),
       AllOf(StartsWith("decode catalogue: parse error"),
             Truly([](const std::string& message) { return toValidUtf8(message) == message; }))},
      {"envelope is a list", answer("[]"), Eq("decode catalogue: the answer must be an object")},
      {"items is an object", answer(R"({"items": {}})"), Eq("decode catalogue: items must be a list")},
      {"entry is a text", answer(R"({"items": ["x"]})"), Eq("decode catalogue: items[0] must be an object")},
      {"id is a number", answer(R"({"items": [{"id": 7}]})"),
       Eq("decode catalogue: items[0].id must be a text")},
      {"title is true", answer(R"({"items": [{"id": "a", "title": true}]})"),
       Eq("decode catalogue: items[0].title must be a text")},
      {"artist is a list", answer(R"({"items": [{"artist": []}]})"),
       Eq("decode catalogue: items[0].artist must be a text")},
      {"cover is an object", answer(R"({"items": [{"cover": {}}]})"),
       Eq("decode catalogue: items[0].cover must be a text")},
      {"mirrors holds a number in one entry of three",
       answer(R"({"items": [{"id": "a"}, {"id": "b", "mirrors": 3}, {"id": "c"}]})"),
       Eq("decode catalogue: items[1].mirrors must be a list of texts")},
      {"mirrors mixes texts and numbers", answer(R"({"items": [{"mirrors": ["https://a.example/", 1]}]})"),
       Eq("decode catalogue: items[0].mirrors must be a list of texts")},
      {"wrong type under a key in another case", answer(R"({"items": [{"MIRRORS": "https://a.example/"}]})"),
       Eq("decode catalogue: items[0].mirrors must be a list of texts")},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCatalogue service(always(c.reply));
    CatalogueClient client(service.base(), 9s);

    Result<CatalogueList> result = loadCatalogue(client, "home");

    EXPECT_THAT(result.error.message, c.error);
    // Entries decoded before the bad one must not come through as a partial list.
    EXPECT_FALSE(result.value.has_value());
  }
}

TEST(LoadCatalogue, ExchangeFailuresGiveLibcurlsMessage) {
  int closedPort = 0;
  {
    // The server lives only in this block: it finds a free port and then gives it up, so nothing
    // listens there when the client tries to connect.
    FakeCatalogue gone(always(answer("")));
    closedPort = gone.portNumber();
  }
  // The second address has an opening bracket without its closing one, so it fails as a malformed
  // URL before any connection.
  const std::vector<std::pair<std::string, Matcher<std::string>>> cases = {
      {"http://127.0.0.1:" + std::to_string(closedPort), HasSubstr("couldn't connect to server")},
      {"http://[::1", HasSubstr("url")},
  };
  for (const auto& [base, error] : cases) {
    SCOPED_TRACE(base);
    CatalogueClient client(base, 9s);

    Result<CatalogueList> result = loadCatalogue(client, "home");

    EXPECT_THAT(result.error.message, error);
    EXPECT_FALSE(result.value.has_value());
  }
}

TEST(LoadCatalogue, MissingOrNullItemsGiveNoListAndNoError) {
  // Each of these bodies is a success without a list, unlike {"items": []}, which gives an empty
  // one. The third shows that the other key changes nothing, and the last that a null answer
  // counts as one without items.
  for (const std::string body : {R"({})", R"({"items": null})", R"({"ITEMS": null, "other": [1]})", "null"}) {
    SCOPED_TRACE(body);
    FakeCatalogue service(always(answer(body)));
    CatalogueClient client(service.base(), 9s);

    Result<CatalogueList> result = loadCatalogue(client, "home");

    EXPECT_TRUE(result.ok()) << result.error.message;
    EXPECT_FALSE(result.value.has_value());
  }
}

TEST(LoadCatalogue, OnlyTheFirstMebibyteIsRead) {
  const std::string prefix = R"({"items": [{"id": "big", "title": ")";
  const std::string suffix = R"("}]})";
  // The title length that makes the whole value exactly as long as the limit: 35 bytes come before
  // the title and 4 after it, so this is the limit less 39.
  const std::size_t fits = kCatalogueBodyLimit - prefix.size() - suffix.size();
  // Makes both bodies longer than the limit, so that the client has to stop reading in either
  // case.
  const std::string tail(kCatalogueBodyLimit, ' ');
  const std::string endsAtTheLimit = prefix + std::string(fits, 'x') + suffix;
  const std::string endsPastTheLimit = prefix + std::string(fits + 1, 'x') + suffix;
  ASSERT_EQ(endsAtTheLimit.size(), kCatalogueBodyLimit);

  {
    FakeCatalogue service(always(answer(endsAtTheLimit + tail + "trailing bytes")));
    CatalogueClient client(service.base(), 9s);
    Result<CatalogueList> result = loadCatalogue(client, "home");
    ASSERT_TRUE(result.ok()) << result.error.message;
    ASSERT_TRUE(result.value.has_value());
    ASSERT_EQ(result.value->size(), 1u);
    // The last closing brace is the last byte read, so the title arrives whole and the bytes
    // beyond do no harm.
    EXPECT_EQ(result.value->front().title.size(), fits);
  }
  {
    // One more "x" pushes the closing brace just past the limit. The value is then incomplete and
    // fails as a parse error.
    FakeCatalogue service(always(answer(endsPastTheLimit + tail)));
    CatalogueClient client(service.base(), 9s);
    Result<CatalogueList> result = loadCatalogue(client, "home");
    EXPECT_THAT(result.error.message, StartsWith("decode catalogue: parse error"));
    EXPECT_FALSE(result.value.has_value());
  }
}

TEST(LoadCatalogue, BytesAfterTheFirstValueAreIgnored) {
  // Decoding stops at the end of the first complete value. A second object is neither merged nor
  // reported, so only "a" comes out of the middle case.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"items": []} and then some words)", {}},
      {R"({"items": [{"id": "a"}]}{"items": [{"id": "b"}]})", {"a"}},
      {"{\"items\": [{\"id\": \"a\"}]}\r\n}}}]]] not JSON", {"a"}},
  };
  for (const auto& [body, ids] : cases) {
    SCOPED_TRACE(body);
    FakeCatalogue service(always(answer(body)));
    CatalogueClient client(service.base(), 9s);

    Result<CatalogueList> result = loadCatalogue(client, "home");

    ASSERT_TRUE(result.ok()) << result.error.message;
    ASSERT_TRUE(result.value.has_value());
    std::vector<std::string> got;
    for (const CatalogueTrack& t : *result.value) got.push_back(t.id);
    EXPECT_EQ(got, ids);
  }
}

// Keys match in any letter case, walked in the answer's order: every spelling of a known key must
// hold a value of the right type, and the later one wins (null resets the field).
TEST(LoadCatalogue, KeysMatchInAnyCaseAndTheLaterSpellingWins) {
  // A null inside the mirrors becomes an empty text, whereas a number there fails the answer.
  FakeCatalogue service(always(answer(
      R"({"ITEMS": [{"ID": "abc", "Title": "T", "aRtIsT": "A", "COVER": "https://c.example/", "Mirrors": ["m", null]}]})")));
  CatalogueClient client(service.base(), 9s);
  Result<CatalogueList> fetched = loadCatalogue(client, "home");
  ASSERT_TRUE(fetched.ok()) << fetched.error.message;
  ASSERT_TRUE(fetched.value.has_value());
  EXPECT_THAT(*fetched.value,
              ElementsAre(track("abc", "T", "A", "https://c.example/", std::vector<std::string>{"m", ""})));

  // In the third case "Title" appears twice with "title" between. The repeat does not move to the
  // end of the walk, so "title" still comes last and y wins. The failing cases show that a good
  // value under one spelling does not excuse a wrong type under another, whichever comes first.
  const struct {
    std::string body;
    std::optional<CatalogueTrack> expected;  // none: the answer fails
  } cases[] = {
      {R"({"items": [{"TITLE": "upper", "title": "exact", "Title": "mixed"}]})", track("", "mixed")},
      {R"({"items": [{"title": "exact", "TITLE": "upper"}]})", track("", "upper")},
      {R"({"items": [{"Title": "x", "title": "y", "Title": "z"}]})", track("", "y")},
      {R"({"items": [{"id": "a", "ID": null}]})", track("")},
      {R"({"items": [{"ID": null, "id": "a"}]})", track("a")},
      {R"({"items": [{"mirrors": ["m"], "Mirrors": null}]})", track("")},
      {R"({"items": [{"MIRRORS": null, "mirrors": ["m"]}]})",
       track("", "", "", "", std::vector<std::string>{"m"})},
      {R"({"Items": null, "items": [{"id": "x"}]})", track("x")},
      {R"({"items": [{"id": "a", "ID": 5}]})", std::nullopt},
      {R"({"items": [{"ID": 5, "id": "a"}]})", std::nullopt},
      {R"({"items": [{"cover": "c", "Cover": ["c"]}]})", std::nullopt},
      {R"({"items": [{"mirrors": ["m"], "MIRRORS": "m"}]})", std::nullopt},
      {R"({"items": [{"id": "x"}], "ITEMS": 5})", std::nullopt},
      {R"({"ITEMS": [{"id": 5}], "items": [{"id": "x"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Decodes the text directly, as these cases need no exchange.
    const Result<CatalogueList> decoded = decodeCatalogue(c.body);
    if (!c.expected) {
      EXPECT_THAT(decoded.error.message, StartsWith("decode catalogue: ")) << c.body;
      EXPECT_FALSE(decoded.value.has_value()) << c.body;
      continue;
    }
    ASSERT_TRUE(decoded.ok()) << c.body << ": " << decoded.error.message;
    ASSERT_TRUE(decoded.value.has_value()) << c.body;
    EXPECT_THAT(*decoded.value, ElementsAre(*c.expected)) << c.body;
  }
}

// Leads from the home path through the given number of redirects (/hop/1 to /hop/hops) to an
// answer with one entry.
FakeCatalogue::Responder redirectChain(int hops) {
  return [hops](const std::string& target) {
    if (target == kHome) return redirect("/hop/1");
    // The number after "/hop/" is the count of redirects so far. With 10 hops, /hop/9 leads to
    // /hop/10, which answers with the entry.
    const int hop = std::stoi(target.substr(std::string("/hop/").size()));
    if (hop < hops) return redirect("/hop/" + std::to_string(hop + 1));
    return answer(R"({"items": [{"id": "arrived"}]})");
  };
}

TEST(LoadCatalogue, RedirectsAreFollowedUpToTen) {
  FakeCatalogue service(redirectChain(10));
  CatalogueClient client(service.base(), 9s);

  Result<CatalogueList> result = loadCatalogue(client, "home");

  ASSERT_TRUE(result.ok()) << result.error.message;
  EXPECT_THAT(*result.value, ElementsAre(track("arrived")));
  // The first request plus one for each of the ten redirects.
  EXPECT_EQ(service.targets().size(), 11u);
}

TEST(LoadCatalogue, MoreRedirectsThanTheLimitFail) {
  // Neither case reaches an answer: the chain is one redirect too long, and the loop has no end.
  const std::vector<std::pair<std::string, FakeCatalogue::Responder>> cases = {
      {"eleven redirects", redirectChain(11)},
      {"a redirect loop", [](const std::string&) { return redirect(kHome); }},
  };
  for (const auto& [name, responder] : cases) {
    SCOPED_TRACE(name);
    FakeCatalogue service(responder);
    CatalogueClient client(service.base(), 9s);

    Result<CatalogueList> result = loadCatalogue(client, "home");

    EXPECT_THAT(result.error.message, HasSubstr("redirects"));
    EXPECT_FALSE(result.value.has_value());
    // The client follows ten redirects and gives up when the eleventh request is answered with yet
    // another.
    EXPECT_EQ(service.targets().size(), 11u);
  }
}

TEST(LoadCatalogue, RedirectsLeadOnlyToHttpAndHttps) {
  for (const std::string location :
       {"file:///etc/hostname", "ftp://127.0.0.1/home", "dict://127.0.0.1/home"}) {
    SCOPED_TRACE(location);
    FakeCatalogue service(always(redirect(location)));
    CatalogueClient client(service.base(), 9s);

    Result<CatalogueList> result = loadCatalogue(client, "home");

    // The message shows that the scheme was refused, not that a file was missing or a connection
    // failed.
    EXPECT_THAT(result.error.message, HasSubstr("protocol"));
    EXPECT_FALSE(result.value.has_value());
  }
}

// A service reached over https may redirect to https only: a step down to plain http would let
// anyone on the way answer in its name.
TEST(LoadCatalogue, RedirectsFromHttpsNeverStepDownToHttp) {
  test::TlsImageServer secure({"localhost"});
  FakeCatalogue plain(always(answer(R"({"items": [{"id": "plain"}]})")));
  // Uses the name the server was set up with, as a certificate check compares the host in the
  // address.
  const std::string base = "https://localhost:" + std::to_string(secure.port());
  secure.redirect(kHome, plain.base() + "/answer");
  secure.redirect(std::string(kCataloguePath) + "other", base + "/moved");
  secure.serve("/moved", R"({"items": [{"id": "secure"}]})");
  CatalogueClient client(base, 9s, secure.caFile());

  const Result<CatalogueList> down = loadCatalogue(client, "home");
  EXPECT_THAT(down.error.message, HasSubstr("protocol"));
  EXPECT_FALSE(down.value.has_value());
  // The refusal must come before any connection, so the plain server must not see a request at
  // all.
  EXPECT_THAT(plain.targets(), IsEmpty());

  // The same client follows a redirect from https to https, so the failure above comes from the
  // step down and not from the TLS setup or from redirects in general.
  const Result<CatalogueList> across = loadCatalogue(client, "other");
  ASSERT_TRUE(across.ok()) << across.error.message;
  ASSERT_TRUE(across.value.has_value());
  EXPECT_THAT(*across.value, ElementsAre(track("secure")));
}

TEST(LoadCatalogue, StalledServiceRunsIntoTheTimeLimit) {
  std::string stalledBody = httpBytes(200, R"({"items": [{"id": "a"}]})");
  // The head still promises 24 bytes, but only 19 of the body are sent, so the client keeps
  // waiting for the rest.
  stalledBody.resize(stalledBody.size() - 5);
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"silent after the request", Reply{"", true}},
      {"silent in the middle of the body", Reply{stalledBody, true}},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    FakeCatalogue service(always(reply));
    // A short limit in place of the usual nine seconds. The second case shows that it covers the
    // reading of the body and not just the wait for the first byte.
    CatalogueClient client(service.base(), 300ms);

    Result<CatalogueList> result = loadCatalogue(client, "home");

    EXPECT_THAT(result.error.message, HasSubstr("timed out"));
    EXPECT_FALSE(result.value.has_value());
  }
}

struct SearchCase {
  std::string name;
  std::string query;
  std::optional<std::string> sent;  // the form query that reaches the service, if any
};

TEST(SearchCatalogue, QueriesOutsideTheBoundsCostNoRequest) {
  std::string hundredAccents;
  std::string hundredAccentsSent = "q=";
  // Each "é" is two bytes, so this builds 100 characters in 200 bytes. A bound counted in bytes
  // would refuse it.
  for (int i = 0; i < 100; ++i) hundredAccents += "é", hundredAccentsSent += "%C3%A9";
  // The length must be 2 to 100 characters after trimming, and trimming covers Unicode spaces such
  // as U+3000. A character outside the basic plane counts as one, and so does each invalid byte.
  // Inner spaces are kept, each as a plus sign, so "  daft  punk " sends "daft++punk".
  const std::vector<SearchCase> cases = {
      {"one character", "a", std::nullopt},
      {"white space only", " \t\n\u3000\u00a0\u2003 ", std::nullopt},
      {"one character between spaces", "  a\u3000", std::nullopt},
      {"two characters", "ab", "q=ab"},
      {"one character outside the basic plane", "\U0001F3B5", std::nullopt},
      {"two characters outside the basic plane", " \U0001F3B5\U0001F3B5 ", "q=%F0%9F%8E%B5%F0%9F%8E%B5"},
      {"100 characters", std::string(100, 'a'), "q=" + std::string(100, 'a')},
      {"100 two-byte characters between spaces", "  " + hundredAccents + "\u2003", hundredAccentsSent},
      {"101 characters", std::string(101, 'a'), std::nullopt},
      {"inner spaces", "  daft  punk ", "q=daft++punk"},
      {"multi-byte text", "Beyoncé – Halo", "q=Beyonc%C3%A9+%E2%80%93+Halo"},
      {"reserved marks", "a&b=c/d?e+f%g~h_i.j-k", "q=a%26b%3Dc%2Fd%3Fe%2Bf%25g~h_i.j-k"},
      {"inner tab and line feed", "a\tb\nc", "q=a%09b%0Ac"},
      {"one invalid byte", "\xff", std::nullopt},
      {"two invalid bytes", "\xff\xfe", "q=%FF%FE"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, so its recorded targets hold only this query.
    FakeCatalogue service(always(answer(R"({"items": []})")));
    CatalogueClient client(service.base(), 9s);

    Result<CatalogueList> result = searchCatalogue(client, c.query);

    ASSERT_TRUE(result.ok()) << result.error.message;
    ASSERT_TRUE(result.value.has_value());  // an empty list, not an absent one
    EXPECT_THAT(*result.value, IsEmpty());
    if (c.sent) {
      EXPECT_THAT(service.targets(), ElementsAre("/tolva/api/discovery/songs?" + *c.sent));
    } else {
      // An empty list alone would not prove this, as the server also answers with one.
      EXPECT_THAT(service.targets(), IsEmpty());
    }
  }
}

TEST(SearchCatalogue, DesktopAnswersAShortQueryWithAnEmptyList) {
  // The query trims to one character, below the lower bound, so it is answered without a request
  // and the test needs no service.
  Desktop desktop("/nonexistent-library-root");

  Result<CatalogueList> result = desktop.SearchCatalogue(" x ");

  ASSERT_TRUE(result.ok()) << result.error.message;
  ASSERT_TRUE(result.value.has_value());
  EXPECT_THAT(*result.value, IsEmpty());
}

TEST(LoadCatalogue, OverlappingCallsShareOneClient) {
  FakeCatalogue service([](const std::string& target) {
    if (target == kHome) return answer(R"({"items": [{"id": "home"}]})");
    const std::string query = target.substr(target.find("q=") + 2);
    // Sends the query back as the title, so a thread that got another thread's answer would
    // notice. The queries hold only letters and digits and thus come back unescaped.
    return answer(R"({"items": [{"id": "search", "title": ")" + query + R"("}]})");
  });
  const CatalogueClient client(service.base(), 9s);
  constexpr int kThreads = 8;
  constexpr int kCalls = 12;
  // Sized before the threads start, and each thread writes only to its own element, so no lock is
  // needed. The checks follow after the join, on the main thread.
  std::vector<std::vector<std::string>> failures(kThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&client, &failures, t] {
      for (int call = 0; call < kCalls; ++call) {
        const std::string query = "thread" + std::to_string(t) + "call" + std::to_string(call);
        // Even calls load the home list and odd ones search, so both kinds of request overlap on
        // the one client.
        const bool home = call % 2 == 0;
        Result<CatalogueList> result = home ? loadCatalogue(client, "home") : searchCatalogue(client, query);
        const CatalogueTrack expected = home ? track("home") : track("search", query);
        if (!result.ok() || !result.value || *result.value != std::vector<CatalogueTrack>{expected}) {
          failures[t].push_back(query + ": " + result.error.message);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (const auto& failed : failures) EXPECT_THAT(failed, IsEmpty());
  // 8 threads with 12 calls each make 96 requests, so no call was dropped, repeated or answered
  // from another's result.
  EXPECT_EQ(service.targets().size(), static_cast<std::size_t>(kThreads * kCalls));
}

bool admittedImageHost(std::string_view host) {
  for (std::string_view exact : settings::kArtworkHosts) {
    if (host == exact) return true;
  }
  for (std::string_view suffix : settings::kArtworkSuffixes) {
    // Something must stand before the suffix, so a host equal to the bare suffix is not admitted.
    if (host.size() > suffix.size() && host.ends_with(suffix)) return true;
  }
  return false;
}

TEST(SeedList, HasTheShippedFormByteForByte) {
  const EmbeddedFile* file = findPageFile("/home-catalogue.json");
  ASSERT_NE(file, nullptr);
  const std::string bytes(file->bytes);
  // The ordered type keeps the keys as they stand in the file. The plain one would sort them, and
  // both the key check and the byte comparison below would fail.
  const auto seed = nlohmann::ordered_json::parse(bytes);

  ASSERT_TRUE(seed.is_array());
  ASSERT_EQ(seed.size(), 12u);
  const std::regex idForm("[A-Za-z0-9_-]{11}");
  // The group captures the host for the check against the admitted ones. The pattern admits
  // neither a port nor upper case in it.
  const std::regex coverForm("https://([a-z0-9.-]+)/\\S+/600x600bb\\.jpg");
  std::set<std::string> ids;
  for (const auto& entry : seed) {
    SCOPED_TRACE(entry.dump());
    ASSERT_TRUE(entry.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("id", "title", "artist", "cover", "mirrors"));
    const std::string id = entry.at("id").get<std::string>();
    EXPECT_TRUE(std::regex_match(id, idForm));
    // insert reports false for an id that is already in the set.
    EXPECT_TRUE(ids.insert(id).second) << "repeated id";
    EXPECT_FALSE(entry.at("title").get<std::string>().empty());
    EXPECT_FALSE(entry.at("artist").get<std::string>().empty());
    std::smatch cover;
    const std::string address = entry.at("cover").get<std::string>();
    ASSERT_TRUE(std::regex_match(address, cover, coverForm));
    EXPECT_TRUE(admittedImageHost(cover[1].str())) << cover[1];
    // The key must be present and hold an empty list, as null would not compare equal.
    EXPECT_EQ(entry.at("mirrors"), nlohmann::ordered_json::array());
  }

  // Two-space indentation, one key per line, CRLF line ends and a final line end.
  std::string expected;
  // dump ends lines with a bare line feed, which becomes CRLF here. Line feeds inside texts are
  // written as escapes, so only real line ends are changed.
  for (const char c : seed.dump(2)) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  expected += "\r\n";
  EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace orlune
