#include "core/library/import_progress.h"

#include <nlohmann/json.hpp>

#include "core/app/shell.h"

namespace orlune {

ImportProgress::ImportProgress(Shell& eventShell, std::size_t fileCount, Clock clock)
    : shell(eventShell), total(fileCount), now(std::move(clock)) {
  if (total > 0) report();
}

void ImportProgress::fileDone() {
  ++done;
  if (done < total && now() - lastReport >= kInterval) report();
}

void ImportProgress::report() {
  lastReport = now();
  shell.emitEvent(kEvent, nlohmann::json{{"done", done}, {"total", total}});
}

}  // namespace orlune
