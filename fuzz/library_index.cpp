// The index file (library.json) as it is read at start-up, and the index written back from it.
#include "core/library/track.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tracks = orlune::decodeLibrary(std::string(orlune::fuzz::text(data, size)));
  if (tracks.ok()) (void)orlune::decodeLibrary(orlune::encodeLibrary(tracks.value));
  return 0;
}
