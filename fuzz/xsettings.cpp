// The XSETTINGS manager's settings block and the RESOURCE_MANAGER text, which any X client can
// set: the first byte picks which of the two the rest is.
#include "fuzz/fuzz_input.h"
#include "platform/linux/floating_player/x11_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string rest(orlune::fuzz::text(data + 1, size - 1));
  if (data[0] % 2 == 0)
    (void)orlune::parseXSettings(rest);
  else
    (void)orlune::xftDpi(rest);
  return 0;
}
