#include "platform/linux/media_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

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
