#include "core/library/track.h"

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
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    const std::size_t length = decodeUtf8(text, pos, c);
    if (length == 0) {
      out += "\\ufffd";
      ++pos;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029: unicodeEscape(c); break;
      default:
        if (c < 0x20) {
          unicodeEscape(c);
        } else {
          out.append(text.substr(pos, length));
        }
    }
    pos += length;
  }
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

Result<std::vector<Track>> decodeLibrary(std::string_view bytes) {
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

}  // namespace orlune
