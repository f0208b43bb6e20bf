#include "core/library/track.h"

#include <simdjson.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "core/common/text.h"

namespace orlune {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAudioTypes = {{
    {".mp3", "audio/mpeg"},
    {".mp4", "audio/mp4"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".wav", "audio/wav"},
    {".flac", "audio/flac"},
    {".ogg", "audio/ogg"},
}};

// The field of the key kTrackKeys[index] (Track or const Track).
template <class T>
auto* fieldFor(T& track, std::size_t index) {
  decltype(&track.id) fields[] = {&track.id,    &track.title, &track.artist,
                                  &track.album, &track.ext,   &track.art};
  return fields[index];
}

// The field a key names: the exact key first, else the first that matches ignoring case.
int fieldIndex(std::string_view key) {
  for (std::size_t i = 0; i < kTrackKeys.size(); ++i) {
    if (key == kTrackKeys[i]) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < kTrackKeys.size(); ++i) {
    if (equalsIgnoringAsciiCase(key, kTrackKeys[i])) return static_cast<int>(i);
  }
  return -1;
}

namespace ondemand = simdjson::ondemand;

// The on-demand parser keeps a fixed stack of the containers it is in; values nested deeper
// than it holds (with a margin) are left to the general parser. Depth 1 is the list itself.
constexpr int kDeepestValue = static_cast<int>(simdjson::DEFAULT_MAX_DEPTH) - 8;

// What one key of an entry that names a field holds.
struct FieldValue {
  std::string_view key;  // as unescaped, to tell two spellings of a field apart
  std::size_t field;
  bool isNull = false;
  bool isText = false;
  std::string_view text;  // when isText
};

// The text of a string value. Read in place when it holds no escape (the whole file was
// checked to be UTF-8 before), so a large index is not copied string by string.
bool readText(ondemand::value value, std::string_view& text) {
  // From the opening quote to the closing one, then any white space.
  const std::string_view token = value.raw_json_token();
  const std::size_t close = token.find_last_of('"');
  if (close == 0 || close == std::string_view::npos) return false;
  text = token.substr(1, close - 1);
  if (text.find('\\') == std::string_view::npos) return true;
  return value.get_string().get(text) == simdjson::SUCCESS;
}

// Reads a value the entries do not use, as strictly as the general parser would: the
// on-demand parser itself only checks what it is asked for.
bool checkValue(ondemand::value value, int depth) {
  ondemand::json_type type;
  if (depth > kDeepestValue || value.type().get(type)) return false;
  switch (type) {
    case ondemand::json_type::string: {
      std::string_view text;
      return readText(value, text);
    }
    case ondemand::json_type::number: {
      ondemand::number number;
      return value.get_number().get(number) == simdjson::SUCCESS;
    }
    case ondemand::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag) == simdjson::SUCCESS;
    }
    case ondemand::json_type::null: {
      bool isNull = false;
      return value.is_null().get(isNull) == simdjson::SUCCESS && isNull;
    }
    case ondemand::json_type::array: {
      ondemand::array array;
      if (value.get_array().get(array)) return false;
      for (auto result : array) {
        ondemand::value element;
        if (result.get(element) || !checkValue(element, depth + 1)) return false;
      }
      return true;
    }
    case ondemand::json_type::object: {
      ondemand::object object;
      if (value.get_object().get(object)) return false;
      for (auto result : object) {
        ondemand::field field;
        std::string_view key;
        if (std::move(result).get(field) || field.unescaped_key().get(key) ||
            !checkValue(field.value(), depth + 1))
          return false;
      }
      return true;
    }
  }
  return false;
}

// The field a key names and its unescaped text; a key written exactly as the index writes
// it is recognised without unescaping.
bool readKey(ondemand::field& field, int& index, std::string_view& key) {
  for (std::size_t i = 0; i < kTrackKeys.size(); ++i) {
    if (field.key().unsafe_is_equal(kTrackKeys[i])) {
      index = static_cast<int>(i);
      key = kTrackKeys[i];
      return true;
    }
  }
  if (field.unescaped_key().get(key)) return false;
  index = fieldIndex(key);
  return true;
}

// The keys of one entry that name a field, in file order. A key written twice in the same
// spelling keeps its first place and takes its last value, as the general parser reads it.
bool collectFields(ondemand::object entry, std::vector<FieldValue>& fields) {
  fields.clear();
  for (auto result : entry) {
    ondemand::field field;
    if (std::move(result).get(field)) return false;
    int index = -1;
    std::string_view key;
    if (!readKey(field, index, key)) return false;
    ondemand::value value = field.value();
    if (index < 0) {
      if (!checkValue(value, 3)) return false;
      continue;
    }
    FieldValue read{key, static_cast<std::size_t>(index), false, false, {}};
    ondemand::json_type type;
    if (value.type().get(type)) return false;
    if (type == ondemand::json_type::string) {
      read.isText = readText(value, read.text);
      if (!read.isText) return false;
    } else {
      if (!checkValue(value, 3)) return false;
      read.isNull = type == ondemand::json_type::null;
    }
    const auto same = std::find_if(fields.begin(), fields.end(),
                                   [&](const FieldValue& earlier) { return earlier.key == key; });
    if (same != fields.end()) {
      *same = read;
    } else {
      fields.push_back(read);
    }
  }
  return true;
}

