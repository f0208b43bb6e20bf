/*
 * Checks how Audius JSON becomes catalogue entries: one track at a time, as a whole answer body,
 * and through the request functions. A builder gives a complete track, and a patch changes just
 * the part a case is about. The expected entry is changed to match, so each case reads as one
 * difference on both sides. Decoding tests dump such tracks to text first. The request tests use a
 * client that cannot connect, so an empty list and a connection error tell an unsent query from a
 * sent one.
 */
#include "core/catalogue/audius.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orlune {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Ends in a slash so that a file name can be appended. Mirror addresses keep everything after the
// host, here "/content/01ABC/" and the file name.
const std::string kNode = "https://node.example.net/content/01ABC/";

// A track as Audius answers it, with only what the mapping reads.
json audiusTrack(json changes = json::object()) {
  // One mirror ends in a slash and the other does not. Both must join to the path with a single
  // slash.
  json track = {
      {"id", "D7KyD"},
      {"title", "Night Signal"},
      {"is_streamable", true},
      {"user", {{"name", "Northbound"}, {"handle", "northbound"}}},
      {"artwork",
       {{"150x150", kNode + "150x150.jpg"},
        {"480x480", kNode + "480x480.jpg"},
        {"1000x1000", kNode + "1000x1000.jpg"},
        {"mirrors", {"https://creatornode2.audius.co", "https://cn.other.example/"}}}},
  };
  // A JSON merge patch: nested objects merge, other values replace, and null removes the key. So
  // {"user": {"name": null}} drops the name but keeps the handle, and a patch of the mirrors
  // leaves the artwork sizes in place.
  track.merge_patch(changes);
  return track;
}

// A list passed here makes the mirrors present even when it is empty, which does not compare equal
// to absent mirrors.
CatalogueTrack entry(std::string id, std::string title, std::string artist, std::string cover,
                     std::vector<std::string> mirrors) {
  return {std::move(id), std::move(title), std::move(artist), std::move(cover), std::move(mirrors)};
}

// What the unpatched track must map to: the 480 size as the cover, and each mirror host in place
// of the cover's own. This must stay below kNode, as objects at namespace scope are initialised in
// the order of their definitions.
const CatalogueTrack kMapped = entry("audius:D7KyD", "Night Signal", "Northbound", kNode + "480x480.jpg",
                                     {"https://creatornode2.audius.co/content/01ABC/480x480.jpg",
                                      "https://cn.other.example/content/01ABC/480x480.jpg"});

// Changes a copy, so kMapped stays the same for the cases that follow.
CatalogueTrack mappedWith(std::function<void(CatalogueTrack&)> change) {
  CatalogueTrack expected = kMapped;
  change(expected);
  return expected;
}

struct TrackCase {
  const char* name;
  json track;
  // No value means that the track must be left out.
  std::optional<CatalogueTrack> expected;
};

