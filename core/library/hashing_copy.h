#pragma once

#include <cstdint>
#include <string>

#include "core/common/files.h"

namespace orlune {

// Copies source into the temporary file while a second thread computes the SHA-256 of exactly
// the bytes written, flushes the copy to stable storage and closes it (on every path). Gives
// the digest as lower-case hexadecimal digits, or "" when reading, writing, hashing, flushing
// or closing failed, or when the source held no byte or more than largest bytes.
std::string copyWhileHashing(int source, const TempFile& temp, std::uint64_t largest);

}  // namespace orlune
