#pragma once

#include <gio/gio.h>

#include <memory>

#include "core/media/media.h"

namespace orlune {

// A GInputStream that pulls from a handler's response body, so WebKit streams a file from disk
// instead of receiving it whole. A null body gives an empty stream.
GInputStream* newBodyStream(std::unique_ptr<ResponseBody> body);

}  // namespace orlune
