/*
 * Turns an artwork address into the path of a picture file in the cache under the library root.
 * fetchNotchArtwork drives the rest: it checks the address, looks for a cached file, takes a
 * download slot, fetches over HTTPS, checks the picture's header and only then stores the bytes,
 * so a refused address or picture leaves nothing in the cache. Redirects are followed by hand so
 * that their targets pass the same check as the first address. Download slots and client options
 * are shared by all threads, while curl handles and bodies belong to a single call.
 */
#include "core/floating_player/artwork_cache.h"

#include <curl/curl.h>
#include <jpeglib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>

#include "build_settings.h"
#include "core/common/files.h"
#include "core/common/text.h"

namespace orlune {

namespace {

constexpr const char* kArtworkFolder = "Artwork";
constexpr const char* kArtworkTempPrefix = ".artwork-";
constexpr const char* kCoverSuffix = ".cover";
constexpr unsigned kArtworkFolderMode = 0700;
constexpr std::size_t kMaxArtworkBytes = 2'097'152;
constexpr std::uint64_t kMaxArtworkPixels = 16'000'000;
constexpr int kMaxArtworkRequests = 3;

// At most three downloads in flight across the process; a fourth one gives up instead of queueing.
std::counting_semaphore<3> artworkSlots{3};

std::atomic<std::shared_ptr<const ArtworkClientOptions>> clientOptions{
    std::make_shared<const ArtworkClientOptions>()};

// ---- Addresses

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed URL; false when the URL does not carry it.
bool urlPart(CURLU* url, CURLUPart part, std::string& out) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return false;
  out = text;
  curl_free(text);
  return true;
}

// Compares case-sensitively, so the caller lower-cases host first. With the suffix ".pics.test",
// "a.pics.test" matches but "mypics.test" does not, because the dot is part of the comparison.
bool hostAllowed(const std::string& host, std::span<const std::string_view> hosts,
                 std::span<const std::string_view> suffixes) {
  if (std::find(hosts.begin(), hosts.end(), host) != hosts.end()) return true;
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&host](std::string_view suffix) { return std::string_view(host).ends_with(suffix); });
}

// ---- Picture headers

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  // The caller guarantees four bytes from at on. The cast to unsigned char stops a byte of 0x80 or
  // more from being sign-extended over the higher bits. Bytes 00 00 01 2C give 1 * 256 + 44 = 300.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Width and height from a PNG's header chunk, read straight from the bytes: the signature, then
// IHDR with its length, fields and checksum as the format fixes them. Nothing after it is looked
// at, so no chunk of any size or number costs anything here.
bool pngSize(std::string_view bytes, std::uint64_t& width, std::uint64_t& height) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";
  constexpr std::size_t kHeaderLength = 13;
  // 8 signature, 4 length, 4 type, 13 field and 4 checksum bytes make 33; the fixed offsets below
  // all lie under that, so this one size check covers the reads.
  constexpr std::size_t kHeaderEnd = 8 + 4 + 4 + kHeaderLength + 4;
  if (bytes.size() < kHeaderEnd || !bytes.starts_with(kSignature)) return false;
  if (bigEndian32(bytes, 8) != kHeaderLength || bytes.substr(12, 4) != "IHDR") return false;
  const std::string_view typeAndFields = bytes.substr(12, 4 + kHeaderLength);
  const auto checksum = static_cast<std::uint32_t>(crc32(
      0, reinterpret_cast<const Bytef*>(typeAndFields.data()), static_cast<uInt>(typeAndFields.size())));
  if (checksum != bigEndian32(bytes, 12 + 4 + kHeaderLength)) return false;
  const std::uint32_t w = bigEndian32(bytes, 16);
  const std::uint32_t h = bigEndian32(bytes, 20);
  const auto depth = static_cast<unsigned char>(bytes[24]);
  const auto colour = static_cast<unsigned char>(bytes[25]);
  const bool methodsKnown = bytes[26] == 0 && bytes[27] == 0 && (bytes[28] == 0 || bytes[28] == 1);
  // The bit depths each colour type allows.
  const bool depthFits = colour == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                         : colour == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                         : (colour == 2 || colour == 4 || colour == 6) ? (depth == 8 || depth == 16)
                                                                       : false;
  // Zero passes here and is turned down by acceptablePicture. The upper bound is PNG's own limit
  // of 2^31 - 1, which also keeps width * height within 64 bits.
  if (!methodsKnown || !depthFits || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
  width = w;
  height = h;
  return true;
}

// manager must stay the first member: libjpeg hands back only a pointer to it, and onJpegError
// casts that to the whole struct to reach jump.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void onJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void onJpegMessage(j_common_ptr) {}

