#include <cstdio>
#include <cstdlib>

#include "core/app/app.h"
#include "core/app/bridge.h"
#include "core/floating_player/publisher.h"
#include "platform/linux/floating_player/floating_player.h"
#include "platform/linux/gtk_shell.h"

// The program takes no command-line arguments: a second launch only hands over to the first.
int main() {
  std::shared_future<orlune::Error> libraryLoaded;
  orlune::Result<std::unique_ptr<orlune::Desktop>> desktop = orlune::newDesktop(libraryLoaded);
  if (!desktop.ok()) {
    orlune::logLine(desktop.error.message);
    return 1;
  }
  orlune::setNotchStarter(orlune::startFloatingPlayer);
  const orlune::Bridge bridge(*desktop.value);
  orlune::GtkShell shell(orlune::mainShellOptions(*desktop.value, bridge, libraryLoaded));
  const int status = shell.run();
  // Nothing is saved at exit, and the floating player's thread and late bridge calls end with
  // the process: leave without running destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(status);
}
