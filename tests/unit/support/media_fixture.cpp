/*
 * Builds the inputs of media tests (track ids, file contents, an index, requests) and inspects the
 * results (response bodies, folder listings, open descriptors). The generated data is
 * deterministic, so a test can recompute the expected bytes from the same size and seed.
 */
#include "tests/unit/support/media_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/common/files.h"
#include "core/common/text.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune::test {

// 28 pattern bytes give 56 digits and the number, high byte first, the last 8, which keeps ids
// distinct: trackId(258) ends in 00000102.
std::string trackId(unsigned number) {
  const std::string noise = patternBytes(28, number);
  const unsigned char tail[4] = {static_cast<unsigned char>(number >> 24),
                                 static_cast<unsigned char>(number >> 16),
                                 static_cast<unsigned char>(number >> 8), static_cast<unsigned char>(number)};
  return hexLower(reinterpret_cast<const unsigned char*>(noise.data()), noise.size()) + hexLower(tail, 4);
}

std::string patternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

void writeIndex(const std::string& root, const std::vector<Track>& tracks) {
  writeFile(joinPath(root, "library.json"), encodeLibrary(tracks));
}

// Sets the access time too. A failed assertion leaves only this function, not the calling test.
void setModified(const std::string& path, std::time_t time) {
  const timespec times[2] = {{time, 0}, {time, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

MediaRequest mediaRequest(std::string method, std::string path,
                          std::initializer_list<std::pair<std::string, std::string>> headers) {
  MediaRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  for (const auto& [name, value] : headers) request.headers.add(name, value);
  return request;
}

// Consumes the body. After a read error it returns the bytes received so far.
std::string drainBody(MediaResponse& response, std::size_t chunkSize) {
  std::string out;
  if (!response.body) return out;
  std::vector<char> buffer(chunkSize);
  for (;;) {
    const long got = response.body->read(buffer.data(), buffer.size());
    if (got < 0) {
      ADD_FAILURE() << "the body reported a read error after " << out.size() << " bytes";
      return out;
    }
    if (got == 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Directory order is unspecified, so sort before comparing several names. A folder that cannot be
// opened throws.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// The iterator's own descriptor is counted as well, so compare two calls instead of relying on the
// absolute number.
std::size_t openDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace orlune::test
