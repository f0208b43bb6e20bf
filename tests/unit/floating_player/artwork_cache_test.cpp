#include "core/floating_player/artwork_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "tests/unit/support/artwork_fixture.h"
#include "tests/unit/support/png_bytes.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using test::address;
using test::ArtworkServerTest;
using test::picture;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr std::array<std::string_view, 4> kHosts = {"img.example.com", "covers.example.org", "a.test",
                                                    "b.test"};
constexpr std::array<std::string_view, 5> kSuffixes = {
    ".cdn.example.net", ".pics.test", ".images.example.org", ".c.test", ".static.example.com"};

struct AddressCase {
  std::string address;
  bool valid;
};

void PrintTo(const AddressCase& testCase, std::ostream* out) { *out << testCase.address; }

class ValidNotchArtwork : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ValidNotchArtwork, FollowsTheAllowList) {
  EXPECT_EQ(validNotchArtwork(GetParam().address, kHosts, kSuffixes), GetParam().valid) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ValidNotchArtwork,
    ::testing::Values(
        // Listed hosts, with the scheme and host in any case.
        AddressCase{"https://img.example.com/a.png", true},
        AddressCase{"https://a.test/x?size=600#top", true},
        AddressCase{"HTTPS://img.example.com/a.png", true},
        AddressCase{"HtTpS://IMG.Example.COM/a.png", true},
        // Subdomains of a suffix at any depth; never the bare domain or a look-alike.
        AddressCase{"https://x.cdn.example.net/a.jpg", true},
        AddressCase{"https://a.b.c.d.cdn.example.net/a.jpg", true},
        AddressCase{"https://X.PICS.TEST/a", true}, AddressCase{"https://cdn.example.net/a.jpg", false},
        AddressCase{"https://pics.test/a", false}, AddressCase{"https://evilcdn.example.net/a.jpg", false},
        AddressCase{"https://cdn.example.net.evil.test/a", false},
        // Exact hosts match exactly.
        AddressCase{"https://sub.img.example.com/a.png", false},
        AddressCase{"https://img.example.com.evil.test/a.png", false},
        AddressCase{"https://img.example.com./a.png", false}, AddressCase{"https://example.com/a.png", false},
        AddressCase{"https://127.0.0.1/a.png", false}, AddressCase{"https://[::1]/a.png", false},
        // Other schemes.
        AddressCase{"http://img.example.com/a.png", false}, AddressCase{"ftp://img.example.com/a.png", false},
        AddressCase{"wss://img.example.com/a.png", false},
        // User information of any shape.
        AddressCase{"https://user@img.example.com/a.png", false},
        AddressCase{"https://user:secret@img.example.com/a.png", false},
        AddressCase{"https://:secret@img.example.com/a.png", false},
        AddressCase{"https://@img.example.com/a.png", false},
        // Any port, the default one included.
        AddressCase{"https://img.example.com:443/a.png", false},
        AddressCase{"https://img.example.com:8443/a.png", false},
        AddressCase{"https://x.cdn.example.net:443/a.png", false},
        // Not an address at all.
        AddressCase{"", false}, AddressCase{"img.example.com/a.png", false},
        AddressCase{"//img.example.com/a.png", false}, AddressCase{"https://", false},
        AddressCase{"https:img.example.com/a.png", false},
        AddressCase{"https://img.example.com/a b.png", false},
        AddressCase{"https://img example.com/a.png", false},
        AddressCase{" https://img.example.com/a.png", false},
        AddressCase{"https://img.example.com%2f/a.png", false},
        AddressCase{std::string("https://img.example.com/a\0.png", 30), false}));

TEST(ProgramAllowList, AcceptsItsHostsAndSubdomainsOfItsSuffixes) {
  for (std::string_view host : settings::kArtworkHosts) {
    EXPECT_TRUE(validNotchArtwork("https://" + std::string(host) + "/a.jpg")) << host;
    EXPECT_FALSE(validNotchArtwork("https://" + std::string(host) + ":443/a.jpg")) << host;
  }
  for (std::string_view suffix : settings::kArtworkSuffixes) {
    EXPECT_TRUE(validNotchArtwork("https://img" + std::string(suffix) + "/a.jpg")) << suffix;
    EXPECT_FALSE(validNotchArtwork("https://" + std::string(suffix.substr(1)) + "/a.jpg")) << suffix;
  }
}

