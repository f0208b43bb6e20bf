#pragma once

#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/library/track.h"
#include "core/media/media.h"

namespace orlune::test {

// A track id of the program's own form (64 lower-case hexadecimal digits), distinct per number.
std::string trackId(unsigned number);

// Bytes that differ at every offset and between seeds, so a misplaced slice never passes.
std::string patternBytes(std::size_t size, unsigned seed);

// Writes library.json for tracks into root, as the program itself would.
void writeIndex(const std::string& root, const std::vector<Track>& tracks);

// Sets a file's modification time (whole seconds).
void setModified(const std::string& path, std::time_t time);

MediaRequest mediaRequest(std::string method, std::string path,
                          std::initializer_list<std::pair<std::string, std::string>> headers = {});

// Everything the body yields through ResponseBody::read, taken in chunks of chunkSize bytes;
// a read error fails the current test. No body gives "".
std::string drainBody(MediaResponse& response, std::size_t chunkSize = 4096);

// How many file descriptors this process has open.
std::size_t openDescriptorCount();

// Names in folder that begin with prefix.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix);

}  // namespace orlune::test
