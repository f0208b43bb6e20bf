#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/floating_player/cover_pixels.h"
#include "tests/unit/support/png_bytes.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using test::TempDir;

struct Rgb {
  int red, green, blue;
};

Rgb split(std::uint32_t pixel) { return {int(pixel >> 16), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)}; }

bool near(std::uint32_t pixel, Rgb want, int tolerance = 6) {
  const Rgb got = split(pixel);
  return std::abs(got.red - want.red) <= tolerance && std::abs(got.green - want.green) <= tolerance &&
         std::abs(got.blue - want.blue) <= tolerance && (pixel >> 24) == 0;
}

// Writes an RGBA PNG whose pixels come from colour(x, y).
void writePng(const std::string& path, int width, int height,
              const std::function<std::array<std::uint8_t, 4>(int, int)>& colour) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto c = colour(x, y);
      std::copy(c.begin(), c.end(), pixels.begin() + (static_cast<std::size_t>(y) * width + x) * 4);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
}

TEST(CoverPixels, NothingForEmptyMissingOrForeignFiles) {
  TempDir dir;
  EXPECT_TRUE(coverPixels("").empty());
  EXPECT_TRUE(coverPixels(dir.file("missing.png")).empty());
  test::writeFile(dir.file("text.cover"), "not a picture at all");
  EXPECT_TRUE(coverPixels(dir.file("text.cover")).empty());
  test::run("convert -size 20x20 xc:red " + dir.file("red.gif"));
  EXPECT_TRUE(coverPixels(dir.file("red.gif")).empty());
  test::writeFile(dir.file("cut.png"), test::readFile(dir.file("red.gif")).substr(0, 3));
  EXPECT_TRUE(coverPixels(dir.file("cut.png")).empty());
}

