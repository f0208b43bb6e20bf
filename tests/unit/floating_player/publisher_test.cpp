/*
 * Follows a record from the page's calls on Desktop to the published state, and button actions
 * back to the page. DisplayNotch and DisplayNotchWithArtwork publish a record, a missing cover may
 * then be downloaded into the artwork cache by a background task, and the cover is added when the
 * record is still the newest. The published state, the start counter and activeDesktop are shared
 * by the whole process, so tests must wait for artwork tasks before reading a result and must
 * reset activeDesktop. The tests use a temporary library and a local artwork server.
 */
#include "core/floating_player/publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/app.h"
#include "core/app/desktop.h"
#include "core/app/shell.h"
#include "core/floating_player/artwork_cache.h"
#include "core/library/track.h"
#include "tests/unit/support/artwork_fixture.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using test::address;
using test::picture;
using test::TempDir;
using test::writeFile;

// Counts how often the floating player was started; registered before any test publishes, as the
// platform does before the shell runs.
std::atomic<int> starts{0};

// GoogleTest calls SetUp of a global environment once before the first test, which guarantees the
// order the counter needs.
class StarterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setNotchStarter([] { ++starts; });
  }
};
// Registration happens while static objects are initialised. GoogleTest takes ownership of the
// environment, so it must not be deleted here; the variable exists just to make the call run.
[[maybe_unused]] ::testing::Environment* const starterEnvironment =
    ::testing::AddGlobalTestEnvironment(new StarterEnvironment);

// Ids of 64 lower-case hexadecimal digits with and without art, one of the same form that is not
// listed, and one of another form that is listed. Together they show that a library cover needs
// the id form, the entry and the art at once.
const std::string kWithArt(64, 'a');
const std::string kWithoutArt = std::string(63, 'b') + "c";
const std::string kNotInLibrary(64, 'd');
const std::string kCatalogueId = "catalogue-3135556";  // listed in the library too, with art

// Writes a small library into root and opens it. The desktop works on files in root, so root has
// to outlive it; the tests declare root first, and C++ destroys locals in reverse order.
std::unique_ptr<Desktop> libraryIn(const TempDir& root) {
  const std::vector<Track> tracks = {
      {kWithArt, "Library title", "Library artist", "Album", ".mp3", "image/jpeg"},
      {kWithoutArt, "Plain", "Nobody", "", ".flac", ""},
      {kCatalogueId, "Stray entry", "Someone", "", ".mp3", "image/png"},
  };
  writeFile(root.file("library.json"), encodeLibrary(tracks));
  Result<std::unique_ptr<Desktop>> desktop = openLibrary(root.path());
  // ASSERT_ macros return without a value, so they cannot be used in a function that returns one.
  EXPECT_TRUE(desktop.ok()) << desktop.error.message;
  return std::move(desktop.value);
}

// Waits for artwork tasks first, so a cover added after the call that published the record is
// already in the copy returned. Before anything is published the edge is "none", which is not an
// edge the publisher passes on, so comparisons fail with a readable value.
NotchState published() {
  waitForNotchArtworkTasks();
  std::shared_ptr<const NotchState> state = publishedNotchState();
  return state ? *state : NotchState{"none", "", "", "", false, false, false};
}

