/*
 * Scans two folders, the library root and the artwork cache, and removes entries by name prefix
 * alone, without looking at their age or content.
 */
#include "core/app/leftovers.h"

#include <dirent.h>

#include <initializer_list>
#include <string_view>

#include "core/common/files.h"
#include "core/floating_player/artwork_cache.h"

namespace orlune {

namespace {

// Deletes the files in folder whose names begin with one of prefixes.
void removeByPrefix(const std::string& folder, std::initializer_list<std::string_view> prefixes) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened, such as a cache not yet created, is skipped.
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    for (const std::string_view prefix : prefixes) {
      // substr stops at the end of a shorter name.
      if (name.substr(0, prefix.size()) == prefix) removeQuietly(joinPath(folder, name));
    }
  }
  ::closedir(dir);
}

}  // namespace

void removeLeftovers(const std::string& root) {
  removeByPrefix(root, {".import-", ".library-"});
  removeByPrefix(artworkFolder(root), {".artwork-"});
}

}  // namespace orlune
