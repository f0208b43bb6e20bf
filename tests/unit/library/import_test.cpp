/*
 * These tests follow a picked file into the library: its name and kind are checked, its tags and
 * cover are read, its bytes are copied under their SHA-256 and the index is saved. The fixture
 * gives each test a fresh source folder and library. Most cases build real audio with external
 * encoders and taggers, import it, then compare the track, the files in the library root and the
 * untouched original. Later tests drive Import through fake dialogs to check its counts, its
 * shared saves and its locking.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/app/desktop.h"
#include "core/app/shell.h"
#include "core/library/image_sniff.h"
#include "tests/unit/support/audio_fixtures.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using test::commandOutput;
using test::fileExists;
using test::makeAudio;
using test::pictureBytes;
using test::readFile;
using test::run;
using test::sha256Of;
using test::shellQuote;
using test::TagFields;
using test::tagWithMutagen;
using test::TempDir;

// The limit is 750 × 1024 × 1024 = 786432000 bytes, itself still allowed; one byte more gives this
// message, as do an empty file, a folder and a pipe.
constexpr const char* kNotAnAudioFile = "file must be a regular audio file under 750 MiB";

// A source folder for the files the user picks and a library root beside it.
class ImportTest : public ::testing::Test {
 protected:
  // The order of the members matters: both paths are computed from temp, so it must come first,
  // and desktop comes last so that it is destroyed before the folder object it works in.
  TempDir temp;
  std::string sources = temp.file("picked");
  std::string root = temp.file("library");
  std::unique_ptr<Desktop> desktop;

  void SetUp() override {
    // Only the source folder is made here. The library root is left to openLibrary, which creates
    // it but writes no index until something is saved.
    fs::create_directories(sources);
    Result<std::unique_ptr<Desktop>> opened = openLibrary(root);
    ASSERT_TRUE(opened.ok()) << opened.error.message;
    desktop = std::move(opened.value);
  }

  std::string source(const std::string& name) const { return sources + "/" + name; }

  // Names in the library root other than library.json.
  std::vector<std::string> rootEntries() const {
    // Leftover temporary copies are listed too, so an empty result means that a failed import
    // cleaned up fully. Sorting is needed because directory iteration has no fixed order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path().filename() != "library.json") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Imports one file that must be added, and gives its track.
  Track importAdded(const std::string& path) {
    // The value is true for a new track and false for a duplicate. New tracks go to the end of the
    // list, so the last one is the file just imported; an empty library gives an empty track,
    // because back() on an empty list is undefined.
    const Result<bool> outcome = importFile(desktop->store, path);
    EXPECT_TRUE(outcome.ok()) << outcome.error.message;
    EXPECT_TRUE(outcome.value);
    const std::vector<Track> tracks = desktop->Library();
    return tracks.empty() ? Track{} : tracks.back();
  }
};

// ---- image sniffing ---------------------------------------------------------------------

struct SniffCase {
  std::string bytes;
  std::string type;
};

TEST(ImageSniff, RecognisesOnlyTheFourCoverTypesByLeadingBytes) {
  // WebP needs 14 bytes: RIFF, four size bytes that may be anything, then WEBPVP. A text ending at
  // WEBP is therefore refused. The leading space in the last case shows that the signature must
  // start at the first byte.
  const std::vector<SniffCase> cases = {
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8\xFF\xDB rest", "image/jpeg"},
      {std::string("\x89PNG\r\n\x1A\n", 8), "image/png"},
      {"GIF87a...", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string("RIFF\x00\x00\x00\x00WEBPVP8L", 16), "image/webp"},
      {"RIFF????WEBPVP", "image/webp"},
      {"\xFF\xD8", ""},
      {std::string("\x89PNG\r\n\x1A", 7), ""},
      {"GIF88a", ""},
      {"RIFF\x24\x01\x00\x00WAVEfmt ", ""},
      {"RIFF????WEBP", ""},
      {"BM6\x00\x00\x00", ""},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", ""},
      {"", ""},
      {" \xFF\xD8\xFF", ""},
  };
  for (const SniffCase& c : cases) {
    EXPECT_EQ(sniffImageType(c.bytes), c.type) << "bytes: " << c.bytes;
  }
}

// ---- file names and extensions ----------------------------------------------------------

struct NameCase {
  std::string name;    // the picked file's name
  std::string format;  // the audio inside
  std::string ext;     // expected track ext
  std::string title;   // expected title (no tags)
};

TEST_F(ImportTest, ExtensionDecidesTypeAndNameGivesTitle) {
  // The stored extension comes from the name in lower case, never from the audio inside: a WAV
  // named Wave Inside.mp3 is kept as .mp3. Only the last dot counts, so two.dots.wav is titled
  // two.dots. A backslash is an ordinary character, not a folder separator.
  const std::vector<NameCase> cases = {
      {"Song.MP3", "mp3", ".mp3", "Song"},
      {"Track.Flac", "flac", ".flac", "Track"},
      {"two.dots.wav", "wav", ".wav", "two.dots"},
      {".mp3", "mp3", ".mp3", ""},
      {"Ünïcode Sóng.OGG", "ogg", ".ogg", "Ünïcode Sóng"},
      {"clip.M4A", "m4a", ".m4a", "clip"},
      {"Voice.mp4", "m4a", ".mp4", "Voice"},
      {"Wave Inside.mp3", "wav", ".mp3", "Wave Inside"},
      {"Vorbis Inside.flac", "ogg", ".flac", "Vorbis Inside"},
      {"Odd Name (live) [2].Wav", "wav", ".wav", "Odd Name (live) [2]"},
      {"AC\\DC - Song.mp3", "mp3", ".mp3", "AC\\DC - Song"},
      {"back\\slash.d\\ir.ogg", "ogg", ".ogg", "back\\slash.d\\ir"},
  };
  int frequency = 300;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = source(c.name);
    // Each file gets its own tone, since equal content would have the same hash and count as a
    // duplicate. Song.MP3 is made with 337 and .mp3, the fourth case, with 448.
    makeAudio(path, c.format, frequency += 37);
    const std::string originalBytes = readFile(path);
    const Track track = importAdded(path);
    EXPECT_EQ(track.id, sha256Of(path));
    EXPECT_EQ(track.ext, c.ext);
    EXPECT_EQ(track.title, c.title);
    EXPECT_EQ(track.artist, "");
    EXPECT_EQ(track.album, "");
    EXPECT_EQ(track.art, "");
    // The copy is named by the hash of the content plus the lower-case extension and must match
    // the source byte for byte.
    EXPECT_EQ(readFile(root + "/" + track.id + c.ext), originalBytes);
    EXPECT_FALSE(fileExists(root + "/" + track.id + ".cover"));
    EXPECT_EQ(readFile(path), originalBytes) << "the original must stay as it was";
  }
  EXPECT_EQ(desktop->Library().size(), cases.size());
}

// Names from old disks and archives are often Latin-1: the title keeps every valid character and
// U+FFFD for each invalid byte, in memory exactly as in the index file.
TEST_F(ImportTest, ANameThatIsNotUtf8GivesAValidTitleThatMemoryAndDiskAgreeOn) {
  const std::string path = source("Caf\xe9 \xff\xfe Tr\xe8s.mp3");
  makeAudio(path, "mp3", 1234);
  const Track track = importAdded(path);
  EXPECT_EQ(track.title, "Caf\uFFFD \uFFFD\uFFFD Tr\uFFFDs");
  // Reopening reads the title back from the index file, so a title kept in memory with its raw
  // bytes would differ from the one loaded here.
  Result<std::unique_ptr<Desktop>> reopened = openLibrary(root);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened.value->Library(), desktop->Library());
}

struct RefusedCase {
  std::string name;
  std::string message;  // exact, or the start of a file-system message
  bool exact;
};

TEST_F(ImportTest, RefusesFilesByExtensionKindAndSize) {
  makeAudio(source("real.wav"), "wav");
  // The same valid audio is copied under each bad name, so the name alone is the reason for the
  // refusal.
  fs::copy_file(source("real.wav"), source("song.txt"));
  fs::copy_file(source("real.wav"), source("no extension"));
  fs::copy_file(source("real.wav"), source("song.mp3.bak"));
  fs::create_directories(source("folder.mp3"));
  fs::copy_file(source("real.wav"), source("folder.mp3/inside"));
  fs::copy_file(source("real.wav"), source("back.mp3\\slash"));
  fs::copy_file(source("real.wav"), source("song.mp3 "));
  // Opening a pipe for reading normally blocks until something writes to it, and nothing does
  // here, so an importer that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(source("pipe.mp3").c_str(), 0600), 0);
  run("truncate -s 0 " + shellQuote(source("empty.mp3")));
  // One byte over the limit of 786432000. The file is sparse and takes almost no disk space.
  run("truncate -s 786432001 " + shellQuote(source("too big.mp3")));

  // The extension is judged before the file is looked up: a missing .txt is reported as an
  // unsupported type, while a missing .mp3 gets as far as the failing open.
  const std::vector<RefusedCase> cases = {
      {"song.txt", "unsupported audio type", true},
      {"no extension", "unsupported audio type", true},
      {"song.mp3.bak", "unsupported audio type", true},
      {"folder.mp3/inside", "unsupported audio type", true},
      {"back.mp3\\slash", "unsupported audio type", true},
      {"song.mp3 ", "unsupported audio type", true},
      {"never there.txt", "unsupported audio type", true},
      {"never there.mp3", "open " + source("never there.mp3") + ": no such file or directory", true},
      {"folder.mp3", kNotAnAudioFile, true},
      {"pipe.mp3", kNotAnAudioFile, true},
      {"empty.mp3", kNotAnAudioFile, true},
      {"too big.mp3", kNotAnAudioFile, true},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<bool> outcome = importFile(desktop->store, source(c.name));
    EXPECT_EQ(outcome.error.message, c.message);
  }
  EXPECT_TRUE(desktop->Library().empty());
  EXPECT_TRUE(rootEntries().empty());
  // A refused file must not cause a save, so not even an empty index appears.
  EXPECT_FALSE(fileExists(root + "/library.json"));
}

TEST_F(ImportTest, LargestAllowedFileIsAddedByteForByte) {
  // A real tagged song padded to the limit; sparse, so only the library's copy takes space.
  const std::string path = source("largest.mp3");
  makeAudio(path, "mp3");
  tagWithMutagen(path, "mp3", {"Largest", "", "", ""});
  // Tagging comes first because it changes the size; truncate then extends the file with zero
  // bytes to exactly 786432000, the largest size accepted.
  run("truncate -s 786432000 " + shellQuote(path));
  const Track track = importAdded(path);
  const std::string copy = root + "/" + track.id + ".mp3";
  EXPECT_EQ(fs::file_size(copy), 786432000u);
  EXPECT_EQ(track.title, "Largest");
  EXPECT_EQ(rootEntries(), std::vector<std::string>{track.id + ".mp3"});
  // The copy takes up to 750 MiB of real space, so it goes as soon as it has been checked.
  fs::remove(copy);
}

// ---- tags --------------------------------------------------------------------------------

struct TagCase {
  std::string label;  // also the picked file's name, so the title when the tags have none
  std::string format;
  std::function<void(const std::string& path)> writeTags;
  std::string title, artist, album;  // expected
  std::string pictureKind;           // expected cover kind, "" for none
};

// The picture lies next to the picked audio, outside the library root, so it cannot disturb the
// checks on what an import leaves there.
std::string picturePath(const std::string& audio) { return audio + ".art"; }

TEST_F(ImportTest, ReadsTagsAndCoversOfEveryFormat) {
  // The pictures differ in kind and length, so a cover taken from the wrong case cannot match by
  // chance.
  const std::string jpeg = pictureBytes("jpeg", 5000);
  const std::string png = pictureBytes("png", 4000);
  const std::string gif = pictureBytes("gif", 3000);
  const std::string webp = pictureBytes("webp", 2000);
  const std::vector<TagCase> cases = {
      {"mp3 ID3v2 by mid3v2 with picture", "mp3",
       [&](const std::string& p) {
         test::writeFile(picturePath(p), png);
         // The tag declares the picture as image/jpeg although its bytes are PNG. The expected
         // type is png, so the bytes decide and the declared type is not believed.
         run("mid3v2 -t 'Blue Hour' -a 'Mira Lenz' -A 'Night Songs' -p " + shellQuote(picturePath(p)) +
             ":cover:3:image/jpeg " + shellQuote(p) + " >/dev/null");
       },
       "Blue Hour", "Mira Lenz", "Night Songs", "png"},
      {"mp3 ID3v1 only by lame", "mp3", [&](const std::string&) {}, "Old Tag", "Vee One", "Classic", ""},
      {"m4a atoms with covr", "m4a",
       [&](const std::string& p) {
         tagWithMutagen(p, "m4a", {"Café Über", "Zoë", "Ærø", jpeg});
       },
       "Café Über", "Zoë", "Ærø", "jpeg"},
      {"flac by metaflac with picture block", "flac",
       [&](const std::string& p) {
         run("metaflac --set-tag='TITLE=Flac Title' --set-tag='ARTIST=Flac Artist' --set-tag='ALBUM=Flac "
             "Album' " +
             shellQuote(p));
         // Only the picture is given here. The texts written by metaflac are still expected
         // afterwards, so empty fields must leave existing tags as they are.
         tagWithMutagen(p, "flac", {"", "", "", gif});
       },
       "Flac Title", "Flac Artist", "Flac Album", "gif"},
      {"ogg by vorbiscomment with METADATA_BLOCK_PICTURE", "ogg",
       [&](const std::string& p) {
         run("vorbiscomment -w -t 'TITLE=Ogg Title' -t 'ARTIST=Ogg Artist' -t 'ALBUM=Ogg Album' " +
             shellQuote(p));
         // As with FLAC, the picture is added in a second step, since the texts were already
         // written by vorbiscomment and have to survive.
         tagWithMutagen(p, "ogg", {"", "", "", webp});
       },
       "Ogg Title", "Ogg Artist", "Ogg Album", "webp"},
      {"wav ID3 chunk", "wav",
       [&](const std::string& p) {
         tagWithMutagen(p, "wav", {"Wave", "Wav Artist", "", jpeg});
       },
       "Wave", "Wav Artist", "", "jpeg"},
      {"aac ADTS with ID3 by mid3v2", "aac",
       [&](const std::string& p) { run("mid3v2 -t 'Raw AAC' -a 'Adts' " + shellQuote(p) + " >/dev/null"); },
       "Raw AAC", "Adts", "", ""},
      {"aac without tags", "aac", [](const std::string&) {}, "aac without tags", "", "", ""},
      {"mp3 picture only", "mp3",
       [&](const std::string& p) {
         tagWithMutagen(p, "mp3", {"", "", "", jpeg});
       },
       "mp3 picture only", "", "", "jpeg"},
      {"flac without tags", "flac", [](const std::string&) {}, "flac without tags", "", "", ""},
      {"ogg without tags", "ogg", [](const std::string&) {}, "ogg without tags", "", "", ""},
      {"m4a without tags", "m4a", [](const std::string&) {}, "m4a without tags", "", "", ""},
      {"wav without tags", "wav", [](const std::string&) {}, "wav without tags", "", "", ""},
      {"mp3 without tags", "mp3", [](const std::string&) {}, "mp3 without tags", "", "", ""},
  };
  int frequency = 500;
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = source(c.label + "." + c.format);
    // This tag is written by the encoder itself, so the MP3 is made by lame from a WAV instead of
    // by makeAudio, and the case's own tag step does nothing.
    if (c.label == "mp3 ID3v1 only by lame") {
      const std::string wav = path + ".wav";
      makeAudio(wav, "wav", frequency += 41);
      run("lame --quiet --id3v1-only --tt 'Old Tag' --ta 'Vee One' --tl Classic " + shellQuote(wav) + " " +
          shellQuote(path));
    } else {
      makeAudio(path, c.format, frequency += 41);
    }
    c.writeTags(path);
    // The bytes and times are taken after tagging, so any later difference can come only from the
    // import.
    const std::string originalBytes = readFile(path);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    const Track track = importAdded(path);
    EXPECT_EQ(track.title, c.title);
    EXPECT_EQ(track.artist, c.artist);
    EXPECT_EQ(track.album, c.album);
    const std::string coverPath = root + "/" + track.id + ".cover";
    if (c.pictureKind.empty()) {
      EXPECT_EQ(track.art, "");
      EXPECT_FALSE(fileExists(coverPath));
    } else {
      EXPECT_EQ(track.art, "image/" + c.pictureKind);
      // The cover must be the embedded picture byte for byte, without scaling or conversion.
      const std::string expected = c.pictureKind == "jpeg"  ? jpeg
                                   : c.pictureKind == "png" ? png
                                   : c.pictureKind == "gif" ? gif
                                                            : webp;
      EXPECT_EQ(readFile(coverPath), expected);
      struct stat cover {};
      ASSERT_EQ(::stat(coverPath.c_str(), &cover), 0);
      // Only the owner may read or write a stored cover.
      EXPECT_EQ(cover.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(readFile(path), originalBytes);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Comparing the nanoseconds as well catches a rewrite with identical bytes within the same
    // second.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  // What was saved is what a fresh start loads.
  Result<std::unique_ptr<Desktop>> reopened = openLibrary(root);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened.value->Library(), desktop->Library());
}

struct TrimCase {
  std::string fileName;
  TagFields tags;
  std::string title, artist, album;
};

TEST_F(ImportTest, TrimsUnicodeWhiteSpaceAndKeepsFileNameForBlankTitles) {
  const std::vector<TrimCase> cases = {
      {"Spaces Only", {"   ", "Someone", "", ""}, "Spaces Only", "Someone", ""},
      {"Unicode Blank", {"\u3000\u00A0\t\u2003", "", "", ""}, "Unicode Blank", "", ""},
      {"Padded",
       {"  Real Title \u00A0", "  Trimmed Artist  ", "\u2002Album\u3000", ""},
       "Real Title",
       "Trimmed Artist",
       "Album"},
      {"Inner", {"A  B", " C\u00A0D ", "", ""}, "A  B", "C\u00A0D", ""},
  };
  int frequency = 800;
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.fileName);
    const std::string path = source(c.fileName + ".mp3");
    makeAudio(path, "mp3", frequency += 29);
    tagWithMutagen(path, "mp3", c.tags);
    const Track track = importAdded(path);
    EXPECT_EQ(track.title, c.title);
    EXPECT_EQ(track.artist, c.artist);
    EXPECT_EQ(track.album, c.album);
  }
}

TEST_F(ImportTest, OnlyTheExtensionNameWithoutTitleTagGivesEmptyTitle) {
  // Nothing stands before the extension, so the fallback to the file name yields an empty title
  // too. The artist is read independently of that.
  const std::string path = source(".flac");
  makeAudio(path, "flac");
  tagWithMutagen(path, "flac", {"", "Artist Only", "", ""});
  const Track track = importAdded(path);
  EXPECT_EQ(track.title, "");
  EXPECT_EQ(track.artist, "Artist Only");
}

struct PictureCase {
  std::string kind;
  std::size_t size;
  bool becomesCover;
};

TEST_F(ImportTest, CoverMustBeAKnownImageOfAtMostSixMebibytes) {
  // The limit is 6 × 1024 × 1024 = 6291456 bytes and is itself allowed. Eight bytes are enough for
  // a PNG because only the signature is examined, not whether the picture can be decoded.
  const std::vector<PictureCase> cases = {
      {"jpeg", 6291456, true}, {"jpeg", 6291457, false}, {"png", 6291457, false},
      {"bmp", 4096, false},    {"png", 8, true},
  };
  int frequency = 1200;
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.size));
    const std::string path = source(c.kind + std::to_string(c.size) + ".mp3");
    makeAudio(path, "mp3", frequency += 31);
    const std::string picture = pictureBytes(c.kind, c.size);
    tagWithMutagen(path, "mp3", {"Pictured", "", "", picture});
    const Track track = importAdded(path);
    // A picture that is too large or of an unknown kind costs the track only its cover: the import
    // succeeds and the title is still read.
    EXPECT_EQ(track.title, "Pictured");
    const std::string coverPath = root + "/" + track.id + ".cover";
    if (c.becomesCover) {
      EXPECT_EQ(track.art, "image/" + c.kind);
      EXPECT_EQ(readFile(coverPath), picture);
    } else {
      EXPECT_EQ(track.art, "");
      EXPECT_FALSE(fileExists(coverPath));
    }
  }
}

// ---- hostile tags --------------------------------------------------------------------------

// Writes an ID3v2.3 tag by hand (no tagger writes compressed frames any more): an uncompressed
// TPE1 "Plain Artist", a TIT2 and a PNG APIC, each zlib-compressed when asked. The picture is
// `inflated` bytes long once inflated; its frame declares `declared` as that size.
std::string compressedTag(bool compressTitle, std::size_t inflated, std::size_t declared) {
  // A compressed frame sets flag 0x0080 and puts its declared inflated size, four big-endian
  // bytes, before the zlib data. The picture is the PNG signature followed by zeros, fed to the
  // compressor in pieces of 1 MiB. The tag's own size is stored with seven bits in each byte, so
  // 300 becomes 0, 0, 2, 44.
  const std::string script = R"PY(
import struct, sys, zlib
compress_title, inflated, declared = sys.argv[1] == "1", int(sys.argv[2]), int(sys.argv[3])
def frame(fid, body, compressed, declared=None):
    if compressed:
        packer = zlib.compressobj(9)
        data = b"".join(packer.compress(part) for part in body) + packer.flush()
        data = struct.pack(">I", declared if declared is not None else sum(map(len, body))) + data
        flags = 0x0080
    else:
        data, flags = b"".join(body), 0
    return fid + struct.pack(">IH", len(data), flags) + data
png = b"\x89PNG\r\n\x1a\n"
picture = [b"\x00image/png\x00\x03\x00" + png]
left = inflated - len(png)
while left > 0:
    picture.append(bytes(min(left, 1 << 20)))
    left -= 1 << 20
frames = (frame(b"TPE1", [b"\x00Plain Artist"], False) + frame(b"TIT2", [b"\x00Packed Title"], compress_title)
          + frame(b"APIC", picture, True, declared))
size = len(frames)
synchsafe = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
sys.stdout.buffer.write(b"ID3\x03\x00\x00" + synchsafe + frames)
)PY";
  const std::string args = std::string(compressTitle ? "1" : "0") + " " + std::to_string(inflated) + " " +
                           std::to_string(declared);
  // The whole script travels as one quoted argument, and the tag comes back as raw bytes on
  // standard output.
  return commandOutput("python3 -c " + shellQuote(script) + " " + args);
}

// The tag placed where each format carries ID3: before an MP3 or FLAC stream, or as the "id3 "
// chunk at the end of a WAV file.
std::string withTag(const std::string& audio, const std::string& format, const std::string& tag) {
  if (format != "wav") return tag + audio;
  // Lowest byte first, as RIFF requires: 300 becomes 2C 01 00 00.
  const auto le32 = [](std::size_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  // RIFF chunks start at even offsets, so data of odd length gets a zero byte that its size field
  // does not count. A tag of 5 bytes thus adds 4 + 4 + 5 + 1 = 14 bytes.
  std::string wav = audio + "id3 " + le32(tag.size()) + tag + (tag.size() % 2 ? std::string(1, '\0') : "");
  // The outer size at offset 4 counts everything after the first 8 bytes, so it must be rewritten
  // once the chunk has been added; otherwise the chunk would lie beyond the stated end of the
  // file.
  wav.replace(4, 4, le32(wav.size() - 8));
  return wav;
}

long peakMemoryKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux this is in KiB and is the highest value since the process began. It never falls, so
  // the difference between two readings is how far the work in between raised the peak.
  return usage.ru_maxrss;
}

struct InflationCase {
  std::string label;
  bool compressTitle;
  std::size_t inflated, declared;
  std::string art;  // the cover when the frame is read, "" when it is left out
};

// A compressed frame may ask the tag library for any amount of memory and time (100 MB from a
// file of a hundred kilobytes). Such frames are left out before the tags are parsed; the other
// frames still count, and compressed frames within the limits are read as before.
TEST_F(ImportTest, CompressedFramesPastTheLimitsAreLeftOutInEveryFormatThatCarriesId3) {
  constexpr std::size_t kBomb = 100u * 1024 * 1024;
  // The two large frames lie about their size in one case and not in the other, so a check of the
  // declared number alone would miss the second. That case also has a compressed title, which must
  // still be read although the picture beside it is left out.
  const std::vector<InflationCase> cases = {
      {"small compressed frames", true, 5000, 5000, "image/png"},
      {"bomb declaring its size", false, kBomb, kBomb, ""},
      {"bomb declaring a small size", true, kBomb, 1000, ""},
  };
  // Each tag is built once and reused for the three formats, which saves running Python again and
  // compressing 100 MiB for every file.
  std::vector<std::string> tags;
  for (const InflationCase& c : cases) tags.push_back(compressedTag(c.compressTitle, c.inflated, c.declared));
  int frequency = 1500;
  for (const std::string format : {"mp3", "wav", "flac"}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const InflationCase& c = cases[i];
      SCOPED_TRACE(format + ": " + c.label);
      const std::string path = source(c.label + "." + format);
      makeAudio(path, format, frequency += 23);
      // The file is rewritten with the tag added by hand, because the audio has to exist before a
      // tag can be placed before or after it.
      test::writeFile(path, withTag(readFile(path), format, tags[i]));
      ASSERT_LT(readFile(path).size(), 1024u * 1024) << "a small file";
      const long before = peakMemoryKiB();
      const Track track = importAdded(path);
      // The bound is 64 MiB, well under the 100 MiB that a large picture would take if it were
      // inflated.
      EXPECT_LT(peakMemoryKiB() - before, 64 * 1024) << "KiB more at the peak";
      // The encoder's own Vorbis comment in a FLAC file wins over ID3, which is read all the same.
      const bool fromId3 = format != "flac";
      EXPECT_EQ(track.artist, fromId3 ? "Plain Artist" : "");
      // The FLAC file's own comment holds no title, so the file name is used, and neither the
      // artist nor the cover comes from ID3.
      EXPECT_EQ(track.title, fromId3 ? "Packed Title" : c.label);
      EXPECT_EQ(track.art, fromId3 ? c.art : "");
    }
  }
}

// ---- duplicates and failures -------------------------------------------------------------

TEST_F(ImportTest, SameContentUnderAnotherNameIsADuplicateAndChangesNothing) {
  makeAudio(source("first.mp3"), "mp3");
  tagWithMutagen(source("first.mp3"), "mp3", {"First", "", "", pictureBytes("jpeg", 100)});
  fs::copy_file(source("first.mp3"), source("Second Name.MP3"));
  // This is MP3 content under an .m4a name. Tracks are told apart by the hash of their bytes, so
  // neither the name nor the extension makes it new.
  fs::copy_file(source("first.mp3"), source("third.m4a"));
  const Track first = importAdded(source("first.mp3"));
  const std::string index = readFile(root + "/library.json");

  for (const std::string name : {"first.mp3", "Second Name.MP3", "third.m4a"}) {
    SCOPED_TRACE(name);
    const Result<bool> outcome = importFile(desktop->store, source(name));
    EXPECT_TRUE(outcome.ok()) << outcome.error.message;
    // A duplicate is not an error: the call succeeds and returns false.
    EXPECT_FALSE(outcome.value);
  }
  EXPECT_EQ(desktop->Library(), std::vector<Track>{first});
  // The index and the list of files must be exactly as they were after the first import, so a
  // duplicate neither adds an entry nor stores a second copy under the other extension.
  EXPECT_EQ(readFile(root + "/library.json"), index);
  EXPECT_EQ(rootEntries(), (std::vector<std::string>{first.id + ".cover", first.id + ".mp3"}));
}

TEST_F(ImportTest, IndexThatCannotBeSavedLeavesNoFilesBehind) {
  const std::string path = source("keeper.flac");
  makeAudio(path, "flac");
  // With a picture embedded, both the audio copy and the cover have to be gone after the failed
  // save.
  tagWithMutagen(path, "flac", {"Keeper", "", "", pictureBytes("png", 300)});
  // A folder where the index should be: the rename over it fails, for root as well.
  fs::create_directories(root + "/library.json");

  const Result<bool> outcome = importFile(desktop->store, path);
  EXPECT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error.message.find("rename"), std::string::npos) << outcome.error.message;
  EXPECT_TRUE(desktop->Library().empty());
  // The folder blocking the index is itself skipped by rootEntries, so anything listed here was
  // left by the import.
  EXPECT_TRUE(rootEntries().empty()) << "left: " << commandOutput("ls -A " + shellQuote(root));
}

TEST_F(ImportTest, RootWhereNoTemporaryCopyCanBeMadeFails) {
  const std::string path = source("song.wav");
  makeAudio(path, "wav");
  // Permission bits do not stop root, so the library folder is taken away or made a file.
  for (const bool replaceWithFile : {false, true}) {
    SCOPED_TRACE(replaceWithFile ? "root is a file" : "root is gone");
    // The first pass stops after the removal, so the root does not exist; the second puts a plain
    // file in its place. Either way no temporary copy can be created inside it.
    fs::remove_all(root);
    if (replaceWithFile) test::writeFile(root, "not a folder");
    const Result<bool> outcome = importFile(desktop->store, path);
    EXPECT_FALSE(outcome.ok());
    // Searching backwards from position 0 tests for a prefix. The system's reason after the colon
    // differs between the two cases, so only the start of the message is compared.
    EXPECT_EQ(outcome.error.message.rfind("open " + root + "/.import-*: ", 0), 0u) << outcome.error.message;
    EXPECT_TRUE(desktop->Library().empty());
  }
}

// ---- the bridge method with its dialog ----------------------------------------------------

// Answers the open dialog as told and remembers how it was asked.
class DialogShell : public Shell {
 public:
  Result<std::vector<std::string>> answer;
  int dialogs = 0;
  std::string title;
  std::vector<FileFilter> filters;

  void showMainWindow() override {}
  Result<std::vector<std::string>> openFiles(const std::string& dialogTitle,
                                             const std::vector<FileFilter>& dialogFilters) override {
    ++dialogs;
    title = dialogTitle;
    filters = dialogFilters;
    // The same answer is given on each call, so a test can run Import again without setting it
    // anew.
    return answer;
  }
  void emitEvent(const std::string&, const nlohmann::json&) override {}
};

TEST_F(ImportTest, ImportCountsEveryPickedFileOnce) {
  makeAudio(source("a.mp3"), "mp3", 440);
  makeAudio(source("b.ogg"), "ogg", 660);
  fs::copy_file(source("a.mp3"), source("a copy.mp3"));
  test::writeFile(source("notes.txt"), "not audio");
  DialogShell shell;
  // In order these are added, added, duplicate, failed, duplicate and failed. The text file and
  // the missing file are counted and do not stop the files after them.
  shell.answer = std::vector<std::string>{source("a.mp3"),     source("b.ogg"),      source("a.mp3"),
                                          source("notes.txt"), source("a copy.mp3"), source("gone.wav")};
  // ctx is a plain pointer to a local object, so the shell has to live until Import has returned.
  desktop->ctx = &shell;

  const Result<ImportResult> result = desktop->Import();
  ASSERT_TRUE(result.ok()) << result.error.message;
  EXPECT_EQ(result.value.added, 2);
  EXPECT_EQ(result.value.duplicate, 2);
  EXPECT_EQ(result.value.failed, 2);
  EXPECT_EQ(shell.dialogs, 1);
  EXPECT_EQ(shell.title, "Add music to Orlune");
  ASSERT_EQ(shell.filters.size(), 1u);
  EXPECT_EQ(shell.filters[0].name, "Audio files");
  EXPECT_EQ(shell.filters[0].patterns,
            (std::vector<std::string>{"*.mp3", "*.m4a", "*.wav", "*.flac", "*.ogg", "*.aac"}));
  const std::vector<Track> tracks = desktop->Library();
  ASSERT_EQ(tracks.size(), 2u);
  // Tracks keep the order in which the files were picked.
  EXPECT_EQ(tracks[0].title, "a");
  EXPECT_EQ(tracks[1].title, "b");

  // A second run with the same files only finds duplicates.
  shell.answer = std::vector<std::string>{source("b.ogg"), source("a copy.mp3")};
  const Result<ImportResult> again = desktop->Import();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value.added, 0);
  EXPECT_EQ(again.value.duplicate, 2);
  EXPECT_EQ(again.value.failed, 0);
  EXPECT_EQ(desktop->Library(), tracks);
}

// Files saved together (the index of a large library is dear to write) share their save's fate:
// when it fails, each counts as failed and none of their files stays behind.
TEST_F(ImportTest, FilesSavedTogetherFailTogetherAndLeaveNothing) {
  makeAudio(source("a.mp3"), "mp3", 440);
  makeAudio(source("b.flac"), "flac", 550);
  tagWithMutagen(source("b.flac"), "flac", {"B", "", "", pictureBytes("png", 300)});
  makeAudio(source("c.ogg"), "ogg", 660);
  fs::create_directories(root + "/library.json");  // the rename over it fails
  // A save measured as dear: the files wait to be saved together at the end.
  const SavePacing::Clock::time_point now = SavePacing::Clock::now();
  // The pacing is told that a save took an hour, from now to an hour later, and no time really
  // passes.
  desktop->store.savePacing.saved(now, now + std::chrono::hours(1));
  DialogShell shell;
  // The second a.mp3 meets the first while that one is still waiting to be saved. It counts as a
  // duplicate, so the failing save concerns three files: a, b and c.
  shell.answer =
      std::vector<std::string>{source("a.mp3"), source("b.flac"), source("a.mp3"), source("c.ogg")};
  desktop->ctx = &shell;

  const Result<ImportResult> result = desktop->Import();
  ASSERT_TRUE(result.ok()) << result.error.message;
  EXPECT_EQ(result.value.added, 0);
  EXPECT_EQ(result.value.duplicate, 1) << "the same file twice in one run, before any save";
  EXPECT_EQ(result.value.failed, 3);
  EXPECT_TRUE(desktop->Library().empty());
  EXPECT_TRUE(rootEntries().empty()) << "left: " << commandOutput("ls -A " + shellQuote(root));

  // Once the index can be written again, the same files are added, all in one save.
  fs::remove(root + "/library.json");
  const Result<ImportResult> again = desktop->Import();
  ASSERT_TRUE(again.ok());
  // The failed run must leave no memory of its files. If their hashes were still held, all four
  // picks would count as duplicates and nothing would be added.
  EXPECT_EQ(again.value.added, 3);
  EXPECT_EQ(again.value.duplicate, 1);
  const Result<std::unique_ptr<Desktop>> reopened = openLibrary(root);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened.value->Library(), desktop->Library());
  EXPECT_EQ(desktop->Library().size(), 3u);
}

TEST_F(ImportTest, CancelledDialogGivesZeroCountsAndWritesNothing) {
  DialogShell shell;
  // An empty list is what a cancelled dialog returns. It is a success with nothing to do, unlike
  // the failing dialog, which makes Import return an error.
  shell.answer = std::vector<std::string>{};
  desktop->ctx = &shell;
  const Result<ImportResult> result = desktop->Import();
  ASSERT_TRUE(result.ok()) << result.error.message;
  // One sum covers the three counts because none of them can be negative.
  EXPECT_EQ(result.value.added + result.value.duplicate + result.value.failed, 0);
  EXPECT_EQ(shell.dialogs, 1);
  EXPECT_FALSE(fileExists(root + "/library.json"));
  EXPECT_TRUE(rootEntries().empty());
}

TEST_F(ImportTest, OnlyAFailingDialogRejects) {
  DialogShell shell;
  shell.answer = Error("dialog could not be shown");
  desktop->ctx = &shell;
  const Result<ImportResult> failed = desktop->Import();
  // The dialog's message is passed on unchanged, so the page can show the real reason.
  EXPECT_EQ(failed.error.message, "dialog could not be shown");
  EXPECT_EQ(failed.value.added + failed.value.duplicate + failed.value.failed, 0);

  // Without a shell there is no dialog to open, and Import must return an error instead of
  // following the null pointer.
  desktop->ctx = nullptr;
  const Result<ImportResult> withoutShell = desktop->Import();
  EXPECT_FALSE(withoutShell.ok());
  EXPECT_EQ(withoutShell.value.added + withoutShell.value.duplicate + withoutShell.value.failed, 0);
}

// A dialog that stays open until the test answers it.
class HeldDialogShell : public DialogShell {
 public:
  std::promise<void> opened;
  std::promise<std::vector<std::string>> answered;

  Result<std::vector<std::string>> openFiles(const std::string&, const std::vector<FileFilter>&) override {
    // A promise can be fulfilled only once, so this shell serves a single dialog. Signalling comes
    // before waiting: the test answers only after it has seen that the dialog is open, and the
    // reverse order would leave both sides waiting.
    opened.set_value();
    return answered.get_future().get();
  }
};

TEST_F(ImportTest, LibraryStaysUsableWhileTheDialogIsOpen) {
  makeAudio(source("late.wav"), "wav");
  HeldDialogShell shell;
  desktop->ctx = &shell;
  // Import blocks inside the dialog, so it runs on a thread of its own while the test goes on
  // using the library.
  auto running = std::async(std::launch::async, [&] { return desktop->Import(); });
  // Without this wait the checks below could run before the dialog opens and would prove nothing
  // about the locks held during it.
  shell.opened.get_future().wait();

  // Only the import lock is held during the dialog: readers and Remove go on.
  EXPECT_TRUE(desktop->Library().empty());
  // The id has the right length but is unknown, so Remove has nothing to do and reports no error.
  // If Import held the lock that these calls need, they would wait forever, as the answer is given
  // only after them.
  EXPECT_FALSE(desktop->Remove(std::string(64, 'a')));
  MediaResponse response;
  desktop->serveMedia({"GET", "/local/track/" + std::string(64, 'a'), {}}, response);
  EXPECT_EQ(response.status, 404);

  // The checks above use EXPECT, which carries on after a failure. Leaving the test before this
  // answer would hang, because the destructor of the async future waits for Import to finish.
  shell.answered.set_value({source("late.wav")});
  const Result<ImportResult> result = running.get();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value.added, 1);
  EXPECT_EQ(desktop->Library().size(), 1u);
}

}  // namespace
}  // namespace orlune