TEST(AudiusTrack, MapsOrLeavesOutEachKindOfTrack) {
  // Exactly 16 characters, the longest id accepted, with lower case, upper case and digits. Adding
  // one "x" below passes the bound.
  const std::string sixteen = "abcdefghIJKLMN09";
  // A null in these patches removes the key, so "no title" tests a missing title. Id and title
  // must be texts, but only the id must not be empty. Streamability excludes a track only when it
  // is the boolean false: the text "false" and a missing mark both let it through.
  const TrackCase cases[] = {
      {"a full track", audiusTrack(), kMapped},
      {"not an object", json::array({"D7KyD"}), std::nullopt},
      {"null", json(nullptr), std::nullopt},
      {"no id", audiusTrack({{"id", nullptr}}), std::nullopt},
      {"numeric id", json::parse(R"({"id": 12345, "title": "t"})"), std::nullopt},
      {"empty id", audiusTrack({{"id", ""}}), std::nullopt},
      {"id of 16 characters", audiusTrack({{"id", sixteen}}),
       mappedWith([&](CatalogueTrack& t) { t.id = "audius:" + sixteen; })},
      {"id of 17 characters", audiusTrack({{"id", sixteen + "x"}}), std::nullopt},
      {"id with a dash", audiusTrack({{"id", "D7K-D"}}), std::nullopt},
      {"id with a slash", audiusTrack({{"id", "../x"}}), std::nullopt},
      {"non-ASCII id", audiusTrack({{"id", "D7K\xC3\xA9"}}), std::nullopt},
      {"no title", audiusTrack({{"title", nullptr}}), std::nullopt},
      {"numeric title", audiusTrack({{"title", 7}}), std::nullopt},
      {"empty title", audiusTrack({{"title", ""}}), mappedWith([](CatalogueTrack& t) { t.title = ""; })},
      {"not streamable", audiusTrack({{"is_streamable", false}}), std::nullopt},
      {"streamable as a text", audiusTrack({{"is_streamable", "false"}}), kMapped},
      {"no streamable mark", audiusTrack({{"is_streamable", nullptr}}), kMapped},
      {"deleted", audiusTrack({{"is_delete", true}}), std::nullopt},
      {"gated", audiusTrack({{"is_stream_gated", true}}), std::nullopt},
      {"no stream access", audiusTrack({{"access", {{"stream", false}}}}), std::nullopt},
      {"stream access", audiusTrack({{"access", {{"stream", true}}}}), kMapped},
      {"non-ASCII title and name",
       audiusTrack(
           {{"title", "Ça plane · 夜 \xF0\x9F\x8E\xB5"}, {"user", {{"name", "Björk Guðmundsdóttir"}}}}),
       mappedWith([](CatalogueTrack& t) {
         // The text must come through byte for byte. The handle is still in the patched user, so
         // this also shows that a display name wins over it.
         t.title = "Ça plane · 夜 \xF0\x9F\x8E\xB5";
         t.artist = "Björk Guðmundsdóttir";
       })},
      {"no display name: the handle", audiusTrack({{"user", {{"name", nullptr}}}}),
       mappedWith([](CatalogueTrack& t) { t.artist = "northbound"; })},
      {"numeric name and handle", audiusTrack({{"user", {{"name", 1}, {"handle", 2}}}}),
       mappedWith([](CatalogueTrack& t) { t.artist = ""; })},
      {"user not an object", audiusTrack({{"user", "Northbound"}}),
       mappedWith([](CatalogueTrack& t) { t.artist = ""; })},
      {"no artwork", audiusTrack({{"artwork", nullptr}}), mappedWith([](CatalogueTrack& t) {
         t.cover = "";
         // A named empty vector is needed here: assigning {} to an optional would clear it and
         // make the mirrors absent.
         t.mirrors = std::vector<std::string>{};
       })},
      {"artwork as one address", audiusTrack({{"artwork", "https://img.example/a.jpg"}}),
       mappedWith([](CatalogueTrack& t) {
         t.cover = "https://img.example/a.jpg";
         t.mirrors = std::vector<std::string>{};
       })},
      {"no 480 size: the 1000 one", audiusTrack({{"artwork", {{"480x480", 480}, {"mirrors", nullptr}}}}),
       mappedWith([](CatalogueTrack& t) {
         // The number under "480x480" does not count as an address, so the choice falls to the
         // 1000 size, not to the smaller 150 one.
         t.cover = kNode + "1000x1000.jpg";
         t.mirrors = std::vector<std::string>{};
       })},
      {"mirrors: odd entries left out, full addresses kept, each once",
       audiusTrack({{"artwork",
                     {{"mirrors",
                       {7, nullptr, "", "not an address", "https://creatornode2.audius.co",
                        "https://node.example.net", "https://full.example/x/y.jpg"}}}}}),
       mappedWith([](CatalogueTrack& t) {
         t.mirrors = std::vector<std::string>{"https://creatornode2.audius.co/content/01ABC/480x480.jpg",
                                              "https://full.example/x/y.jpg"};
       })},
      {"mirrors not a list", audiusTrack({{"artwork", {{"mirrors", "https://creatornode2.audius.co"}}}}),
       mappedWith([](CatalogueTrack& t) { t.mirrors = std::vector<std::string>{}; })},
  };
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The qualified name reaches the mapping under test, since the plain name finds the JSON
    // builder above. A null preference leaves the cover first.
    EXPECT_EQ(orlune::audiusTrack(c.track, nullptr), c.expected);
  }
}

TEST(AudiusTrack, TheFirstPreferredCoverComesFirst) {
  const CoverPreference onAudius = [](std::string_view address) {
    return address.starts_with("https://creatornode2.audius.co/");
  };
  const auto mapped = orlune::audiusTrack(audiusTrack(), onAudius);
  ASSERT_TRUE(mapped);
  // The preferred mirror and the cover change places: the old cover now leads the mirrors, and no
  // address is lost.
  EXPECT_EQ(mapped->cover, "https://creatornode2.audius.co/content/01ABC/480x480.jpg");
  EXPECT_THAT(*mapped->mirrors,
              ElementsAre(kNode + "480x480.jpg", "https://cn.other.example/content/01ABC/480x480.jpg"));

  // A preference that accepts no address must give the same result as having none.
  const auto unchanged = orlune::audiusTrack(audiusTrack(), [](std::string_view) { return false; });
  EXPECT_EQ(unchanged, kMapped);
}

TEST(AudiusTrack, ManyMirrorsAreCut) {
  json mirrors = json::array();
  // Fifty different hosts give fifty different addresses, so the limit decides the count and not
  // the removal of repeats.
  for (int i = 0; i < 50; ++i) mirrors.push_back("https://node" + std::to_string(i) + ".example");
  const auto mapped = orlune::audiusTrack(audiusTrack({{"artwork", {{"mirrors", mirrors}}}}), nullptr);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->mirrors->size(), kAudiusMirrorLimit);
}

