/*
 * These tests follow the library index from bytes to disk to list, and check what a removal does
 * to the index and to the song files. The encoding and parsing tests call encodeLibrary,
 * writeIndexFile and decodeLibrary directly; the others write a folder first and then open it
 * through LibraryStore or openLibrary. The sample tracks and their JSON texts below serve several
 * tests and must match field for field. An Error counts as true when something failed, so
 * ASSERT_FALSE around a call demands success.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/app/desktop.h"
#include "core/common/text.h"
#include "core/library/index_file.h"
#include "tests/unit/support/media_fixture.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using namespace std::string_literals;
using test::TempDir;

// ---- The index file's bytes -------------------------------------------------------------------

struct EncodeCase {
  const char* name;
  std::vector<Track> tracks;
  // The whole file, compared byte for byte, so indentation and the missing final newline count
  // too.
  std::string expected;
};

const Track kEscapes{"a1",   "<b>Tom & Jerry</b>", "line\u2028para\u2029end", "say \"hi\" C:\\dir",
                     ".mp3", "image/png"};
// The s suffix keeps the NUL before the ! inside the title; a plain literal would end there. The
// artist holds broken UTF-8 split by bars: a stray byte, a lead byte followed by (, a cut
// three-byte sequence, an encoded surrogate and an overlong slash. The album is valid and must
// pass unchanged.
const Track kControls{"b2",
                      "tab\there\nnl\rcr\x01\x1f\b\f\x7f nul\0!"s,
                      "\xff|\xc3(|\xe2\x82|\xed\xa0\x80|\xc0\xaf",
                      "Caf\xc3\xa9 \xf0\x9f\x8e\xb5",
                      "",
                      ""};
// Its empty id is a real id to the store: a test below removes this entry by it.
const Track kEmpty{};

// There is no comma or newline at the end, so that the cases can join entries with ",\n" and put
// the brackets around them.
const std::string kEscapesJson =
    "  {\n"
    "    \"id\": \"a1\",\n"
    "    \"title\": \"\\u003cb\\u003eTom \\u0026 Jerry\\u003c/b\\u003e\",\n"
    "    \"artist\": \"line\\u2028para\\u2029end\",\n"
    "    \"album\": \"say \\\"hi\\\" C:\\\\dir\",\n"
    "    \"ext\": \".mp3\",\n"
    "    \"art\": \"image/png\"\n"
    "  }";
const std::string kControlsJson =
    "  {\n"
    "    \"id\": \"b2\",\n"
    "    \"title\": \"tab\\there\\nnl\\rcr\\u0001\\u001f\\b\\f\x7f nul\\u0000!\",\n"
    "    \"artist\": \"\\ufffd|\\ufffd(|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd\",\n"
    "    \"album\": \"Caf\xc3\xa9 \xf0\x9f\x8e\xb5\",\n"
    "    \"ext\": \"\",\n"
    "    \"art\": \"\"\n"
    "  }";
// Empty fields are written as "" and not left out.
const std::string kEmptyJson =
    "  {\n"
    "    \"id\": \"\",\n"
    "    \"title\": \"\",\n"
    "    \"artist\": \"\",\n"
    "    \"album\": \"\",\n"
    "    \"ext\": \"\",\n"
    "    \"art\": \"\"\n"
    "  }";

TEST(LibraryFile, GoldenBytes) {
  // An empty library is the two bytes [], with no line break between the brackets.
  const EncodeCase cases[] = {
      {"empty library", {}, "[]"},
      {"html and separators", {kEscapes}, "[\n" + kEscapesJson + "\n]"},
      {"controls and invalid utf-8", {kControls}, "[\n" + kControlsJson + "\n]"},
      {"empty fields", {kEmpty}, "[\n" + kEmptyJson + "\n]"},
      {"three in order",
       {kEscapes, kEmpty, kControls},
       "[\n" + kEscapesJson + ",\n" + kEmptyJson + ",\n" + kControlsJson + "\n]"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(encodeLibrary(c.tracks), c.expected) << c.name;
    // What a save writes, also when the writer hands the file to the disk in small pieces.
    for (std::size_t piece : {std::size_t{1}, std::size_t{150}, std::size_t{1} << 20}) {
      const TempDir dir;
      // The writer is given a count and a function from position to track, not the vector itself.
      // The reference stays valid because c outlives the call.
      const auto at = [&c](std::size_t i) -> const Track& { return c.tracks[i]; };
      // With pieces of 1 byte a boundary can fall anywhere, even inside an escape; 150 bytes is
      // more than the empty entry but less than the longer files; 1 MiB is more than any case
      // here.
      ASSERT_FALSE(writeIndexFile(dir.path(), c.tracks.size(), at, piece)) << c.name;
      EXPECT_EQ(test::readFile(dir.file("library.json")), c.expected) << c.name << ", pieces of " << piece;
      // Counts the folder's entries: library.json must be the only one.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
          << "no temporary file left";
    }
  }
}

// Saves that copy the entries of the index written last and add new ones give exactly the bytes
// of a whole new encoding, through removals and a file changed behind the store's back.
TEST(LibraryFile, SavesThatAddToTheLastIndexWriteTheSameBytes) {
  // The store gets the default limits, under which lists this short go straight into library.json.
  // The byte comparison after an add and the file count at the end both depend on that.
  const TempDir dir;
  LibraryStore store(dir.path());
  ASSERT_FALSE(store.open());
  // The list the store should hold, kept in step by hand after adds and removals.
  std::vector<Track> expected;
  const auto add = [&](std::vector<Track> tracks) {
    LibraryStore::Pending pending;
    // Copied and not moved, since the same tracks are appended to expected after the commit.
    pending.tracks = tracks;
    ASSERT_FALSE(store.commit(pending));
    expected.insert(expected.end(), tracks.begin(), tracks.end());
    EXPECT_EQ(test::readFile(dir.file("library.json")), encodeLibrary(expected));
    EXPECT_EQ(store.list(), expected);
  };
  const auto track = [](int n) {
    return Track{test::trackId(n), "Song " + std::to_string(n), "A", "B", ".mp3", ""};
  };
  add({kEscapes});
  add({kEmpty, kControls});
  add({track(1)});
  ASSERT_FALSE(store.remove(kEmpty.id));
  // The list is kEscapes, kEmpty, kControls, song 1 at this point, so kEmpty is at position 1.
  expected.erase(expected.begin() + 1);
  add({track(2), track(3)});
  // The added space leaves the same list but not the same bytes. The next add must not carry it
  // over, which the comparison with a fresh encoding would show.
  test::writeFile(dir.file("library.json"), encodeLibrary(expected) + " ");  // someone else wrote it
  add({track(4)});
  ASSERT_FALSE(store.remove(kEscapes.id));
  ASSERT_FALSE(store.remove(kControls.id));
  // Songs 1 to 4 are the last ones left, so these removals take the index down to [].
  for (int n = 1; n <= 4; ++n) ASSERT_FALSE(store.remove(test::trackId(n)));
  expected.clear();
  EXPECT_EQ(test::readFile(dir.file("library.json")), "[]");
  // Adding to [] is a case of its own: the new entry must not get a comma in front of it.
  add({track(5)});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file left";
}

TEST(LibraryFile, RoundTrip) {
  const std::vector<Track> tracks = {
      kEscapes, kEmpty, kControls, {test::trackId(1), "T", "A", "B", ".ogg", "image/webp"}};
  const Result<std::vector<Track>> decoded = decodeLibrary(encodeLibrary(tracks));
  ASSERT_TRUE(decoded.ok()) << decoded.error.message;
  std::vector<Track> expected = tracks;
  // Position 2 is kControls. Only its artist changes on the way; the NUL and the control
  // characters of its title come back as they were.
  expected[2].artist = toValidUtf8(kControls.artist);  // invalid bytes come back as U+FFFD
  EXPECT_EQ(decoded.value, expected);
  EXPECT_EQ(encodeLibrary(decoded.value), encodeLibrary(expected));
}

TEST(LibraryFile, AudioTypes) {
  // The match is exact: the dot is required, upper case and a trailing space are refused, and an
  // unknown extension gives an empty type. The covers' own extension is not an audio type either.
  const std::pair<const char*, const char*> cases[] = {
      {".mp3", "audio/mpeg"},
      {".mp4", "audio/mp4"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".wav", "audio/wav"},
      {".flac", "audio/flac"},
      {".ogg", "audio/ogg"},
      {".MP3", ""},
      {"mp3", ""},
      {".mp3 ", ""},
      {".webm", ""},
      {".cover", ""},
      {"", ""},
      {".", ""},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(audioType(ext), type) << ext;
}

// ---- Loading ----------------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::string bytes;
  std::vector<Track> expected;  // when error is false
  // Last and false by default, so that only the failing cases need to spell it out.
  bool error = false;
};

TEST(LibraryFile, LoadRules) {
  const auto titled = [](std::string id, std::string title) { return Track{id, title, "", "", "", ""}; };
  // Keys match in any letter case, so title and Title fill the same field and the later one wins.
  // A missing key or a null leaves the field empty, and a null entry still counts as a track; a
  // value of another type fails the whole file.
  const LoadCase cases[] = {
      {"keys in any letter case",
       R"([{"ID":"i","Title":"t","ARTIST":"a","aLbUm":"b","Ext":".mp3","ART":"image/png"}])",
       {{"i", "t", "a", "b", ".mp3", "image/png"}}},
      {"unknown keys ignored",
       R"([{"id":"i","rating":5,"extra":{"x":[1,null]},"title":"t"}])",
       {titled("i", "t")}},
      {"missing keys stay empty", R"([{"album":"only"}, {}])", {{"", "", "", "only", "", ""}, kEmpty}},
      {"null values stay empty", R"([{"id":null,"title":"t"}, null])", {titled("", "t"), kEmpty}},
      {"later key wins", R"([{"title":"first","Title":"second"}])", {titled("", "second")}},
      {"escapes decoded",
       R"([{"title":"\u003c\u0026\u003e \ud83c\udfb5 \/"}])",
       {titled("", "<&> \xf0\x9f\x8e\xb5 /")}},
      {"invalid utf-8 becomes U+FFFD", "[{\"title\":\"a\xff|\"}]", {titled("", "a\xef\xbf\xbd|")}},
      {"null is an empty library", " null\n", {}},
      {"empty list", "[]", {}},
      {"object instead of list", R"({"id":"i"})", {}, true},
      {"number where a text belongs", R"([{"id":5}])", {}, true},
      {"list where a text belongs", R"([{"title":["t"]}])", {}, true},
      {"entry that is not an object", R"(["i"])", {}, true},
      {"text instead of list", R"("tracks")", {}, true},
      {"trailing comma", R"([{"id":"i"},])", {}, true},
      {"cut short", R"([{"id":"i")", {}, true},
      {"empty file", "", {}, true},
  };
  // These cases go through a real file and openLibrary, so they also cover how a parse error
  // reaches the caller.
  for (const LoadCase& c : cases) {
    TempDir dir;
    test::writeFile(dir.file("library.json"), c.bytes);
    Result<std::unique_ptr<Desktop>> desktop = openLibrary(dir.path());
    if (c.error) {
      // A failed ASSERT ends the whole test, here before the message of a missing error is looked
      // at.
      ASSERT_FALSE(desktop.ok()) << c.name;
      // The parser's own message, wrapped once.
      const Error parserError = decodeLibrary(c.bytes).error;
      EXPECT_TRUE(parserError) << c.name;
      EXPECT_EQ(desktop.error.message, "read music library: " + parserError.message) << c.name;
      continue;
    }
    ASSERT_TRUE(desktop.ok()) << c.name << ": " << desktop.error.message;
    EXPECT_EQ(desktop.value->Library(), c.expected) << c.name;
  }
}

// Files that only an editor or another program would write: the index reads them exactly as the
// general JSON reading rules say, whichever parser takes them.
TEST(LibraryFile, LoadRulesOfUnusualFiles) {
  const auto titled = [](std::string title) { return Track{"", title, "", "", "", ""}; };
  // A key repeated in the same spelling keeps its place and takes the last value. With Title x,
  // title y, Title z the object becomes Title z, title y; read in that order, the track ends up
  // with y. This is also why a 5 followed by "ok" under the same key is no error: the 5 is gone
  // before types are checked.
  const LoadCase cases[] = {
      {"byte order mark", "\xEF\xBB\xBF[{\"title\":\"t\"}]", {titled("t")}},
      {"same key twice keeps its first place and last value",
       R"([{"Title":"x","title":"y","Title":"z"}])",
       {titled("y")}},
      {"null after a text", R"([{"title":"a","title":null}])", {titled("")}},
      {"text after a number", R"([{"title":5,"title":"ok"}])", {titled("ok")}},
      {"huge integer in an unknown key",
       R"([{"x":123456789012345678901234567890,"title":"big"}])",
       {titled("big")}},
      {"deep unknown value",
       "[{\"x\":" + std::string(3000, '[') + std::string(3000, ']') + ",\"title\":\"d\"}]",
       {titled("d")}},
      {"escaped nul", R"([{"title":"a\u0000b"}])", {titled(std::string("a\0b", 3))}},
      {"lone low surrogate", R"([{"title":"\udc00"}])", {}, true},
      {"lone high surrogate", R"([{"title":"\ud800"}])", {}, true},
      {"number overflow", R"([{"x":1e400}])", {}, true},
      {"invalid utf-8 then a wrong entry", "[{\"title\":\"a\xff\"}, 5]", {}, true},
      {"text after the list", R"([{"title":"x"}] x)", {}, true},
      {"second list after the list", R"([{"title":"x"}] [])", {}, true},
      {"bracket after the list", R"([{"title":"x"}]])", {}, true},
      {"text after null", "null x", {}, true},
      {"escaped key", R"([{"ti\u0074le":"t","\u0069d":"i"}])", {{"i", "t", "", "", "", ""}}},
      {"escaped quote and spaces",
       "[{\"title\" : \"a\\\"b\\\\\"  ,\"id\":\"\\\"\"}]",
       {{"\"", "a\"b\\", "", "", "", ""}}},
      // Values the entries do not use are still read in full: a file the general rules refuse
      // is refused whichever parser reads it.
      {"leading zero in an unknown key", R"([{"x":01,"title":"t"}])", {}, true},
      {"cut atom in an unknown key", R"([{"x":tru,"title":"t"}])", {}, true},
      {"misspelt null in an unknown key", R"([{"x":nul,"title":"t"}])", {}, true},
      {"bad escape in an unknown key", R"([{"x":"\q","title":"t"}])", {}, true},
      {"bad escape in a key", R"([{"\q":1,"title":"t"}])", {}, true},
      {"trailing comma deep in an unknown key", R"([{"x":{"y":[1,2,]},"title":"t"}])", {}, true},
      {"missing colon deep in an unknown key", R"([{"x":{"y" 1},"title":"t"}])", {}, true},
      {"raw tab in a text", "[{\"title\":\"a\tb\"}]", {}, true},
      {"bad escape in an entry's text", R"([{"title":"\x41"}])", {}, true},
  };
  // Copied into a vector because the nested cases below are built at run time.
  std::vector<LoadCase> all(std::begin(cases), std::end(cases));
  // Around the depth where the fast parser hands over to the general one.
  for (const std::size_t depth : {1000, 1012, 1013, 1014, 1020, 1021, 1022, 1030}) {
    // The value sits inside the list and an object, so 1022 brackets make 1024 levels. The title
    // comes after it, which shows that reading goes on correctly once the nesting closes.
    all.push_back({"unknown value nested deep",
                   "[{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"title\":\"d\"}]",
                   {titled("d")}});
  }
  for (const LoadCase& c : all) {
    const Result<std::vector<Track>> decoded = decodeLibrary(c.bytes);
    EXPECT_EQ(decoded.ok(), !c.error) << c.name << ": " << decoded.error.message;
    // For a refused file the expected list is only a placeholder and is not compared.
    if (decoded.ok()) {
      EXPECT_EQ(decoded.value, c.expected) << c.name;
    }
  }
}

// The parser reads past the end of the text in wide blocks; an index that ends at or just
// before the end of a memory page must read as well as any other.
TEST(LibraryFile, IndexEndingAtAPageBoundaryReadsWhole) {
  const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string entry = R"([{"id":"i","title":"t"}])";
  // With pages of 4096 bytes the files have 4096, 4095, 4033, 4097 and 8192 bytes: ending on the
  // boundary, just before it and just past it.
  for (const std::size_t size : {pageSize, pageSize - 1, pageSize - 63, pageSize + 1, 2 * pageSize}) {
    TempDir dir;
    // Spaces after the list are legal JSON, so padding sets the file size without changing the
    // content: the entry's 24 bytes and 4072 spaces fill a page of 4096.
    test::writeFile(dir.file("library.json"), entry + std::string(size - entry.size(), ' '));
    Result<std::unique_ptr<Desktop>> desktop = openLibrary(dir.path());
    ASSERT_TRUE(desktop.ok()) << size << ": " << desktop.error.message;
    EXPECT_EQ(desktop.value->Library(), (std::vector<Track>{{"i", "t", "", "", "", ""}})) << size;
  }
}

// A library loading while the program starts is never seen half loaded: whoever uses the store
// meanwhile waits for the whole list, and a failed load says why.
TEST(LibraryFile, LoadsInTheBackgroundWhileItsUsersWait) {
  const TempDir dir;
  std::vector<Track> tracks;
  // Enough entries that the load is likely still running when the lookup below starts. The results
  // must be the same if it has already finished.
  for (unsigned n = 0; n < 20000; ++n)
    tracks.push_back({test::trackId(n), "Song " + std::to_string(n), "A", "B", ".mp3", ""});
  test::writeIndex(dir.path(), tracks);
  LibraryStore store(dir.path());
  // The folder has to be opened before the load can be started in the background.
  ASSERT_FALSE(store.openRoot());
  std::future<Error> loaded = store.loadInBackground();
  // Asks for the last track, which a half-read list would lack. The store must therefore already
  // be holding its users back when loadInBackground returns.
  EXPECT_EQ(store.lookup(test::trackId(19999)), tracks.back());
  EXPECT_EQ(store.list().size(), tracks.size());
  EXPECT_FALSE(loaded.get());

  const TempDir broken;
  test::writeFile(broken.file("library.json"), R"({"id": "x"})");
  LibraryStore failing(broken.path());
  // This succeeds although the index is bad: openRoot does not report on its content, and the
  // error comes with the future.
  ASSERT_FALSE(failing.openRoot());
  const Error error = failing.loadInBackground().get();
  // rfind from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(error.message.rfind("read music library: ", 0), 0u) << error.message;
}

TEST(LibraryFile, FindMatchesIdsByteForByte) {
  test::TempDir dir;
  const std::string id = test::trackId(3);
  std::string upper = id;
  // The id needs at least one letter here, as digits come through toupper unchanged and would be
  // found. The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A hand-edited index may list an id twice; the first entry is the one found.
  test::writeIndex(
      dir.path(),
      {{"other", "", "", "", "", ""}, {id, "first", "", "", "", ""}, {id, "second", "", "", "", ""}});
  Result<std::unique_ptr<Desktop>> desktop = openLibrary(dir.path());
  ASSERT_TRUE(desktop.ok()) << desktop.error.message;
  // The lock on the store is taken here, by the caller of find, and held through the whole loop.
  const std::shared_lock lock(desktop.value->store.mu);
  // The number is the position in the list, or -1 for no match. The doubled id gives 1, the place
  // of its first entry, and not 2.
  const std::pair<std::string, int> cases[] = {{"other", 0},   {id, 1},        {upper, -1},
                                               {id + " ", -1}, {" " + id, -1}, {id.substr(1), -1},
                                               {"", -1},       {"Other", -1}};
  for (const auto& [query, index] : cases) EXPECT_EQ(desktop.value->store.find(query), index) << query;
}

// An index that is not a regular file (a folder, a FIFO that no one writes to) fails the start
// with the system's word for it, at once: opening a FIFO must not wait for a writer.
TEST(LibraryFile, UnreadableIndexIsReportedAsTheSystemSaysIt) {
  const std::function<void(const std::string&)> makers[] = {
      [](const std::string& path) { std::filesystem::create_directory(path); },
      [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
  };
  for (const auto& make : makers) {
    TempDir dir;
    const std::string index = dir.file("library.json");
    make(index);
    // Opened on another thread, so that this one can notice a start-up that never returns.
    auto opening = std::async(std::launch::async, [&] { return openLibrary(dir.path()); });
    if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Let a start-up stuck on the FIFO go on, so that the test fails instead of hanging.
      const int writer = ::open(index.c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << "opening the library waits on " << index;
      // A blocked open for reading returns once a writer has the FIFO open, so the writer is
      // closed only after this wait. The wait cannot be skipped: a future from std::async also
      // waits in its destructor.
      opening.wait();
      // For the folder the open fails and leaves -1, since a directory cannot be opened for
      // writing.
      if (writer >= 0) ::close(writer);
      continue;
    }
    const Result<std::unique_ptr<Desktop>> desktop = opening.get();
    ASSERT_FALSE(desktop.ok());
    // That prefix marks errors from parsing the content; here the file could not be read at all,
    // and the message names it instead.
    EXPECT_FALSE(desktop.error.message.starts_with("read music library")) << desktop.error.message;
    EXPECT_NE(desktop.error.message.find("library.json"), std::string::npos) << desktop.error.message;
  }
}

// Another user who can write in the library folder could swap its files; such a root is refused.
TEST(LibraryFile, ARootThatOthersCanWriteIsRefused) {
  // What decides is the write bit of group or others, the mask 022: 0750 has neither, 0770 has the
  // group's, 0722 has both. The sticky bit in 01777 does not make up for them.
  const std::pair<unsigned, bool> cases[] = {
      {0700, true}, {0755, true}, {0750, true}, {0770, false}, {0777, false}, {01777, false}, {0722, false},
  };
  for (const auto& [mode, accepted] : cases) {
    TempDir dir;
    const std::string root = dir.file("library");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // mkdir applies the process's umask, which would clear the very bits under test; chmod sets
    // the mode exactly.
    ASSERT_EQ(::chmod(root.c_str(), mode), 0);
    const Result<std::unique_ptr<Desktop>> desktop = openLibrary(root);
    EXPECT_EQ(desktop.ok(), accepted) << std::oct << mode << ": " << desktop.error.message;
    if (!accepted) {
      EXPECT_EQ(desktop.error.message, "library folder " + root + " can be written by other users");
    }
  }
}

TEST(LibraryFile, FirstRunCreatesTheRootAndWritesNothing) {
  TempDir dir;
  // Neither config nor the folder in it exists yet, so the missing parent has to be created as
  // well.
  const std::string root = dir.file("config/Orlune Music");
  const Result<std::unique_ptr<Desktop>> desktop = openLibrary(root);
  ASSERT_TRUE(desktop.ok()) << desktop.error.message;
  struct stat info {};
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A missing index means an empty library, unlike an index file of zero bytes, which LoadRules
  // expects to fail.
  EXPECT_TRUE(desktop.value->Library().empty());
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST(LibraryFile, RootThatIsAFileFails) {
  TempDir dir;
  test::writeFile(dir.file("root"), "x");
  EXPECT_FALSE(openLibrary(dir.file("root")).ok());
}

// ---- Remove -----------------------------------------------------------------------------------

// A library of `count` tracks with their audio and cover files in a fresh root.
class RemoveTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the Desktop is gone before the folder it works in.
  TempDir dir;
  std::vector<Track> tracks;
  // Null until open or reopen has run; a test that fills the folder itself must call reopen before
  // using it.
  std::unique_ptr<Desktop> desktop;

  // The song files and the index are written before the folder is opened, because the Desktop
  // takes its list from the index at that moment.
  void open(std::size_t count) {
    for (unsigned i = 0; i < count; ++i) {
      tracks.push_back(
          {test::trackId(i), "Title " + std::to_string(i), "Artist", "Album", ".mp3", "image/png"});
      test::writeFile(audio(tracks.back()), test::patternBytes(100, i));
      test::writeFile(cover(tracks.back()), "cover");
    }
    test::writeIndex(dir.path(), tracks);
    reopen();
  }
  void reopen() {
    Result<std::unique_ptr<Desktop>> opened = openLibrary(dir.path());
    // A failure here returns from this helper only; the calling test carries on and would use the
    // old or null desktop.
    ASSERT_TRUE(opened.ok()) << opened.error.message;
    // The earlier Desktop lives until this assignment, so for a moment two of them are open on the
    // same folder.
    desktop = std::move(opened.value);
  }
  std::string audio(const Track& t) const { return dir.file(t.id + t.ext); }
  // A cover is named by the id alone, whatever the song's extension or art type.
  std::string cover(const Track& t) const { return dir.file(t.id + ".cover"); }
  std::string index() const { return test::readFile(dir.file("library.json")); }
  void expectNoTemporaryIndex() const {
    // An unfinished save would leave a file with this prefix beside library.json.
    EXPECT_TRUE(test::namesStartingWith(dir.path(), ".library-").empty());
  }
};

TEST_F(RemoveTest, OnlyTrackLeavesAnEmptyList) {
  open(1);
  ASSERT_FALSE(desktop->Remove(tracks[0].id));
  EXPECT_EQ(index(), "[]");
  EXPECT_TRUE(desktop->Library().empty());
  EXPECT_FALSE(test::fileExists(audio(tracks[0])));
  EXPECT_FALSE(test::fileExists(cover(tracks[0])));
  expectNoTemporaryIndex();
}

TEST_F(RemoveTest, MiddleTrackKeepsTheOrderAndDropsUnknownKeys) {
  open(3);
  // A hand-edited index with a key of its own: it loads, and the next save drops it.
  std::string edited = index();
  // Replacing zero characters inserts the key. The closing quote in the search text keeps it from
  // matching "artist", and the first match lies in track 0, which stays in the list: if rating is
  // gone afterwards, the save dropped it and not the removal.
  edited.replace(edited.find("\"art\""), 0, "\"rating\": 5,\n    ");
  test::writeFile(dir.file("library.json"), edited);
  reopen();
  ASSERT_FALSE(desktop->Remove(tracks[1].id));
  const std::vector<Track> remaining = {tracks[0], tracks[2]};
  EXPECT_EQ(index(), encodeLibrary(remaining));
  EXPECT_EQ(desktop->Library(), remaining);
  EXPECT_FALSE(test::fileExists(audio(tracks[1])));
  EXPECT_TRUE(test::fileExists(audio(tracks[0])));
  EXPECT_TRUE(test::fileExists(cover(tracks[2])));
  reopen();
  EXPECT_EQ(desktop->Library(), remaining);
  expectNoTemporaryIndex();
}

TEST_F(RemoveTest, UnknownIdSucceedsAndWritesNothing) {
  open(2);
  const std::string path = dir.file("library.json");
  // A rewrite would give the file a current time even if its bytes came out the same, so a fixed
  // old time reveals one.
  test::setModified(path, 1'000'000'000);
  const std::string before = index();
  std::string upper = tracks[0].id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& id : {""s, "nope"s, upper, tracks[0].id + " ", " " + tracks[0].id}) {
    // Removing an id that is not there counts as success, since the track is absent afterwards as
    // asked.
    EXPECT_FALSE(desktop->Remove(id)) << id;
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1'000'000'000);
  EXPECT_EQ(index(), before);
  EXPECT_EQ(desktop->Library(), tracks);
  EXPECT_TRUE(test::fileExists(audio(tracks[0])));
}

TEST_F(RemoveTest, FailedSaveChangesNothing) {
  open(2);
  const std::string before = index();
  // library.json replaced by a folder that is not empty: the temporary index is written but
  // cannot be renamed over it (this holds for every user, root included).
  const std::string moved = dir.file("saved.json");
  std::filesystem::rename(dir.file("library.json"), moved);
  std::filesystem::create_directory(dir.file("library.json"));
  test::writeFile(dir.file("library.json/keep"), "x");

  EXPECT_TRUE(desktop->Remove(tracks[0].id));
  EXPECT_EQ(desktop->Library(), tracks);
  // Song files may be deleted only once the new index is in place. Otherwise a failed save would
  // leave a listed track without its audio.
  EXPECT_TRUE(test::fileExists(audio(tracks[0])));
  EXPECT_TRUE(test::fileExists(cover(tracks[0])));
  EXPECT_TRUE(test::fileExists(dir.file("library.json/keep")));
  expectNoTemporaryIndex();

  // With the index back, the same call goes through: memory was left as it was.
  std::filesystem::remove_all(dir.file("library.json"));
  std::filesystem::rename(moved, dir.file("library.json"));
  EXPECT_EQ(index(), before);
  ASSERT_FALSE(desktop->Remove(tracks[0].id));
  EXPECT_EQ(index(), encodeLibrary({tracks[1]}));
}

TEST_F(RemoveTest, ReadOnlyFolderFailsTheCall) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "permission bits do not stop root; FailedSaveChangesNothing covers it";
  open(1);
  const std::string before = index();
  // Without write permission on the folder no file can be created, renamed or deleted in it,
  // though it can still be read.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  // EXPECT and not ASSERT, so that a failure here still reaches the chmod that makes the folder
  // writable again for its cleanup.
  EXPECT_TRUE(desktop->Remove(tracks[0].id));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(desktop->Library(), tracks);
  EXPECT_EQ(index(), before);
  EXPECT_TRUE(test::fileExists(audio(tracks[0])));
  EXPECT_TRUE(test::fileExists(cover(tracks[0])));
}

TEST_F(RemoveTest, AudioAlreadyDeletedByHand) {
  open(2);
  std::filesystem::remove(audio(tracks[1]));
  ASSERT_FALSE(desktop->Remove(tracks[1].id));
  EXPECT_EQ(desktop->Library(), std::vector<Track>{tracks[0]});
  EXPECT_EQ(index(), encodeLibrary({tracks[0]}));
  // A missing audio file neither fails the call nor stops it before the cover is deleted.
  EXPECT_FALSE(test::fileExists(cover(tracks[1])));
}

TEST_F(RemoveTest, CoverFileGoesAlsoWithoutArt) {
  // Set up by hand because open gives its tracks a cover type. Here art is empty while a cover
  // file exists, so the deletion cannot depend on that field.
  tracks.push_back({test::trackId(7), "t", "", "", ".flac", ""});
  test::writeFile(audio(tracks[0]), "audio");
  test::writeFile(cover(tracks[0]), "stale cover");
  test::writeIndex(dir.path(), tracks);
  reopen();
  ASSERT_FALSE(desktop->Remove(tracks[0].id));
  EXPECT_FALSE(test::fileExists(audio(tracks[0])));
  EXPECT_FALSE(test::fileExists(cover(tracks[0])));
}

// Entries of a hand-edited index are dropped from the list, but files are deleted only under
// names this program writes itself.
TEST_F(RemoveTest, ForeignNamesAreNeverDeleted) {
  const std::string hex = test::trackId(9);
  const std::string outside = dir.file("outside");
  std::filesystem::create_directory(outside);
  // The first id would climb out of the root to outside/x.mp3 if joined to the path, the second
  // has a proper id but an extension that is no audio type, the third is not an id of this
  // program's form.
  tracks = {
      {"../outside/x", "", "", "", ".mp3", "image/png"},
      {hex, "", "", "", ".txt", "image/png"},
      {"not-hex", "", "", "", ".mp3", ""},
  };
  const std::string root = dir.file("root");
  std::filesystem::create_directory(root);
  // The paths that a removal would hit if it simply joined root, id and extension, or id and
  // .cover.
  const std::vector<std::string> kept = {outside + "/x.mp3", outside + "/x.cover", root + "/" + hex + ".txt",
                                         root + "/not-hex.mp3", root + "/not-hex.cover"};
  for (const std::string& path : kept) test::writeFile(path, "keep");
  test::writeIndex(root, tracks);
  Result<std::unique_ptr<Desktop>> opened = openLibrary(root);
  ASSERT_TRUE(opened.ok()) << opened.error.message;
  for (const Track& t : tracks) EXPECT_FALSE(opened.value->Remove(t.id)) << t.id;
  EXPECT_TRUE(opened.value->Library().empty());
  // The entries go although their files stay, so a bad line in the index can still be cleared from
  // the list.
  EXPECT_EQ(test::readFile(root + "/library.json"), "[]");
  for (const std::string& path : kept) EXPECT_TRUE(test::fileExists(path)) << path;
  // The cover of a well-formed id is the program's own name whatever the extension.
  EXPECT_FALSE(test::fileExists(root + "/" + hex + ".cover"));
}

}  // namespace
}  // namespace orlune
