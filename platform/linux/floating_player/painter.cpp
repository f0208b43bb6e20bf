/*
 * Renders one frame of the player window from a model: background and outline first, then the
 * visible labels, then the visible buttons, so later parts cover earlier ones. Fonts and the cover
 * surface persist between frames and are rebuilt inside paint when the scale or the art differs
 * from what they were made from. Colours and shapes come from the core's paint functions; the code
 * here turns them into cairo paths and pango layouts. Helpers that change the clip or the
 * transform save and restore the context, so the next part starts from window coordinates again.
 */
#include "platform/linux/floating_player/painter.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

#include "core/floating_player/cover_pixels.h"

namespace orlune {

namespace {

// The system's user-interface font family.
constexpr const char* uiFontFamily = "Sans";

void setColour(cairo_t* cr, const NotchColour& colour) {
  cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

void fillRect(cairo_t* cr, const NotchRect& rect, const NotchColour& colour) {
  setColour(cr, colour);
  cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
  cairo_fill(cr);
}

// Only builds the path; the caller fills, strokes or clips with it. The radius is capped at half
// the shorter side so that opposite arcs can't overlap: 100 by 40 with radius 30 uses 20.
void roundedRect(cairo_t* cr, double left, double top, double width, double height, double radius) {
  radius = std::min({radius, width / 2, height / 2});
  // Without a new sub-path, cairo would draw a line from the current point to the start of the
  // first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, left + width - radius, top + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, left + width - radius, top + height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, left + radius, top + height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, left + radius, top + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The caller owns the returned description and must free it.
PangoFontDescription* makeFont(std::int32_t sizeDip, std::int32_t weight, std::int32_t dpi) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, uiFontFamily);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  // An absolute size is in device units times PANGO_SCALE, so pango applies no resolution of its
  // own on top of the scaling px has done.
  pango_font_description_set_absolute_size(font, px(sizeDip, dpi) * PANGO_SCALE);
  return font;
}

// One line of text in rect, ellipsised at the end; vertically centred when asked, else at the top.
void drawText(cairo_t* cr, const std::string& text, const NotchRect& rect, PangoFontDescription* font,
              const NotchColour& colour, bool centred) {
  if (text.empty()) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, font);
  // Keeps line breaks inside a title from starting a second line.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  // Ellipsising and centring both work against this width, which pango takes in its own units
  // rather than pixels.
  pango_layout_set_width(layout, rect.width() * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  cairo_save(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr);
  setColour(cr, colour);
  // Centring splits the spare height evenly: text 18 high in a rect 40 high starts 11 below its
  // top. Text taller than the rect gets a negative offset and is cut at both edges by the clip.
  cairo_move_to(cr, rect.left, centred ? rect.top + (rect.height() - textHeight) / 2.0 : rect.top);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace

NotchPainter::~NotchPainter() {
  for (PangoFontDescription* font : labelFonts)
    if (font) pango_font_description_free(font);
  if (coverSurface) cairo_surface_destroy(coverSurface);
}

void NotchPainter::makeFonts(std::int32_t dpi) {
  using namespace notch_size;
  const std::int32_t sizes[2] = {titleFontSize, artistFontSize};
  const std::int32_t weights[2] = {titleFontWeight, artistFontWeight};
  for (int i = 0; i < 2; ++i) {
    PangoFontDescription* font = makeFont(sizes[i], weights[i], dpi);
    // The slot is null on the first call; later calls release the font made for the former dpi.
    if (labelFonts[i]) pango_font_description_free(labelFonts[i]);
    labelFonts[i] = font;
  }
  fontDpi = dpi;
}

void NotchPainter::paint(cairo_t* cr, const NotchFrame& frame) {
  const NotchModel& model = *frame.model;
  // paintButton dereferences the state, so this check has to come before any button is drawn.
  if (!model.state) return;
  // fontDpi starts at 0, so the first frame with a nonzero scale makes the fonts before paintLabel
  // needs them.
  if (fontDpi != model.scale) makeFonts(model.scale);
  updateCover(model.art);
  paintPill(cr, frame);
  for (int label = 0; label < 2; ++label)
    if (model.shown.labels[label].visible) paintLabel(cr, frame, label);
  for (int button = 0; button < notchButtonCount; ++button)
    if (model.shown.buttons[button].visible) paintButton(cr, frame, button);
}

void NotchPainter::paintPill(cairo_t* cr, const NotchFrame& frame) {
  const NotchModel& model = *frame.model;
  const std::int32_t width = model.frame.width(), height = model.frame.height();
  const NotchPillPaint pill = notchPillPaint(height, model.scale, model.highContrast, frame.system);
  // Covers the full rectangle, including the corners that lie outside the rounded outline.
  fillRect(cr, {0, 0, width, height}, pill.fill);
  // Cairo centres a stroke on its path, so the path is inset by half the line width. With an
  // outline 2 wide in a window 100 wide, the path runs from 1 to 99 and the ink from 0 to 100.
  const double half = pill.outlineWidth / 2.0;
  roundedRect(cr, half, half, width - pill.outlineWidth, height - pill.outlineWidth,
              (pill.cornerDiameter - half) / 2);
  setColour(cr, pill.fill);
  // Preserving the path lets the stroke below follow the same shape.
  cairo_fill_preserve(cr);
  setColour(cr, pill.outline);
  cairo_set_line_width(cr, pill.outlineWidth);
  cairo_stroke(cr);
}

void NotchPainter::paintLabel(cairo_t* cr, const NotchFrame& frame, int label) {
  const NotchModel& model = *frame.model;
  const NotchRect rect = model.shown.labels[label].rect;
  const NotchLabelPaint look = notchLabelPaint(label, model.highContrast, frame.system);
  fillRect(cr, rect, look.background);
  drawText(cr, frame.labels[label], rect, labelFonts[label], look.text, false);
}

void NotchPainter::paintButton(cairo_t* cr, const NotchFrame& frame, int button) {
  const NotchModel& model = *frame.model;
  const NotchRect rect = model.shown.buttons[button].rect;
  NotchButtonState item;
  item.pressed = frame.pressed == button;
  item.disabled = !frame.enabled[button];
  item.focused = frame.focused == button;
  item.hot = model.hot == button;
  const NotchButtonPaint look =
      notchButtonPaint(button, item, model.state->playing, rect.width(), rect.height(), model.scale,
                       model.highContrast, frame.system);
  cairo_save(cr);
  // From here on the origin is the button's top left corner, which is the space the shapes in look
  // are drawn in.
  cairo_translate(cr, rect.left, rect.top);
  fillRect(cr, {0, 0, rect.width(), rect.height()}, look.background);
  if (look.cover) {
    paintCover(cr, frame, look, rect.width(), rect.height());
  } else {
    if (look.circle) {
      const NotchRect& b = look.circle->bounds;
      // Scaling a unit circle to half the width and height gives an ellipse that fills the bounds,
      // even when they aren't square. The restore drops the scale but keeps the path, since
      // cairo's current path isn't part of the saved state.
      cairo_save(cr);
      cairo_translate(cr, (b.left + b.right) / 2.0, (b.top + b.bottom) / 2.0);
      cairo_scale(cr, b.width() / 2.0, b.height() / 2.0);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_restore(cr);
      setColour(cr, look.circle->colour);
      cairo_fill(cr);
    }
    for (const NotchRect& bar : look.bars) fillRect(cr, bar, look.glyph);
    setColour(cr, look.glyph);
    for (const NotchTriangle& triangle : look.triangles) {
      cairo_move_to(cr, triangle.points[0].x, triangle.points[0].y);
      cairo_line_to(cr, triangle.points[1].x, triangle.points[1].y);
      cairo_line_to(cr, triangle.points[2].x, triangle.points[2].y);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
  }
  if (look.focusRect) {
    setColour(cr, notchPalette(model.highContrast, frame.system).text);
    // The dots are gathered as one-unit squares in a single path and filled together.
    for (const NotchPoint& dot : notchFocusDots(*look.focusRect)) cairo_rectangle(cr, dot.x, dot.y, 1, 1);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void NotchPainter::paintCover(cairo_t* cr, const NotchFrame& frame, const NotchButtonPaint& look,
                              std::int32_t width, std::int32_t height) {
  cairo_save(cr);
  roundedRect(cr, 0, 0, width, height, look.coverCornerDiameter / 2.0);
  cairo_clip(cr);
  if (coverSurface) {
    // Maps the square art onto the button: each art pixel becomes width / coverSide wide and
    // height / coverSide high.
    cairo_scale(cr, static_cast<double>(width) / coverSide, static_cast<double>(height) / coverSide);
    cairo_set_source_surface(cr, coverSurface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Smoothing reads samples past the border; padding repeats the edge pixels there, where the
    // default would blend in transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
  } else {
    const NotchCoverPlaceholder& placeholder = look.placeholder;
    fillRect(cr, {0, 0, width, height}, placeholder.background);
    // This font lives for one call only, unlike the label fonts, which are kept between frames.
    PangoFontDescription* font = makeFont(placeholder.sizeDip, placeholder.weight, frame.model->scale);
    drawText(cr, placeholder.glyph, {0, 0, width, height}, font, placeholder.text, true);
    pango_font_description_free(font);
  }
  cairo_restore(cr);
}

void NotchPainter::updateCover(const std::vector<std::uint32_t>& art) {
  // Skips the upload when the pixels are unchanged and a surface exists exactly when there is art.
  // The second test matters when art and coverArt are equal but the surface wasn't made.
  if (art == coverArt && (coverSurface != nullptr) == !art.empty()) return;
  coverArt = art;
  if (coverSurface) cairo_surface_destroy(coverSurface);
  coverSurface = nullptr;
  // Empty art or art of another size leaves the surface null, which makes paintCover draw the
  // placeholder. The check also keeps the row copies below within the vector.
  if (art.size() != static_cast<std::size_t>(coverSide) * coverSide) return;
  coverSurface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, coverSide, coverSide);
  cairo_surface_flush(coverSurface);
  unsigned char* data = cairo_image_surface_get_data(coverSurface);
  const int stride = cairo_image_surface_get_stride(coverSurface);
  // Rows are copied one at a time because cairo chooses the stride, which may be longer than
  // coverSide * 4 bytes.
  for (int row = 0; row < coverSide; ++row)
    std::memcpy(data + row * stride, &art[static_cast<std::size_t>(row) * coverSide], coverSide * 4);
  // Tells cairo that the pixels were written directly, so it doesn't go on using anything cached
  // from before.
  cairo_surface_mark_dirty(coverSurface);
}

}  // namespace orlune
