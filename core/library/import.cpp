#include "core/library/import.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/common/files.h"
#include "core/common/text.h"
#include "core/library/hashing_copy.h"
#include "core/library/image_sniff.h"
#include "core/library/import_progress.h"
#include "core/library/tags.h"

namespace orlune {

namespace {

constexpr const char* kDialogTitle = "Add music to Orlune";
constexpr std::uint64_t kLargestAudioFile = 750ULL * 1024 * 1024;  // inclusive
constexpr std::size_t kLargestCover = 6ULL * 1024 * 1024;          // inclusive
constexpr unsigned kCoverMode = 0600;
constexpr const char* kImportTempPrefix = ".import-";
constexpr const char* kUnsupported = "unsupported audio type";
constexpr const char* kNotAnAudioFile = "file must be a regular audio file under 750 MiB";
constexpr const char* kNotSaved = "could not save the audio file";

std::vector<FileFilter> dialogFilters() {
  return {{"Audio files", {"*.mp3", "*.m4a", "*.wav", "*.flac", "*.ogg", "*.aac"}}};
}

// Only the system's own separator ends a folder name: on POSIX systems a backslash is an ordinary
// character of a file name ("AC\DC - Song.mp3").
constexpr char kPathSeparator = '/';

std::size_t lastElementStart(std::string_view path) {
  const std::size_t separator = path.rfind(kPathSeparator);
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// From the last dot of the last path element to the end, or "" without a dot.
std::string_view extensionOf(std::string_view path) {
  const std::string_view element = path.substr(lastElementStart(path));
  const std::size_t dot = element.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : element.substr(dot);
}

// Unicode simple lower-case mapping, code point by code point; invalid bytes are kept as they are.
std::string unicodeLower(std::string_view text) {
  static const locale_t utf8Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = decodeUtf8(text, pos, codePoint);
    if (length == 0) {
      out += text[pos++];
      continue;
    }
    if (utf8Locale != static_cast<locale_t>(nullptr)) {
      codePoint = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(codePoint), utf8Locale));
    } else if (codePoint >= U'A' && codePoint <= U'Z') {
      codePoint += U'a' - U'A';
    }
    appendUtf8(out, codePoint);
    pos += length;
  }
  return out;
}

// Deletes a file by name when the scope ends; does nothing once the file has been renamed away.
class NameRemover {
 public:
  explicit NameRemover(std::string name) : path(std::move(name)) {}
  ~NameRemover() { removeQuietly(path); }
  NameRemover(const NameRemover&) = delete;
  NameRemover& operator=(const NameRemover&) = delete;

 private:
  const std::string path;
};

// Fills title, artist, album and the cover from the source's tags; a file whose tags cannot be
// read keeps what the track already has.
void applyTags(int source, std::string_view ext, Track& track, std::string& cover) {
  if (::lseek(source, 0, SEEK_SET) != 0) return;
  Result<AudioTags> tags = readTags(source, ext);
  if (!tags.ok()) return;
  std::string title = trimUnicodeSpace(toValidUtf8(tags.value.title));
  if (!title.empty()) track.title = std::move(title);
  track.artist = trimUnicodeSpace(toValidUtf8(tags.value.artist));
  track.album = trimUnicodeSpace(toValidUtf8(tags.value.album));
  if (!tags.value.picture || tags.value.picture->size() > kLargestCover) return;
  const std::string_view type = sniffImageType(*tags.value.picture);
  if (type.empty()) return;
  cover = std::move(*tags.value.picture);
  track.art = std::string(type);
}

Error writeCoverFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCoverMode);
  if (fd < 0) return systemError("open", path, errno);
  Error error = writeAll(fd, bytes, path);
  if (::close(fd) != 0 && !error) error = systemError("close", path, errno);
  return error;
}

