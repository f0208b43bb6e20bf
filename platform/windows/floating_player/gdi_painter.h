#pragma once

#include <windows.h>

#include <cstdint>

#include "core/floating_player/model.h"
#include "core/floating_player/paint.h"

namespace orlune {

// A font for the floating player: size in dip at dpi, "Segoe UI". The caller deletes it.
HFONT makeNotchFont(std::int32_t sizeDip, std::int32_t weight, std::int32_t dpi);

// Draws the pill's own surface: the surface colour, outlined as a pill in the border colour.
void paintNotchWindow(HDC dc, const NotchModel& model, const NotchSystemColours& system);

// Draws one owner-drawn button (previous, play, next or cover) from its DRAWITEMSTRUCT.
void paintNotchButton(const DRAWITEMSTRUCT& item, int button, const NotchModel& model,
                      const NotchSystemColours& system);

}  // namespace orlune
