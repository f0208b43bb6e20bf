// An artwork address the page hands to the floating player: the allow-list check and the cache
// file name made from it.
#include "core/floating_player/artwork_cache.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address = orlune::fuzz::text(data, size);
  (void)orlune::validNotchArtwork(address);
  if (orlune::artworkCachePath("/library", address).find("/library/") != 0) __builtin_trap();
  return 0;
}
