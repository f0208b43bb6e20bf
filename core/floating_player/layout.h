#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/floating_player/geometry.h"

namespace orlune {

// Sizes of the pill in dip.
namespace notch_size {
inline constexpr std::int32_t collapsedWidth = 112;
inline constexpr std::int32_t extraWidth = 248;
inline constexpr std::int32_t height = 60;
inline constexpr std::int32_t margin = 8;
inline constexpr std::int32_t coverLeft = 10;
inline constexpr std::int32_t buttonTop = 10;
inline constexpr std::int32_t buttonSize = 40;
inline constexpr std::int32_t playFirst = 62;
inline constexpr std::int32_t playFromRight = 90;
inline constexpr std::int32_t neighbourOffset = 42;
inline constexpr std::int32_t minWidthForNeighbours = 280;
inline constexpr double neighboursAt = 0.98;
inline constexpr std::int32_t labelLeft = 62;
inline constexpr std::int32_t labelMaxRight = 216;
inline constexpr std::int32_t labelRightGap = 140;
inline constexpr std::int32_t titleTop = 11, titleHeight = 20;
inline constexpr std::int32_t artistTop = 31, artistHeight = 18;
inline constexpr double labelsAbove = 0.3;
inline constexpr std::int32_t labelsMinRight = 92;
inline constexpr std::int32_t titleFontSize = 13, titleFontWeight = 600;
inline constexpr std::int32_t artistFontSize = 11, artistFontWeight = 400;
}  // namespace notch_size

// Buttons in creation (and tab) order.
enum NotchButton { notchPrevious = 0, notchPlay = 1, notchNext = 2, notchCover = 3 };
inline constexpr int notchButtonCount = 4;

// One child control: its rectangle relative to the window, and whether it is shown.
struct NotchControl {
  NotchRect rect;
  bool visible = false;
  bool operator==(const NotchControl&) const = default;
};

// Where the window and its controls go for one progress of the expansion.
struct NotchLayout {
  NotchRect frame;  // screen coordinates
  std::array<NotchControl, notchButtonCount> buttons;
  std::array<NotchControl, 2> labels;  // title, artist
  bool operator==(const NotchLayout&) const = default;
};

// Rounds halves away from zero.
std::int32_t roundHalfAway(double value);

// Lays the pill out on edge ("top", "bottom", "left", "right"; anything else is "top") of work.
NotchLayout notchLayout(double progress, std::int32_t dpi, const NotchRect& work, const std::string& edge);

// The pill's shape (a rounded rectangle whose ends are half circles) as one rectangle per row,
// relative to the window: the pixels whose centres lie inside it.
std::vector<NotchRect> notchPillRows(std::int32_t width, std::int32_t height);

}  // namespace orlune
