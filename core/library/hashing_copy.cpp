#include "core/library/hashing_copy.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/common/text.h"

namespace orlune {

namespace {

constexpr std::size_t kChunkSize = 1 << 20;
constexpr std::size_t kChunksInFlight = 4;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Hashes, on a thread of its own, the chunks that the copying thread has filled and written,
// in order. A chunk's buffer is handed out again only once it has been hashed, so the bytes
// hashed are the very bytes the copy wrote, and reading and writing overlap with hashing.
class ChunkHasher {
 public:
  explicit ChunkHasher(EVP_MD_CTX* digest) : digest(digest), thread([this] { run(); }) {}
  ~ChunkHasher() { finish(); }
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;

  // The buffer to fill next, waiting while every buffer is still being hashed; nullptr once
  // hashing has failed.
  char* nextBuffer() {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return failed || filled - hashed < kChunksInFlight; });
    return failed ? nullptr : slot(filled);
  }

  // Hands the buffer that nextBuffer gave, holding length bytes, over to hashing.
  void hash(std::size_t length) {
    {
      const std::lock_guard lock(mu);
      lengths[filled % kChunksInFlight] = length;
      ++filled;
    }
    changed.notify_all();
  }

  // Waits until every handed chunk is hashed; true when all of them were.
  bool finish() {
    {
      const std::lock_guard lock(mu);
      done = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
    return !failed;
  }

 private:
  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return hashed < filled || done; });
      if (hashed == filled) return;
      const char* chunk = slot(hashed);
      const std::size_t length = lengths[hashed % kChunksInFlight];
      lock.unlock();
      const bool ok = EVP_DigestUpdate(digest, chunk, length) == 1;
      lock.lock();
      ++hashed;
      if (!ok) failed = true;
      changed.notify_all();
      if (failed) return;
    }
  }

  char* slot(std::size_t chunk) { return buffers.data() + (chunk % kChunksInFlight) * kChunkSize; }

  EVP_MD_CTX* const digest;
  std::vector<char> buffers = std::vector<char>(kChunksInFlight * kChunkSize);
  std::array<std::size_t, kChunksInFlight> lengths{};
  std::mutex mu;
  std::condition_variable changed;
  std::size_t filled = 0;  // chunks handed over
  std::size_t hashed = 0;  // chunks hashed
  bool done = false;
  bool failed = false;
  std::thread thread;  // last: starts once everything above exists
};

// Reads once into buffer, retrying interruptions; the count read, 0 at the end, -1 on error.
ssize_t readChunk(int fd, char* buffer, std::size_t wanted) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, wanted);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Reads, writes and hashes until the end of the source or one byte past the limit; the number
// of bytes copied, or nothing when reading, writing or hashing failed.
std::optional<std::uint64_t> copyChunks(int source, const TempFile& temp, std::uint64_t readLimit,
                                        EVP_MD_CTX* digest) {
  ChunkHasher hasher(digest);
  std::uint64_t copied = 0;
  while (copied < readLimit) {
    char* buffer = hasher.nextBuffer();
    if (buffer == nullptr) return std::nullopt;
    const ssize_t got = readChunk(
        source, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, readLimit - copied)));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    hasher.hash(chunk.size());
    if (writeAll(temp.fd, chunk, temp.path)) return std::nullopt;
    // Start writing this chunk to disk now, while the rest is copied and hashed, so that the
    // flush at the end has little left to wait for. Errors show up in that flush.
    ::sync_file_range(temp.fd, static_cast<off_t>(copied), static_cast<off_t>(chunk.size()),
                      SYNC_FILE_RANGE_WRITE);
    copied += chunk.size();
  }
  if (!hasher.finish()) return std::nullopt;
  return copied;
}

}  // namespace

std::string copyWhileHashing(int source, const TempFile& temp, std::uint64_t largest) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  std::optional<std::uint64_t> copied;
  if (digest != nullptr && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1) {
    ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
    try {
      // One byte more than the limit, so that a file that grew since it was measured is noticed.
      copied = copyChunks(source, temp, largest + 1, digest.get());
    } catch (const std::exception&) {  // no memory or no thread for the copy
      copied.reset();
    }
  }
  const bool usable = copied && *copied > 0 && *copied <= largest;
  // The index may name this file as soon as it is renamed; its bytes must be on disk before
  // that, or a power cut could leave the library listing a truncated song.
  const bool synced = usable && !syncFile(temp.fd, temp.path);
  const bool closed = ::close(temp.fd) == 0;
  if (!synced || !closed) return {};
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hashLength = 0;
  if (EVP_DigestFinal_ex(digest.get(), hash, &hashLength) != 1) return {};
  return hexLower(hash, hashLength);
}

}  // namespace orlune
