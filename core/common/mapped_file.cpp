#include "core/common/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/common/files.h"

namespace orlune {

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (region != nullptr) ::munmap(region, regionSize);
    region = std::exchange(other.region, nullptr);
    regionSize = std::exchange(other.regionSize, 0);
    size = std::exchange(other.size, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (region != nullptr) ::munmap(region, regionSize);
}

namespace {

// Maps the open file fd of length size over the start of a zeroed region of regionSize bytes.
Result<void*> mapOver(int fd, std::size_t size, std::size_t regionSize, const std::string& path) {
  // The zero pages come first, so that the padding never reaches past the file's last page,
  // where reading would fault; the file then takes their place from the region's start.
  void* region = ::mmap(nullptr, regionSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return systemError("mmap", path, errno);
  if (size > 0 &&
      ::mmap(region, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
    const int err = errno;
    ::munmap(region, regionSize);
    return systemError("mmap", path, err);
  }
  return region;
}

}  // namespace

Result<MappedFile> mapWholeFile(const std::string& path, std::size_t padding, bool& notFound) {
  notFound = false;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; for a regular file it changes
  // nothing, and anything else is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    notFound = errno == ENOENT;
    if (notFound) return MappedFile();
    return systemError("open", path, errno);
  }
  struct stat info {};
  Result<MappedFile> mapped = MappedFile();
  if (::fstat(fd, &info) != 0) {
    mapped = systemError("stat", path, errno);
  } else if (!S_ISREG(info.st_mode)) {
    // What reading it would have said.
    mapped = systemError("read", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  } else {
    const auto size = static_cast<std::size_t>(info.st_size);
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t regionSize =
        std::max<std::size_t>(1, (size + padding + pageSize - 1) / pageSize) * pageSize;
    Result<void*> region = mapOver(fd, size, regionSize, path);
    if (!region.ok()) {
      mapped = region.error;
    } else {
      mapped.value.region = region.value;
      mapped.value.regionSize = regionSize;
      mapped.value.size = size;
    }
  }
  ::close(fd);
  return mapped;
}

}  // namespace orlune
