#include "platform/linux/floating_player/x11_monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <optional>

namespace orlune {

namespace {

std::optional<NotchRect> workareaOfCurrentDesktop(Display* display, const X11Atoms& atoms) {
  const Window root = DefaultRootWindow(display);
  const std::vector<long> areas = readLongs(display, root, atoms.netWorkarea, XA_CARDINAL);
  const std::vector<long> current = readLongs(display, root, atoms.netCurrentDesktop, XA_CARDINAL);
  std::size_t index = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
  if (areas.size() < 4) return std::nullopt;
  if (4 * index + 4 > areas.size()) index = 0;
  const long* a = &areas[4 * index];
  return NotchRect{static_cast<std::int32_t>(a[0]), static_cast<std::int32_t>(a[1]),
                   static_cast<std::int32_t>(a[0] + a[2]), static_cast<std::int32_t>(a[1] + a[3])};
}

NotchRect intersect(const NotchRect& a, const NotchRect& b) {
  const NotchRect out{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)};
  if (out.right <= out.left || out.bottom <= out.top) return a;  // a work area elsewhere: keep the monitor
  return out;
}

}  // namespace

std::vector<NotchMonitor> readMonitors(Display* display, const X11Atoms& atoms, std::int32_t dpi) {
  std::vector<NotchMonitor> monitors;
  const Window root = DefaultRootWindow(display);
  int count = 0;
  if (XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count)) {
    for (int i = 0; i < count; ++i) {
      const NotchRect bounds{info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height};
      monitors.push_back({i + 1, bounds, bounds, dpi});
    }
    XRRFreeMonitors(info);
  }
  if (monitors.empty()) {
    const Screen* screen = DefaultScreenOfDisplay(display);
    const NotchRect bounds{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    monitors.push_back({1, bounds, bounds, dpi});
  }
  if (const auto workarea = workareaOfCurrentDesktop(display, atoms))
    for (NotchMonitor& monitor : monitors) monitor.work = intersect(monitor.bounds, *workarea);
  return monitors;
}

}  // namespace orlune
