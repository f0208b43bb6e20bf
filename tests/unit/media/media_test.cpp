/*
 * Asks a library opened on a temporary folder for tracks and covers by path, and compares status,
 * headers and body with exact expectations. The fixture writes the files and their index, opens
 * the library, then counts the open descriptors; after each test the count must be the same, so a
 * response that keeps its file open fails the test that made it. Requests go through ask, which
 * copies the response into an Answer and drains the body. The two tests that change a file in
 * mid-stream hold the response themselves, since they must act between reads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/app/desktop.h"
#include "core/media/http_file.h"
#include "tests/unit/support/media_fixture.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using HeaderMap = std::map<std::string, std::string>;
using test::mediaRequest;

// The same instant as kModifiedText, in seconds since the epoch. The two must change together,
// because files are stamped with this one and headers are compared with the other.
constexpr std::time_t kModified = 1'700'000'000;
constexpr const char* kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";
// The range tables below spell this size out as "/1000" and "0-999", so changing it means changing
// them too.
constexpr std::size_t kAudioSize = 1000;

// One answer as the transport would see it.
struct Answer {
  int status = 0;
  HeaderMap headers;
  std::string body;
  // Tells a response without a body from one whose body is empty: both leave the string above
  // empty, but a HEAD answer must have no body at all.
  bool hasBody = false;

  // A missing header and an empty one both come back as "". Tests that must know a header is
  // absent use headers.count instead.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// A library root with tracks of every kind the media addresses must tell apart.
class MediaTest : public ::testing::Test {
 protected:
  // Declared before the library so that it is destroyed after it: members go in reverse order, and
  // the folder outlives the object that works in it.
  test::TempDir dir;
  std::unique_ptr<Desktop> desktop;
  const std::string audioId = test::trackId(1);    // .mp3 with a PNG cover
  const std::string noArtId = test::trackId(2);    // .flac, no art, yet a stray cover file
  const std::string oddExtId = test::trackId(3);   // extension not accepted
  const std::string missingId = test::trackId(4);  // listed, files gone
  const std::string epochId = test::trackId(5);    // audio dated at the Unix epoch
  const std::string emptyId = test::trackId(6);    // empty audio file
  const std::string folderId = test::trackId(7);   // audio name is a folder
  // Covers whose index entry or file the program would never have written.
  const std::string htmlArtId = test::trackId(8);    // art "text/html"
  const std::string svgArtId = test::trackId(9);     // art "image/svg+xml"
  const std::string gifArtId = test::trackId(10);    // art "image/gif", served
  const std::string upperArtId = test::trackId(11);  // art "IMAGE/PNG"
  const std::string linkedId = test::trackId(12);    // cover file is a link to another cover
  const std::string fifoId = test::trackId(13);      // cover file is a FIFO
  const std::string audio = test::patternBytes(kAudioSize, 1);
  const std::string coverBytes = test::patternBytes(300, 2);
  // Stays 0 until the last line of SetUp, so a failed assertion there also makes the comparison in
  // TearDown fail.
  std::size_t descriptorsAtStart = 0;

  // The files and the index must be in place before openLibrary. Only the audio and cover names
  // matter to the requests: a track's file is its id plus extension, its cover the id plus
  // ".cover".
  void SetUp() override {
    const std::vector<Track> tracks = {
        {audioId, "Song", "Artist", "Album", ".mp3", "image/png"},
        {noArtId, "No art", "", "", ".flac", ""},
        {"not-hex", "Hand edited", "", "", ".mp3", "image/jpeg"},
        {oddExtId, "Odd", "", "", ".xyz", "image/png"},
        {missingId, "Missing", "", "", ".ogg", "image/png"},
        {epochId, "Epoch", "", "", ".wav", ""},
        {emptyId, "Empty", "", "", ".aac", ""},
        {folderId, "Folder", "", "", ".m4a", ""},
        {htmlArtId, "Html", "", "", ".mp3", "text/html"},
        {svgArtId, "Svg", "", "", ".mp3", "image/svg+xml"},
        {gifArtId, "Gif", "", "", ".mp3", "image/gif"},
        {upperArtId, "Upper", "", "", ".mp3", "IMAGE/PNG"},
        {linkedId, "Linked", "", "", ".mp3", "image/png"},
        {fifoId, "Fifo", "", "", ".mp3", "image/png"},
    };
    // All four get the same 8 bytes, so only the art type in the index can decide which of them is
    // served.
    for (const std::string& id : {htmlArtId, svgArtId, gifArtId, upperArtId})
      write(id + ".cover", "<b>x</b>", kModified);
    // The link is made before its target is written a few lines below, which is allowed: a
    // symbolic link may point to a name that does not exist yet. By the time of the request it
    // leads to a real PNG entry's cover, so a 404 comes from the link itself.
    std::filesystem::create_symlink(dir.file(audioId + ".cover"), dir.file(linkedId + ".cover"));
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(dir.file(fifoId + ".cover").c_str(), 0600), 0);
    write(audioId + ".mp3", audio, kModified);
    write(audioId + ".cover", coverBytes, kModified);
    write(noArtId + ".flac", "flac bytes", kModified);
    write(noArtId + ".cover", "stray cover", kModified);
    write("not-hex.mp3", "hand edited", kModified);
    write("not-hex.cover", "hand edited", kModified);
    write(oddExtId + ".xyz", "odd", kModified);
    write(oddExtId + ".cover", "odd cover", kModified);
    // A modification time of 0 is answered without Last-Modified, which is why its expected
    // headers are built with dated set to false.
    write(epochId + ".wav", "epoch", 0);
    write(emptyId + ".aac", "", kModified);
    std::filesystem::create_directory(dir.file(folderId + ".m4a"));
    test::writeIndex(dir.path(), tracks);
    Result<std::unique_ptr<Desktop>> opened = openLibrary(dir.path());
    ASSERT_TRUE(opened.ok()) << opened.error.message;
    desktop = std::move(opened.value);
    // Counted after the library is open, so that whatever it keeps open for itself belongs to the
    // baseline and only descriptors left by requests show up.
    descriptorsAtStart = test::openDescriptorCount();
  }

  // Every answer closes its file once written, whichever way it ends.
  void TearDown() override { EXPECT_EQ(test::openDescriptorCount(), descriptorsAtStart); }

  // The time is set after the bytes are written, because writing would move it to the present and
  // break each comparison with kModifiedText.
  void write(const std::string& name, const std::string& bytes, std::time_t modified) {
    test::writeFile(dir.file(name), bytes);
    test::setModified(dir.file(name), modified);
  }

  // Whether there is a body is noted before draining. drainBody runs for HEAD and 304 answers too,
  // so it has to accept a response without a body. The 1000 audio bytes come out as ten chunks of
  // 97 and a last one of 30.
  Answer ask(const MediaRequest& request) const {
    MediaResponse response;
    desktop->serveMedia(request, response);
    Answer answer;
    answer.status = response.status;
    // Copying into a map drops the order of the headers and keeps the last value of a repeated
    // name, so neither order nor repetition is checked here.
    for (const auto& [name, value] : response.headers) answer.headers[name] = value;
    answer.hasBody = response.body != nullptr;
    answer.body = test::drainBody(response, 97);  // an odd chunk size crosses every boundary
    return answer;
  }
  Answer get(const std::string& path,
             std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
    return ask(mediaRequest("GET", path, headers));
  }
};

// The length is that of kNotFoundBody: 18 characters and the newline. HEAD answers carry it as
// well, though they send no body.
const HeaderMap kNotFoundHeaders = {{"Content-Type", "text/plain; charset=utf-8"},
                                    {"X-Content-Type-Options", "nosniff"},
                                    {"Content-Length", "19"}};
constexpr const char* kNotFoundBody = "404 page not found\n";

// The complete header set of a 200 answer for a whole file. Addresses compares it as a map, so an
// additional header fails as surely as a missing one.
HeaderMap fileHeaders(const std::string& type, std::size_t length, bool dated = true) {
  HeaderMap headers = {{"Content-Type", type},
                       {"X-Content-Type-Options", "nosniff"},
                       {"Accept-Ranges", "bytes"},
                       {"Content-Length", std::to_string(length)}};
  if (dated) headers["Last-Modified"] = kModifiedText;
  return headers;
}

// Each row is a method and path with the full answer expected. Refusals of every kind share one
// status, header set and body, so the answer does not tell a wrong method from an unknown id or a
// file that is gone.
TEST_F(MediaTest, Addresses) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    HeaderMap headers;
    std::string body;
  };
  const std::string track = "/local/track/" + audioId;
  std::string upper = audioId;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. The id must contain a letter for this to matter: with digits alone, the uppercase
  // path would equal the real one and be served.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The leading slash may be left out, but a doubled or trailing one is refused, and methods and
  // path words are case-sensitive. Track and cover are judged apart: the entry with extension
  // ".xyz" has no track to serve yet its cover is, while the ".flac" entry serves its track but
  // not the stray cover, since its index entry names no art.
  const Case cases[] = {
      {"GET", track, 200, fileHeaders("audio/mpeg", kAudioSize), audio},
      {"GET", "local/track/" + audioId, 200, fileHeaders("audio/mpeg", kAudioSize), audio},
      {"GET", "/local/cover/" + audioId, 200, fileHeaders("image/png", coverBytes.size()), coverBytes},
      {"GET", "/local/track/" + noArtId, 200, fileHeaders("audio/flac", 10), "flac bytes"},
      {"GET", "/local/track/" + epochId, 200, fileHeaders("audio/wav", 5, false), "epoch"},
      {"GET", "/local/track/" + emptyId, 200, fileHeaders("audio/aac", 0), ""},
      {"HEAD", track, 200, fileHeaders("audio/mpeg", kAudioSize), ""},
      {"HEAD", "/local/track/nothing", 404, kNotFoundHeaders, ""},
      {"get", track, 404, kNotFoundHeaders, kNotFoundBody},
      {"Get", track, 404, kNotFoundHeaders, kNotFoundBody},
      {"head", track, 404, kNotFoundHeaders, kNotFoundBody},
      {"POST", track, 404, kNotFoundHeaders, kNotFoundBody},
      {"OPTIONS", track, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", track + "/", 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/" + track, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local//track/" + audioId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/track/" + audioId + "/x", 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/Local/track/" + audioId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/Track/" + audioId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/audio/" + audioId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/track/" + upper, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/track/" + test::trackId(99), 404, kNotFoundHeaders, kNotFoundBody},
      // The transport strips the query; a question mark still in the path is part of the id.
      {"GET", track + "?v=1", 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/track/not-hex", 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/cover/not-hex", 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/cover/" + noArtId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/track/" + oddExtId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/cover/" + oddExtId, 200, fileHeaders("image/png", 9), "odd cover"},
      {"GET", "/local/track/" + missingId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/cover/" + missingId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/track/" + folderId, 404, kNotFoundHeaders, kNotFoundBody},
      // Only the four picture types go out as a cover's type, and only from a file of its own.
      {"GET", "/local/cover/" + htmlArtId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/cover/" + svgArtId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/cover/" + upperArtId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/cover/" + gifArtId, 200, fileHeaders("image/gif", 8), "<b>x</b>"},
      {"GET", "/local/cover/" + linkedId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/cover/" + fifoId, 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/track/", 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/local/track", 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "/", 404, kNotFoundHeaders, kNotFoundBody},
      {"GET", "", 404, kNotFoundHeaders, kNotFoundBody},
  };
  for (const Case& c : cases) {
    const Answer answer = ask(mediaRequest(c.method, c.path));
    const std::string name = c.method + " " + c.path;
    EXPECT_EQ(answer.status, c.status) << name;
    EXPECT_EQ(answer.headers, c.headers) << name;
    EXPECT_EQ(answer.body, c.body) << name;
    // The empty text compared above would also match an empty body, so HEAD needs this second
    // check.
    if (c.method == "HEAD") {
      EXPECT_FALSE(answer.hasBody) << name;
    }
  }
  // The hand-edited entry is still listed even though it is never served.
  EXPECT_EQ(desktop->Library().size(), 14u);
}

// Runs each Range value against the 1000-byte track with GET and HEAD. The outcome is one of
// three: part of the file (206), no overlap with it (416), or the header ignored and the whole
// file sent (200).
TEST_F(MediaTest, Ranges) {
  struct Case {
    std::string range;
    int status;
    std::string contentRange;  // "" when there is none
    // The defaults describe the whole file, so rows answered with all 1000 bytes, and the 416 rows
    // where these fields are not read, leave them out.
    std::size_t start = 0;
    std::size_t length = kAudioSize;
  };
  // Ends past the file are clipped: 900-5000 becomes 900-999, 100 bytes. A suffix counts from the
  // end: -500 starts at 1000 - 500 = 500, and -5000 stops at 0. A number too large for an integer
  // behaves like any position past the end, harmless as an end but unsatisfiable as a start.
  // Unsatisfiable members of a set are dropped, so "1000-,20-29" is a single range. The sum
  // decides for overlapping sets: 0-599 and 500-999 make 600 + 500 = 1100 bytes, over 1000, so the
  // file goes out once.
  const Case cases[] = {
      {"bytes=0-", 206, "bytes 0-999/1000"},
      {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
      {"bytes=-500", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000"},
      {"bytes=0-99999999999999999999999", 206, "bytes 0-999/1000"},
      {"bytes= 5 - 9 ", 206, "bytes 5-9/1000", 5, 5},
      {"BYTES=5-9", 206, "bytes 5-9/1000", 5, 5},
      {"bytes=1000-,20-29", 206, "bytes 20-29/1000", 20, 10},
      {"bytes=,20-29,", 206, "bytes 20-29/1000", 20, 10},
      // Unsatisfiable: nothing of the set overlaps the file.
      {"bytes=1000-", 416, "bytes */1000"},
      {"bytes=5000-6000", 416, "bytes */1000"},
      {"bytes=-0", 416, "bytes */1000"},
      {"bytes=1000-,2000-2001", 416, "bytes */1000"},
      {"bytes=99999999999999999999999-", 416, "bytes */1000"},
      // More than the file holds in total: the whole file, once.
      {"bytes=0-,0-", 200, ""},
      {"bytes=0-599,500-999", 200, ""},
      // Not a valid range header: ignored.
      {"bytes=abc", 200, ""},
      {"bytes=5", 200, ""},
      {"bytes=10-5", 200, ""},
      {"bytes=-", 200, ""},
      {"bytes=--5", 200, ""},
      {"bytes=+5-9", 200, ""},
      {"bytes=1-2,x", 200, ""},
      {"bytes=", 200, ""},
      {"items=0-1", 200, ""},
      {"0-1", 200, ""},
      {"", 200, ""},
  };
  for (const Case& c : cases) {
    for (const std::string method : {"GET", "HEAD"}) {
      const Answer answer = ask(mediaRequest(method, "/local/track/" + audioId, {{"Range", c.range}}));
      const std::string name = method + " Range: " + c.range;
      EXPECT_EQ(answer.status, c.status) << name;
      EXPECT_EQ(answer.header("Content-Range"), c.contentRange) << name;
      if (method == "HEAD") {
        EXPECT_FALSE(answer.hasBody) << name;
      } else if (c.status != 416) {
        EXPECT_EQ(answer.body, audio.substr(c.start, c.length)) << name;
      }
      // A 416 answer does not carry the file itself, so the headers below, which describe the file
      // or the part sent, are not expected of it.
      if (c.status == 416) continue;
      EXPECT_EQ(answer.header("Content-Type"), "audio/mpeg") << name;
      EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.length)) << name;
      EXPECT_EQ(answer.header("Accept-Ranges"), "bytes") << name;
      EXPECT_EQ(answer.header("Last-Modified"), kModifiedText) << name;
    }
  }
}

