/*
 * Wraps the Xlib calls the player window needs: interned atoms, property reads and writes, an
 * activation request, and error handling limited to chosen connections. Xlib keeps one error
 * handler and one I/O error handler for the whole process, so the handlers here compare the
 * display with a stored one and pass other connections on to the handler that was installed
 * before. The exit handler, by contrast, is set per display and reports a lost connection through
 * the caller's flag.
 */
#include "platform/linux/floating_player/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstring>
#include <string>

namespace orlune {

namespace {

std::atomic<Display*> quietDisplay{nullptr};
XErrorHandler previousHandler = nullptr;

// Protocol errors on the quiet display are dropped, so a request on a window that has just
// vanished doesn't reach Xlib's default handler, which ends the process.
int chainedErrorHandler(Display* display, XErrorEvent* event) {
  if (display == quietDisplay.load()) return 0;
  return previousHandler ? previousHandler(display, event) : 0;
}

std::atomic<Display*> survivingDisplay{nullptr};
XIOErrorHandler previousIoHandler = nullptr;

int chainedIoErrorHandler(Display* display) {
  if (display == survivingDisplay.load() || !previousIoHandler) return 0;  // Xlib goes on to the exit step
  return previousIoHandler(display);
}

// Xlib's default exit handler ends the process; this one returns, so the thread goes on and must
// notice the flag itself.
void markBroken(Display*, void* broken) { static_cast<std::atomic<bool>*>(broken)->store(true); }

// False makes the server create a name it doesn't know yet instead of answering None.
Atom intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace

// The XSETTINGS selection is named per screen: screen 0 gives _XSETTINGS_S0.
X11Atoms::X11Atoms(Display* display, int screen)
    : wmProtocols(intern(display, "WM_PROTOCOLS")),
      wmDeleteWindow(intern(display, "WM_DELETE_WINDOW")),
      motifHints(intern(display, "_MOTIF_WM_HINTS")),
      netWmName(intern(display, "_NET_WM_NAME")),
      utf8String(intern(display, "UTF8_STRING")),
      netWmState(intern(display, "_NET_WM_STATE")),
      netWmStateAbove(intern(display, "_NET_WM_STATE_ABOVE")),
      netWmStateSkipTaskbar(intern(display, "_NET_WM_STATE_SKIP_TASKBAR")),
      netWmStateSkipPager(intern(display, "_NET_WM_STATE_SKIP_PAGER")),
      netWmWindowType(intern(display, "_NET_WM_WINDOW_TYPE")),
      netWmWindowTypeUtility(intern(display, "_NET_WM_WINDOW_TYPE_UTILITY")),
      netWmUserTime(intern(display, "_NET_WM_USER_TIME")),
      netActiveWindow(intern(display, "_NET_ACTIVE_WINDOW")),
      netWorkarea(intern(display, "_NET_WORKAREA")),
      netCurrentDesktop(intern(display, "_NET_CURRENT_DESKTOP")),
      resourceManager(intern(display, "RESOURCE_MANAGER")),
      xsettingsSelection(intern(display, ("_XSETTINGS_S" + std::to_string(screen)).c_str())),
      xsettingsSettings(intern(display, "_XSETTINGS_SETTINGS")),
      manager(intern(display, "MANAGER")),
      netWmStateSticky(intern(display, "_NET_WM_STATE_STICKY")),
      netWmDesktop(intern(display, "_NET_WM_DESKTOP")),
      netClientList(intern(display, "_NET_CLIENT_LIST")),
      netWmStrutPartial(intern(display, "_NET_WM_STRUT_PARTIAL")),
      netWmStrut(intern(display, "_NET_WM_STRUT")) {}

// Call this once per process: a second call would record chainedErrorHandler as its own
// predecessor, and an error on another display would then recurse without end.
void ignoreErrorsOn(Display* display) {
  quietDisplay.store(display);
  previousHandler = XSetErrorHandler(chainedErrorHandler);
}

// The same single-call rule holds here. The flag is written when the connection breaks, so it must
// outlive the display.
void surviveIoErrorsOn(Display* display, std::atomic<bool>* broken) {
  survivingDisplay.store(display);
  previousIoHandler = XSetIOErrorHandler(chainedIoErrorHandler);
  XSetIOErrorExitHandler(display, markBroken, broken);
}

// Reads up to 1024 items and leaves out the rest. A missing property, another type or a format
// other than 32 gives an empty vector.
std::vector<long> readLongs(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    const long* items = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items out as longs
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// Tells a missing property from an empty one: no value for the first or for a format other than 8,
// an empty string for the second. The length is counted in 4-byte units, so the limit is 4 MiB.
std::optional<std::string> readBytes(Display* display, Window window, Atom property) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &actualType, &format,
                         &count, &after, &data) == Success &&
      data && format == 8)
    out.emplace(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return out;
}

void setName(Display* display, const X11Atoms& atoms, Window window, const std::string& name) {
  XChangeProperty(display, window, atoms.netWmName, atoms.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  // The older WM_NAME is set as well, for window managers that don't read _NET_WM_NAME.
  XChangeProperty(display, window, XA_WM_NAME, atoms.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
}

void requestActivation(Display* display, const X11Atoms& atoms, Window window, Time time) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atoms.netActiveWindow;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
  event.xclient.data.l[1] = static_cast<long>(time);
  const Window root = DefaultRootWindow(display);
  // The message names the target window but goes to the root, where these masks deliver it to the
  // window manager.
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace orlune
