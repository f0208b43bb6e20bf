// Tag reading over every container the import accepts: the first byte picks the extension, the
// rest is the file.
#include <unistd.h>

#include <array>

#include "core/library/tags.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 7> extensions = {".mp3", ".aac",  ".wav", ".m4a",
                                                                 ".mp4", ".flac", ".ogg"};
  if (size < 1) return 0;
  const int fd = orlune::fuzz::memoryFile(orlune::fuzz::text(data + 1, size - 1));
  if (fd < 0) return 0;
  (void)orlune::readTags(fd, extensions[data[0] % extensions.size()]);
  ::close(fd);
  return 0;
}
