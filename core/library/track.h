#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace orlune {

// One library song. Keys in the index file and of the page's tracks: id, title, artist, album,
// ext, art (kTrackKeys), always all six and in this order.
struct Track {
  std::string id;      // SHA-256 of the audio bytes, 64 lower-case hexadecimal digits
  std::string title;   // title tag, or the imported file's name without its extension
  std::string artist;  // trimmed artist tag
  std::string album;   // trimmed album tag
  std::string ext;     // lower-case extension with its dot, a key of audioTypes
  std::string art;     // content type of the cover file, empty when there is none

  bool operator==(const Track&) const = default;
};

// The keys of a track's fields, in their order.
inline constexpr std::array<std::string_view, 6> kTrackKeys = {"id",    "title", "artist",
                                                               "album", "ext",   "art"};

// The content type of an accepted audio extension (lower case, with its dot), or "" when the
// extension is not accepted.
std::string_view audioType(std::string_view ext);

// The index file's bytes for a track list.
std::string encodeLibrary(const std::vector<Track>& tracks);

// The same bytes piece by piece, for a writer that streams them: the start for a list of count
// tracks, then each entry in order (last: no entry follows), then the end.
void appendIndexStart(std::string& out, std::size_t count);
void appendIndexEntry(std::string& out, const Track& track, bool last);
void appendIndexEnd(std::string& out);

// Whether the field of kTrackKeys[index] travels to the page through the table of shared texts:
// the artist, the album, the extension and the cover's type recur across a library's songs.
inline constexpr std::array<bool, 6> kSharedTrackFields = {false, false, true, true, true, true};
inline constexpr std::size_t kSharedTrackFieldCount =
    std::count(kSharedTrackFields.begin(), kSharedTrackFields.end(), true);

// The length of a track id the library gives: the 64 hexadecimal digits of a SHA-256.
inline constexpr std::size_t kTrackIdLength = 64;

// A track list as compact JSON text on its way to the page, a column for each kind of field:
//   {"ids": ids, "titles": [title, ...], "shared": [place, ...], "texts": [shared text, ...]}
// - ids: every id end to end in one text, kTrackIdLength characters each, when each is such a
//   hash (as every id the library gives); else a list of the ids.
// - shared: for each track in turn, the places in texts of its shared fields (kSharedTrackFields),
//   in the order of kTrackKeys; texts holds each such text once, in order of first use.
// The page parses one long text and two flat lists far faster than an array or object for each
// track, and the table spares a fifth of the bytes. The text is plain ASCII (every other
// character as a \u escape): the engine then holds and copies it one byte a character, not two.
std::string encodeTrackColumns(const std::vector<Track>& tracks);

// Parses index-file bytes. Keys match without regard to letter case, unknown keys are ignored,
// missing keys stay empty and null gives an empty list; the error is the parser's message.
// The bytes are read in place when readablePastEnd bytes after them may be read (at least 64),
// else copied first.
Result<std::vector<Track>> decodeLibrary(std::string_view bytes, std::size_t readablePastEnd = 0);

// Appends text as a JSON string literal: < > & U+2028 U+2029 as \u escapes, every invalid
// UTF-8 byte as \ufffd; with asciiOnly, every character beyond ASCII as a \u escape too.
void appendJsonString(std::string& out, std::string_view text, bool asciiOnly = false);

}  // namespace orlune
