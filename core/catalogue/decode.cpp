#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "core/catalogue/catalogue.h"
#include "core/common/text.h"

namespace orlune {

namespace {

using nlohmann::json;

constexpr std::string_view kDecodeError = "decode catalogue: ";

// Lets the JSON reader take its bytes straight from the body, without a copy.
class BodyReader : public std::streambuf {
 public:
  explicit BodyReader(std::string& bytes) { setg(bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
};

// The member named key: the exact name first, else the first whose name differs only in case.
const json* member(const json& object, std::string_view key) {
  if (auto exact = object.find(std::string(key)); exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalsIgnoringAsciiCase(it.key(), key)) return &*it;
  }
  return nullptr;
}

Error wrongType(const std::string& where, std::string_view expected) {
  return std::string(kDecodeError) + where + " must be " + std::string(expected);
}

// A missing or null text reads as the empty text.
Error readText(const json& entry, std::string_view key, const std::string& where, std::string& out) {
  const json* value = member(entry, key);
  if (!value || value->is_null()) return {};
  if (!value->is_string()) return wrongType(where + "." + std::string(key), "a text");
  out = value->get<std::string>();
  return {};
}

// A missing or null list stays absent; null elements read as empty texts.
Error readMirrors(const json& entry, const std::string& where, std::optional<std::vector<std::string>>& out) {
  const json* value = member(entry, "mirrors");
  if (!value || value->is_null()) return {};
  if (!value->is_array()) return wrongType(where + ".mirrors", "a list of texts");
  std::vector<std::string> mirrors;
  mirrors.reserve(value->size());
  for (const json& mirror : *value) {
    if (!mirror.is_string() && !mirror.is_null()) return wrongType(where + ".mirrors", "a list of texts");
    mirrors.push_back(mirror.is_string() ? mirror.get<std::string>() : std::string());
  }
  out = std::move(mirrors);
  return {};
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
  const json* items = member(envelope, "items");
  if (!items || items->is_null()) return CatalogueList{};
  if (!items->is_array()) return wrongType("items", "a list");

  std::vector<CatalogueTrack> tracks;
  tracks.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    Result<CatalogueTrack> track = readEntry((*items)[i], i);
    if (!track.ok()) return track.error;
    tracks.push_back(std::move(track.value));
  }
  return CatalogueList(std::move(tracks));
}

}  // namespace orlune