// Width and height from a JPEG's markers up to the start of the scan; nothing is decoded.
bool jpegSize(std::string_view bytes, std::uint64_t& width, std::uint64_t& height) {
  if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xD8 || static_cast<unsigned char>(bytes[2]) != 0xFF) {
    return false;
  }
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = onJpegError;
  errors.manager.output_message = onJpegMessage;
  // Set before jpeg_create_decompress because that call can already fail. info starts zeroed, so
  // destroying it does nothing when the failure comes before anything was allocated.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  const bool read = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
  width = info.image_width;
  height = info.image_height;
  jpeg_destroy_decompress(&info);
  return read;
}

// A PNG or JPEG picture of at least one and at most kMaxArtworkPixels pixels.
bool acceptablePicture(std::string_view bytes) {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  if (!pngSize(bytes, width, height) && !jpegSize(bytes, width, height)) return false;
  // 4000 x 4000 is exactly 16,000,000 and passes; 4001 x 4000 is 16,004,000 and does not.
  return width > 0 && height > 0 && width * height <= kMaxArtworkPixels;
}

// ---- Downloads

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// configure gives libcurl the address of this object and of errorText, so it must stay where it is
// once configured.
struct Exchange {
  EasyHandle curl;
  SlistHandle connectTo;
  std::string body;
  char errorText[CURL_ERROR_SIZE] = {};
};

// Only the final answer's body is kept, and only up to the size limit; returning less than given
// aborts the transfer. A redirect's body is never wanted: it is passed over unkept, whatever its
// size (the time limit bounds it), so that the redirect can be followed.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  long status = 0;
  curl_easy_getinfo(exchange->curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (isRedirect(status)) return size * count;
  // Stays -1 when the server announces no length; then only the running total below can stop the
  // transfer.
  curl_off_t announced = -1;
  curl_easy_getinfo(exchange->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const size_t bytes = size * count;
  if (announced > static_cast<curl_off_t>(kMaxArtworkBytes) ||
      exchange->body.size() + bytes > kMaxArtworkBytes)
    return 0;
  exchange->body.append(data, bytes);
  return bytes;
}

std::string curlError(const char* op, CURLcode code, const char* detail) {
  std::string reason = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return std::string(op) + ": " + asciiLower(reason);
}

// The first option that fails makes the whole set-up an error, so no request runs half configured.
// Signals are off because downloads may run on several threads, and libcurl's own redirect
// following is off because download checks the targets itself.
Error configure(Exchange& exchange, const ArtworkClientOptions& options) {
  CURL* curl = exchange.curl.get();
  bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.errorText) == CURLE_OK;
  if (ok && !options.caFile.empty())
    ok = curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
  if (ok && options.loopbackPort != 0) {
    // The empty host and port at the front match any connection. NOPROXY "*" keeps a proxy set in
    // the environment from taking the connection elsewhere.
    const std::string target = "::127.0.0.1:" + std::to_string(options.loopbackPort);
    exchange.connectTo.reset(curl_slist_append(nullptr, target.c_str()));
    ok = exchange.connectTo != nullptr &&
         curl_easy_setopt(curl, CURLOPT_CONNECT_TO, exchange.connectTo.get()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_NOPROXY, "*") == CURLE_OK;
  }
  return ok ? Error() : Error("configure artwork client");
}

// GET address, following at most two redirects that each stay on the allow-list, all within the
// time limit. Returns the body of a 200 answer.
Result<std::string> download(const std::string& address, const ArtworkClientOptions& options) {
  initialiseCurl();
  Exchange exchange;
  exchange.curl.reset(curl_easy_init());
  if (!exchange.curl) return Error("create artwork request");
  if (Error error = configure(exchange, options)) return error;
  CURL* curl = exchange.curl.get();
  // One deadline for the whole chain: with a limit of 5000 ms and 1200 ms spent on the first
  // request, the redirect gets at most about 3800 ms.
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  std::string url = address;
  for (int made = 0;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked before the option is set because libcurl takes a timeout of 0 as no limit. The
    // wording is libcurl's general text for a timeout, lower-cased.
    if (left.count() <= 0) return Error("artwork request: timeout was reached");
    exchange.body.clear();
    exchange.errorText[0] = '\0';
    if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) != CURLE_OK) {
      return Error("configure artwork request");
    }
    const CURLcode code = curl_easy_perform(curl);
    ++made;
    if (code != CURLE_OK) return curlError("artwork request", code, exchange.errorText);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    // libcurl reports the target here because it does not follow it. A redirect without a target
    // falls through to the status check and fails as, for example, "artwork status 302".
    if (isRedirect(status) && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
        next != nullptr) {
      if (made >= kMaxArtworkRequests || !validNotchArtwork(next))
        return Error("unsupported artwork redirect");
      // next belongs to the curl handle and may not outlast the next request, so it is copied.
      url = next;
      continue;
    }
    if (status != 200) return Error("artwork status " + std::to_string(status));
    return std::move(exchange.body);
  }
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return hexLower(digest, size);
}