// Even "0-", which covers any other file entirely, asks for a first byte that an empty file does
// not have. Without a Range header the same file is a 200 with length 0.
TEST_F(MediaTest, EmptyFileHasNoSatisfiableRange) {
  const Answer answer = get("/local/track/" + emptyId, {{"Range", "bytes=0-"}});
  EXPECT_EQ(answer.status, 416);
  EXPECT_EQ(answer.header("Content-Range"), "bytes */0");
}

TEST_F(MediaTest, SeveralRangesMakeAMultipartBody) {
  const std::string path = "/local/track/" + audioId;
  // The space before 100 is skipped, and -3 resolves to 997-999. Together the ranges cover 1 + 100
  // + 3 = 104 bytes, well below the file size, so they are sent as parts.
  const Answer answer = get(path, {{"Range", "bytes=0-0, 100-199,-3"}});
  ASSERT_EQ(answer.status, 206);
  // With several ranges each part states its own Content-Range, so the answer as a whole must have
  // none.
  EXPECT_EQ(answer.headers.count("Content-Range"), 0u);
  const std::string type = answer.header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary is read from the answer because the test cannot know it beforehand; the expected
  // body is then built around it.
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  const auto part = [&](const std::string& range, std::size_t start, std::size_t length) {
    return "--" + boundary + "\r\nContent-Range: bytes " + range +
           "/1000\r\nContent-Type: audio/mpeg\r\n\r\n" + audio.substr(start, length);
  };
  // The line break before a delimiter belongs to the delimiter, not to the part's data. That is
  // why the first part has none in front and the closing one ends in two more dashes.
  const std::string expected = part("0-0", 0, 1) + "\r\n" + part("100-199", 100, 100) + "\r\n" +
                               part("997-999", 997, 3) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(answer.body, expected);
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(expected.size()));

  const Answer head = ask(mediaRequest("HEAD", path, {{"Range", "bytes=0-0, 100-199,-3"}}));
  EXPECT_EQ(head.status, 206);
  // The length of the GET body is expected of a separate HEAD request, so the boundary's length
  // must not vary between requests, even if its text does.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(expected.size()));
  EXPECT_FALSE(head.hasBody);
}

