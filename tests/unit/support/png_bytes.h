#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orlune::test {

// One PNG chunk: length, type, data and checksum.
std::string pngChunk(const std::string& type, const std::string& data);

// The IHDR chunk of a picture of width × height with the given bit depth and colour type.
std::string pngHeader(std::uint32_t width, std::uint32_t height, int depth = 8, int colourType = 2);

// A 1 × 1 RGB PNG of the colour 0x112233 whose header is followed by `texts` compressed text
// chunks, each inflating to `inflated` bytes (a few kilobytes of file each; libpng refuses to
// inflate 8,000,000 bytes or more of one chunk, so that is what a bomb takes).
std::string pngWithTexts(int texts, std::size_t inflated, const std::string& header = pngHeader(1, 1));

// The highest resident memory of this process so far, in KiB.
long peakMemoryKiB();

}  // namespace orlune::test
