#pragma once

#include <cstdint>
#include <vector>

#include "core/floating_player/geometry.h"

namespace orlune {

// What one panel reserves at the edges of the whole screen, as its _NET_WM_STRUT_PARTIAL says:
// left, right, top, bottom, then the first and last pixel of the stretch each of the four covers
// (left start y, left end y, right start y, right end y, top start x, top end x, bottom start x,
// bottom end x). The legacy _NET_WM_STRUT has only the first four and covers whole edges.
using NotchStrut = std::vector<std::int64_t>;

// The work area of monitor on a screen of the given size: the monitor less every panel's
// reservation that overlaps it, edge by edge, as desktop toolkits compute it. The monitor's own
// rectangle when nothing is reserved on it or the reservations would leave nothing.
NotchRect notchWorkArea(const NotchRect& monitor, std::int32_t screenWidth, std::int32_t screenHeight,
                        const std::vector<NotchStrut>& struts);

}  // namespace orlune
