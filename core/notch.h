#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orlune {

// What the floating player shows; never changed once published.
struct NotchState {
  std::string edge;    // "top", "bottom", "left" or "right"
  std::string title;   // "Orlune" when no song is selected
  std::string artist;  // empty when no song is selected
  std::string cover;   // full path of a picture file, or empty
  bool enabled = false;
  bool playing = false;
  bool selected = false;

  bool operator==(const NotchState&) const = default;
};

// The record the floating player shows next (an atomic load); null before the first publication.
std::shared_ptr<const NotchState> publishedNotchState();

// The platform registers how the floating player's thread starts, before the shell runs; the
// first publication calls it once.
void setNotchStarter(std::function<void()> start);

// Sends a floating-player action ("previous", "play", "next", "hide") to the page as the event
// "orlune:notch", on a separate task; dropped while no desktop is active.
void notchAction(const std::string& action);

}  // namespace orlune
