/*
 * Produces small audio files, tags and picture bytes for tests by driving command-line tools
 * through the shell. Paths and tag values pass through shellQuote before they join a command line.
 * makeAudio comes first and writes the untagged file; tagWithMutagen then edits that same file in
 * place, so it must be given the same format. Helper files sit beside the target under longer
 * names and are removed at the end.
 */
#include "tests/unit/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/unit/support/temp_dir.h"

namespace orlune::test {

namespace {

// Writes tags with mutagen: argv = format path title artist album picture-file ("" = leave out).
constexpr const char* kMutagenScript = R"PY(
import base64, sys
fmt, path, title, artist, album, picture_path = sys.argv[1:7]
picture = open(picture_path, 'rb').read() if picture_path else None

def id3_frames(tags):
    from mutagen.id3 import APIC, TALB, TIT2, TPE1
    if title: tags.add(TIT2(encoding=3, text=[title]))
    if artist: tags.add(TPE1(encoding=3, text=[artist]))
    if album: tags.add(TALB(encoding=3, text=[album]))
    if picture is not None:
        tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='cover', data=picture))

def flac_picture():
    from mutagen.flac import Picture
    block = Picture()
    block.type, block.mime, block.desc, block.data = 3, 'image/jpeg', 'cover', picture
    return block

if fmt == 'mp3':
    from mutagen.id3 import ID3, ID3NoHeaderError
    try:
        tags = ID3(path)
    except ID3NoHeaderError:
        tags = ID3()
    id3_frames(tags)
    tags.save(path)
elif fmt == 'wav':
    from mutagen.wave import WAVE
    audio = WAVE(path)
    if audio.tags is None:
        audio.add_tags()
    id3_frames(audio.tags)
    audio.save()
elif fmt == 'm4a':
    from mutagen.mp4 import MP4, MP4Cover
    audio = MP4(path)
    if audio.tags is None:
        audio.add_tags()
    if title: audio['\xa9nam'] = [title]
    if artist: audio['\xa9ART'] = [artist]
    if album: audio['\xa9alb'] = [album]
    if picture is not None: audio['covr'] = [MP4Cover(picture, MP4Cover.FORMAT_JPEG)]
    audio.save()
elif fmt == 'flac':
    from mutagen.flac import FLAC
    audio = FLAC(path)
    if title: audio['title'] = [title]
    if artist: audio['artist'] = [artist]
    if album: audio['album'] = [album]
    if picture is not None: audio.add_picture(flac_picture())
    audio.save()
elif fmt == 'ogg':
    from mutagen.oggvorbis import OggVorbis
    audio = OggVorbis(path)
    if title: audio['title'] = [title]
    if artist: audio['artist'] = [artist]
    if album: audio['album'] = [album]
    if picture is not None:
        audio['metadata_block_picture'] = [base64.b64encode(flac_picture().write()).decode('ascii')]
    audio.save()
else:
    sys.exit('unknown format ' + fmt)
)PY";

}  // namespace

// Inside single quotes the shell treats every character literally except the quote itself, so each
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty text
// gives '', which still counts as an argument.
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Reads to end of file before pclose waits for the exit status. Both failures are non-fatal, so
// the caller goes on with whatever was read, possibly "".
std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  EXPECT_EQ(::pclose(pipe), 0) << "command failed: " << command;
  return output;
}

// Keeps the 64 hexadecimal digits and drops the file name column and newline after them. When the
// command prints nothing, the result is "".
std::string sha256Of(const std::string& path) {
  // Read from standard input: sha256sum escapes a name holding a backslash in its output.
  return commandOutput("sha256sum < " + shellQuote(path)).substr(0, 64);
}

// Each format is encoded from one 0.2 second mono 16-bit tone at 22050 Hz, which is 4410 samples.
void makeAudio(const std::string& path, const std::string& format, int frequency) {
  const std::string wav = path + ".source.wav";
  const std::string tone = "synth 0.2 sine " + std::to_string(frequency);
  run("sox -q -n -r 22050 -c 1 -b 16 " + shellQuote(wav) + " " + tone);
  const std::string in = shellQuote(wav);
  const std::string out = shellQuote(path);
  if (format == "wav") {
    run("cp " + in + " " + out);
  } else if (format == "mp3") {
    run("lame --quiet " + in + " " + out);
  } else if (format == "flac") {
    run("flac --silent --force -o " + out + " " + in);
  } else if (format == "ogg") {
    run("oggenc --quiet -o " + out + " " + in);
  } else if (format == "m4a") {
    run("gst-launch-1.0 -q filesrc location=" + in +
        " ! wavparse ! audioconvert ! voaacenc ! mp4mux ! filesink location=" + out);
  } else if (format == "aac") {
    // No muxer here: the caps filter makes the encoder's output ADTS frames, which go straight to
    // the file, unlike the m4a branch with its mp4mux container.
    run("gst-launch-1.0 -q filesrc location=" + in +
        " ! wavparse ! audioconvert ! voaacenc ! audio/mpeg,stream-format=adts ! filesink location=" + out);
  } else {
    ADD_FAILURE() << "unknown audio format " << format;
  }
  std::filesystem::remove(wav);
}

// The script reads its six arguments by position, so an empty field must still be passed as '';
// the script then skips that tag. format goes in unquoted and has to be a plain word.
void tagWithMutagen(const std::string& path, const std::string& format, const TagFields& fields) {
  const std::string script = path + ".tag.py";
  const std::string picture = path + ".picture";
  writeFile(script, kMutagenScript);
  if (!fields.picture.empty()) writeFile(picture, fields.picture);
  run("/usr/bin/python3 " + shellQuote(script) + " " + format + " " + shellQuote(path) + " " +
      shellQuote(fields.title) + " " + shellQuote(fields.artist) + " " + shellQuote(fields.album) + " " +
      shellQuote(fields.picture.empty() ? "" : picture));
  std::filesystem::remove(script);
  // When no picture was written this finds nothing to delete, which remove reports by returning
  // false, not as an error.
  std::filesystem::remove(picture);
}

// Only the signature is genuine; the rest is filler, so the result suits type detection and byte
// comparison, not decoding. An unknown kind gives filler alone.
std::string pictureBytes(const std::string& kind, std::size_t size) {
  std::string signature;
  if (kind == "jpeg") signature = "\xFF\xD8\xFF\xE0";
  if (kind == "png") signature = std::string("\x89PNG\r\n\x1A\n", 8);
  if (kind == "gif") signature = "GIF89a";
  // The explicit length is needed because the literal holds zero bytes, where the plain string
  // constructor would stop.
  if (kind == "webp") signature = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);
  if (kind == "bmp") signature = "BM";
  // A size below the signature's length cuts the signature short. Filler letters follow the
  // absolute offset: "jpeg" with size 6 is the four signature bytes, then 'e' and 'f'.
  std::string bytes = signature.substr(0, size);
  // A repeating pattern rather than zeros, so that a truncated copy cannot match by chance.
  while (bytes.size() < size) bytes += static_cast<char>('a' + bytes.size() % 26);
  return bytes;
}

}  // namespace orlune::test
