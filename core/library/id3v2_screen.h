#pragma once

#include <string>
#include <vector>

#include <tiostream.h>

namespace orlune {

// Bytes that a tag reader is to see in place of the file's own at offset.
struct BytePatch {
  long offset = 0;
  std::string bytes;
};

// Bounds what reading the ID3v2 tag that begins at offset can cost. The tag library inflates a
// compressed frame without any limit (a small file can ask for gigabytes) and reads the frames
// inside chapter frames with a factory of its own. Before it parses the tag, this looks at the
// frame headers in the same walk as the tag library and gives the patches that leave out, as
// frames of an unknown kind that are only copied:
//   - compressed or encrypted frames whose declared size passes the per-frame limit (7 MiB for a
//     picture, 256 KiB for any other frame),
//   - compressed frames that inflate past the per-frame limit or past what is left of the
//     whole tag's inflation budget (measured by a bounded trial inflation),
//   - chapter and table-of-contents frames.
// An ID3v2.3 tag unsynchronised as a whole, which cannot be patched frame by frame, is hidden
// whole when it holds such a frame. Gives no patches when nothing needs leaving out, or when
// no ID3v2 tag begins at offset. Leaves the stream's position anywhere.
std::vector<BytePatch> screenId3v2(TagLib::IOStream& stream, long offset);

}  // namespace orlune
