#include "core/library/tags.h"

#include <sys/stat.h>
#include <unistd.h>

#include <attachedpictureframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v1tag.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <rifffile.h>
#include <tiostream.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/common/text.h"
#include "core/library/id3v2_screen.h"

namespace orlune {

namespace {

constexpr const char* kNoTags = "no tags";

// What one read of the tag library may ask for, and what all its reads of one file may add up to.
// Every useful piece (an ID3v2 tag with its cover, an MP4 item, a FLAC block) is far smaller; a
// file that asks for more gets short reads, which the tag library takes for a broken tag.
constexpr unsigned long kLargestRead = 16ul * 1024 * 1024;
constexpr unsigned long kReadBudget = 128ul * 1024 * 1024;
// A picture block larger than this holds no usable cover: the picture itself may be 6 MiB.
constexpr unsigned long kLargestPictureBlock = 7ul * 1024 * 1024;
// The Vorbis identification and comment packets together; a cover in a comment is base64, so
// 6 MiB of picture take 8 MiB.
constexpr unsigned long kLargestOggHeaders = 12ul * 1024 * 1024;
// Texts longer than this are cut: no title, artist or album needs more.
constexpr std::size_t kLongestText = 1024;

// A read-only TagLib stream over a file the caller already has open, so that the tags come from
// the very file that was copied and never from whatever the path names by now. Reads and seeks
// move the descriptor's own position; every write is refused. Patches replace bytes in what
// reads give, never in the file.
class DescriptorStream : public TagLib::IOStream {
 public:
  explicit DescriptorStream(int descriptor) : fd(descriptor) {}

  void addPatches(const std::vector<BytePatch>& more) {
    patches.insert(patches.end(), more.begin(), more.end());
  }

  TagLib::FileName name() const override { return TagLib::FileName(""); }

