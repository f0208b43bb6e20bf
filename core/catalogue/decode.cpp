#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "core/catalogue/catalogue.h"
#include "core/common/text.h"

namespace orlune {

namespace {

// Keeps an object's members in the order the answer gave them (an exact repeat of a name keeps
// its first place and its last value).
using json = nlohmann::ordered_json;

constexpr std::string_view kDecodeError = "decode catalogue: ";

// Lets the JSON reader take its bytes straight from the body, without a copy.
class BodyReader : public std::streambuf {
 public:
  explicit BodyReader(std::string& bytes) { setg(bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
};

// Calls read with every member named key in any letter case, in the answer's order, stopping at
// the first error: every spelling must hold a value of the right type, and the last one counts.
template <class Read>
Error eachSpelling(const json& object, std::string_view key, Read read) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!equalsIgnoringAsciiCase(it.key(), key)) continue;
    if (Error error = read(*it)) return error;
  }
  return {};
}

Error wrongType(const std::string& where, std::string_view expected) {
  return std::string(kDecodeError) + where + " must be " + std::string(expected);
}

// A missing or null text reads as the empty text.
Error readText(const json& entry, std::string_view key, const std::string& where, std::string& out) {
  return eachSpelling(entry, key, [&](const json& value) -> Error {
    if (value.is_null()) {
      out.clear();
      return {};
    }
    if (!value.is_string()) return wrongType(where + "." + std::string(key), "a text");
    out = value.get<std::string>();
    return {};
  });
}

// A missing or null list stays absent; null elements read as empty texts.
Error readMirrors(const json& entry, const std::string& where, std::optional<std::vector<std::string>>& out) {
  return eachSpelling(entry, "mirrors", [&](const json& value) -> Error {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    if (!value.is_array()) return wrongType(where + ".mirrors", "a list of texts");
    std::vector<std::string> mirrors;
    mirrors.reserve(value.size());
    for (const json& mirror : value) {
      if (!mirror.is_string() && !mirror.is_null()) return wrongType(where + ".mirrors", "a list of texts");
      mirrors.push_back(mirror.is_string() ? mirror.get<std::string>() : std::string());
    }
    out = std::move(mirrors);
    return {};
  });
}

// A null entry reads as an entry of empty texts, which the page leaves out.
Result<CatalogueTrack> readEntry(const json& entry, std::size_t index) {
  const std::string where = "items[" + std::to_string(index) + "]";
  CatalogueTrack track;
  if (entry.is_null()) return track;
  if (!entry.is_object()) return wrongType(where, "an object");
  for (auto [key, text] : {std::pair{"id", &track.id}, std::pair{"title", &track.title},
                           std::pair{"artist", &track.artist}, std::pair{"cover", &track.cover}}) {
    if (Error error = readText(entry, key, where, *text)) return error;
  }
  if (Error error = readMirrors(entry, where, track.mirrors)) return error;
  return track;
}

// nlohmann's messages start with an identifier in brackets that means nothing to a reader.
std::string parseMessage(const json::exception& error) {
  std::string_view text = error.what();
  if (const std::size_t end = text.find("] "); !text.empty() && text.front() == '[' && end != text.npos) {
    text.remove_prefix(end + 2);
  }
  // The reader quotes the bytes it stopped at, which need not be valid UTF-8.
  return std::string(kDecodeError) + toValidUtf8(text);
}

}  // namespace

Result<CatalogueList> decodeCatalogue(std::string body) {
  BodyReader reader(body);
  std::istream in(&reader);
  json envelope;
  try {
    in >> envelope;  // reads one value and leaves whatever follows it
  } catch (const json::exception& error) {
    return Error(parseMessage(error));
  }
  if (envelope.is_null()) return CatalogueList{};
  if (!envelope.is_object()) return wrongType("the answer", "an object");
  CatalogueList list;
  const Error error = eachSpelling(envelope, "items", [&](const json& items) -> Error {
    if (items.is_null()) {
      list = CatalogueList{};
      return {};
    }
    if (!items.is_array()) return wrongType("items", "a list");
    std::vector<CatalogueTrack> tracks;
    tracks.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      Result<CatalogueTrack> track = readEntry(items[i], i);
      if (!track.ok()) return track.error;
      tracks.push_back(std::move(track.value));
    }
    list = CatalogueList(std::move(tracks));
    return {};
  });
  if (error) return error;
  return list;
}

}  // namespace orlune
