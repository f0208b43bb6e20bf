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

// Reduces a PNG or JPEG picture to the cover block: the centred square, sampled nearest-neighbour,
// alpha dropped. Empty for an empty path or any failure.
std::vector<std::uint32_t> coverPixels(const std::string& path);

}  // namespace orlune
