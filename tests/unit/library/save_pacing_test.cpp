/*
 * Drives SavePacing with made-up times, so no test waits. The helper plays an import: each file
 * advances the clock and adds one pending file, saveNow decides, and a save reports its start and
 * end before the clock moves past it.
 */
#include <gtest/gtest.h>

#include "core/library/save_pacing.h"

namespace orlune {
namespace {

using namespace std::chrono_literals;

// An import of files that take `file` each, with saves that take `save` each: after which files
// (1-based) does it save?
std::vector<int> savesAfter(SavePacing::Clock::duration file, SavePacing::Clock::duration save, int files,
                            SavePacing pacing = {}) {
  SavePacing::Clock::time_point now{};
  pacing.importStarted(now);
  std::vector<int> saves;
  int pending = 0;
  for (int i = 1; i <= files; ++i) {
    now += file;
    if (!pacing.saveNow(now, ++pending)) continue;
    pending = 0;
    pacing.saved(now, now + save);
    // The next wait counts from the save's end: with 10ms files and a 130ms save, file 1 saves
    // from 10ms to 140ms, and file 101 ends at 1140ms, one second later.
    now += save;
    saves.push_back(i);
  }
  return saves;
}

TEST(SavePacing, SavesEveryFileWhileSavingIsCheapAndAboutOnceASecondOtherwise) {
  struct Case {
    const char* name;
    SavePacing::Clock::duration file, save;
    int files;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"small index", 10ms, 3ms, 5, {1, 2, 3, 4, 5}},
      {"save at half a file's work", 10ms, 5ms, 3, {1, 2, 3}},
      {"large index: the first file measures, then once a second", 10ms, 130ms, 250, {1, 101, 201}},
      {"big files: a slow save is still a small share", 2s, 130ms, 3, {1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(savesAfter(c.file, c.save, c.files), c.expected) << c.name;
}

TEST(SavePacing, RemembersWhatASaveCostsAcrossImports) {
  SavePacing pacing;
  pacing.saved({}, SavePacing::Clock::time_point{} + 130ms);
  // Twenty files take only 200ms, short of a second.
  EXPECT_EQ(savesAfter(10ms, 130ms, 20, pacing), std::vector<int>{})
      << "an album into a large library saves only at its end";
}

}  // namespace
}  // namespace orlune
