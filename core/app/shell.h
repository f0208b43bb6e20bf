#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/library/import.h"
#include "core/media/media.h"

namespace orlune {

// What the back end needs of the running application shell; a pointer to it is the application
// context that the start-up hook stores. Every method may be called from any thread. The open
// dialog and event emission (ImportShell, EventSink) are declared where they are needed.
class Shell : public ImportShell {
 public:
  // Unminimises the main window, then shows it and brings it forward.
  virtual void showMainWindow() = 0;
};

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

class Bridge;

// How the program configures a shell before it runs it.
struct ShellOptions {
  std::string title;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  Rgba background{};
  std::string instanceId;   // single-instance identifier
  std::string libraryRoot;  // one running instance per library folder, whatever the session bus
  std::function<void(const MediaRequest&, MediaResponse&)> fallback;
  std::function<void(Shell&)> onStartup;  // once, on a task of its own, after the window exists
  std::function<void()> onSecondInstance;
  // Once this process knows it is the one running instance, before the window and the page
  // exist; never in a launch that only hands over.
  std::function<void()> onSoleInstance;
  // Once, before the window is first shown; the shell waits for it off its main thread. An error
  // ends the start there instead, logged, with status 1.
  std::function<Error()> beforeShow;
  const Bridge* bridge = nullptr;  // the bound object's methods
};

}  // namespace orlune
