#pragma once

#include "core/library/store.h"
#include "core/media/media.h"

namespace orlune {

// The fallback request handler for the library's media addresses: "/local/track/ID" and
// "/local/cover/ID" (GET or HEAD) stream the track's audio or cover from the library root with
// byte ranges; everything else gets the not-found answer. The store is held only for the lookup.
void serveMedia(const LibraryStore& library, const MediaRequest& request, MediaResponse& response);

}  // namespace orlune
