#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/floating_player/model.h"
#include "core/floating_player/paint.h"

namespace orlune {

// What one frame shows besides the model: which button is pressed or focused, the labels' texts
// and the system colours.
struct NotchFrame {
  const NotchModel* model = nullptr;
  std::array<std::string, 2> labels;  // title, artist
  std::array<bool, notchButtonCount> enabled{};
  int pressed = -1;
  int focused = -1;
  NotchSystemColours system;
};

// Draws the pill, its buttons and its labels with cairo and pango, in window coordinates.
// Invariants: the fonts were made for fontDpi; coverSurface holds the pixels of coverArt.
class NotchPainter {
 public:
  NotchPainter() = default;
  ~NotchPainter();
  NotchPainter(const NotchPainter&) = delete;
  NotchPainter& operator=(const NotchPainter&) = delete;

  // Makes the label fonts for dpi.
  void makeFonts(std::int32_t dpi);
  // Draws the whole window; nothing while the model shows no record.
  void paint(cairo_t* cr, const NotchFrame& frame);

 private:
  std::array<PangoFontDescription*, 2> labelFonts{};
  std::int32_t fontDpi = 0;
  cairo_surface_t* coverSurface = nullptr;
  std::vector<std::uint32_t> coverArt;

  void paintPill(cairo_t* cr, const NotchFrame& frame);
  void paintLabel(cairo_t* cr, const NotchFrame& frame, int label);
  void paintButton(cairo_t* cr, const NotchFrame& frame, int button);
  void paintCover(cairo_t* cr, const NotchFrame& frame, const NotchButtonPaint& look, std::int32_t width,
                  std::int32_t height);
  void updateCover(const std::vector<std::uint32_t>& art);
};

}  // namespace orlune
