#pragma once

#include <cstdint>

namespace orlune {

// A rectangle in pixels; right and bottom are exclusive.
struct NotchRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool contains(std::int32_t x, std::int32_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  bool operator==(const NotchRect&) const = default;
};

struct NotchPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const NotchPoint&) const = default;
};

// The DPI at which one device-independent pixel is one pixel.
inline constexpr std::int32_t notchDefaultDpi = 96;

// Converts dip to pixels at dpi: (v × dpi + 48) / 96, truncating toward zero (so −42 gives −41).
constexpr std::int32_t px(std::int32_t dip, std::int32_t dpi) { return (dip * dpi + 48) / 96; }

}  // namespace orlune
