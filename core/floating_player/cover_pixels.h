#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlune {

// The cover block is coverSide × coverSide pixels, top row first, each red × 65536 + green × 256
// + blue with the top byte 0.
inline constexpr int coverSide = 160;
// Larger pictures are refused before they are decoded.
inline constexpr std::uint64_t coverMaxPixels = 24'000'000;
// Neither side may be longer than a JPEG's can be: a row of millions of pixels would cost the
// decoder hundreds of megabytes of row buffers for a picture of one row.
inline constexpr std::uint32_t coverMaxSide = 65'535;
// Memory libpng may give one chunk outside the pixel data; every ancillary chunk is skipped.
inline constexpr std::size_t coverPngChunkMemory = 64 * 1024;
// A progressive JPEG may have at most this many scans, and at most as many as make scans ×
// pixels no more than coverJpegScanWork (a few dozen full-size scans of the largest picture).
inline constexpr int coverMaxJpegScans = 100;
inline constexpr std::uint64_t coverJpegScanWork = 600'000'000;

// Reduces a PNG or JPEG picture to the cover block: the centred square, sampled nearest-neighbour,
// alpha dropped. Empty for an empty path, a file that is not a regular file, or any failure,
// among them a picture that would cost more than the bounds above.
std::vector<std::uint32_t> coverPixels(const std::string& path);

}  // namespace orlune