TEST(ArtworkCachePath, IsTheDigestOfTheAddressAsReceived) {
  EXPECT_EQ(artworkCachePath("/music", "https://images.example.com/cover.png"),
            "/music/Artwork/58707d557c9a3ea7b673ceaaf43ec48b2b436ac0b2cbbc2d9c96f485ca958da7.cover");
  EXPECT_NE(artworkCachePath("/music", "https://images.example.com/cover.png"),
            artworkCachePath("/music", "HTTPS://images.example.com/cover.png"));
}

using ArtworkDownload = ArtworkServerTest;

TEST_F(ArtworkDownload, StoresThePictureAndAnswersLaterCallsFromTheCache) {
  const std::string png = picture(fixtures, "64x48", "png");
  server.serve("/cover.png", png);
  const std::string url = address(test::listedHost(), "/cover.png");

  Result<std::string> first = fetchNotchArtwork(root.path(), url);
  ASSERT_TRUE(first.ok()) << first.error.message;
  EXPECT_EQ(first.value, artworkCachePath(root.path(), url));
  EXPECT_EQ(readFile(first.value), png);
  struct stat folder {};
  ASSERT_EQ(::stat(root.file("Artwork").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(root.file("Artwork"))) {
    EXPECT_EQ(entry.path().string(), first.value) << "left behind: " << entry.path();
  }

  EXPECT_EQ(notchArtwork(root.path(), url), first.value);
  EXPECT_EQ(server.requests(), std::vector<std::string>{test::listedHost() + " /cover.png"});
}

TEST_F(ArtworkDownload, AcceptsJpegPictures) {
  const std::string jpeg = picture(fixtures, "40x30", "jpeg");
  server.serve("/cover.jpg", jpeg);
  const std::string path = notchArtwork(root.path(), address(test::deepSuffixHost(), "/cover.jpg"));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(readFile(path), jpeg);
}

TEST_F(ArtworkDownload, DownloadsAgainOverAnEmptyCacheFile) {
  const std::string png = picture(fixtures, "16x16", "png");
  server.serve("/empty.png", png);
  const std::string url = address(test::listedHost(), "/empty.png");
  std::filesystem::create_directories(root.file("Artwork"));
  writeFile(artworkCachePath(root.path(), url), "");

  EXPECT_EQ(notchArtwork(root.path(), url), artworkCachePath(root.path(), url));
  EXPECT_EQ(readFile(artworkCachePath(root.path(), url)), png);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ArtworkDownload, NeverRequestsAnAddressOffTheList) {
  server.serve("/cover.png", picture(fixtures, "16x16", "png"));
  for (const std::string& url :
       {address(test::strayHost(), "/cover.png"), "http://" + test::listedHost() + "/cover.png",
        "https://" + test::listedHost() + ":443/cover.png",
        "https://me@" + test::listedHost() + "/cover.png"}) {
    EXPECT_EQ(notchArtwork(root.path(), url), "") << url;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(test::fileExists(root.file("Artwork")));
}

struct RedirectCase {
  std::string name;
  std::vector<std::string> hops;  // addresses requested in turn; the last one serves the picture
  bool succeeds;
  std::size_t requests;  // requests the server sees
};

void PrintTo(const RedirectCase& testCase, std::ostream* out) { *out << testCase.name; }

class ArtworkRedirects : public ArtworkServerTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(ArtworkRedirects, FollowAtMostTwoHopsOnTheList) {
  const RedirectCase& testCase = GetParam();
  const std::string png = picture(fixtures, "20x20", "png");
  const int statuses[] = {302, 307, 308};
  for (std::size_t i = 0; i + 1 < testCase.hops.size(); ++i) {
    const std::string next = "/hop" + std::to_string(i + 1);
    server.redirect("/hop" + std::to_string(i), i == 1 ? next : testCase.hops[i + 1] + next, statuses[i]);
  }
  server.serve("/hop" + std::to_string(testCase.hops.size() - 1), png);

  Result<std::string> got = fetchNotchArtwork(root.path(), testCase.hops[0] + "/hop0");
  EXPECT_EQ(got.ok(), testCase.succeeds) << got.error.message;
  if (testCase.succeeds) {
    EXPECT_EQ(readFile(got.value), png);
  } else {
    EXPECT_EQ(got.error.message, "unsupported artwork redirect");
  }
  EXPECT_EQ(server.requests().size(), testCase.requests);
}

// Hop 1 answers with a relative Location (so it stays on its own host); the others are absolute.
INSTANTIATE_TEST_SUITE_P(
    Chains, ArtworkRedirects,
    ::testing::Values(
        RedirectCase{"OneHop", {"https://" + test::listedHost(), "https://" + test::suffixHost()}, true, 2},
        RedirectCase{"TwoHops",
                     {"https://" + test::listedHost(), "https://" + test::suffixHost(),
                      "https://" + test::suffixHost()},
                     true,
                     3},
        RedirectCase{"ThreeHops",
                     {"https://" + test::listedHost(), "https://" + test::deepSuffixHost(),
                      "https://" + test::deepSuffixHost(), "https://" + test::listedHost()},
                     false,
                     3},
        RedirectCase{
            "HopOffTheList", {"https://" + test::listedHost(), "https://" + test::strayHost()}, false, 1},
        RedirectCase{
            "HopToPlainHttp", {"https://" + test::listedHost(), "http://" + test::suffixHost()}, false, 1}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return info.param.name; });

// The size limit is the picture's: a redirect may carry a body of any size, which is not read.
TEST_F(ArtworkDownload, ARedirectsOwnBodyDoesNotCountAgainstTheLimit) {
  const std::string png = picture(fixtures, "20x20", "png");
  server.redirect("/moved", "/cover.png", 302, std::string(3 * 1024 * 1024, 'x'));
  server.serve("/cover.png", png);
  Result<std::string> got = fetchNotchArtwork(root.path(), address(test::listedHost(), "/moved"));
  ASSERT_TRUE(got.ok()) << got.error.message;
  EXPECT_EQ(readFile(got.value), png);
  EXPECT_EQ(server.requests().size(), 2u);
}

// The header check reads the PNG header's fields and nothing more: hundreds of compressed text
// chunks after it cost nothing, and a header that breaks the format's rules is refused.
TEST_F(ArtworkDownload, PngHeadersAreReadFromTheBytes) {
  const std::string texts = test::pngWithTexts(272, 7'000'000);
  ASSERT_LT(texts.size(), 2'097'152u);
  server.serve("/texts.png", texts);
  const long before = test::peakMemoryKiB();
  EXPECT_FALSE(notchArtwork(root.path(), address(test::listedHost(), "/texts.png")).empty());
  EXPECT_LT(test::peakMemoryKiB() - before, 64 * 1024) << "KiB more at the peak";

  std::string badChecksum = test::pngWithTexts(0, 0);
  badChecksum[8 + 8 + 13] ^= 1;
  const std::pair<std::string, std::string> refused[] = {
      {"/checksum.png", badChecksum},
      {"/depth.png", test::pngWithTexts(0, 0, test::pngHeader(1, 1, 3, 2))},
      {"/colour.png", test::pngWithTexts(0, 0, test::pngHeader(1, 1, 8, 5))},
      {"/empty.png", test::pngWithTexts(0, 0, test::pngHeader(0, 1))},
      {"/huge.png", test::pngWithTexts(0, 0, test::pngHeader(0x80000000u, 1))},
      {"/cut.png", test::pngWithTexts(0, 0).substr(0, 8 + 8 + 13)},
  };
  for (const auto& [name, bytes] : refused) {
    server.serve(name, bytes);
    EXPECT_EQ(notchArtwork(root.path(), address(test::listedHost(), name)), "") << name;
  }
}

struct BodyCase {
  std::string name;
  std::string size;    // ImageMagick size
  std::string format;  // ImageMagick coder
  std::size_t padTo;   // 0: the picture as made; else zero bytes appended up to this length
  bool accepted;
};

void PrintTo(const BodyCase& testCase, std::ostream* out) { *out << testCase.name; }

class ArtworkBodies : public ArtworkServerTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(ArtworkBodies, AreSmallPngOrJpegPictures) {
  const BodyCase& testCase = GetParam();
  std::string body = picture(fixtures, testCase.size, testCase.format);
  if (testCase.padTo != 0) {
    ASSERT_LT(body.size(), testCase.padTo);
    body.resize(testCase.padTo, '\0');
  }
  server.serve("/body", body);
  const std::string path = notchArtwork(root.path(), address(test::listedHost(), "/body"));
  EXPECT_EQ(!path.empty(), testCase.accepted);
  if (testCase.accepted) {
    EXPECT_EQ(readFile(path), body);
  } else {
    EXPECT_FALSE(test::fileExists(artworkCachePath(root.path(), address(test::listedHost(), "/body"))));
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ArtworkBodies,
                         ::testing::Values(BodyCase{"ExactlyTwoMebibytes", "32x32", "png", 2'097'152, true},
                                           BodyCase{"OneByteMore", "32x32", "png", 2'097'153, false},
                                           BodyCase{"SixteenMillionPixels", "4000x4000", "png", 0, true},
                                           BodyCase{"OnePixelColumnMore", "4001x4000", "png", 0, false},
                                           BodyCase{"SixteenMillionPixelJpeg", "4000x4000", "jpeg", 0, true},
                                           BodyCase{"LargerJpeg", "4000x4001", "jpeg", 0, false},
                                           BodyCase{"Gif", "32x32", "gif", 0, false},
                                           BodyCase{"WebP", "32x32", "webp", 0, false},
                                           BodyCase{"Text", "32x32", "txt", 0, false}),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST_F(ArtworkDownload, RefusesAnswersOtherThan200) {
  const std::string png = picture(fixtures, "16x16", "png");
  for (int status : {201, 203, 206, 404, 500}) {
    const std::string path = "/status" + std::to_string(status);
    server.serve(path, png, status);
    EXPECT_EQ(notchArtwork(root.path(), address(test::listedHost(), path)), "") << status;
  }
}

TEST_F(ArtworkDownload, RefusesServersItCannotTrust) {
  server.serve("/cover.png", picture(fixtures, "16x16", "png"));
  // The certificate does not name this allowed host.
  EXPECT_EQ(notchArtwork(root.path(), address(test::uncertifiedHost(), "/cover.png")), "");
  // The system's certificate store does not know the test authority.
  ArtworkClientOptions systemStore;
  systemStore.loopbackPort = server.port();
  setArtworkClientOptionsForTesting(systemStore);
  EXPECT_EQ(notchArtwork(root.path(), address(test::listedHost(), "/cover.png")), "");
}

TEST_F(ArtworkDownload, GivesUpWhenTheTimeLimitPasses) {
  server.stall("/slow.png", picture(fixtures, "16x16", "png"));
  ArtworkClientOptions options;
  options.caFile = server.caFile();
  options.loopbackPort = server.port();
  options.timeLimit = std::chrono::milliseconds(300);
  setArtworkClientOptionsForTesting(options);
  EXPECT_EQ(notchArtwork(root.path(), address(test::listedHost(), "/slow.png")), "");
  server.release("/slow.png");
}

TEST_F(ArtworkDownload, AFourthConcurrentDownloadGivesUpAtOnce) {
  const std::string png = picture(fixtures, "16x16", "png");
  std::vector<std::string> results(3);
  std::vector<std::thread> downloads;
  for (int i = 0; i < 3; ++i) {
    const std::string path = "/held" + std::to_string(i);
    server.stall(path, png);
    downloads.emplace_back(
        [&, i, path] { results[i] = notchArtwork(root.path(), address(test::listedHost(), path)); });
  }
  server.waitForRequests(3);
  server.serve("/fourth.png", png);

  Result<std::string> fourth = fetchNotchArtwork(root.path(), address(test::listedHost(), "/fourth.png"));
  EXPECT_EQ(fourth.error.message, "artwork downloads busy");
  EXPECT_EQ(server.requests().size(), 3u);

  for (int i = 0; i < 3; ++i) server.release("/held" + std::to_string(i));
  for (std::thread& download : downloads) download.join();
  for (const std::string& result : results) EXPECT_FALSE(result.empty());
  // The slots are free again.
  EXPECT_FALSE(notchArtwork(root.path(), address(test::listedHost(), "/fourth.png")).empty());
}

}  // namespace
}  // namespace orlune
