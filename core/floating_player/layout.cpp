/*
 * Turns an expansion progress, a DPI and a work area into pixel rectangles for the window, its
 * buttons and its labels. notchLayout fixes the window's size first, because the origin, the play
 * button's travel and the label width all derive from it. notchPillRows separately slices a given
 * size into the rows of the rounded outline. Nothing is kept between calls, so equal inputs give
 * equal layouts.
 */
#include "core/floating_player/layout.h"

#include <algorithm>
#include <cmath>

namespace orlune {

std::int32_t roundHalfAway(double value) { return static_cast<std::int32_t>(std::round(value)); }

namespace {

NotchPoint windowOrigin(const std::string& edge, const NotchRect& work, std::int32_t width,
                        std::int32_t height, std::int32_t margin) {
  if (edge == "bottom") return {(work.left + work.right - width) / 2, work.bottom - height - margin};
  if (edge == "left") return {work.left + margin, (work.top + work.bottom - height) / 2};
  if (edge == "right") return {work.right - width - margin, (work.top + work.bottom - height) / 2};
  return {(work.left + work.right - width) / 2, work.top + margin};
}

std::int32_t playButtonX(double progress, std::int32_t width, std::int32_t dpi) {
  using namespace notch_size;
  const std::int32_t first = px(playFirst, dpi);
  // The max keeps the button from moving left of playFirst while the pill is narrow. At 96 DPI the
  // collapsed width 112 gives 112 − 90 = 22, so last stays 62; the full width 360 gives 270.
  const std::int32_t last = std::max(px(playFirst, dpi), width - px(playFromRight, dpi));
  if (progress >= 1) return last;
  return first + roundHalfAway((last - first) * progress);
}

}  // namespace

NotchLayout notchLayout(double progress, std::int32_t dpi, const NotchRect& work, const std::string& edge) {
  using namespace notch_size;
  NotchLayout out;
  const std::int32_t widthDip = collapsedWidth + roundHalfAway(extraWidth * progress);
  const std::int32_t margin = px(notch_size::margin, dpi);
  const std::int32_t available = work.right - work.left - 2 * margin;
  const std::int32_t width = std::min(px(widthDip, dpi), available);
  const std::int32_t height = px(notch_size::height, dpi);
  const NotchPoint origin = windowOrigin(edge, work, width, height, margin);
  out.frame = {origin.x, origin.y, origin.x + width, origin.y + height};

  const std::int32_t base = playButtonX(progress, width, dpi);
  const std::int32_t size = px(buttonSize, dpi);
  const bool neighbours = progress >= neighboursAt && width >= px(minWidthForNeighbours, dpi);
  for (int i = 0; i < notchButtonCount; ++i) {
    const std::int32_t x = i == notchCover ? px(coverLeft, dpi) : base + px((i - 1) * neighbourOffset, dpi);
    const std::int32_t y = px(buttonTop, dpi);
    out.buttons[i].rect = {x, y, x + size, y + size};
    out.buttons[i].visible = i == notchPlay || i == notchCover || neighbours;
  }

  // At 96 DPI, progress 0.5 gives width 236 and limit 96, so the labels show, 34 pixels wide. Just
  // above progress 0.3 the width is about 186 and limit about 46, so the second test still hides
  // them.
  const std::int32_t limit = std::min(width - px(labelRightGap, dpi), px(labelMaxRight, dpi));
  const bool labelsShown = progress > labelsAbove && limit > px(labelsMinRight, dpi);
  const std::int32_t labelWidth = std::max(1, limit - px(labelLeft, dpi));
  const std::int32_t tops[2] = {px(titleTop, dpi), px(artistTop, dpi)};
  const std::int32_t heights[2] = {px(titleHeight, dpi), px(artistHeight, dpi)};
  for (int i = 0; i < 2; ++i) {
    const std::int32_t x = px(labelLeft, dpi);
    out.labels[i].rect = {x, tops[i], x + labelWidth, tops[i] + heights[i]};
    out.labels[i].visible = labelsShown;
  }
  return out;
}

std::vector<NotchRect> notchPillRows(std::int32_t width, std::int32_t height) {
  std::vector<NotchRect> rows;
  const double radius = height / 2.0;
  for (std::int32_t y = 0; y < height; ++y) {
    const double dy = y + 0.5 - radius;
    const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
    // Rounding the curve's edge performs the centre test. In row 0 of a 112 × 60 pill half is
    // about 5.45, so left is 25 and right is 87.
    const std::int32_t left = std::clamp(roundHalfAway(radius - half), 0, width);
    const std::int32_t right = std::clamp(roundHalfAway(width - radius + half), 0, width);
    if (right > left) rows.push_back({left, y, right, y + 1});
  }
  return rows;
}

}  // namespace orlune
