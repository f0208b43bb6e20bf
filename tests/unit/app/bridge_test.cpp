/*
 * Checks how the bridge turns method names and JSON arguments into results or error texts, using a
 * library in a fresh temporary folder. Two routes are compared: call gives the result as a JSON
 * value, answer gives the text for the page. For Library that text holds columns, so
 * tracksFromColumns rebuilds the records before the comparison. Further tests pin the field order
 * of the records and the names that the page script offers.
 */
#include "core/app/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/desktop.h"
#include "tests/unit/support/media_fixture.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using nlohmann::json;

TEST(Bridge, BadArgumentsRejectTheCallWithAClearMessage) {
  test::TempDir dir;
  auto desktop = std::move(openLibrary(dir.path()).value);
  const Bridge bridge(*desktop);
  // The rows cover a wrong count, a wrong type, arguments that are no list and names that are not
  // bound. Positions in the messages count from 1.
  const struct {
    const char* method;
    json arguments;
    const char* message;
  } cases[] = {
      {"Remove", json::array(), "Remove: expected 1 argument(s), got 0"},
      {"Remove", json::array({42}), "Remove: argument 1 must be a text"},
      {"Remove", json::array({"a", "b"}), "Remove: expected 1 argument(s), got 2"},
      {"Library", json::array({1}), "Library: expected 0 argument(s), got 1"},
      {"Library", json::object(), "Library: arguments must be a list"},
      {"DisplayNotch", json::array({"yes", "top", "", "", "", false}),
       "DisplayNotch: argument 1 must be true or false"},
      {"SearchCatalogue", json::array({nullptr}), "SearchCatalogue: argument 1 must be a text"},
      {"find", json::array({"x"}), "unknown method find"},
      {"serveMedia", json::array(), "unknown method serveMedia"},
  };
  for (const auto& c : cases) {
    const Result<nlohmann::ordered_json> result = bridge.call(c.method, c.arguments);
    EXPECT_EQ(result.error.message, c.message) << c.method << " " << c.arguments;
  }
}

TEST(Bridge, LibraryAndRemoveAnswerInTheirJsonShapes) {
  test::TempDir dir;
  auto desktop = std::move(openLibrary(dir.path()).value);
  const Bridge bridge(*desktop);
  EXPECT_EQ(bridge.call("Library", json::array()).value.dump(), "[]");
  // Removing an id that the library does not hold is a success with a null result, not an error.
  const Result<nlohmann::ordered_json> removed = bridge.call("Remove", json::array({"not-there"}));
  EXPECT_TRUE(removed.ok());
  EXPECT_TRUE(removed.value.is_null());
}

// The library travels as columns: its ids end to end in one text (or, when one is no hash, as a
// list), its titles, and its shared fields as places in a table of texts. The page script turns
// them back into tracks; this does the same.
nlohmann::ordered_json tracksFromColumns(const nlohmann::ordered_json& answer) {
  const auto& ids = answer.at("ids");
  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  // The titles give the number of tracks, because ids may be one long text whose size counts
  // characters.
  for (std::size_t at = 0; at < answer.at("titles").size(); ++at) {
    nlohmann::ordered_json track;
    for (std::size_t key = 0, shared = 0; key < kTrackKeys.size(); ++key) {
      auto& value = track[std::string(kTrackKeys[key])];
      if (key == 0 && ids.is_string()) {
        // Ids in one text have no separators, so the fixed length alone finds them: track 1 starts
        // at kTrackIdLength.
        value = ids.get<std::string>().substr(at * kTrackIdLength, kTrackIdLength);
      } else if (key == 0) {
        value = ids.at(at);
      } else if (kSharedTrackFields[key]) {
        // shared advances only here, while key counts every field. With four shared fields to a
        // track, the album of track 1 is its second one and lies at 1 * 4 + 1 = 5; the number
        // found there is the place in texts.
        const auto place = answer.at("shared").at(at * kSharedTrackFieldCount + shared++).get<std::size_t>();
        value = answer.at("texts").at(place);
      } else {
        value = answer.at("titles").at(at);
      }
    }
    tracks.push_back(track);
  }
  return tracks;
}

