// A cover picture from a tag or a download: its type judged by its header, and its reduction
// to the floating player's cover pixels.
#include <unistd.h>

#include "core/floating_player/cover_pixels.h"
#include "core/library/image_sniff.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = orlune::fuzz::text(data, size);
  (void)orlune::sniffImageType(bytes);
  const int fd = orlune::fuzz::memoryFile(bytes);
  if (fd < 0) return 0;
  const std::vector<std::uint32_t> pixels = orlune::coverPixels(orlune::fuzz::pathOf(fd));
  if (!pixels.empty() && pixels.size() != orlune::coverSide * orlune::coverSide) __builtin_trap();
  ::close(fd);
  return 0;
}
