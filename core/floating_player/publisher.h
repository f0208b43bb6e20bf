#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/common/events.h"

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

// The platform registers how the floating player's thread is woken after each publication, so
// that it can sleep while nothing changes. Called on the publishing thread; must not block.
void setNotchWaker(void (*wake)());

// Publishes a new record built from the arguments and, on the first publication, starts the
// floating player through the registered starter. The starter must only start its thread.
void showNativeNotch(const std::string& edge, const std::string& title, const std::string& artist,
                     const std::string& cover, bool enabled, bool playing, bool selected);

// What the floating player needs of the rest of the program, given when it is made.
struct NotchLinks {
  std::string root;  // the library root, home of the artwork cache
  // The cover file of the library track with this id, or "" when it has none.
  std::function<std::string(const std::string& id)> localCover;
  // Where the action event goes; null until the start-up hook has stored the shell.
  std::function<EventSink*()> page;
  // Unminimises and shows the main window; does nothing before the start-up hook.
  std::function<void()> showMainWindow;
};

// The floating player's side of the bridge: publishes what the page reports and carries the
// window's buttons back, never making the floating player's thread wait for the shell.
class NotchPublisher {
 public:
  explicit NotchPublisher(NotchLinks links) : links(std::move(links)) {}

  // What both bridge methods do: publishes what the page reports and, for a selected song
  // without a local cover whose artwork address is allowed, fetches that artwork on a task of
  // its own and publishes it unless a newer call was made meanwhile.
  void display(bool enabled, const std::string& edge, const std::string& id, const std::string& title,
               const std::string& artist, bool playing, const std::string& artwork) const;

  // Sends a floating-player action ("previous", "play", "next", "hide") to the page as the event
  // "orlune:notch", on a separate task; dropped while there is no page to send it to.
  void sendAction(const std::string& action) const;

  // Brings the main window forward on a separate task.
  void openMainWindow() const;

 private:
  const NotchLinks links;
};

// Blocks until every artwork task started so far has ended.
void waitForNotchArtworkTasks();

}  // namespace orlune