// Checks the conditional headers one by one and then in pairs, where their order of precedence
// shows. It asks for a cover, so the rules are seen to hold there as well as for tracks.
TEST_F(MediaTest, ConditionalRequests) {
  // One second either way is the smallest step an HTTP date can express, so these sit right at the
  // edges of the comparison.
  const std::string before = formatHttpDate(kModified - 1);
  const std::string after = formatHttpDate(kModified + 1);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // A tag never matches, as these files are sent without one: If-None-Match with a tag lets the
  // request through, If-Match with a tag fails it. Where both kinds are present the match header
  // wins and the date is not consulted. If-Range needs exactly the same date; a later one is not
  // enough, and the whole file is sent instead of the range. Values that are not dates are
  // ignored, except in If-Range, where they also cost the range.
  const Case cases[] = {
      {"modified since: same time", {{"If-Modified-Since", kModifiedText}}, 304},
      {"modified since: later", {{"If-Modified-Since", after}}, 304},
      {"modified since: earlier", {{"If-Modified-Since", before}}, 200},
      {"modified since: RFC 850 form", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {"modified since: asctime form", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {"modified since: not a date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"modified since: empty", {{"If-Modified-Since", ""}}, 200},
      {"unmodified since: earlier", {{"If-Unmodified-Since", before}}, 412},
      {"unmodified since: same time", {{"If-Unmodified-Since", kModifiedText}}, 200},
      {"unmodified since: not a date", {{"If-Unmodified-Since", "soon"}}, 200},
      {"none match: any", {{"If-None-Match", "*"}}, 304},
      {"none match: a tag", {{"If-None-Match", "\"abc\""}}, 200},
      {"none match overrides modified since",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kModifiedText}},
       200},
      {"match: any", {{"If-Match", "*"}}, 200},
      {"match: a tag", {{"If-Match", "\"abc\""}}, 412},
      {"match overrides unmodified since", {{"If-Match", "*"}, {"If-Unmodified-Since", before}}, 200},
      {"match: empty counts as absent", {{"If-Match", ""}}, 200},
      {"failed precondition before not modified",
       {{"If-Unmodified-Since", before}, {"If-None-Match", "*"}},
       412},
      {"not modified before a range", {{"If-Modified-Since", kModifiedText}, {"Range", "bytes=0-9"}}, 304},
      {"range if same date", {{"If-Range", kModifiedText}, {"Range", "bytes=100-199"}}, 206},
      {"range if other date", {{"If-Range", before}, {"Range", "bytes=100-199"}}, 200},
      {"range if later date", {{"If-Range", after}, {"Range", "bytes=100-199"}}, 200},
      {"range if a tag", {{"If-Range", "\"abc\""}, {"Range", "bytes=100-199"}}, 200},
      {"range if not a date", {{"If-Range", "whenever"}, {"Range", "bytes=100-199"}}, 200},
  };
  for (const Case& c : cases) {
    for (const std::string method : {"GET", "HEAD"}) {
      MediaRequest request = mediaRequest(method, "/local/cover/" + audioId);
      for (const auto& [name, value] : c.headers) request.headers.add(name, value);
      const Answer answer = ask(request);
      const std::string name = method + " " + c.name;
      EXPECT_EQ(answer.status, c.status) << name;
      // Expected on each outcome, including 304 and 412, so these two headers must be set before
      // the preconditions end the request.
      EXPECT_EQ(answer.header("Last-Modified"), kModifiedText) << name;
      EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff") << name;
      // Counted rather than read through header, because an empty value would look the same as an
      // absent one.
      if (c.status == 304) {
        EXPECT_EQ(answer.headers.count("Content-Type"), 0u) << name;
        EXPECT_EQ(answer.headers.count("Content-Length"), 0u) << name;
      }
      if (c.status == 304 || c.status == 412 || method == "HEAD") {
        EXPECT_FALSE(answer.hasBody) << name;
        continue;
      }
      // The 206 rows all ask for bytes 100-199 of the 300-byte cover. The row with 0-9 ends in 304
      // and does not get this far.
      const std::string expected = c.status == 206 ? coverBytes.substr(100, 100) : coverBytes;
      EXPECT_EQ(answer.body, expected) << name;
      EXPECT_EQ(answer.header("Content-Length"), std::to_string(expected.size())) << name;
    }
  }
}

// A time of 0 counts as unknown. Compared as a date, the If-Modified-Since value here would equal
// the file's time and give 304; instead the file is sent in full.
TEST_F(MediaTest, FileWithoutATimeIgnoresDates) {
  const std::string path = "/local/track/" + epochId;
  for (const char* header : {"If-Modified-Since", "If-Unmodified-Since"}) {
    const Answer answer = get(path, {{header, "Thu, 01 Jan 1970 00:00:00 GMT"}});
    EXPECT_EQ(answer.status, 200) << header;
    EXPECT_EQ(answer.body, "epoch") << header;
    EXPECT_EQ(answer.headers.count("Last-Modified"), 0u) << header;
  }
}

// Spaces around a date are accepted, but text after GMT or a missing part makes the whole value
// invalid. The result is then nullopt rather than 0, which is itself a valid time.
TEST_F(MediaTest, HttpDates) {
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(kModified), kModifiedText);
  EXPECT_EQ(parseHttpDate(kModifiedText), kModified);
  EXPECT_EQ(parseHttpDate(" Tue, 14 Nov 2023 22:13:20 GMT "), kModified);
  EXPECT_EQ(parseHttpDate("Tue, 14 Nov 2023 22:13:20 GMT+1"), std::nullopt);
  EXPECT_EQ(parseHttpDate("Tue, 14 Nov 2023 22:13"), std::nullopt);
  EXPECT_EQ(parseHttpDate(""), std::nullopt);
}

