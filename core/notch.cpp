/*
 * Defines two Desktop members with empty bodies, so a call to either returns at once, ignores its
 * arguments and changes nothing.
 */
#include "core/desktop.h"

namespace orlune {

// Placeholders until the floating player lands.
void Desktop::DisplayNotch(bool, const std::string&, const std::string&, const std::string&,
                           const std::string&, bool) {}

void Desktop::DisplayNotchWithArtwork(bool, const std::string&, const std::string&, const std::string&,
                                      const std::string&, bool, const std::string&) {}

}  // namespace orlune
