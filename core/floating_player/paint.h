#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/floating_player/geometry.h"
#include "core/floating_player/layout.h"

namespace orlune {

struct NotchColour {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const NotchColour&) const = default;
};

// The system's colours, which replace the fixed dark theme in high-contrast mode.
struct NotchSystemColours {
  NotchColour window{255, 255, 255};
  NotchColour windowText{0, 0, 0};
  NotchColour highlight{0, 120, 215};
  NotchColour grayText{109, 109, 109};
  NotchColour buttonFace{240, 240, 240};
  NotchColour buttonText{0, 0, 0};
};

struct NotchPalette {
  NotchColour surface, text, secondary, border, accent;
  bool operator==(const NotchPalette&) const = default;
};

NotchPalette notchPalette(bool highContrast, const NotchSystemColours& system);

// How the pill itself is drawn: filled with the surface colour and outlined in the border colour.
struct NotchPillPaint {
  NotchColour fill, outline;
  std::int32_t outlineWidth;  // pixels
  std::int32_t cornerDiameter;
};

NotchPillPaint notchPillPaint(std::int32_t height, std::int32_t dpi, bool highContrast,
                              const NotchSystemColours& system);

// The state of one button when it is drawn.
struct NotchButtonState {
  bool pressed = false;
  bool disabled = false;
  bool focused = false;
  bool hot = false;
};

struct NotchTriangle {
  std::array<NotchPoint, 3> points;
  bool operator==(const NotchTriangle&) const = default;
};

struct NotchCircle {
  NotchRect bounds;  // the ellipse's bounding box
  NotchColour colour;
};

// What goes on the cover button when there is no cover picture.
struct NotchCoverPlaceholder {
  NotchColour background;
  NotchColour text;
  const char* glyph = "\u266A";
  std::int32_t sizeDip = 20;
  std::int32_t weight = 600;
};

// Everything one button draws, in pixels relative to the button, back to front.
struct NotchButtonPaint {
  NotchColour background;                // fills the whole button
  bool cover = false;                    // draws the cover (or the placeholder) clipped to a rounded rect
  std::int32_t coverCornerDiameter = 0;  // of that clip
  NotchCoverPlaceholder placeholder;     // for the cover button without a picture
  std::optional<NotchCircle> circle;     // drawn behind the glyph
  NotchColour glyph;                     // colour of bars and triangles
  std::vector<NotchRect> bars;           // right and bottom exclusive
  std::vector<NotchTriangle> triangles;
  std::optional<NotchRect> focusRect;  // dotted rectangle when the button has the keyboard focus
};

// Decides how button (NotchButton) of the given size is drawn.
NotchButtonPaint notchButtonPaint(int button, const NotchButtonState& item, bool playing, std::int32_t width,
                                  std::int32_t height, std::int32_t dpi, bool highContrast,
                                  const NotchSystemColours& system);

// The pixels of the dotted focus rectangle along the outline of rect: every other pixel, on whole
// pixels (those whose x + y is even, so the dots meet at the corners as the system's own do).
std::vector<NotchPoint> notchFocusDots(const NotchRect& rect);

// The labels' colours: the title in the text colour, the artist in the secondary colour.
struct NotchLabelPaint {
  NotchColour text, background;
  std::int32_t sizeDip, weight;
};

NotchLabelPaint notchLabelPaint(int label, bool highContrast, const NotchSystemColours& system);

}  // namespace orlune
