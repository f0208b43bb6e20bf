#include "core/library/track.h"

#include <simdjson.h>
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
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

constexpr std::array<std::string_view, 6> kTrackKeys = {"id", "title", "artist", "album", "ext", "art"};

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

// One key of an entry that names a field, with its value.
struct FieldValue {
  std::string_view key;
  std::size_t field;
  simdjson::dom::element value;
};

std::string_view typeName(simdjson::dom::element_type type) {
  using Type = simdjson::dom::element_type;
  switch (type) {
    case Type::ARRAY: return "array";
    case Type::OBJECT: return "object";
    case Type::STRING: return "string";
    case Type::BOOL: return "boolean";
    case Type::NULL_VALUE: return "null";
    default: return "number";
  }
}

// The keys of one entry that name a field, in file order. A key written twice in the same
// spelling keeps its first place and takes its last value, as the general parser reads it.
void collectFields(simdjson::dom::object entry, std::vector<FieldValue>& fields) {
  fields.clear();
  for (const simdjson::dom::key_value_pair pair : entry) {
    const int index = fieldIndex(pair.key);
    if (index < 0) continue;
    const auto same = std::find_if(fields.begin(), fields.end(),
                                   [&](const FieldValue& field) { return field.key == pair.key; });
    if (same != fields.end()) {
      same->value = pair.value;
    } else {
      fields.push_back({pair.key, static_cast<std::size_t>(index), pair.value});
    }
  }
}

Result<std::vector<Track>> tracksOf(simdjson::dom::element document) {
  std::vector<Track> tracks;
  if (document.is_null()) return tracks;
  simdjson::dom::array entries;
  if (document.get_array().get(entries)) {
    return Error("cannot read " + std::string(typeName(document.type())) + " as a list of tracks");
  }
  tracks.reserve(entries.size());
  std::vector<FieldValue> fields;
  for (const simdjson::dom::element entry : entries) {
    const std::size_t i = tracks.size();
    Track& track = tracks.emplace_back();
    if (entry.is_null()) continue;
    simdjson::dom::object object;
    if (entry.get_object().get(object)) {
      return Error("cannot read " + std::string(typeName(entry.type())) + " as track " + std::to_string(i));
    }
    collectFields(object, fields);
    for (const FieldValue& field : fields) {
      if (field.value.is_null()) continue;
      std::string_view text;
      if (field.value.get_string().get(text)) {
        return Error("cannot read " + std::string(typeName(field.value.type())) + " as the text of \"" +
                     std::string(field.key) + "\" in track " + std::to_string(i));
      }
      fieldFor(track, field.field)->assign(text);
    }
  }
  return tracks;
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

void appendJsonString(std::string& out, std::string_view text) {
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
    if (byte >= 0x80) {
      char32_t c = 0;
      const std::size_t length = decodeUtf8(text, pos, c);
      if (length != 0 && c != 0x2028 && c != 0x2029) {
        pos += length;
        continue;
      }
      endRun(pos);
      if (length == 0) {
        out += "\\ufffd";
        ++pos;
      } else {
        unicodeEscape(c);
        pos += length;
      }
      runStart = pos;
      continue;
    }
    const bool plain =
        byte >= 0x20 && byte != '"' && byte != '\\' && byte != '<' && byte != '>' && byte != '&';
    if (plain) {
      ++pos;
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

std::string encodeLibrary(const std::vector<Track>& tracks) {
  if (tracks.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const Track& track = tracks[i];
    out += "  {\n";
    for (std::size_t key = 0; key < kTrackKeys.size(); ++key) {
      out += "    \"";
      out += kTrackKeys[key];
      out += "\": ";
      appendJsonString(out, *fieldFor(track, key));
      out += key + 1 < kTrackKeys.size() ? ",\n" : "\n";
    }
    out += i + 1 < tracks.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

std::string encodeTrackList(const std::vector<Track>& tracks) {
  constexpr std::size_t kKeysAndPunctuation = 64;
  std::size_t size = 2;
  for (const Track& t : tracks) {
    size += kKeysAndPunctuation + t.id.size() + t.title.size() + t.artist.size() + t.album.size() +
            t.ext.size() + t.art.size();
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (const Track& track : tracks) {
    if (out.size() > 1) out += ',';
    for (std::size_t key = 0; key < kTrackKeys.size(); ++key) {
      out += key == 0 ? "{\"" : ",\"";
      out += kTrackKeys[key];
      out += "\":";
      appendJsonString(out, *fieldFor(track, key));
    }
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<Track>> decodeLibrary(const std::string& bytes) {
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  // Parsed in place when the text has room past its end (see readWholeFile), else copied.
  simdjson::error_code error = parser.parse(bytes).get(document);
  std::string repaired;
  if (error == simdjson::UTF8_ERROR) {
    // A byte that is not UTF-8 should not cost the user the whole index: read it as U+FFFD.
    repaired = toValidUtf8(bytes);
    error = parser.parse(repaired).get(document);
  }
  if (error) return decodeWithMessages(bytes);
  return tracksOf(document);
}

}  // namespace orlune
