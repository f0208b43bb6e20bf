/*
 * Checks what the floating player draws without drawing it: the functions return plain
 * descriptions of colours, circles, bars, triangles and focus dots, and the tests compare these
 * with worked values. The input is the button's state, the DPI and either the normal palette or
 * the system colours of high contrast. No state is kept between calls, so the tests do not depend
 * on each other.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/floating_player/paint.h"

namespace orlune {
namespace {

// Six different values, so a colour taken from the wrong system field makes a comparison fail.
const NotchSystemColours system{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}};
constexpr NotchColour red{255, 69, 58}, white{255, 255, 255}, ink{245, 245, 247}, grey{138, 133, 133},
    circleGrey{58, 56, 56}, surface{28, 28, 30};

// Paints a square button of 40 dips: 40 pixels at 96 DPI with its centre at (20, 20), and 60
// pixels at 144 DPI with its centre at (30, 30).
NotchButtonPaint paint(int button, NotchButtonState item, bool playing = false, bool highContrast = false,
                       std::int32_t dpi = 96) {
  const std::int32_t size = px(40, dpi);
  return notchButtonPaint(button, item, playing, size, size, dpi, highContrast, system);
}

TEST(NotchPalette, NormalAndHighContrast) {
  // High contrast uses the window text colour for title, artist and outline alike, so the shades
  // that tell them apart in the normal palette disappear.
  EXPECT_EQ(notchPalette(false, system), (NotchPalette{surface, ink, {180, 180, 186}, {68, 68, 72}, red}));
  EXPECT_EQ(notchPalette(true, system), (NotchPalette{system.window, system.windowText, system.windowText,
                                                      system.windowText, system.highlight}));
  EXPECT_EQ(notchLabelPaint(0, false, system).text, ink);
  EXPECT_EQ(notchLabelPaint(1, false, system).text, (NotchColour{180, 180, 186}));
  EXPECT_EQ(notchLabelPaint(1, false, system).sizeDip, 11);
  EXPECT_EQ(notchLabelPaint(0, false, system).weight, 600);
}

TEST(NotchPill, OutlineFollowsDpi) {
  const NotchPillPaint pill = notchPillPaint(90, 144, false, system);
  // One dip at 144 DPI is 1.5 pixels and rounds up to 2. The corner diameter equals the height,
  // which makes the ends half circles.
  EXPECT_EQ(pill.outlineWidth, 2);
  EXPECT_EQ(pill.cornerDiameter, 90);
  EXPECT_EQ(pill.outline, (NotchColour{68, 68, 72}));
  EXPECT_EQ(notchPillPaint(60, 96, true, system).outline, system.windowText);
}

// Unlike its neighbours, the play button has a circle in every state tested. In high contrast its
// disabled state has the same colours as the enabled one, whereas a disabled neighbour takes the
// system's grey text.
TEST(NotchButtons, PlayButtonColours) {
  const struct {
    const char* name;
    NotchButtonState item;
    bool highContrast;
    NotchColour circle, glyph;
  } cases[] = {
      {"enabled", {}, false, red, white},
      {"pressed", {.pressed = true}, false, {214, 52, 41}, white},
      {"disabled", {.disabled = true}, false, circleGrey, grey},
      {"high contrast", {}, true, system.buttonFace, system.buttonText},
      {"high contrast disabled", {.disabled = true}, true, system.buttonFace, system.buttonText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NotchButtonPaint p = paint(notchPlay, c.item, false, c.highContrast);
    ASSERT_TRUE(p.circle);
    EXPECT_EQ(p.circle->colour, c.circle);
    EXPECT_EQ(p.circle->bounds, (NotchRect{2, 2, 38, 38}));
    EXPECT_EQ(p.glyph, c.glyph);
  }
}

TEST(NotchButtons, NeighboursGetACircleOnlyWhenHotOrPressed) {
  EXPECT_FALSE(paint(notchNext, {}).circle);
  EXPECT_EQ(paint(notchNext, {}).glyph, ink);
  EXPECT_EQ(paint(notchNext, {.disabled = true}).glyph, grey);
  EXPECT_EQ(paint(notchPrevious, {.disabled = true}, false, true).glyph, system.grayText);
  EXPECT_EQ(paint(notchPrevious, {.hot = true}).circle->colour, circleGrey);
  // Pressed takes precedence over hot when both are set, which is usual, since the cursor is on
  // the button being pressed.
  EXPECT_EQ(paint(notchPrevious, {.pressed = true, .hot = true}).circle->colour, (NotchColour{84, 82, 82}));
  EXPECT_EQ(paint(notchNext, {.hot = true}, false, true).circle->colour, system.buttonFace);
}

TEST(NotchButtons, GlyphShapes) {
  // Offsets go through px, which truncates toward zero: at 96 DPI px(−7) is −6 and px(−5) is −4.
  const NotchButtonPaint play = paint(notchPlay, {});
  EXPECT_TRUE(play.bars.empty());
  ASSERT_EQ(play.triangles.size(), 1u);
  // Around the centre (20, 20) the left side is 20 − 4 = 16, the top 20 − 6 = 14, and the tip and
  // bottom, from px(7) = 7, are 27. The shape is one pixel off symmetry because of the truncation.
  EXPECT_EQ(play.triangles[0], (NotchTriangle{{NotchPoint{16, 14}, NotchPoint{27, 20}, NotchPoint{16, 27}}}));
  const NotchButtonPaint pause = paint(notchPlay, {}, true);
  EXPECT_TRUE(pause.triangles.empty());
  EXPECT_EQ(pause.bars, (std::vector<NotchRect>{{15, 14, 19, 27}, {22, 14, 26, 27}}));
  const NotchButtonPaint previous = paint(notchPrevious, {});
  EXPECT_EQ(previous.bars, (std::vector<NotchRect>{{13, 14, 15, 27}}));
  EXPECT_EQ(previous.triangles[0],
            (NotchTriangle{{NotchPoint{27, 14}, NotchPoint{16, 20}, NotchPoint{27, 27}}}));
  const NotchButtonPaint next = paint(notchNext, {});
  EXPECT_EQ(next.bars, (std::vector<NotchRect>{{26, 14, 28, 27}}));
  // Pressed, the glyph moves down by one dip.
  EXPECT_EQ(paint(notchNext, {.pressed = true}).bars, (std::vector<NotchRect>{{26, 15, 28, 28}}));
  // At 144 DPI the offsets scale: px(−5) = −7, px(7) = 11 around the centre (30, 30).
  EXPECT_EQ(paint(notchPlay, {}, false, false, 144).triangles[0],
            (NotchTriangle{{NotchPoint{23, 20}, NotchPoint{41, 30}, NotchPoint{23, 41}}}));
}

TEST(NotchButtons, CoverAndFocus) {
  const NotchButtonPaint cover = paint(notchCover, {.focused = true});
  EXPECT_TRUE(cover.cover);
  EXPECT_EQ(cover.coverCornerDiameter, 12);
  EXPECT_EQ(cover.placeholder.background, circleGrey);
  EXPECT_EQ(cover.placeholder.text, ink);
  EXPECT_STREQ(cover.placeholder.glyph, "\u266A");
  // The focus rectangle is inset by 2 pixels at 96 DPI, the same bounds as the play button's
  // circle. Without focus it has no value.
  EXPECT_EQ(cover.focusRect, (NotchRect{2, 2, 38, 38}));
  EXPECT_FALSE(paint(notchPlay, {}).focusRect);
  EXPECT_EQ(paint(notchCover, {}, false, true).placeholder.background, system.window);
  EXPECT_EQ(paint(notchPlay, {}).background, surface);
}

TEST(NotchButtons, FocusRectangleIsDottedOnWholePixels) {
  const NotchRect rect{2, 2, 38, 38};
  const std::vector<NotchPoint> dots = notchFocusDots(rect);
  std::set<std::pair<std::int32_t, std::int32_t>> on;
  for (const NotchPoint& dot : dots) {
    // Right and bottom are exclusive, so the last column and row of the rectangle are 37, not 38.
    EXPECT_TRUE(dot.x == 2 || dot.x == 37 || dot.y == 2 || dot.y == 37) << dot.x << "," << dot.y;
    // Corners belong to two sides, so walking the sides separately could give them twice; insert
    // reports a repeated point as false.
    EXPECT_TRUE(on.insert({dot.x, dot.y}).second) << "drawn twice: " << dot.x << "," << dot.y;
  }
  // Every other pixel of each side, starting at the top-left corner; the 140-pixel outline has 70.
  EXPECT_EQ(dots.size(), 70u);
  // The dots run round the outline without a break, so a pixel is on when x + y is even: even x on
  // row 2, odd x on row 37. The outline has 4 × 35 = 140 pixels, half of them on.
  for (std::int32_t x = 2; x < 38; ++x) {
    EXPECT_EQ(on.count({x, 2}), x % 2 == 0 ? 1u : 0u) << x;
    EXPECT_EQ(on.count({x, 37}), x % 2 == 1 ? 1u : 0u) << x;
  }
  // A rectangle without width gives no dots, and a single pixel gives exactly one.
  EXPECT_TRUE(notchFocusDots({5, 5, 5, 9}).empty());
  EXPECT_EQ(notchFocusDots({4, 4, 5, 5}), (std::vector<NotchPoint>{{4, 4}}));
}

}  // namespace
}  // namespace orlune
