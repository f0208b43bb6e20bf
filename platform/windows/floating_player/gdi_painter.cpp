/*
 * Draws the player's surface and buttons with GDI. notchPillPaint and notchButtonPaint work out
 * colours, sizes and shapes from the model, and the code here only turns them into drawing calls.
 * paintNotchButton hands over to paintCover or paintGlyph between filling the background and
 * drawing the focus frame. Nothing is kept between calls: brushes, pens, fonts and regions are
 * made, deselected and deleted each time, except the font that makeNotchFont gives its caller.
 */
#include "platform/windows/floating_player/gdi_painter.h"

#include <algorithm>

#include "core/floating_player/cover_pixels.h"
#include "platform/windows/floating_player/windows_system.h"

namespace orlune {

namespace {

void fillRect(HDC dc, const NotchRect& rect, const NotchColour& colour) {
  HBRUSH brush = CreateSolidBrush(colourRef(colour));
  const RECT area{rect.left, rect.top, rect.right, rect.bottom};
  // FillRect leaves out the right and bottom edges, so a rectangle from 0 to 10 fills ten pixels.
  FillRect(dc, &area, brush);
  DeleteObject(brush);
}

// One line of text centred in rect, ellipsised at the end.
void drawCentredText(HDC dc, const std::wstring& text, const NotchRect& rect, std::int32_t sizeDip,
                     std::int32_t weight, std::int32_t dpi, const NotchColour& colour) {
  if (text.empty()) return;
  HFONT font = makeNotchFont(sizeDip, weight, dpi);
  HGDIOBJ previous = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colourRef(colour));
  RECT area{rect.left, rect.top, rect.right, rect.bottom};
  // DT_VCENTER works only together with DT_SINGLELINE.
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &area,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(dc, previous);
  DeleteObject(font);
}

// The cover (or the placeholder note), clipped to a rounded rectangle.
void paintCover(HDC dc, const NotchRect& rect, const NotchButtonPaint& look, const NotchModel& model) {
  // The saved state brings back the clip region, stretch mode and brush origin at the end, so they
  // do not leak into later drawing on this DC.
  const int saved = SaveDC(dc);
  // The region leaves out its right and bottom edges, hence the added pixel.
  HRGN clip = CreateRoundRectRgn(rect.left, rect.top, rect.right + 1, rect.bottom + 1,
                                 look.coverCornerDiameter, look.coverCornerDiameter);
  if (clip) SelectClipRgn(dc, clip);
  // StretchDIBits reads coverSide times coverSide pixels, so art of any other size, or none, gets
  // the placeholder.
  if (model.art.size() == static_cast<std::size_t>(coverSide) * coverSide) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = coverSide;
    info.bmiHeader.biHeight = -coverSide;  // top-down
    info.bmiHeader.biPlanes = 1;
    // Each pixel is a 32-bit value 0x00RRGGBB, as coverPixels packs it: 0x00FF8000 has red 255,
    // green 128 and blue 0.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, HALFTONE);
    // HALFTONE needs the brush origin set after it, or the brush pattern can be misaligned.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, rect.left, rect.top, rect.width(), rect.height(), 0, 0, coverSide, coverSide,
                  model.art.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  } else {
    const NotchCoverPlaceholder& placeholder = look.placeholder;
    fillRect(dc, rect, placeholder.background);
    drawCentredText(dc, wide(placeholder.glyph), rect, placeholder.sizeDip, placeholder.weight, model.scale,
                    placeholder.text);
  }
  if (saved) RestoreDC(dc, saved);
  if (clip) DeleteObject(clip);
}

// The circle goes first because the bars and triangles lie on top of it.
void paintGlyph(HDC dc, const NotchButtonPaint& look) {
  if (look.circle) {
    HBRUSH brush = CreateSolidBrush(colourRef(look.circle->colour));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    // The null pen keeps the default black outline off the shape.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    const NotchRect& b = look.circle->bounds;
    Ellipse(dc, b.left, b.top, b.right, b.bottom);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
  }
  for (const NotchRect& bar : look.bars) fillRect(dc, bar, look.glyph);
  if (look.triangles.empty()) return;
  HBRUSH brush = CreateSolidBrush(colourRef(look.glyph));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  for (const NotchTriangle& triangle : look.triangles) {
    POINT points[3];
    for (int i = 0; i < 3; ++i) points[i] = {triangle.points[i].x, triangle.points[i].y};
    Polygon(dc, points, 3);
  }
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

}  // namespace

HFONT makeNotchFont(std::int32_t sizeDip, std::int32_t weight, std::int32_t dpi) {
  // A negative height sets the size of the characters without the internal leading: 12 dip at 144
  // dpi is 18 pixels.
  return CreateFontW(-px(sizeDip, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     L"Segoe UI");
}

void paintNotchWindow(HDC dc, const NotchModel& model, const NotchSystemColours& system) {
  if (!dc || !model.state) return;
  const std::int32_t width = model.frame.width(), height = model.frame.height();
  const NotchPillPaint pill = notchPillPaint(height, model.scale, model.highContrast, system);
  // Fills the corners outside the pill too: WM_ERASEBKGND erases nothing, and a new off-screen
  // bitmap has undefined content.
  fillRect(dc, {0, 0, width, height}, pill.fill);
  HBRUSH brush = CreateSolidBrush(colourRef(pill.fill));
  HPEN pen = CreatePen(PS_SOLID, pill.outlineWidth, colourRef(pill.outline));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  RoundRect(dc, 0, 0, width, height, pill.cornerDiameter, pill.cornerDiameter);
  // Pen and brush must be out of the DC before they can be deleted.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

void paintNotchButton(const DRAWITEMSTRUCT& item, int button, const NotchModel& model,
                      const NotchSystemColours& system) {
  if (!model.state) return;
  HDC dc = item.hDC;
  const NotchRect rect{item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom};
  NotchButtonState state;
  state.pressed = (item.itemState & ODS_SELECTED) != 0;
  state.disabled = (item.itemState & ODS_DISABLED) != 0;
  state.focused = (item.itemState & ODS_FOCUS) != 0;
  // Hover comes from the model, while pressed, disabled and focused come from the system's item
  // state.
  state.hot = model.hot == button;
  const NotchButtonPaint look = notchButtonPaint(button, state, model.state->playing, rect.width(),
                                                 rect.height(), model.scale, model.highContrast, system);
  fillRect(dc, rect, look.background);
  if (look.cover)
    paintCover(dc, rect, look, model);
  else
    paintGlyph(dc, look);
  if (look.focusRect) {
    const RECT focus{look.focusRect->left, look.focusRect->top, look.focusRect->right,
                     look.focusRect->bottom};
    // DrawFocusRect inverts pixels, so a second call on the same spot would erase the frame. It
    // comes last, over a background filled afresh on each call.
    DrawFocusRect(dc, &focus);
  }
}

}  // namespace orlune
