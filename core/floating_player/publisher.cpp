#include "core/floating_player/publisher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/common/text.h"
#include "core/floating_player/artwork_cache.h"

namespace orlune {

namespace {

constexpr std::string_view kEdges[] = {"top", "bottom", "left", "right"};
constexpr const char* kNoSongTitle = "Orlune";
constexpr const char* kActionEvent = "orlune:notch";

// Program-wide floating-player state. Never destroyed: detached artwork tasks may still publish
// while the process exits.
struct NotchPublication {
  // Held while a publication decides whether it belongs to the newest call and stores its record,
  // so that an artwork download finishing late can never cover a newer call's record.
  std::mutex publishMu;
  std::atomic<std::shared_ptr<const NotchState>> publishedNotch;
  std::atomic<std::uint64_t> notchGeneration{0};  // bridge calls so far

  std::once_flag notchStartOnce;
  std::mutex starterMu;
  std::function<void()> starter;
  std::atomic<void (*)()> waker{nullptr};

  std::mutex tasksMu;
  std::condition_variable tasksIdle;
  int tasksRunning = 0;  // artwork tasks started and not yet ended
};

NotchPublication& notch() {
  static auto* state = new NotchPublication;
  return *state;
}

std::string normalisedEdge(const std::string& edge) {
  const bool known = std::find(std::begin(kEdges), std::end(kEdges), edge) != std::end(kEdges);
  return known ? edge : std::string(kEdges[0]);
}

// A library track's cover file: only ids shaped like the library's own (32 bytes of hex) are
// looked up, so a catalogue id never reaches a file in the library.
std::string localCover(const NotchLinks& links, const std::string& id) {
  return isHexOfBytes(id, 32) ? links.localCover(id) : std::string();
}

void startNotchOnce() {
  NotchPublication& state = notch();
  std::call_once(state.notchStartOnce, [&state] {
    std::function<void()> start;
    {
      std::lock_guard lock(state.starterMu);
      start = state.starter;
    }
    if (start) start();
  });
}

void publish(const NotchState& record) {
  notch().publishedNotch.store(std::make_shared<const NotchState>(record));
  if (void (*wake)() = notch().waker.load()) wake();
  startNotchOnce();
}

void finishArtworkTask() {
  NotchPublication& state = notch();
  std::lock_guard lock(state.tasksMu);
  if (--state.tasksRunning == 0) state.tasksIdle.notify_all();
}

void runArtworkTask(std::string root, NotchState record, std::string address, std::uint64_t generation) {
  const std::string path = notchArtwork(root, address);
  if (!path.empty()) {
    NotchPublication& state = notch();
    std::lock_guard lock(state.publishMu);
    if (state.notchGeneration.load() == generation) {
      record.cover = path;
      publish(record);
    }
  }
  finishArtworkTask();
}

void startArtworkTask(const std::string& root, const NotchState& record, const std::string& address,
                      std::uint64_t generation) {
  {
    std::lock_guard lock(notch().tasksMu);
    ++notch().tasksRunning;
  }
  try {
    std::thread(runArtworkTask, root, record, address, generation).detach();
  } catch (const std::system_error&) {
    finishArtworkTask();  // no thread to spare: the record keeps its placeholder
  }
}

}  // namespace

std::shared_ptr<const NotchState> publishedNotchState() { return notch().publishedNotch.load(); }

void setNotchStarter(std::function<void()> start) {
  std::lock_guard lock(notch().starterMu);
  notch().starter = std::move(start);
}

void setNotchWaker(void (*wake)()) { notch().waker.store(wake); }

void showNativeNotch(const std::string& edge, const std::string& title, const std::string& artist,
                     const std::string& cover, bool enabled, bool playing, bool selected) {
  publish(NotchState{edge, title, artist, cover, enabled, playing, selected});
}

void NotchPublisher::display(bool enabled, const std::string& edge, const std::string& id,
                             const std::string& title, const std::string& artist, bool playing,
                             const std::string& artwork) const {
  const bool selected = !id.empty();
  NotchState record{normalisedEdge(edge),
                    selected ? title : kNoSongTitle,
                    selected ? artist : "",
                    localCover(links, id),
                    enabled,
                    playing,
                    selected};
  std::uint64_t generation = 0;
  {
    // Counting the call and publishing its record are one step, so the record on display always
    // belongs to the newest call and only that call's artwork may replace it.
    NotchPublication& state = notch();
    std::lock_guard lock(state.publishMu);
    generation = ++state.notchGeneration;
    showNativeNotch(record.edge, record.title, record.artist, record.cover, record.enabled, record.playing,
                    record.selected);
  }
  if (enabled && selected && record.cover.empty() && validNotchArtwork(artwork)) {
    startArtworkTask(links.root, record, artwork, generation);
  }
}

void waitForNotchArtworkTasks() {
  NotchPublication& state = notch();
  std::unique_lock lock(state.tasksMu);
  state.tasksIdle.wait(lock, [&state] { return state.tasksRunning == 0; });
}

void NotchPublisher::sendAction(const std::string& action) const {
  EventSink* page = links.page();
  if (page == nullptr) return;
  try {
    // The floating player's thread must never wait for the shell.
    std::thread([page, action] { page->emitEvent(kActionEvent, nlohmann::json(action)); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the action is dropped, like one made before the start-up hook.
  }
}

void NotchPublisher::openMainWindow() const {
  std::thread([show = links.showMainWindow] { show(); }).detach();
}

}  // namespace orlune