// Waits until the published record shows cover (false after a long wait: the test is broken).
bool publishedEventually(const std::string& cover) {
  // 3000 tries of 10 ms make about 30 seconds. This polls instead of using published(), which
  // would also wait for a download the test is still holding back.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    std::shared_ptr<const NotchState> state = publishedNotchState();
    if (state && state->cover == cover) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct EdgeCase {
  std::string sent;
  std::string shown;
};

// GoogleTest finds this by its name and argument type and uses it in failure messages. The quotes
// make an empty text or a leading space visible.
void PrintTo(const EdgeCase& testCase, std::ostream* out) { *out << '"' << testCase.sent << '"'; }

class NotchEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(NotchEdges, AreOneOfTheFourOrTop) {
  TempDir root;
  std::unique_ptr<Desktop> desktop = libraryIn(root);
  desktop->DisplayNotch(true, GetParam().sent, kWithArt, "Title", "Artist", false);
  EXPECT_EQ(published().edge, GetParam().shown);
}

// Matching is exact: "BOTTOM" becomes top, not bottom, and a leading space or trailing line break
// is not trimmed away.
INSTANTIATE_TEST_SUITE_P(Edges, NotchEdges,
                         ::testing::Values(EdgeCase{"top", "top"}, EdgeCase{"bottom", "bottom"},
                                           EdgeCase{"left", "left"}, EdgeCase{"right", "right"},
                                           EdgeCase{"Top", "top"}, EdgeCase{"BOTTOM", "top"},
                                           EdgeCase{"middle", "top"}, EdgeCase{"", "top"},
                                           EdgeCase{" left", "top"}, EdgeCase{"right\n", "top"}));

struct RecordCase {
  std::string name;
  bool enabled;
  std::string id;
  bool playing;
  std::string title;   // shown
  std::string artist;  // shown
  bool localCover;     // root/<id>.cover
};

void PrintTo(const RecordCase& testCase, std::ostream* out) { *out << testCase.name; }

class NotchRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(NotchRecords, CarryWhatThePageSentAndTheLibraryCover) {
  const RecordCase& testCase = GetParam();
  TempDir root;
  std::unique_ptr<Desktop> desktop = libraryIn(root);
  desktop->DisplayNotch(testCase.enabled, "right", testCase.id, "Sent title", "Sent artist",
                        testCase.playing);
  // The .cover file is never written here, so the expected path follows from the library entry and
  // not from a file being present. The last flag, song selected, comes from the id not being
  // empty.
  const NotchState expected{"right",
                            testCase.title,
                            testCase.artist,
                            testCase.localCover ? root.file(testCase.id + ".cover") : "",
                            testCase.enabled,
                            testCase.playing,
                            !testCase.id.empty()};
  EXPECT_EQ(published(), expected);
}

// The names given to the cases become part of the test names, so they must be unique and use
// letters, digits and underscores. Without a song the title sent is replaced by the application's
// name and the artist by nothing, while the playing flag is passed on as sent.
INSTANTIATE_TEST_SUITE_P(
    Songs, NotchRecords,
    ::testing::Values(
        RecordCase{"NoSong", true, "", true, "Orlune", "", false},
        RecordCase{"NoSongSwitchedOff", false, "", false, "Orlune", "", false},
        RecordCase{"LibraryTrackWithArt", true, kWithArt, true, "Sent title", "Sent artist", true},
        RecordCase{"SwitchedOffStillShowsTheCover", false, kWithArt, false, "Sent title", "Sent artist",
                   true},
        RecordCase{"LibraryTrackWithoutArt", true, kWithoutArt, false, "Sent title", "Sent artist", false},
        RecordCase{"UpperCaseIdIsAnotherText", true,
                   "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
                   "AAAAAAAAAAAAAAAAAA",
                   true, "Sent title", "Sent artist", false},
        RecordCase{"HexIdNotInTheLibrary", true, kNotInLibrary, true, "Sent title", "Sent artist", false},
        RecordCase{"CatalogueIdListedInTheLibrary", true, kCatalogueId, true, "Sent title", "Sent artist",
                   false}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// The counter covers the whole process, so the result is 1 whether this test runs alone or after
// others that have published already. The first record here is a disabled one, so the start does
// not depend on the player being switched on.
TEST(NotchStart, StartsTheFloatingPlayerOnceOnTheFirstPublication) {
  TempDir root;
  std::unique_ptr<Desktop> desktop = libraryIn(root);
  desktop->DisplayNotch(false, "top", "", "", "", false);
  EXPECT_EQ(starts.load(), 1);
  EXPECT_FALSE(published().enabled);
  desktop->DisplayNotch(true, "left", kWithArt, "Title", "Artist", true);
  desktop->DisplayNotchWithArtwork(true, "left", kWithArt, "Title", "Artist", true, "");
  EXPECT_EQ(starts.load(), 1);
}

// The base class supplies root, the server and the sample pictures, so its SetUp has to run before
// the library is opened. As a member of the derived class, desktop is destroyed before root.
class NotchArtwork : public test::ArtworkServerTest {
 protected:
  void SetUp() override {
    ArtworkServerTest::SetUp();
    desktop = libraryIn(root);
  }

  std::unique_ptr<Desktop> desktop;
};

TEST_F(NotchArtwork, ACatalogueSongShowsItsDownloadedArtwork) {
  const std::string url = address(test::listedHost(), "/song.png");
  server.serve("/song.png", picture(fixtures, "30x30", "png"));
  desktop->DisplayNotchWithArtwork(true, "bottom", "catalogue-1", "Song", "Singer", true, url);
  const NotchState expected{"bottom", "Song", "Singer", artworkCachePath(root.path(), url), true, true, true};
  // The call itself does not wait for the download; published() does, which is why the cover is
  // already in place here.
  EXPECT_EQ(published(), expected);
}

// The id has the library form and is listed, but without art, so the artwork address is used as it
// is for a catalogue song.
TEST_F(NotchArtwork, ALibraryTrackWithoutArtShowsTheArtworkInstead) {
  const std::string url = address(test::suffixHost(), "/plain.png");
  server.serve("/plain.png", picture(fixtures, "30x30", "png"));
  desktop->DisplayNotchWithArtwork(true, "top", kWithoutArt, "Plain", "Nobody", false, url);
  EXPECT_EQ(published().cover, artworkCachePath(root.path(), url));
}

TEST_F(NotchArtwork, AnArtworkAlreadyCachedIsShownWithoutARequest) {
  const std::string url = address(test::listedHost(), "/cached.png");
  // The test puts the picture where a download would have left it and serves nothing. A correct
  // cover together with an empty request list shows that the cache is consulted before the
  // network.
  std::filesystem::create_directories(root.file("Artwork"));
  writeFile(artworkCachePath(root.path(), url), picture(fixtures, "30x30", "png"));
  desktop->DisplayNotchWithArtwork(true, "top", "catalogue-2", "Song", "Singer", true, url);
  EXPECT_EQ(published().cover, artworkCachePath(root.path(), url));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(NotchArtwork, StartsNoDownloadUnlessASelectedSongWithoutCoverIsShown) {
  server.serve("/any.png", picture(fixtures, "30x30", "png"));
  const std::string url = address(test::listedHost(), "/any.png");
  struct Case {
    std::string name;
    bool enabled;
    std::string id;
    std::string artwork;
    std::string cover;
  };
  // Each row fails one condition for a download. The addresses are checked by their form and not
  // by where they lead: port 443 is the default for https, yet naming it is enough to be refused.
  const std::vector<Case> cases = {
      {"switched off", false, "catalogue-3", url, ""},
      {"no song", true, "", url, ""},
      {"library cover", true, kWithArt, url, root.file(kWithArt + ".cover")},
      {"plain http", true, "catalogue-3", "http://" + test::listedHost() + "/any.png", ""},
      {"explicit port", true, "catalogue-3", "https://" + test::listedHost() + ":443/any.png", ""},
      {"user name", true, "catalogue-3", "https://me@" + test::listedHost() + "/any.png", ""},
      {"host off the list", true, "catalogue-3", address(test::strayHost(), "/any.png"), ""},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    desktop->DisplayNotchWithArtwork(testCase.enabled, "left", testCase.id, "Song", "Singer", true,
                                     testCase.artwork);
    const NotchState shown = published();
    EXPECT_EQ(shown.enabled, testCase.enabled);
    EXPECT_EQ(shown.cover, testCase.cover);
  }
  // Checked once after the loop, which is sound because published() waited for artwork tasks in
  // each round.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(NotchArtwork, OnlyTheNewestCallsArtworkIsShown) {
  const std::string oldUrl = address(test::listedHost(), "/old.png");
  const std::string newUrl = address(test::listedHost(), "/new.png");
  server.stall("/old.png", picture(fixtures, "30x30", "png"));
  server.serve("/new.png", picture(fixtures, "40x40", "png"));

  desktop->DisplayNotchWithArtwork(true, "top", "catalogue-old", "Old", "Singer", true, oldUrl);
  // Makes sure the older download is under way before the newer call, so that both overlap.
  server.waitForRequests(1);
  desktop->DisplayNotchWithArtwork(true, "top", "catalogue-new", "New", "Singer", true, newUrl);
  // Let the newer download publish first, so the older one is the late one.
  ASSERT_TRUE(publishedEventually(artworkCachePath(root.path(), newUrl)));
  server.release("/old.png");

  const NotchState expected{"top", "New", "Singer", artworkCachePath(root.path(), newUrl), true, true, true};
  // By now published() has waited for the released older download too. It must not have replaced
  // the cover, nor brought back its own title.
  EXPECT_EQ(published(), expected);
  // The older download still went into the cache for the next time that song is shown.
  EXPECT_TRUE(test::fileExists(artworkCachePath(root.path(), oldUrl)));
}

TEST_F(NotchArtwork, ALateDownloadLeavesANewerRecordAlone) {
  const std::string url = address(test::listedHost(), "/late.png");
  server.stall("/late.png", picture(fixtures, "30x30", "png"));

  desktop->DisplayNotchWithArtwork(true, "top", "catalogue-late", "Late", "Singer", true, url);
  server.waitForRequests(1);
  // The newer record comes from the call without artwork, so no second download is involved: the
  // record being replaced is enough to make the late one lose its claim.
  desktop->DisplayNotch(true, "right", kWithArt, "Newer", "Artist", false);
  server.release("/late.png");

  const NotchState expected{"right", "Newer", "Artist", root.file(kWithArt + ".cover"), true, false, true};
  EXPECT_EQ(published(), expected);
  EXPECT_TRUE(test::fileExists(artworkCachePath(root.path(), url)));
}

// The page side of the shell: records the events it is given.
class RecordingShell : public Shell {
 public:
  void showMainWindow() override {}
  Result<std::vector<std::string>> openFiles(const std::string&, const std::vector<FileFilter>&) override {
    return std::vector<std::string>{};
  }
  // Events arrive from another thread than the one the test waits on, so the list is guarded by mu
  // and the waiting test is woken through arrived.
  void emitEvent(const std::string& name, const nlohmann::json& argument) override {
    std::lock_guard lock(mu);
    events.emplace_back(name, argument);
    arrived.notify_all();
  }

  // Returns a copy made under the lock once count events have arrived, or whatever is there after
  // 30 seconds, so callers must check the size. A count of 0 returns at once with the events so
  // far.
  std::vector<std::pair<std::string, nlohmann::json>> waitForEvents(std::size_t count) {
    std::unique_lock lock(mu);
    arrived.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= count; });
    return events;
  }

 private:
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

class NotchActions : public ::testing::TestWithParam<std::string> {};

TEST_P(NotchActions, ReachThePageOnceADesktopIsActive) {
  const std::string& action = GetParam();
  TempDir root;
  std::unique_ptr<Desktop> desktop = libraryIn(root);
  // Kept for the whole run: the emitting task may still be returning from the shell.
  static auto* shell = new RecordingShell;
  RecordingShell& page = *shell;
  // The shell is shared by the four parameter runs and keeps its events, so the test counts from
  // those already there and not from zero.
  const std::size_t before = page.waitForEvents(0).size();

  ASSERT_EQ(activeDesktop.load(), nullptr);
  notchAction(action);  // dropped: the start-up hook has not run

  // The shell is set before the desktop becomes active, so an action that finds the active desktop
  // also finds a page to send to.
  desktop->ctx.store(&page);
  activeDesktop.store(desktop.get());
  notchAction(action);
  const auto events = page.waitForEvents(before + 1);
  // Cleared before the assertions, which may leave the test early: otherwise the pointer would
  // outlive the desktop, and the next parameter run would fail its check for null.
  activeDesktop.store(nullptr);

  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().first, "orlune:notch");
  EXPECT_EQ(events.back().second, nlohmann::json(action));
}

INSTANTIATE_TEST_SUITE_P(Buttons, NotchActions, ::testing::Values("previous", "play", "next", "hide"));

}  // namespace
}  // namespace orlune