TEST(CoverPixels, WidePictureShowsItsCentralSquare) {
  TempDir dir;
  // Red side bands outside the central 2000 × 2000; inside, a green top-left quarter on blue.
  test::run(
      "convert -size 3000x2000 xc:blue -fill red -draw 'rectangle 0,0 499,1999' "
      "-draw 'rectangle 2500,0 2999,1999' -fill lime -draw 'rectangle 500,0 1499,999' " +
      dir.file("wide.png") + " && convert " + dir.file("wide.png") + " -quality 95 " + dir.file("wide.jpg"));
  for (const char* name : {"wide.png", "wide.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint32_t> block = coverPixels(dir.file(name));
    ASSERT_EQ(block.size(), 25'600u);
    EXPECT_TRUE(near(block[0], {0, 255, 0}));
    EXPECT_TRUE(near(block[79 * 160 + 79], {0, 255, 0}));
    EXPECT_TRUE(near(block[80 * 160 + 80], {0, 0, 255}));
    EXPECT_TRUE(near(block[159], {0, 0, 255}));
    EXPECT_TRUE(near(block[159 * 160 + 159], {0, 0, 255}));
    EXPECT_TRUE(near(block[159 * 160], {0, 0, 255}));
  }
}

TEST(CoverPixels, SmallPictureRepeatsPixelsNearestNeighbour) {
  TempDir dir;
  const std::string path = dir.file("small.png");
  writePng(path, 100, 100, [](int x, int y) {
    return std::array<std::uint8_t, 4>{std::uint8_t(x * 2), std::uint8_t(y * 2), 7, 255};
  });
  const std::vector<std::uint32_t> block = coverPixels(path);
  ASSERT_EQ(block.size(), 25'600u);
  for (int i = 0; i < 160; i += 7)
    for (int j = 0; j < 160; j += 3) {
      const std::uint32_t want =
          (std::uint32_t(100 * j / 160 * 2) << 16) | (std::uint32_t(100 * i / 160 * 2) << 8) | 7;
      ASSERT_EQ(block[i * 160 + j], want) << i << "," << j;
    }
  EXPECT_EQ(block[0], block[1]);  // source column 0 is used twice
}

TEST(CoverPixels, TransparencyIsIgnored) {
  TempDir dir;
  const std::string path = dir.file("clear.png");
  writePng(path, 32, 32, [](int, int) { return std::array<std::uint8_t, 4>{10, 20, 30, 0}; });
  const std::vector<std::uint32_t> block = coverPixels(path);
  ASSERT_EQ(block.size(), 25'600u);
  EXPECT_EQ(block[1234], 0x0A141Eu);
}

TEST(CoverPixels, PixelCountBound) {
  TempDir dir;
  test::run("convert -size 6000x4000 xc:'#336699' -quality 80 " + dir.file("limit.jpg") +
            " && convert -size 5000x5000 xc:'#336699' -quality 80 " + dir.file("over.jpg"));
  const std::vector<std::uint32_t> limit = coverPixels(dir.file("limit.jpg"));
  ASSERT_EQ(limit.size(), 25'600u);
  EXPECT_TRUE(near(limit[12345], {0x33, 0x66, 0x99}));
  EXPECT_TRUE(coverPixels(dir.file("over.jpg")).empty());
}

// The picture's scans with its last scan repeated `more` times more.
std::string withRepeatedLastScan(const std::string& jpeg, int more) {
  const std::size_t last = jpeg.rfind("\xFF\xDA");
  const std::size_t end = jpeg.rfind("\xFF\xD9");
  EXPECT_TRUE(last != std::string::npos && end != std::string::npos && last < end);
  std::string out = jpeg.substr(0, end);
  const std::string scan = jpeg.substr(last, end - last);
  for (int i = 0; i < more; ++i) out += scan;
  return out + "\xFF\xD9";
}

// Hundreds of compressed text chunks beside one pixel used to be inflated and kept whole.
TEST(CoverPixels, TextChunksAreNeitherInflatedNorKept) {
  TempDir dir;
  const std::string path = dir.file("texts.png");
  test::writeFile(path, test::pngWithTexts(64, 7'000'000));
  ASSERT_LT(test::readFile(path).size(), 1024u * 1024);
  const long before = test::peakMemoryKiB();
  const std::vector<std::uint32_t> block = coverPixels(path);
  EXPECT_LT(test::peakMemoryKiB() - before, 64 * 1024) << "KiB more at the peak";
  ASSERT_EQ(block.size(), 25'600u);
  EXPECT_EQ(block[0], 0x112233u);
  EXPECT_EQ(block[25'599], 0x112233u);
}

TEST(CoverPixels, ProgressiveJpegScansAreBounded) {
  TempDir dir;
  test::run("convert -size 64x64 gradient:red-blue -interlace JPEG -quality 90 " + dir.file("small.jpg") +
            " && convert -size 6000x4000 gradient:red-blue -interlace JPEG -quality 60 " +
            dir.file("large.jpg"));
  const std::string small = test::readFile(dir.file("small.jpg"));
  const std::string large = test::readFile(dir.file("large.jpg"));
  struct Case {
    std::string name, bytes;
    bool decoded;
  };
  const std::vector<Case> cases = {
      {"small, as encoded", small, true},
      {"small, one scan more", withRepeatedLastScan(small, 1), true},
      {"small, one scan a thousand times", withRepeatedLastScan(small, 1000), false},
      {"largest, as encoded", large, true},
      {"largest, scans past the work bound", withRepeatedLastScan(large, 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir.file("scans.jpg"), c.bytes);
    EXPECT_EQ(coverPixels(dir.file("scans.jpg")).size(), c.decoded ? 25'600u : 0u);
  }
}

TEST(CoverPixels, OnlyRegularFilesAreRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  EXPECT_TRUE(coverPixels(dir.file("fifo.png")).empty());  // would wait for a writer for ever
  EXPECT_TRUE(coverPixels(dir.path()).empty());
}

TEST(CoverPixels, InterlacedAndPalettePngs) {
  TempDir dir;
  test::run("convert -size 300x200 xc:'#336699' -interlace PNG " + dir.file("interlaced.png") +
            " && convert -size 50x50 xc:'#996633' -colors 4 PNG8:" + dir.file("palette.png") +
            " && convert -size 40x40 xc:gray40 -depth 16 -colorspace Gray " + dir.file("gray16.png"));
  const std::vector<std::pair<std::string, Rgb>> cases = {{"interlaced.png", {0x33, 0x66, 0x99}},
                                                          {"palette.png", {0x99, 0x66, 0x33}},
                                                          {"gray16.png", {102, 102, 102}}};
  for (const auto& [name, colour] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::uint32_t> block = coverPixels(dir.file(name));
    ASSERT_EQ(block.size(), 25'600u);
    EXPECT_TRUE(near(block[0], colour));
    EXPECT_TRUE(near(block[25'599], colour));
  }
}

}  // namespace
}  // namespace orlune
