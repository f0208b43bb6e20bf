#include "core/library/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "core/common/files.h"
#include "core/library/index_file.h"

namespace orlune {

namespace {
constexpr const char* kJournalName = "library.journal";
constexpr std::string_view kMagic = "orlune-journal 1";
constexpr std::size_t kLargestJournal = 512ULL * 1024 * 1024;

std::string headerFor(const IndexIdentity& index) {
  return std::string(kMagic) + " " + std::to_string(index.inode) + " " + std::to_string(index.size) + " " +
         std::to_string(index.modifiedNs) + "\n";
}

std::string recordFor(const std::vector<Track>& tracks) {
  const std::string list = encodeLibrary(tracks);
  return std::to_string(list.size()) + "\n" + list + "\n";
}

// The decimal number that text starts with, up to a line end, which is consumed; nothing when
// the line is anything else.
std::optional<std::uint64_t> numberLine(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end == text.data() || end == text.data() + text.size() || *end != '\n')
    return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return value;
}

// The whole file, or nothing when there is none: anything but a regular file of a size this
// program could have written is not a journal of its own.
Result<std::optional<std::string>> readJournal(const std::string& path) {
  const DescriptorGuard file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return systemError("open", path, errno);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return systemError("stat", path, errno);
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kLargestJournal)
    return std::optional<std::string>();
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return systemError("read", path, errno);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kLargestJournal) return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(bytes));
}
}  // namespace

std::optional<IndexIdentity> indexIdentity(const std::string& root) {
  struct stat info {};
  if (::stat(joinPath(root, kIndexName).c_str(), &info) != 0) return std::nullopt;
  return IndexIdentity{static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
                       static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

IndexJournal::IndexJournal(std::string libraryRoot) : root(std::move(libraryRoot)) {}

IndexJournal::~IndexJournal() { closeFile(); }

void IndexJournal::closeFile() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Result<std::vector<Track>> IndexJournal::load(const IndexIdentity& index) {
  Result<std::optional<std::string>> file = readJournal(joinPath(root, kJournalName));
  if (!file.ok()) return file.error;
  std::vector<Track> added;
  const std::string header = headerFor(index);
  if (!file.value || !file.value->starts_with(header)) return added;
  const std::string_view whole = *file.value;
  std::string_view rest = whole.substr(header.size());
  for (;;) {
    std::string_view record = rest;
    const std::optional<std::uint64_t> size = numberLine(record);
    if (!size || *size >= record.size() || record[*size] != '\n') break;
    Result<std::vector<Track>> tracks = decodeLibrary(record.substr(0, *size));
    if (!tracks.ok() || tracks.value.empty()) break;
    for (Track& track : tracks.value) added.push_back(std::move(track));
    count += tracks.value.size();
    rest = record.substr(*size + 1);
  }
  extends = index;
  length = whole.size() - rest.size();
  return added;
}

Error IndexJournal::append(const IndexIdentity& index, const std::vector<Track>& added) {
  const std::string record = recordFor(added);
  Error error = extends == index ? appendRecord(record) : start(index, record);
  if (!error) count += added.size();
  return error;
}

// A new journal is written whole under a temporary name and renamed into place, so a journal
// is never seen without its header.
Error IndexJournal::start(const IndexIdentity& index, const std::string& record) {
  closeFile();
  extends.reset();
  count = 0;
  length = 0;
  unsure = false;
  Result<TempFile> temp = createTempFile(root, kIndexTempPrefix);
  if (!temp.ok()) return temp.error;
  DescriptorGuard file(temp.value.fd);
  const std::string journal = headerFor(index) + record;
  Error error = writeAll(file.get(), journal, temp.value.path);
  if (!error) error = syncFile(file.get(), temp.value.path);
  const std::string path = joinPath(root, kJournalName);
  if (!error && ::rename(temp.value.path.c_str(), path.c_str()) != 0)
    error = systemError("rename", temp.value.path + " " + path, errno);
  if (error) {
    removeQuietly(temp.value.path);
    return error;
  }
  // Renamed: from here on the journal lists these songs, whatever the folder's sync says.
  syncDirectory(root);
  fd = file.release();
  extends = index;
  length = journal.size();
  return {};
}

Error IndexJournal::appendRecord(const std::string& record) {
  const std::string path = joinPath(root, kJournalName);
  if (fd < 0) {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return systemError("open", path, errno);
    // A record cut short by a kill goes, so that nothing of it can follow the new ones.
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
      const int failure = errno;
      closeFile();
      return systemError("truncate", path, failure);
    }
  }
  // A journal deleted or replaced behind this program's back would take the record nowhere.
  struct stat opened {
  }, named{};
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
      opened.st_dev != named.st_dev) {
    closeFile();
    return Error("write " + path + ": the journal was replaced");
  }
  // The songs' files were renamed into the folder just before: their names must be on the disk
  // before an entry that lists them is.
  Error error = syncDirectory(root);
  for (std::size_t done = 0; !error && done < record.size();) {
    const ssize_t wrote =
        ::pwrite(fd, record.data() + done, record.size() - done, static_cast<off_t>(length + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) error = systemError("write", path, wrote < 0 ? errno : ENOSPC);
    if (wrote > 0) done += static_cast<std::size_t>(wrote);
  }
  if (!error && ::fdatasync(fd) != 0) error = systemError("sync", path, errno);
  if (!error) {
    length += record.size();
    return {};
  }
  // Whatever reached the file must not outlive the failure, or a later start would list songs
  // whose files the failed import deletes.
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::fdatasync(fd) != 0) unsure = true;
  return error;
}

void IndexJournal::clear() {
  closeFile();
  removeQuietly(joinPath(root, kJournalName));
  extends.reset();
  count = 0;
  length = 0;
  unsure = false;
}

}  // namespace orlune
