#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/floating_player/publisher.h"

namespace orlune {

// What the floating player's window needs of the program around it. Every function is called on
// the window's thread; none may wait for the shell.
struct WindowsNotchHost {
  std::function<std::shared_ptr<const NotchState>()> record;  // the published record, or null
  std::function<void(const std::string&)> action;             // "previous", "play", "next", "hide"
  std::function<void()> openMainWindow;                       // the cover button was clicked
};

// Starts the floating player's thread, which owns its window, the six controls, the timer and the
// message loop for the rest of the run. If the window class or the window cannot be made, the
// thread ends quietly and no floating player is shown in this run.
void startWindowsFloatingPlayer(WindowsNotchHost host);

// Tests only: makes the window take high contrast as on (or off) whatever the system says, from
// its next reading of the system's settings; nothing restores the system's own answer.
void forceWindowsHighContrastForTesting(std::optional<bool> on);

}  // namespace orlune