// Imports one file into pending: true when it was added there, false for a duplicate.
Result<bool> importInto(LibraryStore& store, const std::string& path, LibraryStore::Pending& pending) {
  const std::string_view pathExt = extensionOf(path);
  const std::string ext = unicodeLower(pathExt);
  if (audioType(ext).empty()) return Error(kUnsupported);

  // Never blocks on a named pipe; the descriptor is read-only so the original stays untouched.
  const DescriptorGuard sourceFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!sourceFile.valid()) return systemError("open", path, errno);
  const int source = sourceFile.get();
  struct stat info {};
  if (::fstat(source, &info) != 0) return systemError("stat", path, errno);
  if (!S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<std::uint64_t>(info.st_size) > kLargestAudioFile) {
    return Error(kNotAnAudioFile);
  }

  Result<TempFile> temp = createTempFile(store.root, kImportTempPrefix);
  if (!temp.ok()) return temp.error;
  const NameRemover removeTemp(temp.value.path);
  const std::string id = copyWhileHashing(source, temp.value, kLargestAudioFile);
  if (id.empty()) return Error(kNotSaved);

  {
    std::shared_lock lock(store.mu);
    if (store.find(id) >= 0 || pending.lists(id)) return false;
  }

  Track track;
  track.id = id;
  const std::string_view element = std::string_view(path).substr(lastElementStart(path));
  // A file name is bytes; a track's texts are UTF-8 from the start, replaced as the index file
  // writes them, so that memory and disk always agree.
  track.title = toValidUtf8(element.substr(0, element.size() - pathExt.size()));
  track.ext = ext;
  std::string cover;
  applyTags(source, ext, track, cover);

  // The writers' lock keeps the id from being listed meanwhile; readers go on, and find nothing
  // under these names until an index that lists them is saved.
  std::lock_guard writer(store.saveMu);
  if (store.find(id) >= 0) return false;
  const std::string audioPath = joinPath(store.root, id + ext);
  if (::rename(temp.value.path.c_str(), audioPath.c_str()) != 0) {
    return systemError("rename", temp.value.path + " " + audioPath, errno);
  }
  pending.files.push_back(audioPath);
  const std::string coverPath = joinPath(store.root, id + ".cover");
  if (!track.art.empty() && writeCoverFile(coverPath, cover)) {
    track.art.clear();
    removeQuietly(coverPath);
  }
  if (!track.art.empty()) pending.files.push_back(coverPath);
  pending.tracks.push_back(std::move(track));
  return true;
}

}  // namespace

// Files in place but not yet in the index count as added once their save succeeded. A kill
// before that leaves them unlisted; importing the same file again takes the same name.
Result<ImportResult> importMusic(LibraryStore& store, ImportShell* shell) {
  std::lock_guard importLock(store.importMu);
  if (shell == nullptr) return Error("open dialog: no application context");
  Result<std::vector<std::string>> chosen = shell->openFiles(kDialogTitle, dialogFilters());
  if (!chosen.ok()) return chosen.error;
  ImportResult counts;
  ImportProgress progress(*shell, chosen.value.size());
  LibraryStore::Pending pending;
  SavePacing& pacing = store.savePacing;
  const auto savePending = [&] {
    const auto files = static_cast<std::int64_t>(pending.tracks.size());
    const SavePacing::Clock::time_point start = SavePacing::Clock::now();
    const bool saved = !store.commit(pending);
    pacing.saved(start, SavePacing::Clock::now());
    (saved ? counts.added : counts.failed) += files;
  };
  pacing.importStarted(SavePacing::Clock::now());
  for (const std::string& path : chosen.value) {
    const Result<bool> outcome = importInto(store, path, pending);
    if (!outcome.ok()) {
      ++counts.failed;
    } else if (!outcome.value) {
      ++counts.duplicate;
    }
    if (!pending.tracks.empty() &&
        pacing.saveNow(SavePacing::Clock::now(), static_cast<int>(pending.tracks.size())))
      savePending();
    progress.fileDone();
  }
  if (!pending.tracks.empty()) savePending();
  return counts;
}

Result<bool> importFile(LibraryStore& store, const std::string& path) {
  LibraryStore::Pending pending;
  const Result<bool> added = importInto(store, path, pending);
  if (!added.ok() || !added.value) return added;
  if (Error error = store.commit(pending)) return error;
  return true;
}

}  // namespace orlune
