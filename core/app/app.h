#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "core/app/desktop.h"
#include "core/app/shell.h"

namespace orlune {

// The one Desktop, published by the start-up hook; null until then and never reset.
extern std::atomic<Desktop*> activeDesktop;

// The floating player's buttons, from its own thread: an action ("previous", "play", "next",
// "hide") sent to the page as the event "orlune:notch", and the open button. Both return at
// once and do nothing until the start-up hook has published the desktop.
void notchAction(const std::string& action);
void openMainWindow();

// The library root: the build-time override when set, else <configuration dir>/Orlune Music
// where the configuration directory is $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::string> libraryRoot();

// Chooses the library root and opens the library there: the folder now, its index in the
// background while the program starts (see LibraryStore::loadInBackground); loaded tells how
// the load went.
Result<std::unique_ptr<Desktop>> newDesktop(std::shared_future<Error>& loaded);

// The shell options of the main window around desktop. When loaded is given, the window is shown
// only once the library has loaded, and a failed load ends the start instead.
ShellOptions mainShellOptions(Desktop& desktop, const class Bridge& bridge,
                              std::shared_future<Error> loaded = {});

// Writes "YYYY/MM/DD HH:MM:SS message" (local time) to standard error.
void logLine(const std::string& message);

}  // namespace orlune
