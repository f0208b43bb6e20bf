#include "core/floating_player/cover_loader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace orlune {
namespace {

// A decode that waits until the test lets it finish, and a wake-up the test can wait for.
struct Gate {
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  int wakes = 0;
  std::vector<std::string> decoded;

  std::vector<std::uint32_t> decode(const std::string& path) {
    std::unique_lock lock(mu);
    changed.wait(lock, [this] { return open; });
    decoded.push_back(path);
    return {static_cast<std::uint32_t>(path.size())};
  }
  void wake() {
    std::lock_guard lock(mu);
    ++wakes;
    changed.notify_all();
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    changed.notify_all();
  }
  void waitForWakes(int count) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return wakes >= count; });
  }
};

// The caller never waits for a decode: a request returns while the decode is held, and the
// result arrives later, announced by a wake-up.
TEST(CoverLoader, DecodesApartAndKeepsOnlyTheNewestRequest) {
  Gate gate;
  CoverLoader loader([&] { gate.wake(); }, [&](const std::string& path) { return gate.decode(path); });
  loader.request("/first.png");
  loader.request("/second.png");
  loader.request("/third.png");  // replaces the second while the first one decodes
  EXPECT_FALSE(loader.take());
  gate.release();
  gate.waitForWakes(1);
  std::optional<DecodedCover> got = loader.take();
  for (int wakes = 2; got && got->path != "/third.png"; ++wakes) {
    gate.waitForWakes(wakes);
    got = loader.take();
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pixels, std::vector<std::uint32_t>{10});
  EXPECT_FALSE(loader.take());
  std::lock_guard lock(gate.mu);
  EXPECT_EQ(std::count(gate.decoded.begin(), gate.decoded.end(), "/second.png"), 0);
}

TEST(CoverLoader, EndsWhileNothingIsAsked) {
  CoverLoader loader([] {});
  EXPECT_FALSE(loader.take());
}

}  // namespace
}  // namespace orlune
