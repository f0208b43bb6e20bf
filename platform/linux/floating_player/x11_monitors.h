#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "core/floating_player/model.h"
#include "platform/linux/floating_player/x11_display.h"

namespace orlune {

// The monitors from XRandR (the whole screen when it reports none), each with its work area: the
// monitor less the struts of the panels on it, or, when no window reserves any, the monitor
// intersected with _NET_WORKAREA of the current desktop where a window manager publishes one.
// Every monitor takes dpi. A monitor's id is the atom of its RandR name, which stays the same
// while the other monitors come and go.
std::vector<NotchMonitor> readMonitors(Display* display, const X11Atoms& atoms, std::int32_t dpi);

}  // namespace orlune
