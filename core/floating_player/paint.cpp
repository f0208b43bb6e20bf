/*
 * Works out colours and shapes as plain data and draws nothing itself. notchPalette picks the base
 * colours, and the pill, button and label functions start from it, so high contrast is decided in
 * one place for the shared colours. notchButtonPaint layers its choices, later ones replacing
 * earlier ones, then has addGlyph append the bars and triangles. notchFocusDots expands a
 * rectangle into single pixels.
 */
#include "core/floating_player/paint.h"

#include <algorithm>

namespace orlune {

namespace {

constexpr NotchColour disabledGlyph{138, 133, 133};
constexpr NotchColour white{255, 255, 255};
constexpr NotchColour quietCircle{58, 56, 56};
constexpr NotchColour pressedCircle{84, 82, 82};
constexpr NotchColour pressedPlayCircle{214, 52, 41};
// These are dip, converted with px() where they are used; coverCorner is a diameter, not a radius.
constexpr std::int32_t coverCorner = 12;
constexpr std::int32_t circleInset = 2;
constexpr std::int32_t focusInset = 2;

// The glyph shapes around (cx, cy), in dip offsets converted at dpi.
void addGlyph(NotchButtonPaint& out, int button, bool playing, std::int32_t cx, std::int32_t cy,
              std::int32_t dpi) {
  // Each corner is converted on its own, and px truncates toward zero, so negative offsets can
  // come out a pixel shorter. At 96 DPI the pause bars span cx − 5 to cx − 1 and cx + 2 to cx + 6,
  // both 4 wide.
  const auto p = [&](std::int32_t dx, std::int32_t dy) {
    return NotchPoint{cx + px(dx, dpi), cy + px(dy, dpi)};
  };
  const auto bar = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    const NotchPoint a = p(l, t), z = p(r, b);
    out.bars.push_back({a.x, a.y, z.x, z.y});
  };
  const NotchTriangle forward{{p(-5, -7), p(7, 0), p(-5, 7)}};
  switch (button) {
    case notchPlay:
      if (playing) {
        bar(-6, -7, -2, 7);
        bar(2, -7, 6, 7);
      } else {
        out.triangles.push_back(forward);
      }
      break;
    case notchPrevious:
      bar(-8, -7, -6, 7);
      out.triangles.push_back({{p(7, -7), p(-5, 0), p(7, 7)}});
      break;
    case notchNext:
      bar(6, -7, 8, 7);
      out.triangles.push_back(forward);
      break;
  }
}

}  // namespace

NotchPalette notchPalette(bool highContrast, const NotchSystemColours& system) {
  if (highContrast)
    return {system.window, system.windowText, system.windowText, system.windowText, system.highlight};
  return {{28, 28, 30}, {245, 245, 247}, {180, 180, 186}, {68, 68, 72}, {255, 69, 58}};
}

NotchPillPaint notchPillPaint(std::int32_t height, std::int32_t dpi, bool highContrast,
                              const NotchSystemColours& system) {
  const NotchPalette palette = notchPalette(highContrast, system);
  // The max keeps the outline visible when px rounds to 0, below 48 DPI. A corner diameter equal
  // to the height makes the ends half circles.
  return {palette.surface, palette.border, std::max(1, px(1, dpi)), height};
}

NotchButtonPaint notchButtonPaint(int button, const NotchButtonState& item, bool playing, std::int32_t width,
                                  std::int32_t height, std::int32_t dpi, bool highContrast,
                                  const NotchSystemColours& system) {
  const NotchPalette palette = notchPalette(highContrast, system);
  NotchButtonPaint out;
  out.background = palette.surface;
  // Set before the cover's early return, so the cover button shows keyboard focus too.
  if (item.focused) {
    const std::int32_t inset = px(focusInset, dpi);
    out.focusRect = NotchRect{inset, inset, width - inset, height - inset};
  }
  if (button == notchCover) {
    out.cover = true;
    out.coverCornerDiameter = px(coverCorner, dpi);
    out.placeholder.background = highContrast ? system.window : quietCircle;
    out.placeholder.text = palette.text;
    return out;
  }

  NotchColour glyph = item.disabled ? (highContrast ? system.grayText : disabledGlyph) : palette.text;
  std::optional<NotchColour> circle;
  if (button == notchPlay) {
    if (item.disabled) {
      circle = quietCircle;
    } else {
      circle = palette.accent;
      glyph = white;
    }
  } else if (item.hot || item.pressed) {
    circle = quietCircle;
  }
  if (circle && item.pressed) circle = button == notchPlay ? pressedPlayCircle : pressedCircle;
  // Comes after the pressed colours so that in high contrast a circle, pressed or not, pairs
  // buttonFace with buttonText.
  if (circle && highContrast) {
    circle = system.buttonFace;
    glyph = system.buttonText;
  }
  if (circle) {
    const std::int32_t inset = px(circleInset, dpi);
    out.circle = NotchCircle{{inset, inset, width - inset, height - inset}, *circle};
  }
  out.glyph = glyph;
  // A pressed glyph moves down by 1 dip while its circle stays: in a 40-pixel button at 96 DPI,
  // from 20 to 21.
  const std::int32_t cy = height / 2 + (item.pressed ? px(1, dpi) : 0);
  addGlyph(out, button, playing, width / 2, cy, dpi);
  return out;
}

std::vector<NotchPoint> notchFocusDots(const NotchRect& rect) {
  std::vector<NotchPoint> dots;
  if (rect.width() <= 0 || rect.height() <= 0) return dots;
  const auto dot = [&](std::int32_t x, std::int32_t y) {
    if ((x + y) % 2 == 0) dots.push_back({x, y});
  };
  const std::int32_t lastX = rect.right - 1, lastY = rect.bottom - 1;
  for (std::int32_t x = rect.left; x <= lastX; ++x) {
    dot(x, rect.top);
    // A rectangle one pixel high has the same top and bottom row; the test avoids adding its dots
    // twice.
    if (lastY != rect.top) dot(x, lastY);
  }
  // The corners were handled with the rows above, so the sides leave them out. A 4 × 3 rectangle
  // at (0, 0) gives (0, 0), (0, 2), (2, 0), (2, 2) and, from this loop, (3, 1).
  for (std::int32_t y = rect.top + 1; y < lastY; ++y) {
    dot(rect.left, y);
    if (lastX != rect.left) dot(lastX, y);
  }
  return dots;
}

NotchLabelPaint notchLabelPaint(int label, bool highContrast, const NotchSystemColours& system) {
  using namespace notch_size;
  const NotchPalette palette = notchPalette(highContrast, system);
  if (label == 0) return {palette.text, palette.surface, titleFontSize, titleFontWeight};
  return {palette.secondary, palette.surface, artistFontSize, artistFontWeight};
}

}  // namespace orlune
