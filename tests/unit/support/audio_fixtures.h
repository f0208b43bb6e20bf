#pragma once

#include <cstddef>
#include <string>

namespace orlune::test {

// Quotes text for a POSIX shell command line.
std::string shellQuote(const std::string& text);

// The standard output of a shell command; fails the current test when it does not exit 0.
std::string commandOutput(const std::string& command);

// The SHA-256 of a file as sha256sum prints it.
std::string sha256Of(const std::string& path);

// Writes a short real audio file in format "mp3", "m4a", "aac" (ADTS), "flac", "ogg" or "wav"
// with no tags, made by sox, lame, GStreamer, flac and oggenc. Different frequencies give different bytes.
void makeAudio(const std::string& path, const std::string& format, int frequency = 440);

// Tags written by mutagen (the Python tag library). A field that is empty is left out; a
// picture is embedded when non-empty, with a stated type of image/jpeg whatever its bytes.
struct TagFields {
  std::string title;
  std::string artist;
  std::string album;
  std::string picture;
};
void tagWithMutagen(const std::string& path, const std::string& format, const TagFields& fields);

// Picture bytes of exactly size bytes beginning with a kind's signature ("jpeg", "png", "gif",
// "webp" or "bmp").
std::string pictureBytes(const std::string& kind, std::size_t size);

}  // namespace orlune::test
