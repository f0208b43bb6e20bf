#include "core/library/tags.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include "core/common/text.h"
#include "tests/unit/support/audio_fixtures.h"
#include "tests/unit/support/png_bytes.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using test::TempDir;

// Tags a file made by makeAudio with the title "Title" and, as `shape` says, one or more pictures
// of `size` bytes each (PNG bytes, zeros after the signature), with mutagen.
const char* const kHugeTagScript = R"PY(
import base64, sys
from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3, APIC, TIT2
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggvorbis import OggVorbis
shape, path, size, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = b"\x89PNG\r\n\x1a\n" + bytes(size - 8)
if shape == "mp3":
    tags = ID3()
    tags.add(TIT2(encoding=3, text="Title"))
    for i in range(count):
        tags.add(APIC(encoding=3, mime="image/png", type=3, desc=str(i), data=data))
    tags.save(path)
elif shape == "m4a":
    m4a = MP4(path)
    m4a["\xa9nam"] = ["Title"]
    m4a["covr"] = [MP4Cover(data, imageformat=MP4Cover.FORMAT_PNG)] * count
    m4a.save()
elif shape == "flac":
    flac = FLAC(path)
    flac["title"] = "Title"
    for i in range(count):
        picture = Picture()
        picture.type, picture.mime, picture.desc, picture.data = 3, "image/png", str(i), data
        flac.add_picture(picture)
    flac.save()
elif shape == "ogg":
    picture = Picture()
    picture.type, picture.mime, picture.data = 3, "image/png", data
    ogg = OggVorbis(path)
    ogg["title"] = "Title"
    ogg["metadata_block_picture"] = [base64.b64encode(picture.write()).decode("ascii")] * count
    ogg.save()
)PY";

#ifdef __SANITIZE_ADDRESS__
// Blocks freed stay in AddressSanitizer's quarantine (256 MiB by default): there the peak also
// counts the padding the tag library read and dropped. The plain build checks the bound.
constexpr long kFreedButHeldKiB = 256 * 1024;
#else
constexpr long kFreedButHeldKiB = 0;
#endif

struct HugeTagCase {
  std::string format;
  std::size_t pictureSize;
  int pictures;
  std::string title;  // what is still read: the title, or nothing when the tag is passed over whole
};

void PrintTo(const HugeTagCase& c, std::ostream* out) { *out << c.format; }

class HugeTags : public ::testing::TestWithParam<HugeTagCase> {};

Result<AudioTags> readTagsOf(const std::string& path, const std::string& ext) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  Result<AudioTags> tags = readTags(fd, ext);
  ::close(fd);
  return tags;
}

// Tags whose pictures take far more than a cover may (48 MiB in one MP4 item; many large FLAC
// picture blocks; a huge Ogg comment; an ID3v2 tag of 48 MiB) are read without holding them:
// every read is bounded, and picture sizes are checked in the headers before reading.
TEST_P(HugeTags, ArePassedOverWithinBoundedMemory) {
  const HugeTagCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("huge." + c.format);
  test::makeAudio(path, c.format);
  test::writeFile(dir.file("tag.py"), kHugeTagScript);
  test::run("/usr/bin/python3 " + dir.file("tag.py") + " " + c.format + " " + path + " " +
            std::to_string(c.pictureSize) + " " + std::to_string(c.pictures));
  const long before = test::peakMemoryKiB();
  const Result<AudioTags> tags = readTagsOf(path, "." + c.format);
  EXPECT_LT(test::peakMemoryKiB() - before, 64 * 1024 + kFreedButHeldKiB) << "KiB more at the peak";
  EXPECT_EQ(tags.value.title, c.title) << tags.error.message;
  EXPECT_FALSE(tags.value.picture);
}

