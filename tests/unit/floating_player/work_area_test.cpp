/*
 * These tests check how notchWorkArea shrinks a monitor's rectangle by the space that panels and
 * docks reserve along the edges of the whole screen. Small builders turn a panel's size and
 * stretch into the flat number list of a strut. One table of cases then runs against both
 * monitors, so a panel that wrongly affects the neighbour shows up.
 */
#include <gtest/gtest.h>

#include "core/floating_player/work_area.h"

namespace orlune {
namespace {

// Two 1920 × 1080 monitors side by side on a 3840 × 1080 screen.
constexpr std::int32_t screenWidth = 3840, screenHeight = 1080;
// Rectangles hold left, top, right and bottom edges, not sizes: the right monitor begins at 1920,
// where the left one ends.
const NotchRect leftMonitor{0, 0, 1920, 1080};
const NotchRect rightMonitor{1920, 0, 3840, 1080};

// A _NET_WM_STRUT_PARTIAL with one edge set.
NotchStrut topPanel(std::int64_t height, std::int64_t fromX, std::int64_t toX) {
  // Four sizes come first (left, right, top, bottom), then a start and end pair for each edge in
  // that order. Ends are inclusive, so 0 to 1919 covers the left monitor's 1920 columns.
  return {0, 0, height, 0, 0, 0, 0, 0, fromX, toX, 0, 0};
}
NotchStrut bottomPanel(std::int64_t height, std::int64_t fromX, std::int64_t toX) {
  return {0, 0, 0, height, 0, 0, 0, 0, 0, 0, fromX, toX};
}
NotchStrut leftPanel(std::int64_t width, std::int64_t fromY, std::int64_t toY) {
  return {width, 0, 0, 0, fromY, toY, 0, 0, 0, 0, 0, 0};
}
NotchStrut rightPanel(std::int64_t width, std::int64_t fromY, std::int64_t toY) {
  return {0, width, 0, 0, 0, 0, fromY, toY, 0, 0, 0, 0};
}

TEST(NotchWorkArea, EachMonitorLosesOnlyThePanelsOnIt) {
  struct Case {
    const char* name;
    std::vector<NotchStrut> struts;
    NotchRect left, right;
  };
  // A bottom panel of 32 leaves 1080 - 32 = 1048, and a right dock of 48 leaves 3840 - 48 = 3792.
  // A stretch covering part of a monitor still cuts its whole edge.
  const Case cases[] = {
      {"no panels", {}, leftMonitor, rightMonitor},
      {"a top panel on the left monitor only", {topPanel(40, 0, 1919)}, {0, 40, 1920, 1080}, rightMonitor},
      {"a bottom panel on the right monitor only",
       {bottomPanel(32, 1920, 3839)},
       leftMonitor,
       {1920, 0, 3840, 1048}},
      {"a top panel across both", {topPanel(24, 0, 3839)}, {0, 24, 1920, 1080}, {1920, 24, 3840, 1080}},
      {"a dock on the screen's left edge", {leftPanel(64, 0, 1079)}, {64, 0, 1920, 1080}, rightMonitor},
      {"a dock on the screen's right edge", {rightPanel(48, 100, 900)}, leftMonitor, {1920, 0, 3792, 1080}},
      {"two panels on one edge: the deeper wins",
       {topPanel(24, 0, 1919), topPanel(40, 100, 300)},
       {0, 40, 1920, 1080},
       rightMonitor},
      {"legacy strut: whole edges", {{0, 0, 30, 0}}, {0, 30, 1920, 1080}, {1920, 30, 3840, 1080}},
      {"a panel of size zero reserves nothing", {topPanel(0, 0, 3839)}, leftMonitor, rightMonitor},
      {"too few numbers are ignored", {{10, 10}}, leftMonitor, rightMonitor},
      {"sizes beyond the screen leave the monitor whole",
       {topPanel(5000, 0, 1919)},
       leftMonitor,
       rightMonitor},
      {"negative stretches are clamped", {topPanel(20, -500, -1)}, leftMonitor, rightMonitor},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notchWorkArea(leftMonitor, screenWidth, screenHeight, c.struts), c.left) << c.name;
    EXPECT_EQ(notchWorkArea(rightMonitor, screenWidth, screenHeight, c.struts), c.right) << c.name;
  }
}

}  // namespace
}  // namespace orlune
