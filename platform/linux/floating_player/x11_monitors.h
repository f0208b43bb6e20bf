#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "core/floating_player/model.h"
#include "platform/linux/floating_player/x11_display.h"

namespace orlune {

// The monitors from XRandR (the whole screen when it reports none), each with its work area: the
// monitor intersected with _NET_WORKAREA of the current desktop when a window manager publishes
// one. Every monitor takes dpi. Ids count from 1.
std::vector<NotchMonitor> readMonitors(Display* display, const X11Atoms& atoms, std::int32_t dpi);

}  // namespace orlune