// One entry of the list; false when it is not what an index holds (the general parser then
// says what is wrong).
bool readEntry(ondemand::value entry, Track& track, std::vector<FieldValue>& fields) {
  ondemand::json_type type;
  if (entry.type().get(type)) return false;
  if (type == ondemand::json_type::null) return checkValue(entry, 2);
  ondemand::object object;
  if (type != ondemand::json_type::object || entry.get_object().get(object)) return false;
  if (!collectFields(object, fields)) return false;
  for (const FieldValue& field : fields) {
    if (field.isNull) continue;
    if (!field.isText) return false;
    fieldFor(track, field.field)->assign(field.text);
  }
  return true;
}

// Whether the document's value was followed by nothing but white space.
bool atEnd(ondemand::document& document) {
  const char* where = nullptr;
  return document.current_location().get(where) == simdjson::OUT_OF_BOUNDS;
}

// The fast reader for the files this program writes. Gives the error that stopped it, or
// INCORRECT_TYPE where the file holds something that is not a track list.
simdjson::error_code readTracks(simdjson::padded_string_view text, std::vector<Track>& tracks) {
  ondemand::parser parser;
  ondemand::document document;
  if (auto error = parser.iterate(text).get(document)) return error;
  // Anything but a list (a null file included) is left to the general parser.
  ondemand::array entries;
  if (auto error = document.get_array().get(entries)) return error;
  std::size_t count = 0;
  if (auto error = entries.count_elements().get(count)) return error;
  tracks.reserve(count);
  std::vector<FieldValue> fields;
  for (auto result : entries) {
    ondemand::value entry;
    if (auto error = result.get(entry)) return error;
    if (!readEntry(entry, tracks.emplace_back(), fields)) return simdjson::INCORRECT_TYPE;
  }
  return atEnd(document) ? simdjson::SUCCESS : simdjson::TRAILING_CONTENT;
}

// The general parser: slower, but its messages say where and why a file is not a track list.
// Used for the files the fast parser refuses, so every error keeps its wording.
Result<std::vector<Track>> decodeWithMessages(std::string_view bytes) {
  // Keys are applied in the order the file lists them, so of two keys naming the same field
  // (say "title" and "Title") the later one wins, whatever their letter case.
  nlohmann::ordered_json document;
  try {
    // A byte that is not UTF-8 should not cost the user the whole index: read it as U+FFFD.
    document = nlohmann::ordered_json::parse(toValidUtf8(bytes));
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  std::vector<Track> tracks;
  if (document.is_null()) return tracks;
  if (!document.is_array()) {
    return Error("cannot read " + std::string(document.type_name()) + " as a list of tracks");
  }
  for (std::size_t i = 0; i < document.size(); ++i) {
    const nlohmann::ordered_json& entry = document[i];
    if (entry.is_null()) {
      tracks.emplace_back();
      continue;
    }
    if (!entry.is_object()) {
      return Error("cannot read " + std::string(entry.type_name()) + " as track " + std::to_string(i));
    }
    Track track;
    for (const auto& [key, value] : entry.items()) {
      const int index = fieldIndex(key);
      if (index < 0 || value.is_null()) continue;
      if (!value.is_string()) {
        return Error("cannot read " + std::string(value.type_name()) + " as the text of \"" + key +
                     "\" in track " + std::to_string(i));
      }
      *fieldFor(track, static_cast<std::size_t>(index)) = value.get<std::string>();
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

}  // namespace

std::string_view audioType(std::string_view ext) {
  for (const auto& [key, type] : kAudioTypes) {
    if (key == ext) return type;
  }
  return {};
}

namespace {
// The bytes a JSON string carries as they are: printable ASCII other than the quote, the
// backslash and the three characters HTML gives meaning to. A table lookup per byte is the whole
// cost of the long runs of such bytes that make up a library.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (unsigned byte = 0x20; byte < 0x80; ++byte) {
    plain[byte] = byte != '"' && byte != '\\' && byte != '<' && byte != '>' && byte != '&';
  }
  return plain;
}();
}  // namespace

void appendJsonString(std::string& out, std::string_view text, bool asciiOnly) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto unicodeEscape = [&](unsigned value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  // Runs of characters that need no escape are copied whole: a library answer is megabytes.
  std::size_t runStart = 0;
  const auto endRun = [&](std::size_t end) { out.append(text.substr(runStart, end - runStart)); };
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (kPlainBytes[byte]) {
      ++pos;
      continue;
    }
    if (byte >= 0x80) {
      char32_t c = 0;
      const std::size_t length = decodeUtf8(text, pos, c);
      if (length != 0 && c != 0x2028 && c != 0x2029 && !asciiOnly) {
        pos += length;
        continue;
      }
      endRun(pos);
      if (length == 0) {
        out += "\\ufffd";
        ++pos;
      } else {
        if (c > 0xFFFF) {  // as a surrogate pair
          unicodeEscape(0xD800 + ((c - 0x10000) >> 10));
          unicodeEscape(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          unicodeEscape(c);
        }
        pos += length;
      }
      runStart = pos;
      continue;
    }
    endRun(pos);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: unicodeEscape(byte);  // < > & and the other control characters
    }
    runStart = ++pos;
  }
  endRun(text.size());
  out += '"';
}

