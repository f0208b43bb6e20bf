/*
 * Finds the library folder, opens a Desktop on it and fills in the options and callbacks the shell
 * runs it with. newDesktop starts loading the tracks in the background and hands out the load's
 * future, which mainShellOptions takes so the shell can wait for it. The startup callback
 * publishes the Desktop in activeDesktop, through which the free functions reach it.
 */
#include "core/app/app.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "build_settings.h"
#include "core/app/bridge.h"
#include "core/app/leftovers.h"
#include "core/common/files.h"

namespace orlune {

// Doesn't own the Desktop; while it is null, notchAction and openMainWindow do nothing.
std::atomic<Desktop*> activeDesktop{nullptr};

namespace {
constexpr const char* kLibraryFolder = "Orlune Music";
}

void notchAction(const std::string& action) {
  if (const Desktop* desktop = activeDesktop.load()) desktop->notchAction(action);
}

void openMainWindow() {
  if (const Desktop* desktop = activeDesktop.load()) desktop->openMainWindow();
}

Result<std::string> libraryRoot() {
  if (!settings::kLibraryRootOverride.empty()) return std::string(settings::kLibraryRootOverride);
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value is passed over, so HOME=/home/a then gives /home/a/.config/Orlune
  // Music.
  if (config != nullptr && config[0] == '/') return joinPath(config, kLibraryFolder);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return Error("neither $XDG_CONFIG_HOME nor $HOME is defined");
  return joinPath(joinPath(home, ".config"), kLibraryFolder);
}

Result<std::unique_ptr<Desktop>> newDesktop(std::shared_future<Error>& loaded) {
  Result<std::string> root = libraryRoot();
  if (!root.ok()) return root.error;
  auto desktop = std::make_unique<Desktop>(root.value);
  if (Error error = desktop->store.openRoot()) return error;
  // Set only once the root is open; a shared future can be copied into the beforeShow callback.
  loaded = desktop->store.loadInBackground().share();
  return desktop;
}

// The callbacks hold desktop by reference and the options point to bridge, so both must outlive
// their use.
ShellOptions mainShellOptions(Desktop& desktop, const Bridge& bridge, std::shared_future<Error> loaded) {
  ShellOptions options;
  options.title = "Orlune";
  options.width = 1190;
  options.height = 800;
  options.minWidth = 400;
  options.minHeight = 480;
  options.background = {26, 28, 35, 255};
  options.instanceId = std::string(settings::kInstanceId);
  options.libraryRoot = desktop.store.root;
  options.fallback = [&desktop](const MediaRequest& request, MediaResponse& response) {
    desktop.serveMedia(request, response);
  };
  options.onStartup = [&desktop](Shell& shell) {
    desktop.ctx.store(&shell);
    activeDesktop.store(&desktop);
  };
  options.onSecondInstance = [&desktop] {
    if (Shell* shell = desktop.ctx.load()) shell->showMainWindow();
  };
  // No other process can be writing in the library now, so no temporary file there is live.
  options.onSoleInstance = [&desktop] { removeLeftovers(desktop.store.root); };
  // get() blocks until the load ends and returns its Error; on a future without state it would be
  // undefined.
  if (loaded.valid()) options.beforeShow = [loaded] { return loaded.get(); };
  options.bridge = &bridge;
  return options;
}

void logLine(const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own buffer, so threads logging at once don't share one.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
}

}  // namespace orlune
