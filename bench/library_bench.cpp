// Times the library operations on a library folder prepared by this program:
//   orlune_bench make-library DIR COUNT   writes DIR/library.json with COUNT tracks and a small
//                                         audio file for the last track
//   orlune_bench library DIR ROUNDS       open, save, 1,000 media lookups and 1,000 lookups of
//                                         random tracks by id (best of ROUNDS)
//   orlune_bench import DIR FILE          imports FILE into a fresh library in DIR
//   orlune_bench import-folder DIR FOLDER imports every file of FOLDER, in name order, into a
//                                         fresh library in DIR
//   orlune_bench import-ratio EMPTY BIG TEMPLATE ROUNDS
//                                         Import of an album of 20 new files (TEMPLATE, a small
//                                         tagged song, followed by 1 MiB of its own random bytes)
//                                         and of 5 single files, each in a call of its own, into
//                                         the library in EMPTY and the one in BIG, in alternating
//                                         order; per-file medians over ROUNDS
//   orlune_bench save-parts DIR ROUNDS    where a save of DIR's library goes: encoding, writing,
//                                         syncing, renaming (best of ROUNDS)
//   orlune_bench save-wait DIR            the longest a Desktop::lookup waits while a Remove
//                                         saves the library, against the save's own time
// Every timing is printed as "name seconds" on a line of its own.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/app/desktop.h"
#include "core/app/shell.h"
#include "core/common/files.h"
#include "core/common/text.h"
#include "core/media/media.h"

namespace orlune {
namespace {

constexpr int kLookups = 1000;
constexpr std::size_t kMediaFileSize = 4096;

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double bestOf(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) best = std::min(best, secondsOf(work));
  return best;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "orlune_bench: %s\n", message.c_str());
  std::exit(1);
}

std::unique_ptr<Desktop> openOrFail(const std::string& dir) {
  Result<std::unique_ptr<Desktop>> desktop = openLibrary(dir);
  if (!desktop.ok()) fail(desktop.error.message);
  return std::move(desktop.value);
}

// Titles and names with some non-ASCII text and characters the index escapes, as real ones have.
Track syntheticTrack(std::size_t index) {
  Track track;
  track.id = randomHex(32);
  track.title = "Track " + std::to_string(index) + " – Café <live> & more";
  track.artist = "Artist " + std::to_string(index % 997);
  track.album = "Album " + std::to_string(index % 4999) + " (Remastered)";
  track.ext = index % 3 == 0 ? ".flac" : ".mp3";
  track.art = index % 2 == 0 ? "image/jpeg" : "";
  return track;
}

void makeLibrary(const std::string& dir, std::size_t count) {
  if (Error error = makeDirectories(dir, 0700)) fail(error.message);
  std::vector<Track> tracks;
  tracks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) tracks.push_back(syntheticTrack(i));
  const std::string index = joinPath(dir, "library.json");
  const int fd = ::open(index.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || writeAll(fd, encodeLibrary(tracks), index) || ::close(fd) != 0) fail("cannot write " + index);
  const Track& last = tracks.back();
  const std::string media = joinPath(dir, last.id + last.ext);
  const int mediaFd = ::open(media.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (mediaFd < 0 || writeAll(mediaFd, std::string(kMediaFileSize, 'a'), media) || ::close(mediaFd) != 0) {
    fail("cannot write " + media);
  }
}

// Pulls a whole response body, as the HTTP server would.
std::size_t drain(MediaResponse& response) {
  std::size_t total = 0;
  if (!response.body) return total;
  char buffer[16384];
  for (long got; (got = response.body->read(buffer, sizeof buffer)) > 0;)
    total += static_cast<std::size_t>(got);
  return total;
}

// LibraryStore::lookup of random tracks against the plainest constant-time lookup: a hash map from id
// to track, copying the track found as lookup does, without any lock.
void timeLookups(const Desktop& desktop, const std::vector<Track>& tracks, int rounds) {
  std::mt19937 random(1);
  std::vector<std::string> ids;
  for (int i = 0; i < kLookups; ++i) ids.push_back(tracks[random() % tracks.size()].id);
  std::printf("lookup %.6f\n", bestOf(rounds, [&] {
                for (const std::string& id : ids) {
                  if (!desktop.store.lookup(id)) fail("lookup failed");
                }
              }));
  std::unordered_map<std::string, Track> byId;
  for (const Track& track : tracks) byId.emplace(track.id, track);
  std::printf("map_lookup %.6f\n", bestOf(rounds, [&] {
                for (const std::string& id : ids) {
                  const auto found = byId.find(id);
                  if (found == byId.end()) fail("map lookup failed");
                  const Track copy = found->second;
                  if (copy.id.empty()) fail("map lookup failed");
                }
              }));
}

