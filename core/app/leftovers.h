#pragma once

#include <string>

namespace orlune {

// Deletes the temporary files that an abrupt end of an earlier run left behind: names that begin
// with ".import-" or ".library-" in the library root and ".artwork-" in the artwork cache. Any
// other name is never touched. Such a file can belong to a live write of another process, so
// this runs only once this process is the one running instance, before it writes anything.
void removeLeftovers(const std::string& root);

}  // namespace orlune