  TagLib::ByteVector readBlock(unsigned long length) override {
    // A corrupt size field may ask for far more than the file holds; never allocate beyond it,
    // nor beyond what one read or all reads may take.
    if (length > kLargestRead || length > budget) return {};
    const long position = tell();
    const long available = position < 0 ? 0 : std::max(0L, this->length() - position);
    const unsigned long wanted = std::min(length, static_cast<unsigned long>(available));
    budget -= wanted;
    TagLib::ByteVector block(static_cast<unsigned int>(wanted), '\0');
    unsigned long filled = 0;
    while (filled < wanted) {
      const ssize_t got = ::read(fd, block.data() + filled, wanted - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<unsigned long>(got);
    }
    block.resize(static_cast<unsigned int>(filled));
    applyPatches(position, block);
    return block;
  }

  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  void truncate(long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd >= 0; }

  void seek(long offset, Position from) override {
    const int whence = from == Beginning ? SEEK_SET : from == Current ? SEEK_CUR : SEEK_END;
    ::lseek(fd, offset, whence);
  }

  long tell() const override { return static_cast<long>(::lseek(fd, 0, SEEK_CUR)); }

  long length() override {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<long>(info.st_size) : 0;
  }

 private:
  void applyPatches(long position, TagLib::ByteVector& block) const {
    const long blockEnd = position + static_cast<long>(block.size());
    for (const BytePatch& patch : patches) {
      const long from = std::max(position, patch.offset);
      const long to = std::min(blockEnd, patch.offset + static_cast<long>(patch.bytes.size()));
      for (long at = from; at < to; ++at)
        block[static_cast<unsigned>(at - position)] =
            patch.bytes[static_cast<std::size_t>(at - patch.offset)];
    }
  }

  const int fd;
  std::vector<BytePatch> patches;
  unsigned long budget = kReadBudget;
};

std::uint32_t bigEndian(const TagLib::ByteVector& bytes, unsigned at, unsigned count) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Where the FLAC stream begins: after an ID3v2 tag at the start, if there is one.
long flacStart(TagLib::IOStream& stream) {
  stream.seek(0);
  const TagLib::ByteVector id3 = stream.readBlock(TagLib::ID3v2::Header::size());
  if (!id3.startsWith(TagLib::ID3v2::Header::fileIdentifier())) return 0;
  return static_cast<long>(TagLib::ID3v2::Header(id3).completeTagSize());
}

// Looks at the FLAC metadata block headers before the tag library reads the blocks, and turns
// into padding (which it reads and drops) every block it would otherwise keep in memory for
// nothing: pictures after the first, pictures too large to be a cover, and blocks of kinds no
// tag is read from. Gives no patches when the stream does not begin where expected.
std::vector<BytePatch> screenFlacBlocks(TagLib::IOStream& stream) {
  constexpr unsigned kStreamInfo = 0, kPadding = 1, kComment = 4, kPicture = 6;
  std::vector<BytePatch> patches;
  long at = flacStart(stream);
  stream.seek(at);
  if (stream.readBlock(4) != "fLaC") return {};
  at += 4;
  bool pictureKept = false;
  for (bool last = false; !last;) {
    stream.seek(at);
    const TagLib::ByteVector header = stream.readBlock(4);
    if (header.size() != 4) break;
    last = (static_cast<unsigned char>(header[0]) & 0x80) != 0;
    const unsigned type = static_cast<unsigned char>(header[0]) & 0x7F;
    const std::uint32_t length = bigEndian(header, 1, 3);
    bool keep = type == kStreamInfo || type == kComment;
    if (type == kPicture && !pictureKept && length <= kLargestPictureBlock) keep = pictureKept = true;
    if (!keep && type != kPadding)
      patches.push_back({at, std::string(1, static_cast<char>((last ? 0x80 : 0) | kPadding))});
    at += 4 + static_cast<long>(length);
  }
  return patches;
}

// The size of the Vorbis identification and comment packets (the first two packets of the first
// stream), walking the page headers only; more than kLargestOggHeaders + 1 is not counted.
unsigned long oggHeaderPacketsSize(TagLib::IOStream& stream) {
  constexpr unsigned kPageHeader = 27;
  unsigned long total = 0;
  int packetsEnded = 0;
  long at = 0;
  while (packetsEnded < 2 && total <= kLargestOggHeaders) {
    stream.seek(at);
    const TagLib::ByteVector header = stream.readBlock(kPageHeader);
    if (header.size() != kPageHeader || !header.startsWith("OggS")) break;
    const unsigned segments = static_cast<unsigned char>(header[26]);
    const TagLib::ByteVector lacing = stream.readBlock(segments);
    if (lacing.size() != segments) break;
    unsigned long body = 0;
    for (unsigned i = 0; i < segments; ++i) {
      const auto value = static_cast<unsigned char>(lacing[i]);
      body += value;
      if (packetsEnded >= 2) continue;
      total += value;
      if (value < 255) ++packetsEnded;
    }
    at += kPageHeader + segments + static_cast<long>(body);
  }
  return total;
}

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

std::string bytesOf(const TagLib::ByteVector& data) { return std::string(data.data(), data.size()); }

const TagLib::String& firstNonEmpty(const TagLib::String& preferred, const TagLib::String& fallback) {
  return preferred.isEmpty() ? fallback : preferred;
}

void takeTexts(const TagLib::Tag& tag, AudioTags& out) {
  out.title = utf8(tag.title());
  out.artist = utf8(tag.artist());
  out.album = utf8(tag.album());
}

// ID3v2 wins field by field over ID3v1, which has no pictures. Either tag may be absent.
Result<AudioTags> fromId3(const TagLib::ID3v2::Tag* v2, const TagLib::ID3v1::Tag* v1) {
  if (v2 == nullptr && v1 == nullptr) return Error(kNoTags);
  const TagLib::String none;
  AudioTags tags;
  tags.title = utf8(firstNonEmpty(v2 ? v2->title() : none, v1 ? v1->title() : none));
  tags.artist = utf8(firstNonEmpty(v2 ? v2->artist() : none, v1 ? v1->artist() : none));
  tags.album = utf8(firstNonEmpty(v2 ? v2->album() : none, v1 ? v1->album() : none));
  if (v2 != nullptr) {
    for (TagLib::ID3v2::Frame* frame : v2->frameList("APIC")) {
      if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
        tags.picture = bytesOf(picture->picture());
        break;
      }
    }
  }
  return tags;
}

// A TagLib file that only lends its stream to the ID3 tag classes.
class BareFile : public TagLib::File {
 public:
  explicit BareFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

// ID3v2 at the very start and ID3v1 in the last 128 bytes, where taggers put them. TagLib's own
// MPEG reader would instead search byte by byte up to the first audio frame, which takes minutes
// on a large file that has none (any non-MP3 file named .mp3), while the import lock is held.
Result<AudioTags> readMpeg(DescriptorStream& stream) {
  stream.addPatches(screenId3v2(stream, 0));
  BareFile file(&stream);
  const long length = file.length();
  std::unique_ptr<TagLib::ID3v2::Tag> v2;
  file.seek(0);
  if (file.readBlock(3) == TagLib::ID3v2::Header::fileIdentifier()) {
    v2 = std::make_unique<TagLib::ID3v2::Tag>(&file, 0, TagLib::ID3v2::FrameFactory::instance());
  }
  std::unique_ptr<TagLib::ID3v1::Tag> v1;
  constexpr long kId3v1Size = 128;
  if (length >= kId3v1Size) {
    file.seek(length - kId3v1Size);
    if (file.readBlock(3) == TagLib::ID3v1::Tag::fileIdentifier()) {
      v1 = std::make_unique<TagLib::ID3v1::Tag>(&file, length - kId3v1Size);
    }
  }
  return fromId3(v2.get(), v1.get());
}

// The chunk list of a RIFF file as the tag library itself reads it, and nothing more.
class RiffChunks : public TagLib::RIFF::File {
 public:
  explicit RiffChunks(TagLib::IOStream* stream) : TagLib::RIFF::File(stream, LittleEndian) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }

