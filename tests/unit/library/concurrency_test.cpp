/*
 * These lines stress one open library from seven threads: two remove tracks, two list the library,
 * two request media and one rereads the index file. The removers mark each track before and after
 * its removal, and the other threads read those marks around their own calls to decide what they
 * were allowed to see. Round counters keep the removers in step with the five observers. Once the
 * removers are joined, the done flag ends the others and the final state is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/app/desktop.h"
#include "tests/unit/support/media_fixture.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

constexpr unsigned kTracks = 40;

// True when `seen` is `all` with some entries left out, in the same order.
bool isOrderedSubset(const std::vector<Track>& seen, const std::vector<Track>& all) {
  // Both lists are walked once: each seen track must turn up after the previous match. With all =
  // A, B, C, the list A, C passes, while C, A fails because the search for A starts past C.
  std::size_t next = 0;
  for (const Track& track : seen) {
    while (next < all.size() && !(all[next] == track)) ++next;
    if (next == all.size()) return false;
    ++next;
  }
  return true;
}

// Lists, media requests, removals (each with its save) and readers of the index file all at
// once. Whatever interleaving happens, every observer sees a consistent library.
TEST(Concurrency, ListingServingAndRemovingTogether) {
  test::TempDir dir;
  std::vector<Track> tracks;
  std::vector<std::string> audio;
  // Even tracks carry art and odd ones do not, though each has a .cover file on disk. Sizes grow
  // by 37 bytes a track, from 20000 to 21443, so the contents differ in length as well as in
  // pattern.
  for (unsigned i = 0; i < kTracks; ++i) {
    tracks.push_back({test::trackId(i), "Title " + std::to_string(i), "Artist", "", ".ogg",
                      i % 2 == 0 ? "image/jpeg" : ""});
    audio.push_back(test::patternBytes(20000 + i * 37, i));
    test::writeFile(dir.file(tracks[i].id + ".ogg"), audio[i]);
    test::writeFile(dir.file(tracks[i].id + ".cover"), "cover " + std::to_string(i));
  }
  test::writeIndex(dir.path(), tracks);
  Result<std::unique_ptr<Desktop>> opened = openLibrary(dir.path());
  ASSERT_TRUE(opened.ok()) << opened.error.message;
  Desktop& desktop = *opened.value;

  // removing[i] is set just before Remove of track i is called and removed[i] once it has
  // returned: before the first a track must be seen everywhere, after the second nowhere.
  std::array<std::atomic<bool>, kTracks> removing{};
  // The value-initialised flags all start as false.
  std::array<std::atomic<bool>, kTracks> removed{};
  const auto snapshot = [&](const std::array<std::atomic<bool>, kTracks>& flags) {
    std::array<bool, kTracks> copy{};
    for (unsigned i = 0; i < kTracks; ++i) copy[i] = flags[i];
    return copy;
  };
  std::atomic<bool> done{false};
  // Each observer counts its rounds; a remover waits for a round of every observer after each
  // removal, so the steps interleave however fast the disk is.
  std::array<std::atomic<unsigned>, 5> rounds{};
  // A counter is raised at the start of a round, so seeing it change means that observer has begun
  // a round since the removal. The observers must still be running here, which is why done is set
  // only after both removers are joined.
  const auto waitForEveryObserver = [&] {
    std::array<unsigned, 5> seen{};
    for (std::size_t k = 0; k < rounds.size(); ++k) seen[k] = rounds[k];
    for (std::size_t k = 0; k < rounds.size(); ++k) {
      while (rounds[k] == seen[k]) std::this_thread::yield();
    }
  };
  // Two removers, two listers, two media clients and one index reader make seven. With any other
  // count the threads would not all be released together.
  std::latch start(7);
  std::vector<std::thread> threads;

  for (unsigned worker = 0; worker < 2; ++worker) {
    threads.emplace_back([&, worker] {
      start.arrive_and_wait();
      // One worker takes the even tracks and the other the odd ones, so no track is removed twice.
      for (unsigned i = worker; i < kTracks; i += 2) {
        removing[i] = true;
        EXPECT_FALSE(desktop.Remove(tracks[i].id)) << i;
        removed[i] = true;
        waitForEveryObserver();
        EXPECT_FALSE(desktop.Remove(test::trackId(1000 + i)));  // unknown: nothing to do
      }
    });
  }
  for (unsigned worker = 0; worker < 2; ++worker) {
    threads.emplace_back([&, worker] {
      start.arrive_and_wait();
      std::size_t last = kTracks;
      while (!done) {
        ++rounds[worker];
        // The order of these three lines matters: a track already removed before the call must be
        // absent, and one whose removal has not begun even after the call must be present. Tracks
        // in between may go either way.
        const std::array<bool, kTracks> goneBefore = snapshot(removed);
        const std::vector<Track> seen = desktop.Library();
        const std::array<bool, kTracks> goingAfter = snapshot(removing);
        EXPECT_TRUE(isOrderedSubset(seen, tracks));
        // Nothing is added during the test, so successive lists seen by one thread can only
        // shrink.
        EXPECT_LE(seen.size(), last);
        last = seen.size();
        for (unsigned i = 0; i < kTracks; ++i) {
          const bool listed = std::find(seen.begin(), seen.end(), tracks[i]) != seen.end();
          if (goneBefore[i]) {
            EXPECT_FALSE(listed) << "removed track " << i << " still listed";
          }
          if (!goingAfter[i]) {
            EXPECT_TRUE(listed) << "track " << i << " missing before its removal";
          }
        }
      }
    });
  }
  for (unsigned worker = 0; worker < 2; ++worker) {
    threads.emplace_back([&, worker] {
      start.arrive_and_wait();
      static const char* const kRanges[] = {"", "bytes=1000-1999", "bytes=-100", "bytes=0-9,500-"};
      for (unsigned round = 0; !done; ++round) {
        ++rounds[2 + worker];
        // As 7 and 40 share no factor, the step of 7 visits all 40 tracks before repeating: 0, 7,
        // 14 and so on for the first worker.
        const unsigned i = (round * 7 + worker) % kTracks;
        // Read before the request, while removing is read after it: a track gone by now must not
        // be served, and a 404 needs a removal that has at least begun.
        const bool goneBefore = removed[i];
        const bool cover = round % 5 == 0;
        MediaRequest request =
            test::mediaRequest("GET", std::string(cover ? "/local/cover/" : "/local/track/") + tracks[i].id);
        const char* range = kRanges[round % 4];
        if (!cover && *range != '\0') request.headers.add("Range", range);
        MediaResponse response;
        desktop.serveMedia(request, response);
        const std::string body = test::drainBody(response, 1500);
        if (response.status == 404) {
          EXPECT_EQ(body, "404 page not found\n");
          // An odd track has no art, so its cover may be missing at any time.
          const bool noCover = cover && tracks[i].art.empty();
          EXPECT_TRUE(removing[i] || noCover) << "track " << i << " not found before its removal";
          continue;
        }
        EXPECT_FALSE(goneBefore) << "a removed track was served";
        if (cover) {
          EXPECT_EQ(body, "cover " + std::to_string(i));
        } else if (response.status == 200) {
          EXPECT_EQ(body, audio[i]);
        } else if (response.status == 206 && !response.header("Content-Range")) {
          // Two ranges were asked for, so the body also holds part headers; only the long part
          // from byte 500 to the end is searched for.
          EXPECT_NE(body.find(audio[i].substr(500)), std::string::npos);  // the multipart answer
        } else {
          EXPECT_EQ(response.status, 206);
          const std::string expected =
              round % 4 == 1 ? audio[i].substr(1000, 1000) : audio[i].substr(audio[i].size() - 100);
          EXPECT_EQ(body, expected);
        }
      }
    });
  }
  // Whoever reads the index file at any moment finds a whole one.
  threads.emplace_back([&] {
    start.arrive_and_wait();
    while (!done) {
      ++rounds[4];
      const Result<std::vector<Track>> onDisk = decodeLibrary(test::readFile(dir.file("library.json")));
      EXPECT_TRUE(onDisk.ok()) << onDisk.error.message;
      EXPECT_TRUE(isOrderedSubset(onDisk.value, tracks));
    }
  });

  // The first two threads are the removers.
  threads[0].join();
  threads[1].join();
  done = true;
  for (std::size_t t = 2; t < threads.size(); ++t) threads[t].join();

  EXPECT_TRUE(desktop.Library().empty());
  EXPECT_EQ(test::readFile(dir.file("library.json")), "[]");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename());
  // No audio, cover or temporary file may remain beside the index.
  EXPECT_EQ(left, std::vector<std::string>{"library.json"});
}

}  // namespace
}  // namespace orlune