INSTANTIATE_TEST_SUITE_P(Formats, HugeTags,
                         ::testing::Values(HugeTagCase{"m4a", 48u << 20, 1, "Title"},
                                           HugeTagCase{"flac", 10u << 20, 8, "Title"},
                                           HugeTagCase{"ogg", 10u << 20, 1, ""},
                                           HugeTagCase{"mp3", 48u << 20, 1, ""}),
                         [](const ::testing::TestParamInfo<HugeTagCase>& info) { return info.param.format; });

// Only the first picture that can be a cover is kept of a FLAC file's picture blocks: one too
// large to be a cover is passed over for the next.
TEST(FlacPictures, TheFirstThatCanBeACoverIsRead) {
  TempDir dir;
  const std::string path = dir.file("pictures.flac");
  test::makeAudio(path, "flac");
  test::tagWithMutagen(path, "flac", {"Title", "", "", ""});
  test::writeFile(dir.file("tag.py"), kHugeTagScript);
  test::run("/usr/bin/python3 " + dir.file("tag.py") + " flac " + path + " " + std::to_string(8u << 20) +
            " 1");
  test::run("convert -size 8x8 xc:red " + dir.file("small.png") + " && metaflac --import-picture-from=" +
            test::shellQuote("3|image/png|small||" + dir.file("small.png")) + " " + path);
  const Result<AudioTags> tags = readTagsOf(path, ".flac");
  ASSERT_TRUE(tags.ok()) << tags.error.message;
  EXPECT_EQ(tags.value.title, "Title");
  ASSERT_TRUE(tags.value.picture);
  EXPECT_EQ(*tags.value.picture, test::readFile(dir.file("small.png")));
}

// Tag texts are cut after 1,024 characters, never inside one; a compressed title frame that
// inflates to 7 MiB is left out before the tag library inflates it.
TEST(TagTexts, AreCutAfter1024Characters) {
  TempDir dir;
  const std::string script = R"PY(
import struct, sys, zlib
from mutagen.id3 import ID3, TALB, TPE1
path = sys.argv[1]
tags = ID3()
tags.add(TPE1(encoding=3, text="\u00e9" * 1023 + "\U0001F3B5\U0001F3B5"))
tags.add(TALB(encoding=3, text="x" * 3000))
tags.save(path, v2_version=3)
data = open(path, "rb").read()
size = ((data[6] & 127) << 21) | ((data[7] & 127) << 14) | ((data[8] & 127) << 7) | (data[9] & 127)
body = b"\x00" + b"\xe8" * (7 * 1024 * 1024 - 16)
packed = struct.pack(">I", len(body)) + zlib.compress(body, 9)
frame = b"TIT2" + struct.pack(">IH", len(packed), 0x0080) + packed
frames = frame + data[10:10 + size]  # before the padding that follows the frames
synchsafe = bytes([(len(frames) >> 21) & 127, (len(frames) >> 14) & 127, (len(frames) >> 7) & 127, len(frames) & 127])
open(path, "wb").write(data[:6] + synchsafe + frames + data[10 + size:])
)PY";
  const std::string path = dir.file("long.mp3");
  test::makeAudio(path, "mp3");
  test::writeFile(dir.file("tag.py"), script);
  test::run("/usr/bin/python3 " + dir.file("tag.py") + " " + path);
  const long before = test::peakMemoryKiB();
  const Result<AudioTags> tags = readTagsOf(path, ".mp3");
  EXPECT_LT(test::peakMemoryKiB() - before, 64 * 1024) << "KiB more at the peak";
  ASSERT_TRUE(tags.ok()) << tags.error.message;
  EXPECT_EQ(countCodePoints(tags.value.title), 0u);
  std::string artist;
  for (int i = 0; i < 1023; ++i) artist += "\u00e9";
  EXPECT_TRUE(tags.value.artist == artist + "\U0001F3B5")  // the second note is cut, not split
      << countCodePoints(tags.value.artist) << " characters, " << tags.value.artist.size() << " bytes";
  EXPECT_EQ(tags.value.album, std::string(1024, 'x'));
}

}  // namespace
}  // namespace orlune