  // Where the ID3 chunks' data begins.
  std::vector<long> id3Offsets() const {
    std::vector<long> offsets;
    for (unsigned i = 0; i < chunkCount(); ++i) {
      if (chunkName(i) == "ID3 " || chunkName(i) == "id3 ")
        offsets.push_back(static_cast<long>(chunkOffset(i)));
    }
    return offsets;
  }
};

Result<AudioTags> readWav(DescriptorStream& stream) {
  std::vector<long> id3Offsets;
  {
    const RiffChunks chunks(&stream);
    id3Offsets = chunks.id3Offsets();
  }
  for (const long offset : id3Offsets) stream.addPatches(screenId3v2(stream, offset));
  stream.seek(0, TagLib::IOStream::Beginning);
  TagLib::RIFF::WAV::File file(&stream, false);
  if (!file.isValid()) return Error(kNoTags);
  return fromId3(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, nullptr);
}

Result<AudioTags> readMp4(TagLib::IOStream& stream) {
  TagLib::MP4::File file(&stream, false);
  if (!file.isValid() || !file.hasMP4Tag()) return Error(kNoTags);
  TagLib::MP4::Tag& tag = *file.tag();
  AudioTags tags;
  takeTexts(tag, tags);
  const TagLib::MP4::CoverArtList covers = tag.item("covr").toCoverArtList();
  if (!covers.isEmpty()) tags.picture = bytesOf(covers.front().data());
  return tags;
}

Result<AudioTags> readFlac(DescriptorStream& stream) {
  // Taggers that wrap FLAC streams in ID3 put the tag at the very start, where the tag library
  // looks for it.
  stream.addPatches(screenId3v2(stream, 0));
  stream.addPatches(screenFlacBlocks(stream));
  stream.seek(0, TagLib::IOStream::Beginning);
  TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid()) return Error(kNoTags);
  const TagLib::List<TagLib::FLAC::Picture*> pictures = file.pictureList();
  if (!file.hasXiphComment() && pictures.isEmpty()) {
    // Some taggers put ID3 around FLAC streams; use it when the native metadata is missing.
    return fromId3(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr,
                   file.hasID3v1Tag() ? file.ID3v1Tag() : nullptr);
  }
  AudioTags tags;
  if (file.hasXiphComment()) takeTexts(*file.xiphComment(), tags);
  if (!pictures.isEmpty()) tags.picture = bytesOf(pictures.front()->data());
  return tags;
}

Result<AudioTags> readOggVorbis(TagLib::IOStream& stream) {
  // The tag library gathers a whole packet from its pages before looking at it.
  if (oggHeaderPacketsSize(stream) > kLargestOggHeaders) return Error("tags too large");
  stream.seek(0, TagLib::IOStream::Beginning);
  TagLib::Ogg::Vorbis::File file(&stream, false);
  if (!file.isValid() || file.tag() == nullptr) return Error(kNoTags);
  TagLib::Ogg::XiphComment& comment = *file.tag();
  AudioTags tags;
  takeTexts(comment, tags);
  // METADATA_BLOCK_PICTURE comments, decoded by TagLib into FLAC picture blocks.
  const TagLib::List<TagLib::FLAC::Picture*> pictures = comment.pictureList();
  if (!pictures.isEmpty()) tags.picture = bytesOf(pictures.front()->data());
  return tags;
}

Result<AudioTags> readContainer(DescriptorStream& stream, std::string_view ext) {
  if (ext == ".mp3" || ext == ".aac") return readMpeg(stream);
  if (ext == ".m4a" || ext == ".mp4") return readMp4(stream);
  if (ext == ".wav") return readWav(stream);
  if (ext == ".flac") return readFlac(stream);
  if (ext == ".ogg") return readOggVorbis(stream);
  return Error(kNoTags);
}

// Cuts text after kLongestText characters, never inside one.
void bound(std::string& text) {
  std::size_t at = 0;
  for (std::size_t characters = 0; at < text.size() && characters < kLongestText; ++characters) {
    char32_t ignored = 0;
    at += std::max<std::size_t>(1, decodeUtf8(text, at, ignored));
  }
  if (at < text.size()) text.resize(at);
}

}  // namespace

Result<AudioTags> readTags(int fd, std::string_view ext) {
  DescriptorStream stream(fd);
  try {
    Result<AudioTags> tags = readContainer(stream, ext);
    for (std::string* text : {&tags.value.title, &tags.value.artist, &tags.value.album}) bound(*text);
    return tags;
  } catch (const std::bad_alloc&) {
    return Error("tags too large");
  }
}

}  // namespace orlune
