#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/media/media.h"

namespace orlune {

struct FileFilter {
  std::string name;                   // shown to the user, e.g. "Audio files"
  std::vector<std::string> patterns;  // e.g. "*.mp3"
};

// What the back end needs of the running application shell; a pointer to it is the application
// context that the start-up hook stores. Every method may be called from any thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // Unminimises the main window, then shows it and brings it forward.
  virtual void showMainWindow() = 0;
  // The multi-file open dialog; blocks the calling thread until the user answers. A cancelled
  // dialog gives an empty list; an error only when the dialog could not be shown.
  virtual Result<std::vector<std::string>> openFiles(const std::string& title,
                                                     const std::vector<FileFilter>& filters) = 0;
  // Emits a named event with one argument to the page.
  virtual void emitEvent(const std::string& name, const nlohmann::json& argument) = 0;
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
  const Bridge* bridge = nullptr;  // the bound object's methods
};

}  // namespace orlune
