#include "core/app.h"
#include "core/bridge.h"

int main() {
  orlune::Result<std::unique_ptr<orlune::Desktop>> desktop = orlune::newDesktop();
  if (!desktop.ok()) {
    orlune::logLine(desktop.error.message);
    return 1;
  }
  return 0;
}
