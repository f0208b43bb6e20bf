// An answer of the online catalogue, as its body arrives.
#include "core/catalogue/catalogue.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orlune::decodeCatalogue(std::string(orlune::fuzz::text(data, size)));
  return 0;
}
