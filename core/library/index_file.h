#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/library/track.h"

namespace orlune {

// The index file's name in the library root, and the prefix of the temporary files its writers
// rename into place (start-up's clean-up deletes names with this prefix).
inline constexpr const char* kIndexName = "library.json";
inline constexpr const char* kIndexTempPrefix = ".library-";

// Writes the index file library.json in root for a list of count tracks (at gives the track at
// each position), through a temporary file that is synced and then renamed over the index.
// The bytes are encoded a piece at a time and handed to the disk as they come, so that encoding
// and the disk's writing overlap and no copy of the whole file is held; they are exactly
// encodeLibrary's. The temporary file is gone on every way out.
// written, when given, receives the file's size.
Error writeIndexFile(const std::string& root, std::size_t count,
                     const std::function<const Track&(std::size_t)>& at, std::size_t pieceBytes = 1 << 20,
                     std::uint64_t* written = nullptr);

// The same as writeIndexFile for the list of the current index plus addedCount tracks at its end
// (added gives each), when the
// current index is one this program wrote of currentBytes bytes for a list of at least one
// track: its entries are copied as they are (in the kernel where it can) instead of encoded
// again. Fails without touching the index when the file is not of that size; written receives
// the new size.
Error appendToIndexFile(const std::string& root, std::uint64_t currentBytes, std::size_t addedCount,
                        const std::function<const Track&(std::size_t)>& added, std::uint64_t& written);

}  // namespace orlune
