/*
 * Checks the layout arithmetic of the floating player: px turns dips into pixels, notchLayout
 * gives the window frame with its buttons and labels, and notchPillRows gives the row spans of the
 * pill shape. Frames are in screen coordinates, while button and label rectangles are relative to
 * the frame's top-left corner. The functions are called directly with a progress from 0
 * (collapsed) to 1 (expanded), so there is no window, clock or shared state to prepare.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/floating_player/layout.h"

namespace orlune {
namespace {

struct WorkedRow {
  std::int32_t dpi;
  double progress;
  NotchRect frame;
  // No value means the button is hidden; a point is the button's top-left corner within the frame.
  std::optional<NotchPoint> previous, play, next, cover;
  std::optional<std::array<std::int32_t, 6>> labels;  // x, width, title y/h, artist y/h
};

const NotchRect fullHd{0, 0, 1920, 1040};

// Scaling adds one half and then truncates, which treats the signs differently: at 96 DPI −42
// becomes −41.5 and then −41, while 42 becomes 42.5 and then 42. Whole negative offsets therefore
// come out one pixel shorter than positive ones.
TEST(NotchPx, RoundsAndTruncatesTowardZero) {
  EXPECT_EQ(px(8, 96), 8);
  EXPECT_EQ(px(-42, 96), -41);
  EXPECT_EQ(px(42, 96), 42);
  EXPECT_EQ(px(-42, 144), -62);
  EXPECT_EQ(px(42, 144), 63);
  EXPECT_EQ(px(90, 144), 135);
  EXPECT_EQ(px(1, 144), 2);
}

TEST(NotchLayout, WorkedTableOnTheTopEdge) {
  const WorkedRow rows[] = {
      {96,
       0,
       {904, 8, 1016, 68},
       std::nullopt,
       NotchPoint{62, 10},
       std::nullopt,
       NotchPoint{10, 10},
       std::nullopt},
      {96,
       0.5,
       {842, 8, 1078, 68},
       std::nullopt,
       NotchPoint{104, 10},
       std::nullopt,
       NotchPoint{10, 10},
       std::array<std::int32_t, 6>{62, 34, 11, 20, 31, 18}},
      {96,
       1,
       {780, 8, 1140, 68},
       NotchPoint{229, 10},
       NotchPoint{270, 10},
       NotchPoint{312, 10},
       NotchPoint{10, 10},
       std::array<std::int32_t, 6>{62, 154, 11, 20, 31, 18}},
      {144,
       1,
       {690, 12, 1230, 102},
       NotchPoint{343, 15},
       NotchPoint{405, 15},
       NotchPoint{468, 15},
       NotchPoint{15, 15},
       std::array<std::int32_t, 6>{93, 231, 17, 30, 47, 27}},
  };
  for (const WorkedRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.dpi << " dpi, progress " << row.progress);
    const NotchLayout layout = notchLayout(row.progress, row.dpi, fullHd, "top");
    EXPECT_EQ(layout.frame, row.frame);
    const std::int32_t size = row.dpi == 96 ? 40 : 60;
    const std::optional<NotchPoint> buttons[] = {row.previous, row.play, row.next, row.cover};
    for (int i = 0; i < notchButtonCount; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(layout.buttons[i].visible, buttons[i].has_value());
      if (!buttons[i]) continue;
      const NotchPoint at = *buttons[i];
      EXPECT_EQ(layout.buttons[i].rect, (NotchRect{at.x, at.y, at.x + size, at.y + size}));
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(layout.labels[i].visible, row.labels.has_value());
      if (!row.labels) continue;
      // For i = 0 the top and height are l[2] and l[3], for i = 1 they are l[4] and l[5]: 62, 154,
      // 31, 18 gives the artist {62, 31, 216, 49}.
      const auto& l = *row.labels;
      EXPECT_EQ(layout.labels[i].rect,
                (NotchRect{l[0], l[2 + 2 * i], l[0] + l[1], l[2 + 2 * i] + l[3 + 2 * i]}));
    }
  }
}

TEST(NotchLayout, EdgesPlaceThePill) {
  // The origin is not (0, 0), so a layout that ignored it would fail: left is 100 + 8 = 108, and
  // the right side ends at 1100 − 8 = 1092. The unknown edge "middle" gives the same frame as
  // "top".
  const NotchRect work{100, 50, 1100, 850};
  const struct {
    const char* edge;
    NotchRect frame;
  } cases[] = {
      {"top", {544, 58, 656, 118}},     {"bottom", {544, 782, 656, 842}}, {"left", {108, 420, 220, 480}},
      {"right", {980, 420, 1092, 480}}, {"middle", {544, 58, 656, 118}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    EXPECT_EQ(notchLayout(0, 96, work, c.edge).frame, c.frame);
  }
  // Expanded, the pill grows toward the screen's centre from either side.
  EXPECT_EQ(notchLayout(1, 96, work, "left").frame, (NotchRect{108, 420, 468, 480}));
  EXPECT_EQ(notchLayout(1, 96, work, "right").frame, (NotchRect{732, 420, 1092, 480}));
}

TEST(NotchLayout, NarrowWorkAreaClampsAndHidesNeighbours) {
  const NotchLayout layout = notchLayout(1, 96, {0, 0, 250, 700}, "top");
  // The full 360 does not fit, so the width is 250 less a margin of 8 on both sides.
  EXPECT_EQ(layout.frame.width(), 234);
  EXPECT_FALSE(layout.buttons[notchPrevious].visible);
  EXPECT_FALSE(layout.buttons[notchNext].visible);
  EXPECT_TRUE(layout.buttons[notchPlay].visible);
  EXPECT_EQ(layout.buttons[notchPlay].rect.left, 144);
  EXPECT_EQ(layout.labels[0].rect.width(), 32);  // limit 94 − 62
  EXPECT_TRUE(layout.labels[0].visible);
}

TEST(NotchLayout, NeighboursShowOnlyWhenPracticallyExpanded) {
  EXPECT_FALSE(notchLayout(0.97, 96, fullHd, "top").buttons[notchNext].visible);
  EXPECT_TRUE(notchLayout(0.98, 96, fullHd, "top").buttons[notchNext].visible);
  EXPECT_FALSE(notchLayout(0.3, 96, fullHd, "top").labels[0].visible);
  // At 0.31 the window is 189 wide: limit 49 is not more than 92.
  EXPECT_FALSE(notchLayout(0.31, 96, fullHd, "top").labels[0].visible);
  // The label starts at 62, so 49 − 62 is negative and the width is held at 1.
  EXPECT_EQ(notchLayout(0.31, 96, fullHd, "top").labels[0].rect.width(), 1);
}

TEST(NotchPill, RowsFormHalfCircleEnds) {
  const std::vector<NotchRect> rows = notchPillRows(112, 60);
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[29], (NotchRect{0, 29, 112, 30}));
  // Half a pixel below the top of a circle of radius 30 the half width is √(30² − 29.5²) ≈ 5.5,
  // which puts the left end near 24.
  EXPECT_GT(rows[0].left, 20);
  EXPECT_EQ(rows[0].left, 112 - rows[0].right);
  for (std::size_t y = 0; y < rows.size(); ++y) EXPECT_EQ(rows[y].left, rows[59 - y].left);
}

}  // namespace
}  // namespace orlune
