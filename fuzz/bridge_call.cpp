// A call from the page over the bridge: the method's name on the first line, its arguments as
// JSON after it. The methods that go online are left out: they would reach the catalogue's and
// the image hosts' servers.
#include <set>

#include "core/app/bridge.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::set<std::string_view, std::less<>> online = {"HomeCatalogue", "SearchCatalogue",
                                                                 "DisplayNotchWithArtwork"};
  const std::string_view input = orlune::fuzz::text(data, size);
  const std::size_t newline = input.find('\n');
  const std::string_view method = input.substr(0, newline);
  if (online.count(method)) return 0;
  const std::string_view rest = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  const nlohmann::json arguments = nlohmann::json::parse(rest, nullptr, false);
  if (arguments.is_discarded()) return 0;
  const orlune::Bridge bridge(orlune::fuzz::fuzzLibrary(false));
  (void)bridge.call(method, arguments);
  return 0;
}
