/*
 * Counts finished files and sends progress events, spaced by the time since the last one.
 */
#include "core/library/import_progress.h"

#include <nlohmann/json.hpp>

#include "core/common/events.h"

namespace orlune {

ImportProgress::ImportProgress(EventSink& eventSink, std::size_t fileCount, Clock clock)
    : events(eventSink), total(fileCount), now(std::move(clock)) {
  // Also sets lastReport, from which fileDone measures the first interval.
  if (total > 0) report();
}

void ImportProgress::fileDone() {
  ++done;
  // The last file sends nothing, as done then equals total.
  if (done < total && now() - lastReport >= kInterval) report();
}

void ImportProgress::report() {
  lastReport = now();
  events.emitEvent(kEvent, nlohmann::json{{"done", done}, {"total", total}});
}

}  // namespace orlune
