#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "build_settings.h"
#include "core/floating_player/artwork_cache.h"
#include "tests/unit/support/temp_dir.h"
#include "tests/unit/support/tls_image_server.h"

namespace orlune::test {

// Host names drawn from the program's own allow-list, so the checks the program makes are the ones
// tested, whatever the build configured.
inline std::string listedHost() { return std::string(settings::kArtworkHosts[0]); }
inline std::string deepSuffixHost() { return "a.b.c" + std::string(settings::kArtworkSuffixes[0]); }
inline std::string suffixHost() { return "img" + std::string(settings::kArtworkSuffixes[1]); }
// Allowed, but the server's certificate does not name it.
inline std::string uncertifiedHost() { return std::string(settings::kArtworkHosts[1]); }
// Not on the allow-list.
inline std::string strayHost() { return "images.example.net"; }

inline std::string address(const std::string& host, const std::string& path) {
  return "https://" + host + path;
}

// A picture made by ImageMagick: size "WxH", format a coder name ("png", "jpeg", "gif", "webp").
inline std::string picture(const TempDir& dir, const std::string& size, const std::string& format) {
  const std::string path = dir.file("picture-" + size + "." + format);
  run("convert -size " + size + " xc:white " + format + ":'" + path + "'");
  return readFile(path);
}

// A loopback image server for the allow-listed hosts and an artwork client pointed at it.
class ArtworkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ArtworkClientOptions options;
    options.caFile = server.caFile();
    options.loopbackPort = server.port();
    // Tests hold requests open while they act; a busy machine must not time those out.
    options.timeLimit = std::chrono::seconds(60);
    setArtworkClientOptionsForTesting(options);
  }
  void TearDown() override { setArtworkClientOptionsForTesting(ArtworkClientOptions{}); }

  TempDir root;
  TempDir fixtures;
  TlsImageServer server{{listedHost(), deepSuffixHost(), suffixHost(), strayHost()}};
};

}  // namespace orlune::test
