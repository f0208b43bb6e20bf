#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/library/store.h"
#include "tests/unit/support/media_fixture.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using test::TempDir;

// Every index counts as large, so that songs added to a non-empty library go to the journal.
constexpr JournalLimits kJournalAlways{1, 1000};

Track song(unsigned n) { return Track{test::trackId(n), "Song " + std::to_string(n), "A", "B", ".mp3", ""}; }

std::vector<Track> songs(unsigned first, unsigned last) {
  std::vector<Track> out;
  for (unsigned n = first; n <= last; ++n) out.push_back(song(n));
  return out;
}

// The journal's record of one save.
std::string record(const std::vector<Track>& tracks) {
  const std::string list = encodeLibrary(tracks);
  return std::to_string(list.size()) + "\n" + list + "\n";
}

std::vector<Track> join(std::vector<Track> a, const std::vector<Track>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A library folder and the songs a store of it was given, one commit per add.
class JournalTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string index = dir.file("library.json");
  std::string journal = dir.file("library.journal");

  static Error add(LibraryStore& store, std::vector<Track> tracks) {
    LibraryStore::Pending pending;
    pending.tracks = std::move(tracks);
    return store.commit(pending);
  }

  // What a store started now lists.
  std::vector<Track> listAfterStart(JournalLimits limits = kJournalAlways) {
    LibraryStore store(dir.path(), limits);
    const Error error = store.open();
    EXPECT_FALSE(error) << error.message;
    return store.list();
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Songs added to a large library are appended to the journal, the index file stays as it was,
// and a start lists them after the index's; a removal writes the whole list and drops the journal.
TEST_F(JournalTest, AddedSongsGoToTheJournalUntilAWholeSave) {
  LibraryStore store(dir.path(), kJournalAlways);
  ASSERT_FALSE(store.open());
  ASSERT_FALSE(add(store, songs(1, 3)));  // no index yet: written whole
  const std::string firstIndex = test::readFile(index);
  EXPECT_EQ(firstIndex, encodeLibrary(songs(1, 3)));
  ASSERT_FALSE(add(store, songs(4, 4)));
  ASSERT_FALSE(add(store, songs(5, 7)));
  EXPECT_EQ(test::readFile(index), firstIndex);
  EXPECT_EQ(store.list(), songs(1, 7));
  EXPECT_EQ(listAfterStart(), songs(1, 7));
  EXPECT_EQ(listAfterStart(JournalLimits{}), songs(1, 7)) << "read whatever the limits";

  ASSERT_FALSE(store.remove(test::trackId(5)));
  const std::vector<Track> remaining = join(songs(1, 4), songs(6, 7));
  EXPECT_EQ(test::readFile(index), encodeLibrary(remaining));
  EXPECT_EQ(names(), std::vector<std::string>{"library.json"}) << "the journal is gone";
  EXPECT_EQ(listAfterStart(), remaining);

  ASSERT_FALSE(add(store, songs(8, 8)));
  EXPECT_EQ(listAfterStart(), join(remaining, songs(8, 8)));
}

// A kill or a full disk can leave the last record cut short, or anything after it: the records
// before it hold, and the next song added takes the cut one's place.
TEST_F(JournalTest, ARecordCutShortEndsTheJournal) {
  {
    LibraryStore store(dir.path(), kJournalAlways);
    ASSERT_FALSE(store.open());
    ASSERT_FALSE(add(store, songs(1, 2)));
    ASSERT_FALSE(add(store, songs(3, 3)));
  }
  const std::string whole = test::readFile(journal);
  const std::string lastRecord = record(songs(4, 5));
  std::vector<std::string> tails;
  for (std::size_t cut = 0; cut < lastRecord.size(); cut += 7) tails.push_back(lastRecord.substr(0, cut));
  tails.push_back(lastRecord.substr(0, lastRecord.size() - 1));
  tails.push_back(std::string(4096, '\0'));
  tails.push_back("12\n[\n]\n");
  tails.push_back("99999999999999999999999\n");
  tails.push_back("3\nabc\n");
  for (const std::string& tail : tails) {
    SCOPED_TRACE("tail: " + tail.substr(0, 40));
    test::writeFile(journal, whole + tail);
    EXPECT_EQ(listAfterStart(), songs(1, 3));
    {
      LibraryStore store(dir.path(), kJournalAlways);
      ASSERT_FALSE(store.open());
      ASSERT_FALSE(add(store, songs(6, 6)));
    }
    EXPECT_EQ(listAfterStart(), join(songs(1, 3), songs(6, 6)));
    EXPECT_EQ(test::readFile(journal), whole + record(songs(6, 6)))
        << "nothing of the cut record is left behind the new one";
  }
}

// A journal extends one index file. One left behind when a whole save was killed before deleting
// it, or whose index was replaced or edited by hand, describes another list and is ignored; an
// index replaced behind a running store's back makes its next save a whole one.
TEST_F(JournalTest, AJournalOfAnotherIndexIsIgnored) {
  LibraryStore store(dir.path(), kJournalAlways);
  ASSERT_FALSE(store.open());
  ASSERT_FALSE(add(store, songs(1, 2)));
  ASSERT_FALSE(add(store, songs(3, 3)));
  const std::string oldJournal = test::readFile(journal);

  ASSERT_FALSE(store.remove(test::trackId(3)));  // whole save; then the kill "before" the delete
  test::writeFile(journal, oldJournal);
  EXPECT_EQ(listAfterStart(), songs(1, 2)) << "the removed song does not come back";

  test::writeFile(index, encodeLibrary(songs(1, 1)));  // replaced behind the store's back
  ASSERT_FALSE(add(store, songs(4, 4)));
  EXPECT_EQ(test::readFile(index), encodeLibrary(join(songs(1, 2), songs(4, 4))));
  EXPECT_EQ(names(), std::vector<std::string>{"library.json"});

  ASSERT_FALSE(add(store, songs(5, 5)));
  test::writeFile(index, test::readFile(index) + " ");  // edited in place
  EXPECT_EQ(listAfterStart(), join(songs(1, 2), songs(4, 4)));
}

// The journal is written into the index once it holds more songs than the limit.
TEST_F(JournalTest, FoldsIntoAWholeSaveWhenItGrows) {
  LibraryStore store(dir.path(), JournalLimits{1, 3});
  ASSERT_FALSE(store.open());
  ASSERT_FALSE(add(store, songs(1, 1)));
  ASSERT_FALSE(add(store, songs(2, 3)));
  ASSERT_FALSE(add(store, songs(4, 4)));
  EXPECT_EQ(test::readFile(index), encodeLibrary(songs(1, 1)));
  ASSERT_FALSE(add(store, songs(5, 5)));
  EXPECT_EQ(test::readFile(index), encodeLibrary(songs(1, 5)));
  EXPECT_EQ(names(), std::vector<std::string>{"library.json"});
  ASSERT_FALSE(add(store, songs(6, 6)));
  EXPECT_EQ(listAfterStart(), songs(1, 6));
}

// A journal that cannot be written (deleted behind the store's back, its name taken) gives way
// to a whole save: no song is lost and nothing temporary is left.
TEST_F(JournalTest, AJournalThatCannotBeWrittenGivesWayToAWholeSave) {
  LibraryStore store(dir.path(), kJournalAlways);
  ASSERT_FALSE(store.open());
  ASSERT_FALSE(add(store, songs(1, 1)));
  ASSERT_FALSE(add(store, songs(2, 2)));
  std::filesystem::remove(journal);
  ASSERT_FALSE(add(store, songs(3, 3)));
  EXPECT_EQ(test::readFile(index), encodeLibrary(songs(1, 3)));

  std::filesystem::create_directory(journal);
  ASSERT_FALSE(add(store, songs(4, 4)));
  EXPECT_EQ(test::readFile(index), encodeLibrary(songs(1, 4)));
  EXPECT_EQ(names(), (std::vector<std::string>{"library.journal", "library.json"}));
  EXPECT_EQ(listAfterStart(), songs(1, 4));
}

}  // namespace
}  // namespace orlune