void timeLibrary(const std::string& dir, int rounds) {
  std::unique_ptr<Desktop> desktop;
  double open = 1e300;
  for (int round = 0; round < rounds; ++round) {
    desktop.reset();  // freeing the previous library is not part of opening one
    open = std::min(open, secondsOf([&] { desktop = openOrFail(dir); }));
  }
  std::printf("open %.6f\n", open);
  const std::vector<Track> tracks = desktop->Library();
  std::printf("tracks %zu\n", tracks.size());
  std::printf("save %.6f\n", bestOf(rounds, [&] {
                std::lock_guard lock(desktop->store.saveMu);
                if (Error error = desktop->store.save(tracks)) fail(error.message);
              }));

  // The last track is the worst case of the linear lookup.
  const Track& last = tracks.back();
  MediaRequest request;
  request.method = "GET";
  request.path = "/local/track/" + last.id;
  std::printf("lookups %.6f\n", bestOf(rounds, [&] {
                for (int i = 0; i < kLookups; ++i) {
                  MediaResponse response;
                  desktop->serveMedia(request, response);
                  if (response.status != 200 || drain(response) != kMediaFileSize)
                    fail("media lookup failed");
                }
              }));

  timeLookups(*desktop, tracks, rounds);

  // Reference: the same file read the plainest way, without lookup or HTTP handling.
  const std::string media = joinPath(dir, last.id + last.ext);
  std::printf("plain_reads %.6f\n", bestOf(rounds, [&] {
                char buffer[16384];
                for (int i = 0; i < kLookups; ++i) {
                  const int fd = ::open(media.c_str(), O_RDONLY | O_CLOEXEC);
                  if (fd < 0 || ::read(fd, buffer, sizeof buffer) != static_cast<ssize_t>(kMediaFileSize)) {
                    fail("plain read failed");
                  }
                  ::close(fd);
                }
              }));
}

void timeImport(const std::string& dir, const std::string& file) {
  std::unique_ptr<Desktop> desktop = openOrFail(dir);
  Result<bool> added;
  std::printf("import %.6f\n", secondsOf([&] { added = importFile(desktop->store, file); }));
  if (!added.ok() || !added.value) fail("import failed: " + added.error.message);
}

void timeFolderImport(const std::string& dir, const std::string& folder) {
  std::vector<std::string> files;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) fail("cannot list " + folder);
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') files.push_back(joinPath(folder, entry->d_name));
  }
  ::closedir(listing);
  std::sort(files.begin(), files.end());
  std::unique_ptr<Desktop> desktop = openOrFail(dir);
  std::printf("import_folder %.6f\n", secondsOf([&] {
                for (const std::string& file : files) {
                  const Result<bool> added = importFile(desktop->store, file);
                  if (!added.ok() || !added.value)
                    fail("import of " + file + " failed: " + added.error.message);
                }
              }));
}

// Answers the open dialog with the files the benchmark chose.
class ChosenFilesShell : public Shell {
 public:
  std::vector<std::string> files;
  void showMainWindow() override {}
  Result<std::vector<std::string>> openFiles(const std::string&, const std::vector<FileFilter>&) override {
    return files;
  }
  void emitEvent(const std::string&, const nlohmann::json&) override {}
};

std::string readWhole(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read " + path);
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return bytes;
}

// Writes count new songs into folder: the template, then 1 MiB of bytes no other file has.
std::vector<std::string> freshSongs(const std::string& folder, const std::string& head, int count,
                                    std::mt19937_64& random) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    std::string bytes = head;
    bytes.resize(head.size() + (1 << 20));
    for (std::size_t at = head.size(); at + 8 <= bytes.size(); at += 8) {
      const std::uint64_t word = random();
      std::memcpy(&bytes[at], &word, 8);
    }
    const std::string path = joinPath(folder, randomHex(8) + ".mp3");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || writeAll(fd, bytes, path) || ::close(fd) != 0) fail("cannot write " + path);
    paths.push_back(path);
  }
  return paths;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds per file of one Import of files into desktop.
double importPerFile(Desktop& desktop, ChosenFilesShell& shell, const std::vector<std::string>& files) {
  shell.files = files;
  Result<ImportResult> counts;
  const double seconds = secondsOf([&] { counts = desktop.Import(); });
  if (!counts.ok() || counts.value.added != static_cast<std::int64_t>(files.size())) fail("import failed");
  for (const std::string& file : files) ::unlink(file.c_str());
  return seconds / static_cast<double>(files.size());
}

