#include "core/floating_player/cover_pixels.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <jpeglib.h>

namespace orlune {

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Where the centred square starts and how big it is.
struct Square {
  std::uint32_t x0, y0, side;
};

Square centredSquare(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t side = std::min(width, height);
  return {(width - side) / 2, (height - side) / 2, side};
}

std::uint32_t sampledRow(const Square& square, int i) {
  return square.y0 + static_cast<std::uint32_t>(static_cast<std::uint64_t>(square.side) * i / coverSide);
}

bool acceptableSize(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= coverMaxSide && height <= coverMaxSide &&
         width * height <= coverMaxPixels;
}

// Samples the square; row(i, y) gives the RGBA bytes of source row y, the one sampled for output
// row i.
std::vector<std::uint32_t> sample(const Square& square,
                                  const std::function<const std::uint8_t*(int, std::uint32_t)>& row) {
  std::vector<std::uint32_t> out(coverSide * coverSide);
  for (int i = 0; i < coverSide; ++i) {
    const std::uint8_t* line = row(i, sampledRow(square, i));
    for (int j = 0; j < coverSide; ++j) {
      const std::uint8_t* p =
          line + 4 * (square.x0 + static_cast<std::uint64_t>(square.side) * j / coverSide);
      out[i * coverSide + j] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
  }
  return out;
}

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void pngQuiet(png_structp, png_const_charp) {}

// Only the chunks that make the pixels are read: every ancillary chunk (texts, profiles, palettes
// of suggestions...) is skipped unread, whatever it holds, so that a small file cannot make the
// decoder inflate or keep large amounts of data beside the picture.
void ignoreAncillaryChunks(png_structp png) {
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_cache_max(png, 1);
  png_set_chunk_malloc_max(png, coverPngChunkMemory);
  png_set_user_limits(png, coverMaxSide, coverMaxSide);
}

// Decodes row by row and keeps, as RGBA, only the rows the sampling needs. For an interlaced
// picture every pass refines the same rows, so a sampled row gets the same buffer in each pass and
// every other row a scratch one. libpng reports errors by longjmp: no object with a destructor is
// made between setjmp and the library's frames.
std::vector<std::uint32_t> decodePng(std::FILE* file) {
  PngRead read;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  if (!read.png) return {};
  read.info = png_create_info_struct(read.png);
  if (!read.info) return {};
  std::vector<std::vector<std::uint8_t>> kept(coverSide);
  std::vector<int> keptFor;  // per source row: the index in kept of its buffer, or -1
  std::vector<std::uint8_t> scratch;
  Square square{0, 0, 0};
  if (setjmp(png_jmpbuf(read.png))) return {};
  ignoreAncillaryChunks(read.png);
  png_init_io(read.png, file);
  png_read_info(read.png, read.info);
  const png_uint_32 width = png_get_image_width(read.png, read.info);
  const png_uint_32 height = png_get_image_height(read.png, read.info);
  if (!acceptableSize(width, height)) return {};
  png_set_expand(read.png);
  png_set_scale_16(read.png);
  png_set_gray_to_rgb(read.png);
  png_set_add_alpha(read.png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(read.png);
  png_read_update_info(read.png, read.info);
  if (png_get_rowbytes(read.png, read.info) != static_cast<std::size_t>(width) * 4) return {};
  square = centredSquare(width, height);
  keptFor.assign(height, -1);
  for (int i = 0; i < coverSide; ++i) {
    const std::uint32_t y = sampledRow(square, i);
    if (keptFor[y] < 0) {
      keptFor[y] = i;
      kept[i].resize(static_cast<std::size_t>(width) * 4);
    }
  }
  scratch.resize(static_cast<std::size_t>(width) * 4);
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < height; ++y)
      png_read_row(read.png, keptFor[y] >= 0 ? kept[keptFor[y]].data() : scratch.data(), nullptr);
  return sample(square, [&](int, std::uint32_t y) { return kept[keptFor[y]].data(); });
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

void jpegQuiet(j_common_ptr, int) {}

// A progressive picture is read scan by scan before its first row comes out, and each scan costs
// about as much as the picture's size; a small file can repeat scans thousands of times. The
// monitor gives up once the scans read exceed what the picture's size allows.
struct JpegScanLimit {
  jpeg_progress_mgr manager;
  int allowedScans;
};

void jpegCheckScans(j_common_ptr common) {
  const auto* info = reinterpret_cast<j_decompress_ptr>(common);
  const auto* limit = reinterpret_cast<const JpegScanLimit*>(common->progress);
  if (info->input_scan_number > limit->allowedScans) jpegFail(common);
}

int allowedScans(std::uint64_t pixels) {
  const std::uint64_t bySize = coverJpegScanWork / std::max<std::uint64_t>(pixels, 1);
  return static_cast<int>(std::clamp<std::uint64_t>(bySize, 1, coverMaxJpegScans));
}

// Decodes row by row and keeps, as RGBA, only the rows the sampling needs. libjpeg reports errors
// by longjmp, so no object with a destructor lives between here and the library's frames.
std::vector<std::uint32_t> decodeJpeg(std::FILE* file) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.emit_message = jpegQuiet;
  JpegScanLimit scans{};
  scans.manager.progress_monitor = jpegCheckScans;
  std::vector<std::vector<std::uint8_t>> kept(coverSide);
  Square square{0, 0, 0};
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      !acceptableSize(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  info.out_color_space = JCS_RGB;
  scans.allowedScans = allowedScans(std::uint64_t{info.image_width} * info.image_height);
  info.progress = &scans.manager;
  jpeg_start_decompress(&info);
  square = centredSquare(info.output_width, info.output_height);
  JSAMPARRAY line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              info.output_width * info.output_components, 1);
  int next = 0;
  while (info.output_scanline < info.output_height && next < coverSide) {
    const std::uint32_t y = info.output_scanline;
    jpeg_read_scanlines(&info, line, 1);
    for (; next < coverSide && sampledRow(square, next) == y; ++next) {
      kept[next].resize(static_cast<std::size_t>(info.output_width) * 4);
      for (std::uint32_t x = 0; x < info.output_width; ++x) {
        std::memcpy(&kept[next][4 * x], &line[0][3 * x], 3);
        kept[next][4 * x + 3] = 255;
      }
    }
  }
  jpeg_abort_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (next < coverSide) return {};
  return sample(square, [&](int i, std::uint32_t) { return kept[i].data(); });
}

// The file at path open for reading, or null when it is not a regular file: opening a FIFO or a
// device would wait, or never end, instead of reading a picture.
std::FILE* openRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) ::close(fd);
  return file;
}

}  // namespace

std::vector<std::uint32_t> coverPixels(const std::string& path) {
  if (path.empty()) return {};
  FilePtr file(openRegularFile(path), std::fclose);
  if (!file) return {};
  unsigned char signature[8] = {};
  const std::size_t got = std::fread(signature, 1, sizeof signature, file.get());
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return {};
  if (got == 8 && png_sig_cmp(signature, 0, 8) == 0) return decodePng(file.get());
  if (got >= 3 && signature[0] == 0xFF && signature[1] == 0xD8 && signature[2] == 0xFF)
    return decodeJpeg(file.get());
  return {};
}

}  // namespace orlune