struct AnswerCase {
  const char* name;
  std::string body;
  std::vector<std::string> ids;  // of the entries
  // Null when the decoding must succeed, otherwise the start of the expected message. Parse
  // failures give only a prefix, as the parser's own words follow.
  const char* error;             // when the answer fails
};

TEST(DecodeAudiusTracks, EachAnswerHasADefinedResult) {
  // Also cut in half below to make a body that ends in the middle of a value.
  const std::string two = json{{"data", {audiusTrack(), audiusTrack({{"id", "Second"}})}}}.dump();
  const AnswerCase cases[] = {
      {"two tracks in order", two, {"audius:D7KyD", "audius:Second"}, nullptr},
      {"an empty list", R"({"data": []})", {}, nullptr},
      {"no data", R"({"other": 1})", {}, nullptr},
      {"null data", R"({"data": null})", {}, nullptr},
      {"unplayable and odd tracks left out",
       json{{"data",
             {1, "x", nullptr, audiusTrack({{"is_streamable", false}}), audiusTrack({{"id", "Kept"}})}}}
           .dump(),
       {"audius:Kept"},
       nullptr},
      {"a repeated id once",
       json{{"data", {audiusTrack(), audiusTrack({{"title", "Again"}})}}}.dump(),
       {"audius:D7KyD"},
       nullptr},
      {"data not a list", R"({"data": {"id": "D7KyD"}})", {}, "decode audius: data must be a list"},
      {"answer not an object", R"([{"id": "D7KyD"}])", {}, "decode audius: the answer must be an object"},
      {"not JSON", "<html>busy</html>", {}, "decode audius: "},
      {"cut off", two.substr(0, two.size() / 2), {}, "decode audius: "},
      {"empty body", "", {}, "decode audius: "},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<CatalogueList> decoded = decodeAudiusTracks(c.body, nullptr);
    if (c.error) {
      // A failing case ends here, so its empty id list is not compared.
      EXPECT_THAT(decoded.error.message, StartsWith(c.error));
      continue;
    }
    ASSERT_TRUE(decoded.ok()) << decoded.error.message;
    ASSERT_TRUE(decoded.value.has_value()) << "the page gets a list, never null";
    std::vector<std::string> ids;
    for (const CatalogueTrack& t : *decoded.value) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(DecodeAudiusTracks, AHugeListIsCapped) {
  json data = json::array();
  // The ids t0 to t4999 are distinct and short enough to be accepted, so only the cap can shorten
  // the list.
  for (int i = 0; i < 5000; ++i) data.push_back(audiusTrack({{"id", "t" + std::to_string(i)}}));
  const Result<CatalogueList> decoded = decodeAudiusTracks(json{{"data", data}}.dump(), nullptr);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded.value->size(), kAudiusListLimit);
  EXPECT_EQ(decoded.value->front().id, "audius:t0");
  // With the size checked above, the first and last ids show that the cap keeps the start of the
  // list.
  EXPECT_EQ(decoded.value->back().id, "audius:t" + std::to_string(kAudiusListLimit - 1));
}

TEST(AudiusRequests, NameTheAppAndEncodeTheQuery) {
  EXPECT_EQ(audiusTrendingPath(), "/v1/tracks/trending?app_name=Orlune");
  // The two UTF-8 bytes of "ö" become %C3%B6, spaces become plus signs, and "&" and "/" are
  // escaped so that they cannot end the value.
  EXPECT_EQ(audiusSearchPath("Björk & co/x"),
            "/v1/tracks/search?query=Bj%C3%B6rk+%26+co%2Fx&app_name=Orlune");
}

TEST(AudiusRequests, QueriesOutsideTheBoundsCostNoRequest) {
  // A client whose every exchange would fail: an empty list means no request was tried.
  const CatalogueClient unreachable("http://127.0.0.1:1", std::chrono::milliseconds(2000));
  // The third query is one character of four bytes, so the lower bound must count characters and
  // not bytes. The second has one character left after trimming.
  for (const std::string& query :
       std::vector<std::string>{"", "  a  ", "\xF0\x9F\x8E\xB5", std::string(101, 'x')}) {
    const Result<CatalogueList> found = searchAudius(unreachable, query, nullptr);
    ASSERT_TRUE(found.ok()) << found.error.message;
    EXPECT_THAT(*found.value, IsEmpty());
  }
  // The counterpart to the loop: at exactly 100 characters the request is tried and fails. This
  // proves that the empty lists above came without one.
  const Result<CatalogueList> sent = searchAudius(unreachable, std::string(100, 'x'), nullptr);
  EXPECT_FALSE(sent.ok()) << "a query of 100 characters is sent";
  EXPECT_THAT(loadAudiusTrending(unreachable, nullptr).error.message, HasSubstr("connect"));
}

}  // namespace
}  // namespace orlune
