#pragma once

#include <memory>

#include "core/notch.h"

namespace orlune {

// Publishes a record directly; only built while the core has no publication of its own.
void publishNotchStandin(std::shared_ptr<const NotchState> state);

}  // namespace orlune
