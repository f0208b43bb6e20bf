#include "core/library/id_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/support/media_fixture.h"

namespace orlune {
namespace {

Track withId(std::string id) { return Track{std::move(id), "", "", "", "", ""}; }

// Every listed id is found at its first place, and a few that are not listed are not.
void expectFindsEveryTrack(const IdIndex& index, const std::vector<Track>& tracks) {
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const long found = index.find(tracks[i].id, tracks);
    ASSERT_GE(found, 0) << tracks[i].id;
    EXPECT_EQ(tracks[static_cast<std::size_t>(found)].id, tracks[i].id);
    EXPECT_LE(found, static_cast<long>(i));
  }
  for (const std::string& absent : {std::string(), std::string("absent"), test::trackId(1u << 30)}) {
    EXPECT_EQ(index.find(absent, tracks), -1) << absent;
  }
}

TEST(IdIndex, GrowsTrackByTrackAndTakesBackTheLast) {
  std::vector<Track> tracks;
  IdIndex index(tracks);
  EXPECT_EQ(index.find("", tracks), -1);
  // Past several doublings of the table.
  for (unsigned i = 0; i < 300; ++i) {
    tracks.push_back(withId(test::trackId(i)));
    index.addLast(tracks);
    ASSERT_EQ(index.find(tracks.back().id, tracks), static_cast<long>(i));
  }
  expectFindsEveryTrack(index, tracks);

  // A failed save takes the new track back: it is no longer found, every other one still is.
  for (int undo = 0; undo < 3; ++undo) {
    const std::string lastId = tracks.back().id;
    index.forgetLast(tracks);
    tracks.pop_back();
    EXPECT_EQ(index.find(lastId, tracks), -1);
    expectFindsEveryTrack(index, tracks);
  }
  tracks.push_back(withId("again"));
  index.addLast(tracks);
  EXPECT_EQ(index.find("again", tracks), static_cast<long>(tracks.size() - 1));
  expectFindsEveryTrack(index, tracks);
}

TEST(IdIndex, BuiltFromAListFindsTheFirstOfEqualIds) {
  std::vector<Track> tracks;
  for (unsigned i = 0; i < 1000; ++i) tracks.push_back(withId(test::trackId(i % 700)));
  tracks.push_back(withId(""));  // a hand-edited index may hold any text as id
  const IdIndex index(tracks);
  for (unsigned i = 0; i < 700; ++i) EXPECT_EQ(index.find(test::trackId(i), tracks), static_cast<long>(i));
  EXPECT_EQ(index.find("", tracks), 1000);
  EXPECT_EQ(index.find("absent", tracks), -1);
}

// Removals anywhere in the list, over crowded runs of the table and copies of ids, leave the
// index finding exactly what one built afresh from the shorter list finds.
TEST(IdIndex, FollowsRemovalsAsAFreshIndexWould) {
  std::vector<Track> tracks;
  for (unsigned i = 0; i < 400; ++i) tracks.push_back(withId(test::trackId(i % 300)));
  IdIndex index(tracks);
  std::uint32_t random = 12345;
  while (!tracks.empty()) {
    random = random * 1103515245 + 12345;
    const std::size_t position = (random >> 8) % tracks.size();
    const Track removed = tracks[position];
    tracks.erase(tracks.begin() + static_cast<long>(position));
    index.removed(position, removed, tracks);
    const IdIndex fresh(tracks);
    for (unsigned i = 0; i < 300; ++i) {
      ASSERT_EQ(index.find(test::trackId(i), tracks), fresh.find(test::trackId(i), tracks))
          << tracks.size() << " left, id " << i;
    }
  }
  tracks.push_back(withId("after"));
  index.addLast(tracks);
  EXPECT_EQ(index.find("after", tracks), 0);
}

}  // namespace
}  // namespace orlune