// Removal deletes the file's name, but the open descriptor keeps the bytes readable until it is
// closed, so a stream already begun can finish while new requests get 404.
TEST_F(MediaTest, RemovedTrackFinishesItsStreamAndThenIsGone) {
  MediaResponse streaming;
  desktop->serveMedia(mediaRequest("GET", "/local/track/" + audioId), streaming);
  ASSERT_EQ(streaming.status, 200);
  ASSERT_TRUE(streaming.body);
  char first[10];
  // Reading a little first proves that the stream is under way. The remaining 990 bytes are
  // drained after the removal and must complete the original audio.
  ASSERT_EQ(streaming.body->read(first, sizeof first), 10);

  // Remove gives a result that tests false on success.
  ASSERT_FALSE(desktop->Remove(audioId));
  EXPECT_FALSE(test::fileExists(dir.file(audioId + ".mp3")));

  EXPECT_EQ(std::string(first, 10) + test::drainBody(streaming), audio);
  for (const std::string kind : {"track", "cover"}) {
    const Answer answer = get("/local/" + kind + "/" + audioId);
    EXPECT_EQ(answer.status, 404) << kind;
    EXPECT_EQ(answer.body, kNotFoundBody) << kind;
  }
}

// The answer has promised 1000 bytes when the file is cut to 100. With full reads the loop gets 64
// and then 36 bytes, and the next read must return -1, since 0 would look like a normal end.
TEST_F(MediaTest, FileThatShrinksWhileStreamingReportsAReadError) {
  MediaResponse response;
  desktop->serveMedia(mediaRequest("GET", "/local/track/" + audioId), response);
  ASSERT_TRUE(response.body);
  std::filesystem::resize_file(dir.file(audioId + ".mp3"), 100);
  char buffer[64];
  long got = 0;
  std::size_t total = 0;
  while ((got = response.body->read(buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(got);
  EXPECT_EQ(got, -1);  // never a silent end short of the promised length
  EXPECT_EQ(total, 100u);
}

// The file is deleted behind the library's back, without Remove, so the entry is found and it is
// the opening of the file that fails.
TEST_F(MediaTest, RemovedBetweenLookupAndOpenIsNotFound) {
  // The entry is still listed but its file has gone: the same not-found answer.
  std::filesystem::remove(dir.file(audioId + ".mp3"));
  const Answer answer = get("/local/track/" + audioId);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.headers, kNotFoundHeaders);
}

}  // namespace
}  // namespace orlune