void timeImportRatio(const std::string& emptyDir, const std::string& bigDir, const std::string& templatePath,
                     int rounds) {
  constexpr int kAlbumFiles = 20;
  constexpr int kSingleFiles = 5;
  const std::string head = readWhole(templatePath);
  const std::string staging = emptyDir + "-staging";
  if (Error error = makeDirectories(staging, 0700)) fail(error.message);
  std::unique_ptr<Desktop> libraries[2] = {openOrFail(emptyDir), openOrFail(bigDir)};
  ChosenFilesShell shell;
  for (auto& desktop : libraries) desktop->ctx.store(&shell);
  std::vector<double> album[2], single[2];
  std::mt19937_64 random(7);
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (round + turn) % 2;  // alternate which library goes first
      Desktop& desktop = *libraries[which];
      ::sync();  // each contender starts with a clean page cache to write back
      album[which].push_back(importPerFile(desktop, shell, freshSongs(staging, head, kAlbumFiles, random)));
      std::vector<double> each;
      for (int i = 0; i < kSingleFiles; ++i)
        each.push_back(importPerFile(desktop, shell, freshSongs(staging, head, 1, random)));
      single[which].push_back(median(each));
    }
  }
  std::printf("album_empty %.6f\nalbum_big %.6f\n", median(album[0]), median(album[1]));
  std::printf("single_empty %.6f\nsingle_big %.6f\n", median(single[0]), median(single[1]));
}

void timeSaveParts(const std::string& dir, int rounds) {
  std::unique_ptr<Desktop> desktop = openOrFail(dir);
  const std::vector<Track> tracks = desktop->Library();
  std::string bytes;
  std::printf("encode %.6f\n", bestOf(rounds, [&] { bytes = encodeLibrary(tracks); }));
  const std::string temp = joinPath(dir, ".bench-save");
  double write = 1e300, sync = 1e300, rename = 1e300;
  for (int round = 0; round < rounds; ++round) {
    ::sync();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot write " + temp);
    write = std::min(write, secondsOf([&] {
                       if (writeAll(fd, bytes, temp)) fail("cannot write " + temp);
                     }));
    sync = std::min(sync, secondsOf([&] {
                      if (syncFile(fd, temp)) fail("cannot sync " + temp);
                    }));
    ::close(fd);
    rename = std::min(rename, secondsOf([&] {
                        if (::rename(temp.c_str(), joinPath(dir, "bench.json").c_str()) != 0) fail("rename");
                        syncDirectory(dir);
                      }));
  }
  std::printf("write %.6f\nsync %.6f\nrename %.6f\n", write, sync, rename);
  std::printf("whole_save %.6f\n", bestOf(rounds, [&] {
                std::lock_guard lock(desktop->store.saveMu);
                if (Error error = desktop->store.save(tracks)) fail(error.message);
              }));
}

// A reader asks for tracks without pause while a Remove saves the library: its longest wait is
// how long a save keeps media requests, Library and the floating player out.
void timeSaveWait(const std::string& dir) {
  std::unique_ptr<Desktop> desktop = openOrFail(dir);
  const std::vector<Track> tracks = desktop->Library();
  // The longest single lookup while work runs on another thread; on a busy machine a lookup
  // also waits for the processor, so the same reader runs as long again without a save.
  const auto longestLookupDuring = [&](const std::function<void()>& work) {
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread reader([&] {
      const std::string& id = tracks.front().id;
      while (!done) {
        longest = std::max(longest, secondsOf([&] {
                             if (!desktop->store.lookup(id)) fail("lookup failed");
                           }));
      }
    });
    work();
    done = true;
    reader.join();
    return longest;
  };
  ::sync();
  double save = 0;
  const double during = longestLookupDuring([&] {
    save = secondsOf([&] {
      if (Error error = desktop->Remove(tracks[tracks.size() / 2].id)) fail(error.message);
    });
  });
  const double without =
      longestLookupDuring([&] { std::this_thread::sleep_for(std::chrono::duration<double>(save)); });
  std::printf("save_remove %.6f\nlongest_wait %.6f\nlongest_wait_without_save %.6f\n", save, during, without);
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "make-library") {
    orlune::makeLibrary(args[1], std::stoul(args[2]));
  } else if (args.size() == 3 && args[0] == "library") {
    orlune::timeLibrary(args[1], std::stoi(args[2]));
  } else if (args.size() == 3 && args[0] == "import") {
    orlune::timeImport(args[1], args[2]);
  } else if (args.size() == 3 && args[0] == "import-folder") {
    orlune::timeFolderImport(args[1], args[2]);
  } else if (args.size() == 5 && args[0] == "import-ratio") {
    orlune::timeImportRatio(args[1], args[2], args[3], std::stoi(args[4]));
  } else if (args.size() == 3 && args[0] == "save-parts") {
    orlune::timeSaveParts(args[1], std::stoi(args[2]));
  } else if (args.size() == 2 && args[0] == "save-wait") {
    orlune::timeSaveWait(args[1]);
  } else {
    std::fprintf(
        stderr,
        "usage: orlune_bench make-library DIR COUNT | library DIR ROUNDS | import DIR FILE | "
        "import-folder DIR FOLDER | import-ratio EMPTY BIG TEMPLATE ROUNDS | save-parts DIR ROUNDS | "
        "save-wait DIR\n");
    return 2;
  }
  return 0;
}