void appendIndexStart(std::string& out, std::size_t count) { out += count == 0 ? "[" : "[\n"; }

void appendIndexEntry(std::string& out, const Track& track, bool last) {
  out += "  {\n";
  for (std::size_t key = 0; key < kTrackKeys.size(); ++key) {
    out += "    \"";
    out += kTrackKeys[key];
    out += "\": ";
    appendJsonString(out, *fieldFor(track, key));
    out += key + 1 < kTrackKeys.size() ? ",\n" : "\n";
  }
  out += last ? "  }\n" : "  },\n";
}

void appendIndexEnd(std::string& out) { out += ']'; }

std::string encodeLibrary(const std::vector<Track>& tracks) {
  std::string out;
  appendIndexStart(out, tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) appendIndexEntry(out, tracks[i], i + 1 == tracks.size());
  appendIndexEnd(out);
  return out;
}

std::string encodeTrackColumns(const std::vector<Track>& tracks) {
  static_assert(!kSharedTrackFields[0] && kTrackKeys[1] == "title" && !kSharedTrackFields[1] &&
                    kSharedTrackFieldCount + 2 == kTrackKeys.size(),
                "the columns are the ids, the titles and the shared fields");
  const bool packedIds = std::all_of(tracks.begin(), tracks.end(), [](const Track& track) {
    return isHexOfBytes(track.id, kTrackIdLength / 2);
  });
  // Per track: its id, the quotes and commas of its title (and id), a few digits and a comma
  // for each shared field.
  std::size_t size = 64;
  for (const Track& track : tracks) {
    size += track.id.size() + track.title.size() + 6 + 4 * kSharedTrackFieldCount;
  }
  std::string out;
  out.reserve(size);
  const auto separate = [&](const Track& track) {
    if (&track != tracks.data()) out += ',';
  };
  out += packedIds ? "{\"ids\":\"" : "{\"ids\":[";
  for (const Track& track : tracks) {
    if (packedIds) {
      out += track.id;
    } else {
      separate(track);
      appendJsonString(out, track.id, true);
    }
  }
  out += packedIds ? "\",\"titles\":[" : "],\"titles\":[";
  for (const Track& track : tracks) {
    separate(track);
    appendJsonString(out, track.title, true);
  }
  out += "],\"shared\":[";
  std::unordered_map<std::string_view, std::size_t> places;  // a shared text's place in texts
  std::string texts;
  char digits[24];
  for (const Track& track : tracks) {
    separate(track);
    for (std::size_t key = 0, written = 0; key < kTrackKeys.size(); ++key) {
      if (!kSharedTrackFields[key]) continue;
      if (written++ != 0) out += ',';
      const std::string& text = *fieldFor(track, key);
      const auto [place, added] = places.try_emplace(text, places.size());
      if (added) {
        if (!texts.empty()) texts += ',';
        appendJsonString(texts, text, true);
      }
      out.append(digits, std::to_chars(digits, digits + sizeof digits, place->second).ptr);
    }
  }
  out += "],\"texts\":[";
  out += texts;
  out += "]}";
  return out;
}

Result<std::vector<Track>> decodeLibrary(std::string_view bytes, std::size_t readablePastEnd) {
  std::vector<Track> tracks;
  simdjson::error_code error = simdjson::SUCCESS;
  if (readablePastEnd >= simdjson::SIMDJSON_PADDING) {
    error = readTracks(
        simdjson::padded_string_view(bytes.data(), bytes.size(), bytes.size() + readablePastEnd), tracks);
  } else {
    const simdjson::padded_string padded(bytes);
    error = readTracks(padded, tracks);
  }
  if (error == simdjson::UTF8_ERROR) {
    // A byte that is not UTF-8 should not cost the user the whole index: read it as U+FFFD.
    const simdjson::padded_string repaired(toValidUtf8(bytes));
    tracks.clear();
    error = readTracks(repaired, tracks);
  }
  if (error) return decodeWithMessages(bytes);
  return tracks;
}

}  // namespace orlune
