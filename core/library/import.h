#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/events.h"
#include "core/library/store.h"

namespace orlune {

// The counts of one import; they add up to the number of files chosen.
struct ImportResult {
  std::int64_t added = 0;
  std::int64_t duplicate = 0;
  std::int64_t failed = 0;
};

struct FileFilter {
  std::string name;                   // shown to the user, e.g. "Audio files"
  std::vector<std::string> patterns;  // e.g. "*.mp3"
};

// What an import needs of the application shell: the open dialog, and the page for its
// progress events. Every method may be called from any thread.
class ImportShell : public EventSink {
 public:
  // The multi-file open dialog; blocks the calling thread until the user answers. A cancelled
  // dialog gives an empty list; an error only when the dialog could not be shown.
  virtual Result<std::vector<std::string>> openFiles(const std::string& title,
                                                     const std::vector<FileFilter>& filters) = 0;
};

// Shows the open dialog through shell (none: the start-up hook has not run yet) and imports
// every chosen file into the store, one after the other, holding the store's importMu throughout.
// Fails only when the dialog fails; every file's outcome is a count.
Result<ImportResult> importMusic(LibraryStore& store, ImportShell* shell);

// Imports one file; false without an error means the content was already in the library.
Result<bool> importFile(LibraryStore& store, const std::string& path);

}  // namespace orlune
