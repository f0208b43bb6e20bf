#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace orlune {

class EventSink;

// Tells the page how far a running import has come, so that a long import of many files does
// not look stuck: the event "orlune:import" with {"done", "total"} once the files are known and
// then after finished files, at most once per interval. The final counts are the import's answer.
class ImportProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr const char* kEvent = "orlune:import";
  static constexpr std::chrono::milliseconds kInterval{250};

  ImportProgress(EventSink& events, std::size_t total, Clock now = std::chrono::steady_clock::now);
  // One more file is finished (added, duplicate or failed).
  void fileDone();

 private:
  void report();

  EventSink& events;
  const std::size_t total;
  const Clock now;
  std::size_t done = 0;
  std::chrono::steady_clock::time_point lastReport;
};

}  // namespace orlune
