#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace orlune {

// What the tags of one audio file say. Texts are UTF-8 as stored (not trimmed), empty when the
// tag has no such field.
struct AudioTags {
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> picture;  // the first embedded picture's bytes, exactly as stored
};

// Reads the tags of the file open for reading as fd: ID3v2/ID3v1 for ".mp3" and ".aac", the
// ID3 chunk of ".wav", MP4 atoms for ".m4a" and ".mp4", Vorbis comments and picture blocks for
// ".flac", Vorbis comments for ".ogg". ext (lower case, with its dot) alone picks the container.
// The reader moves the file's read position as it needs. A file without tags that it
// understands is an error.
Result<AudioTags> readTags(int fd, std::string_view ext);

}  // namespace orlune
