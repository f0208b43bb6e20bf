#pragma once

#include <chrono>

namespace orlune {

// When an import writes the index: after each file while a save costs little next to the
// import's own work on one file, else at most once per interval (and always at the end, which
// is the caller's part). A save of a large index rewrites megabytes; an album of small files
// must not rewrite it once per song.
//
// Invariant: `lastCost` is the duration of the last save measured, zero before the first (so
// the first file of a run saves at once and the pacing learns what a save costs).
class SavePacing {
 public:
  using Clock = std::chrono::steady_clock;
  // Saving after every file is cheap while a save takes at most this share of a file's work:
  // saves then take at most a third of an import's time.
  static constexpr double kShare = 0.5;
  static constexpr Clock::duration kInterval = std::chrono::seconds(1);

  // An import starts its work at now.
  void importStarted(Clock::time_point now) { lastEnd = now; }
  // Whether the files finished since the last save (at least one) should be saved now.
  bool saveNow(Clock::time_point now, int files) const {
    const Clock::duration work = now - lastEnd;
    const auto cheapUpTo = std::chrono::duration_cast<Clock::duration>(work * kShare / files);
    return work >= kInterval || lastCost <= cheapUpTo;
  }
  // A save ran from start to end.
  void saved(Clock::time_point start, Clock::time_point end) {
    lastCost = end - start;
    lastEnd = end;
  }

 private:
  Clock::duration lastCost{};
  Clock::time_point lastEnd{};
};

}  // namespace orlune
