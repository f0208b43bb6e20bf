#include "core/media/serve_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/common/files.h"
#include "core/common/text.h"
#include "core/media/http_file.h"

namespace orlune {

namespace {

std::vector<std::string> splitPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string> parts;
  for (std::size_t pos = 0;;) {
    const std::size_t slash = path.find('/', pos);
    parts.emplace_back(
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) return parts;
    pos = slash + 1;
  }
}

}  // namespace

void serveMedia(const LibraryStore& library, const MediaRequest& request, MediaResponse& response) {
  // A HEAD answer keeps the headers of the GET, Content-Length included, but never a body; that
  // holds for the not-found and range errors as well as for the file itself.
  const auto answer = [&] {
    const std::vector<std::string> parts = splitPath(request.path);
    if ((request.method != "GET" && request.method != "HEAD") || parts.size() != 3 || parts[0] != "local") {
      return answerNotFound(response);
    }
    const std::optional<Track> found = library.lookup(parts[2]);
    if (!found) return answerNotFound(response);
    const Track& track = *found;
    std::string contentType;
    std::string fileName;
    if (parts[1] == "cover") {
      contentType = track.art;
      fileName = track.id + ".cover";
    } else if (parts[1] == "track") {
      contentType = std::string(audioType(track.ext));
      fileName = track.id + track.ext;
    }
    // Only ids of the program's own form ever become part of a path.
    if (contentType.empty() || !isHexOfBytes(track.id, 32)) return answerNotFound(response);

    DescriptorGuard file(::open(joinPath(library.root, fileName).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return answerNotFound(response);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return answerNotFound(response);
    response.status = 200;
    response.headers.clear();
    response.setHeader("Content-Type", contentType);
    response.setHeader("X-Content-Type-Options", "nosniff");
    serveFile(request, response, std::move(file), static_cast<std::uint64_t>(info.st_size), info.st_mtime);
  };
  answer();
  if (request.method == "HEAD") response.body.reset();
}

}  // namespace orlune
