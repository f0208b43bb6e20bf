/*
 * Turns panel struts, measured from the edges of the whole screen, into rectangles, then trims one
 * monitor's rectangle by those that overlap it. Each strut passes through reservedRects, whose
 * array order (left, right, top, bottom) notchWorkArea relies on when it picks the side to move.
 */
#include "core/floating_player/work_area.h"

#include <algorithm>
#include <array>

namespace orlune {

namespace {

constexpr std::size_t edgeCount = 4;          // left, right, top, bottom
constexpr std::size_t partialStrutSize = 12;  // the four sizes and the four stretches

bool overlaps(const NotchRect& a, const NotchRect& b) {
  // Strict comparisons: rectangles that only touch do not overlap, so a reservation of depth 0 at
  // the screen's edge trims nothing.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Clamps while still 64-bit, so a huge published value cannot wrap when narrowed; limit must not
// be negative.
std::int32_t clampToScreen(std::int64_t value, std::int32_t limit) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, limit));
}

// The screen rectangles one strut reserves, left, right, top and bottom; empty where it reserves nothing.
std::array<NotchRect, edgeCount> reservedRects(const NotchStrut& strut, std::int32_t width,
                                               std::int32_t height) {
  const bool partial = strut.size() >= partialStrutSize;
  // The stretch of edge i, inclusive ends as published; a legacy strut covers the whole edge.
  const auto from = [&](std::size_t i, std::int32_t limit) {
    return partial ? clampToScreen(strut[edgeCount + 2 * i], limit) : 0;
  };
  const auto to = [&](std::size_t i, std::int32_t limit) {
    // Adding 1 makes the inclusive end exclusive: a top stretch of 0 to 1919 (i = 2, index 9) ends
    // at 1920.
    return partial ? clampToScreen(strut[edgeCount + 2 * i + 1] + 1, limit) : limit;
  };
  const std::int32_t left = clampToScreen(strut[0], width), right = clampToScreen(strut[1], width);
  const std::int32_t top = clampToScreen(strut[2], height), bottom = clampToScreen(strut[3], height);
  return {NotchRect{0, from(0, height), left, to(0, height)},
          NotchRect{width - right, from(1, height), width, to(1, height)},
          NotchRect{from(2, width), 0, to(2, width), top},
          NotchRect{from(3, width), height - bottom, to(3, width), height}};
}

}  // namespace

NotchRect notchWorkArea(const NotchRect& monitor, std::int32_t screenWidth, std::int32_t screenHeight,
                        const std::vector<NotchStrut>& struts) {
  NotchRect work = monitor;
  for (const NotchStrut& strut : struts) {
    // reservedRects reads the first four values unchecked.
    if (strut.size() < edgeCount) continue;
    const std::array<NotchRect, edgeCount> reserved = reservedRects(strut, screenWidth, screenHeight);
    // Tested against monitor, not the shrinking work, so the order of struts does not matter and
    // the deepest reservation wins.
    if (overlaps(reserved[0], monitor)) work.left = std::max(work.left, reserved[0].right);
    if (overlaps(reserved[1], monitor)) work.right = std::min(work.right, reserved[1].left);
    if (overlaps(reserved[2], monitor)) work.top = std::max(work.top, reserved[2].bottom);
    if (overlaps(reserved[3], monitor)) work.bottom = std::min(work.bottom, reserved[3].top);
  }
  if (work.width() <= 0 || work.height() <= 0) return monitor;
  return work;
}

}  // namespace orlune
