#pragma once

// A library folder of the fuzz targets' own, made once per process and removed at its end: one
// track with its audio and cover files when withTrack, else empty.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/app/desktop.h"

namespace orlune::fuzz {

// The id of the one track: 32 bytes in hexadecimal, as the program names its files.
inline const std::string trackId(64, 'a');

inline Desktop& fuzzLibrary(bool withTrack) {
  static std::string root;
  static std::unique_ptr<Desktop> desktop = [&] {
    char pattern[] = "/tmp/orlune-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    root = pattern;
    std::atexit([] { std::filesystem::remove_all(root); });
    if (withTrack) {
      std::ofstream(root + "/" + trackId + ".mp3") << std::string(3000, 'x');
      std::ofstream(root + "/" + trackId + ".cover") << std::string(500, 'y');
      std::ofstream(root + "/library.json")
          << R"([{"id":")" + trackId +
                 R"(","title":"T","artist":"A","album":"","ext":".mp3","art":"image/png"}])";
    }
    Result<std::unique_ptr<Desktop>> opened = openLibrary(root);
    if (!opened.ok()) std::abort();
    return std::move(opened.value);
  }();
  return *desktop;
}

}  // namespace orlune::fuzz
