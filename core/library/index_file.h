#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/common/error.h"
#include "core/library/track.h"

namespace orlune {

// Writes the index file library.json in root for a list of count tracks (at gives the track at
// each position), through a temporary file that is synced and then renamed over the index.
// The bytes are encoded a piece at a time and handed to the disk as they come, so that encoding
// and the disk's writing overlap and no copy of the whole file is held; they are exactly
// encodeLibrary's. The temporary file is gone on every way out.
Error writeIndexFile(const std::string& root, std::size_t count,
                     const std::function<const Track&(std::size_t)>& at, std::size_t pieceBytes = 1 << 20);

}  // namespace orlune
