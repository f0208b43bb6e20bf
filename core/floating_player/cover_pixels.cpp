#include "core/floating_player/cover_pixels.h"

#include <png.h>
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
  return width > 0 && height > 0 && width * height <= coverMaxPixels;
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

std::vector<std::uint32_t> decodePng(std::FILE* file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, file)) return {};
  if (!acceptableSize(image.width, image.height)) {
    png_image_free(&image);
    return {};
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  const std::uint32_t stride = PNG_IMAGE_ROW_STRIDE(image);
  return sample(centredSquare(image.width, image.height),
                [&](int, std::uint32_t y) { return pixels.data() + static_cast<std::size_t>(y) * stride; });
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

void jpegQuiet(j_common_ptr, int) {}

// Decodes row by row and keeps, as RGBA, only the rows the sampling needs. libjpeg reports errors
// by longjmp, so no object with a destructor lives between here and the library's frames.
std::vector<std::uint32_t> decodeJpeg(std::FILE* file) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.emit_message = jpegQuiet;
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

}  // namespace

std::vector<std::uint32_t> coverPixels(const std::string& path) {
  if (path.empty()) return {};
  FilePtr file(std::fopen(path.c_str(), "rb"), std::fclose);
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
