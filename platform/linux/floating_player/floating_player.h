#pragma once

namespace orlune {

// Starts the floating player's thread, which owns its own X connection and window for the rest
// of the run. Without a reachable X display it ends quietly.
void startFloatingPlayer();

}  // namespace orlune
