/*
 * Turns what XRandR and the window manager publish into a list of monitors, in two passes. The
 * first gathers the bounds, with the work area equal to them; the second overwrites that work area
 * in place from panel struts or, failing those, from the desktop's published rectangle. Nothing is
 * kept between calls, so the properties are read afresh each time.
 */
#include "platform/linux/floating_player/x11_monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <optional>

#include "core/floating_player/work_area.h"

namespace orlune {

namespace {

// The id of the whole screen when XRandR reports no monitor: XA_PRIMARY never names a monitor.
constexpr std::int64_t wholeScreenId = XA_PRIMARY;

// The property holds x, y, width and height for each desktop in turn, so desktop 1 starts at item
// 4. Sizes become edges: 0, 27, 1920, 1053 gives left 0, top 27, right 1920, bottom 1080.
std::optional<NotchRect> workareaOfCurrentDesktop(Display* display, const X11Atoms& atoms) {
  const Window root = DefaultRootWindow(display);
  const std::vector<long> areas = readLongs(display, root, atoms.netWorkarea, XA_CARDINAL);
  const std::vector<long> current = readLongs(display, root, atoms.netCurrentDesktop, XA_CARDINAL);
  std::size_t index = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
  if (areas.size() < 4) return std::nullopt;
  // With only four items and desktop 1 current, 4 * 1 + 4 is past the end, so the first rectangle
  // serves.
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

// The struts of the windows the window manager manages; empty without an EWMH window manager.
std::vector<NotchStrut> panelStruts(Display* display, const X11Atoms& atoms) {
  std::vector<NotchStrut> struts;
  const Window root = DefaultRootWindow(display);
  for (const long client : readLongs(display, root, atoms.netClientList, XA_WINDOW)) {
    const Window window = static_cast<Window>(client);
    std::vector<long> strut = readLongs(display, window, atoms.netWmStrutPartial, XA_CARDINAL);
    // The older four-item strut counts only for a window without the partial one, which takes
    // precedence under EWMH.
    if (strut.empty()) strut = readLongs(display, window, atoms.netWmStrut, XA_CARDINAL);
    if (!strut.empty()) struts.emplace_back(strut.begin(), strut.end());
  }
  return struts;
}

void setWorkAreas(Display* display, const X11Atoms& atoms, std::vector<NotchMonitor>& monitors) {
  const std::vector<NotchStrut> struts = panelStruts(display, atoms);
  // Struts come first because the published rectangle spans the whole desktop and can't tell which
  // monitor a panel is on. With neither source the work area stays as readMonitors set it.
  if (!struts.empty()) {
    const Screen* screen = DefaultScreenOfDisplay(display);
    for (NotchMonitor& monitor : monitors)
      monitor.work = notchWorkArea(monitor.bounds, WidthOfScreen(screen), HeightOfScreen(screen), struts);
  } else if (const auto workarea = workareaOfCurrentDesktop(display, atoms)) {
    for (NotchMonitor& monitor : monitors) monitor.work = intersect(monitor.bounds, *workarea);
  }
}

}  // namespace

std::vector<NotchMonitor> readMonitors(Display* display, const X11Atoms& atoms, std::int32_t dpi) {
  std::vector<NotchMonitor> monitors;
  const Window root = DefaultRootWindow(display);
  int count = 0;
  if (XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count)) {
    for (int i = 0; i < count; ++i) {
      const NotchRect bounds{info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height};
      monitors.push_back({static_cast<std::int64_t>(info[i].name), bounds, bounds, dpi});
    }
    // Freed even when count is 0; the entries pushed above are copies.
    XRRFreeMonitors(info);
  }
  if (monitors.empty()) {
    const Screen* screen = DefaultScreenOfDisplay(display);
    const NotchRect bounds{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    monitors.push_back({wholeScreenId, bounds, bounds, dpi});
  }
  setWorkAreas(display, atoms, monitors);
  return monitors;
}

}  // namespace orlune
