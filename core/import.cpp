#include "core/desktop.h"

namespace orlune {

// Placeholder until audio import lands.
Result<ImportResult> Desktop::Import() { return Error("import is not available yet"); }

Result<bool> Desktop::importFile(const std::string&) { return Error("import is not available yet"); }

}  // namespace orlune