TEST(Bridge, AnswerTextCarriesTheSameResultsAndErrors) {
  const std::vector<Track> hashed = {
      {test::trackId(1), "Caf\u00e9 <live> & \"more\"", "A\tB", "", ".mp3", "image/png"},
      {test::trackId(2), "\u2028 line", "\U0001F3B5 Bj\u00f6rk", "\u6f22\u5b57", ".flac", ""}};
  std::vector<Track> oneNotHashed = hashed;
  // The id has the right length, but z is no hexadecimal digit. The track's other shared texts
  // already occur in hashed, so the table of texts has the same size in both runs. It goes in the
  // middle, so a mix-up in the order of tracks would show.
  oneNotHashed.insert(oneNotHashed.begin() + 1,
                      {std::string(kTrackIdLength, 'z'), "Z", "A\tB", "", ".mp3", ""});
  const struct {
    const char* method;
    json arguments;
  } cases[] = {
      {"Library", json::array()},    {"Library", json::array({1})}, {"Remove", json::array({"not-there"})},
      {"Remove", json::array({42})}, {"unknown", json::array()},    {"Library", json::object()},
  };
  for (const auto& tracks : {hashed, oneNotHashed}) {
    test::TempDir dir;
    test::writeIndex(dir.path(), tracks);
    auto desktop = std::move(openLibrary(dir.path()).value);
    const Bridge bridge(*desktop);
    for (const auto& c : cases) {
      const Result<nlohmann::ordered_json> called = bridge.call(c.method, c.arguments);
      const Result<std::string> answered = bridge.answer(c.method, c.arguments);
      EXPECT_EQ(answered.error.message, called.error.message) << c.method << " " << c.arguments;
      // A failed call has no result to compare; its message was checked above.
      if (!called.ok()) continue;
      const nlohmann::ordered_json answer = nlohmann::ordered_json::parse(answered.value);
      // c.method is a plain character pointer, so it is compared with a std::string to match the
      // text and not the address.
      EXPECT_EQ(c.method == std::string("Library") ? tracksFromColumns(answer) : answer, called.value)
          << c.method << " " << c.arguments;
    }
    const std::string library = bridge.answer("Library", json::array()).value;
    const json columns = json::parse(library);
    // One id that is no hash turns the whole column into a list. The lists have two and three
    // tracks, so the size tells which run this is.
    EXPECT_EQ(columns["ids"].is_string(), tracks.size() == hashed.size()) << library;
    EXPECT_EQ(columns["shared"].size(), tracks.size() * kSharedTrackFieldCount);
    // Each shared text once: the second song's empty cover type is the first one's empty album.
    EXPECT_EQ(columns["texts"].size(), 7u);
    // Plain ASCII on its way to the page, every other character escaped.
    EXPECT_TRUE(std::all_of(library.begin(), library.end(), [](char c) { return (c & 0x80) == 0; }))
        << library;
    // A character above U+FFFF needs two JSON escapes: U+1F3B5 less 0x10000 is 0xF3B5, whose upper
    // bits give d83c and whose lower ten give dfb5.
    EXPECT_NE(library.find(R"("\ud83c\udfb5 Bj\u00f6rk")"), std::string::npos) << library;
  }
}

TEST(Bridge, AnswersKeepTheRecordsFieldOrder) {
  test::TempDir dir;
  // The file holds the keys in reverse, so the order expected below cannot simply come from the
  // file.
  test::writeFile(dir.path() + "/library.json",
                  R"([{"art": "", "ext": ".mp3", "album": "C", "artist": "B", "title": "A", "id": "1"}])");
  auto desktop = std::move(openLibrary(dir.path()).value);
  const Bridge bridge(*desktop);
  EXPECT_EQ(bridge.call("Library", json::array()).value.dump(),
            R"([{"id":"1","title":"A","artist":"B","album":"C","ext":".mp3","art":""}])");
  // One track has mirrors and one has none: the missing list must appear as null and not be left
  // out.
  const CatalogueList catalogue = std::vector<CatalogueTrack>{
      {"7", "T", "A", "c", std::vector<std::string>{"m"}}, {"8", "U", "B", "d", std::nullopt}};
  EXPECT_EQ(catalogueJson(catalogue).dump(),
            R"([{"id":"7","title":"T","artist":"A","cover":"c","mirrors":["m"]},)"
            R"({"id":"8","title":"U","artist":"B","cover":"d","mirrors":null}])");
  EXPECT_EQ(catalogueJson(std::nullopt).dump(), "null");
}

TEST(Bridge, PageScriptOffersEveryBoundMethodAndTheMediaBase) {
  const std::string script = Bridge::pageScript("send", "http://127.0.0.1:1/token");
  for (const char* name : {"Library", "Remove", "Import", "HomeCatalogue", "SearchCatalogue", "DisplayNotch",
                           "DisplayNotchWithArtwork"}) {
    // The quotes are part of the search, so DisplayNotch is not found merely inside
    // DisplayNotchWithArtwork.
    EXPECT_NE(script.find(std::string("\"") + name + "\""), std::string::npos) << name;
  }
  EXPECT_NE(script.find("\"http://127.0.0.1:1/token\""), std::string::npos);
  // Matches the seven names above; binding another method means changing this count and extending
  // that list.
  EXPECT_EQ(Bridge::methodNames().size(), 7u);
}

}  // namespace
}  // namespace orlune
