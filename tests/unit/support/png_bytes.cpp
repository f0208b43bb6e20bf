/*
 * Builds PNG pictures in memory by joining chunks as strings, with zlib supplying the checksums
 * and the compressed data, and reads the process's peak memory.
 */
#include "tests/unit/support/png_bytes.h"

#include <sys/resource.h>
#include <zlib.h>

namespace orlune::test {

namespace {

std::string be32(std::uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string deflated(const std::string& bytes) {
  // compressBound gives the worst case, so the output always fits. compress2 takes size as the
  // room available and leaves the real length in it.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

}  // namespace

std::string pngChunk(const std::string& type, const std::string& data) {
  // The checksum covers type and data but not the length, so these two are joined first.
  const std::string body = type + data;
  const auto checksum = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(checksum));
}

std::string pngHeader(std::uint32_t width, std::uint32_t height, int depth, int colourType) {
  return pngChunk("IHDR", be32(width) + be32(height) + char(depth) + char(colourType) + std::string(3, '\0'));
}

std::string pngWithTexts(int texts, std::size_t inflated, const std::string& header) {
  std::string png = "\x89PNG\r\n\x1A\n" + header;
  // The explicit 9 keeps both zero bytes after the seven letters: the keyword's end and
  // compression method 0.
  const std::string text =
      pngChunk("zTXt", std::string("Comment\0\0", 9) + deflated(std::string(inflated, 'a')));
  for (int i = 0; i < texts; ++i) png += text;
  png += pngChunk("IDAT", deflated(std::string("\0\x11\x22\x33", 4)));
  return png + pngChunk("IEND", "");
}

long peakMemoryKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace orlune::test