// Writes bytes to path through a temporary file in the same folder, so the cache never holds a
// half-written picture.
Error storeArtwork(const std::string& folder, const std::string& path, std::string_view bytes) {
  if (Error error = makeDirectories(folder, kArtworkFolderMode)) return error;
  Result<TempFile> temp = createTempFile(folder, kArtworkTempPrefix);
  if (!temp.ok()) return temp.error;
  const std::string& tempPath = temp.value.path;
  Error error = writeAll(temp.value.fd, bytes, tempPath);
  // A close that fails can mean the bytes were not written, so it counts as a failure, but an
  // earlier write error is kept as the cause.
  if (::close(temp.value.fd) != 0 && !error) error = systemError("close", tempPath, errno);
  if (!error && ::rename(tempPath.c_str(), path.c_str()) != 0) {
    error = systemError("rename", tempPath + " " + path, errno);
  }
  // After a successful rename nothing is left under this name; after a failure this removes the
  // leftover.
  removeQuietly(tempPath);
  return error;
}

bool cachedFileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

struct SlotRelease {
  void operator()(std::counting_semaphore<3>* slots) const { slots->release(); }
};

}  // namespace

bool validNotchArtwork(std::string_view address, std::span<const std::string_view> hosts,
                       std::span<const std::string_view> suffixes) {
  if (address.find('\0') != std::string_view::npos) return false;  // the parser would stop short
  UrlHandle url(curl_url());
  if (!url) return false;
  // With no flags set, an address without a scheme is refused rather than guessed. The copy
  // supplies the terminating NUL that a string_view does not promise.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) return false;
  std::string scheme, user, password, port, host;
  if (!urlPart(url.get(), CURLUPART_SCHEME, scheme) || asciiLower(scheme) != "https") return false;
  if (urlPart(url.get(), CURLUPART_USER, user) || urlPart(url.get(), CURLUPART_PASSWORD, password))
    return false;
  // No default is asked for, so a port is found only when the address spells one out, which is why
  // even 443 is refused.
  if (urlPart(url.get(), CURLUPART_PORT, port)) return false;
  if (!urlPart(url.get(), CURLUPART_HOST, host)) return false;
  return hostAllowed(asciiLower(host), hosts, suffixes);
}

bool validNotchArtwork(std::string_view address) {
  return validNotchArtwork(address, settings::kArtworkHosts, settings::kArtworkSuffixes);
}

void setArtworkClientOptionsForTesting(const ArtworkClientOptions& options) {
  clientOptions.store(std::make_shared<const ArtworkClientOptions>(options));
}

std::string artworkFolder(const std::string& root) { return joinPath(root, kArtworkFolder); }

// Hashing keeps the address's own characters and length out of the file name. The bytes are hashed
// as they stand, so two spellings of one address get two files.
std::string artworkCachePath(const std::string& root, std::string_view address) {
  return joinPath(artworkFolder(root), sha256Hex(address) + kCoverSuffix);
}

Result<std::string> fetchNotchArtwork(const std::string& root, const std::string& address) {
  // Checked before the cache, so a stored picture is not returned for an address that the
  // allow-list no longer accepts.
  if (!validNotchArtwork(address)) return Error("unsupported artwork address");
  const std::string path = artworkCachePath(root, address);
  if (cachedFileExists(path)) return path;
  // Taken only after a cache miss, so cached pictures are returned even while three downloads run.
  // Two calls for one uncached address may both download; the later rename replaces the earlier
  // file.
  if (!artworkSlots.try_acquire()) return Error("artwork downloads busy");
  // The pointer owns the slot, not the semaphore: its deleter releases the slot on every return
  // below, errors included.
  std::unique_ptr<std::counting_semaphore<3>, SlotRelease> slot(&artworkSlots);

  // The temporary shared_ptr lives until this statement ends, so the options stay valid for the
  // whole download even if others are stored meanwhile.
  Result<std::string> body = download(address, *clientOptions.load());
  if (!body.ok()) return body.error;
  if (!acceptablePicture(body.value)) return Error("unsupported artwork picture");
  if (Error error = storeArtwork(joinPath(root, kArtworkFolder), path, body.value)) return error;
  return path;
}

std::string notchArtwork(const std::string& root, const std::string& address) {
  Result<std::string> path = fetchNotchArtwork(root, address);
  return path.ok() ? path.value : std::string();
}

}  // namespace orlune
