#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orlune {

// The atoms the floating player uses, interned once per connection.
struct X11Atoms {
  Atom wmProtocols, wmDeleteWindow, motifHints, netWmName, utf8String, netWmState, netWmStateAbove,
      netWmStateSkipTaskbar, netWmStateSkipPager, netWmWindowType, netWmWindowTypeUtility, netWmUserTime,
      netActiveWindow, netWorkarea, netCurrentDesktop, resourceManager, xsettingsSelection, xsettingsSettings,
      manager, netWmStateSticky, netWmDesktop, netClientList, netWmStrutPartial, netWmStrut;

  X11Atoms(Display* display, int screen);
};

// Errors on the floating player's own connection (a window that vanished between two requests)
// are ignored; errors on any other connection go to the handler that was there before.
void ignoreErrorsOn(Display* display);

// A broken connection (the window killed with xkill, the X server gone) must end only the
// floating player, never the program: for display, the process-wide IO error handler returns
// instead of handing over to the toolkit's (GDK's ends the process), and Xlib's exit step only
// sets *broken, which the owner of display polls to end its thread. Other connections keep the
// handler that was there before.
void surviveIoErrorsOn(Display* display, std::atomic<bool>* broken);

// The 32-bit items of a property (CARDINAL, WINDOW, ATOM...), empty when it is missing.
std::vector<long> readLongs(Display* display, Window window, Atom property, Atom type);

// The bytes of a property of any 8-bit type, or none when it is missing.
std::optional<std::string> readBytes(Display* display, Window window, Atom property);

// Sets a UTF-8 text property and the legacy WM_NAME.
void setName(Display* display, const X11Atoms& atoms, Window window, const std::string& name);

// Asks the window manager to activate window (as a pager would, so that it is obeyed).
void requestActivation(Display* display, const X11Atoms& atoms, Window window, Time time);

}  // namespace orlune
