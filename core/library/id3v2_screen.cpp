#include "core/library/id3v2_screen.h"

#include <id3v2extendedheader.h>
#include <id3v2footer.h>
#include <id3v2frame.h>
#include <id3v2header.h>
#include <id3v2synchdata.h>
#include <zlib.h>

#include <algorithm>

namespace orlune {

namespace {

// A cover may be 6 MiB; its frame adds a type, a description and a few bytes of header.
constexpr unsigned kLargestFrame = 7u * 1024 * 1024;
// Any other compressed frame: texts are cut to 1,024 characters anyway, and inflating megabytes
// of text costs the tag library many times as much memory.
constexpr unsigned kLargestOtherFrame = 256u * 1024;
// What all compressed frames of one tag may inflate to, trial inflations included.
constexpr unsigned kInflationBudget = 16u * 1024 * 1024;
constexpr unsigned kDataLengthSize = 4;
constexpr unsigned kFrameHeaderSize = 10;  // ID3v2.3 and ID3v2.4
constexpr char kUnknownFrameId[] = "XXXX";
constexpr char kHiddenTagId[] = "XXX";

// The tag library's own reading of a frame header (flags, sizes, the ID3v2.4 size quirks); the
// class is protected inside Frame.
struct FrameHeaderAccess : TagLib::ID3v2::Frame {
  using TagLib::ID3v2::Frame::Header;
};
using FrameHeader = FrameHeaderAccess::Header;

// Bytes that inflating input (a zlib stream) gives, counting no further than limit + 1.
unsigned long inflatedSize(const TagLib::ByteVector& input, unsigned long limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return limit + 1;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = input.size();
  unsigned char scratch[64 * 1024];
  unsigned long produced = 0;
  int status = Z_OK;
  while (status == Z_OK && produced <= limit) {
    stream.next_out = scratch;
    stream.avail_out = sizeof scratch;
    status = inflate(&stream, Z_NO_FLUSH);
    produced += sizeof scratch - stream.avail_out;
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // the input ends early
  }
  inflateEnd(&stream);
  return produced;
}

class FrameScreen {
 public:
  FrameScreen(const TagLib::ID3v2::Header& header, const TagLib::ByteVector& data)
      : header(header), data(data), version(header.majorVersion()) {}

  // Offsets (in data) of the frames to leave out, in the tag library's own walk.
  std::vector<unsigned> framesToLeaveOut() {
    std::vector<unsigned> out;
    unsigned position = 0;
    unsigned end = data.size();
    if (header.extendedHeader()) {
      TagLib::ID3v2::ExtendedHeader extended;
      extended.setData(data);
      if (extended.size() <= data.size()) position += extended.size();
    }
    if (header.footerPresent() && TagLib::ID3v2::Footer::size() <= end - position) {
      end -= TagLib::ID3v2::Footer::size();
    }
    while (position + kFrameHeaderSize < end && data.at(position) != 0) {
      const TagLib::ByteVector rest = data.mid(position);
      const FrameHeader frame(rest, version);
      const unsigned smallest = frame.dataLengthIndicator() ? kDataLengthSize : 0;
      if (frame.frameID().size() != 4 || frame.frameSize() <= smallest || frame.frameSize() > rest.size())
        break;
      if (leaveOut(frame, rest)) out.push_back(position);
      position += frame.frameSize() + kFrameHeaderSize;
    }
    return out;
  }

 private:
  bool leaveOut(const FrameHeader& frame, const TagLib::ByteVector& rest) {
    if (frame.frameID() == "CHAP" || frame.frameID() == "CTOC") return true;
    if (!frame.compression() && !frame.encryption()) return false;
    const bool declaresLength = frame.compression() || frame.dataLengthIndicator();
    const unsigned declared =
        declaresLength ? TagLib::ID3v2::SynchData::toUInt(rest.mid(kFrameHeaderSize, 4)) : frame.frameSize();
    const unsigned frameLimit = frame.frameID() == "APIC" ? kLargestFrame : kLargestOtherFrame;
    if (declared > frameLimit) return true;
    if (frame.encryption()) return false;  // copied as it is, never inflated
    // The tag library inflates from the frame's data to the end of what it was handed: the
    // frame alone when it undoes unsynchronisation first, else the rest of the tag.
    const bool unsynchronised = version >= 4 && (header.unsynchronisation() || frame.unsynchronisation());
    const TagLib::ByteVector input =
        unsynchronised ? TagLib::ID3v2::SynchData::decode(rest.mid(kFrameHeaderSize, frame.frameSize()))
                             .mid(kDataLengthSize)
                       : rest.mid(kFrameHeaderSize + kDataLengthSize);
    const unsigned long limit = std::min(frameLimit, budget);
    const unsigned long inflated = inflatedSize(input, limit);
    budget -= static_cast<unsigned>(std::min<unsigned long>(inflated, budget));
    return inflated > limit;
  }

  const TagLib::ID3v2::Header& header;
  const TagLib::ByteVector& data;
  const unsigned version;
  unsigned budget = kInflationBudget;
};

}  // namespace

std::vector<BytePatch> screenId3v2(TagLib::IOStream& stream, long offset) {
  stream.seek(offset);
  const TagLib::ByteVector headerBytes = stream.readBlock(TagLib::ID3v2::Header::size());
  if (!headerBytes.startsWith(TagLib::ID3v2::Header::fileIdentifier())) return {};
  const TagLib::ID3v2::Header header(headerBytes);
  // ID3v2.2 frames carry no flags: nothing is compressed, encrypted or nested there.
  if (header.majorVersion() < 3 || header.tagSize() == 0) return {};
  const TagLib::ByteVector raw = stream.readBlock(header.tagSize());
  const bool wholeTagUnsynchronised = header.unsynchronisation() && header.majorVersion() <= 3;
  const TagLib::ByteVector data = wholeTagUnsynchronised ? TagLib::ID3v2::SynchData::decode(raw) : raw;
  const std::vector<unsigned> frames = FrameScreen(header, data).framesToLeaveOut();
  if (frames.empty()) return {};
  if (wholeTagUnsynchronised) return {{offset, kHiddenTagId}};
  const long firstFrame = offset + static_cast<long>(TagLib::ID3v2::Header::size());
  const unsigned char clearedFlags = header.majorVersion() == 3 ? 0xC0 : 0x0C;  // compression, encryption
  std::vector<BytePatch> patches;
  for (const unsigned position : frames) {
    const long start = firstFrame + static_cast<long>(position);
    const auto flags = static_cast<unsigned char>(data.at(position + kFrameHeaderSize - 1));
    patches.push_back({start, kUnknownFrameId});
    patches.push_back(
        {start + kFrameHeaderSize - 1, std::string(1, static_cast<char>(flags & ~clearedFlags))});
  }
  return patches;
}

}  // namespace orlune
