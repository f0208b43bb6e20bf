// Reads one JSON object per line from standard input:
//   {"enabled":true,"edge":"top","id":"x","title":"T","artist":"A","playing":false}  publishes a record
//                  (with "cover":"/path" it carries that picture file as its cover)
//   {"cpu":true}   prints "cpu <microseconds>": CPU time used so far by the floating player's thread
//                  (-1 once that thread has ended)
//   {"ping":true}  prints "pong" after a round trip on the toolkit's own X connection
// and prints one line per thing the floating player asks of the shell: "action <name>" for the
// event "orlune:notch", "show" for bringing the main window forward.
// With ORLUNE_TOOLKIT_DISPLAY set, the toolkit opens that display and the floating player the
// one DISPLAY names, so that a test can end the floating player's X server alone.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "core/app/app.h"
#include "core/app/desktop.h"
#include "core/app/shell.h"
#include "core/floating_player/publisher.h"
#include "platform/linux/floating_player/floating_player.h"

namespace orlune {
namespace {

std::mutex outputMu;

void say(const std::string& line) {
  std::lock_guard lock(outputMu);
  std::cout << line << std::endl;
}

class PrintingShell : public Shell {
 public:
  void showMainWindow() override { say("show"); }
  Result<std::vector<std::string>> openFiles(const std::string&, const std::vector<FileFilter>&) override {
    return std::vector<std::string>{};
  }
  void emitEvent(const std::string& name, const nlohmann::json& argument) override {
    if (name == "orlune:notch" && argument.is_string())
      say("action " + argument.get<std::string>());
    else
      say("event " + name + " " + argument.dump());
  }
};

// CPU time in microseconds of the thread named "orlune-notch" (from its schedstat), or -1.
long long floatingThreadCpuUs() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  long long result = -1;
  while (dirent* entry = readdir(tasks)) {
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(dir + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != "orlune-notch") continue;
    std::ifstream schedstat(dir + "/schedstat");
    long long nanoseconds = 0;
    if (schedstat >> nanoseconds) result = nanoseconds / 1000;
  }
  closedir(tasks);
  return result;
}

void publish(Desktop& desktop, const nlohmann::json& command) {
  const bool enabled = command.value("enabled", true);
  const std::string edge = command.value("edge", "top");
  const std::string id = command.value("id", "");
  const std::string title = command.value("title", "");
  const std::string artist = command.value("artist", "");
  const bool playing = command.value("playing", false);
  if (command.contains("cover")) {  // a picture file to show, as a library track's cover would be
    showNativeNotch(edge, title, artist, command.value("cover", ""), enabled, playing, !id.empty());
    return;
  }
  desktop.DisplayNotch(enabled, edge, id, title, artist, playing);
}

}  // namespace
}  // namespace orlune

int main() {
  using namespace orlune;
  // The toolkit opens its own connection and installs its process-wide X error handlers, as in
  // the real program: the floating player must live alongside them.
  const char* toolkitDisplay = std::getenv("ORLUNE_TOOLKIT_DISPLAY");
  const std::string playerDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  if (toolkitDisplay) setenv("DISPLAY", toolkitDisplay, 1);
  const bool toolkitReady = gtk_init_check(nullptr, nullptr);
  if (toolkitDisplay) setenv("DISPLAY", playerDisplay.c_str(), 1);
  if (!toolkitReady) {
    say("error no display");
    return 1;
  }
  setNotchStarter(startFloatingPlayer);
  PrintingShell shell;
  Desktop desktop("/nonexistent/orlune-floating-player-driver");
  desktop.ctx.store(&shell);
  activeDesktop.store(&desktop);
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
    if (!command.is_object()) {
      say("error bad command");
      continue;
    }
    if (command.value("cpu", false)) {
      say("cpu " + std::to_string(floatingThreadCpuUs()));
    } else if (command.value("ping", false)) {
      gdk_display_sync(gdk_display_get_default());
      say("pong");
    } else {
      publish(desktop, command);
    }
  }
  return 0;
}
