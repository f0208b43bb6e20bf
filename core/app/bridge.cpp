/*
 * Connects method names sent by the page to a Desktop and builds the script that gives the page
 * those methods. A table maps each name to its argument kinds and a function. A call looks up the
 * name, checks the arguments against the signature, and only then runs the function, which
 * therefore reads its arguments without checking them again. The text form of a call goes the same
 * way, except that a well-formed Library call bypasses the JSON tree and arrives as columns, which
 * the generated script turns back into track objects. The script takes its method names from the
 * same table, so a new table entry also appears on the page.
 */
#include "core/app/bridge.h"

#include <functional>
#include <map>

#include "core/app/desktop.h"

namespace orlune {

namespace {

using nlohmann::json;
// Answers: objects keep the order in which their keys are set.
using Answer = nlohmann::ordered_json;

// The kinds of argument a signature can ask for; checkArguments treats everything that is not Text
// as a Flag, so a third kind needs its own test and its own wording there.
enum class Arg { Text, Flag };

// Checks the argument list against the method's signature.
Error checkArguments(std::string_view method, const json& arguments, const std::vector<Arg>& expected) {
  if (!arguments.is_array()) return std::string(method) + ": arguments must be a list";
  // The count is settled before the loop, which indexes arguments by the positions of expected and
  // would otherwise read past a short list.
  if (arguments.size() != expected.size()) {
    return std::string(method) + ": expected " + std::to_string(expected.size()) + " argument(s), got " +
           std::to_string(arguments.size());
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Nothing is converted: the number 1 or the text "true" is refused where a Flag is expected,
    // and null fits neither kind.
    const bool ok = expected[i] == Arg::Text ? arguments[i].is_string() : arguments[i].is_boolean();
    if (!ok) {
      // Positions are reported from 1, so a wrong a[0] is called "argument 1".
      return std::string(method) + ": argument " + std::to_string(i + 1) + " must be " +
             (expected[i] == Arg::Text ? "a text" : "true or false");
    }
  }
  // An empty Error tests as false, which callers read as success.
  return {};
}

Answer trackJson(const Track& t) {
  return Answer{{"id", t.id},       {"title", t.title}, {"artist", t.artist},
                {"album", t.album}, {"ext", t.ext},     {"art", t.art}};
}

// One table entry. The run function may index its arguments and call get on them directly only
// because signature has been checked first; the two must be changed together.
struct Method {
  std::vector<Arg> signature;
  std::function<Result<Answer>(Desktop&, const json&)> run;
};

// The table is built on first use and shared by all later calls. The transparent comparison
// std::less<> lets call look up a string_view without making a std::string, and the map keeps the
// names sorted, which is the order methodNames gives.
const std::map<std::string, Method, std::less<>>& methods() {
  static const std::map<std::string, Method, std::less<>> table = {
      {"Library",
       {{},
        [](Desktop& d, const json&) -> Result<Answer> {
          Answer out = Answer::array();
          for (const Track& t : d.Library()) out.push_back(trackJson(t));
          return out;
        }}},
      {"Remove",
       {{Arg::Text},
        [](Desktop& d, const json& a) -> Result<Answer> {
          if (Error error = d.Remove(a[0].get<std::string>())) return error;
          // A method without a result answers JSON null.
          return Answer(nullptr);
        }}},
      {"Import",
       {{},
        [](Desktop& d, const json&) -> Result<Answer> {
          Result<ImportResult> result = d.Import();
          if (!result.ok()) return result.error;
          // The failed count is part of a successful answer; the call is rejected only when the
          // import as a whole returns an error.
          return Answer{{"added", result.value.added},
                        {"duplicate", result.value.duplicate},
                        {"failed", result.value.failed}};
        }}},
      {"HomeCatalogue",
       {{},
        [](Desktop& d, const json&) -> Result<Answer> {
          auto result = d.HomeCatalogue();
          if (!result.ok()) return result.error;
          return catalogueJson(result.value);
        }}},
      {"SearchCatalogue",
       {{Arg::Text},
        [](Desktop& d, const json& a) -> Result<Answer> {
          auto result = d.SearchCatalogue(a[0].get<std::string>());
          if (!result.ok()) return result.error;
          return catalogueJson(result.value);
        }}},
      {"DisplayNotch",
       {{Arg::Flag, Arg::Text, Arg::Text, Arg::Text, Arg::Text, Arg::Flag},
        [](Desktop& d, const json& a) -> Result<Answer> {
          d.DisplayNotch(a[0].get<bool>(), a[1].get<std::string>(), a[2].get<std::string>(),
                         a[3].get<std::string>(), a[4].get<std::string>(), a[5].get<bool>());
          return Answer(nullptr);
        }}},
      {"DisplayNotchWithArtwork",
       {{Arg::Flag, Arg::Text, Arg::Text, Arg::Text, Arg::Text, Arg::Flag, Arg::Text},
        [](Desktop& d, const json& a) -> Result<Answer> {
          d.DisplayNotchWithArtwork(a[0].get<bool>(), a[1].get<std::string>(), a[2].get<std::string>(),
                                    a[3].get<std::string>(), a[4].get<std::string>(), a[5].get<bool>(),
                                    a[6].get<std::string>());
          return Answer(nullptr);
        }}},
  };
  return table;
}

}  // namespace

Answer catalogueJson(const CatalogueList& list) {
  // An absent list becomes null, while a present but empty list goes on to become [], so the page
  // can tell the two apart.
  if (!list) return nullptr;
  Answer out = Answer::array();
  for (const CatalogueTrack& t : *list) {
    Answer entry = {{"id", t.id}, {"title", t.title}, {"artist", t.artist}, {"cover", t.cover}};
    // Set after the other keys so that it comes last in the ordered object; it is written even
    // when absent, as null.
    entry["mirrors"] = t.mirrors ? Answer(*t.mirrors) : Answer(nullptr);
    out.push_back(std::move(entry));
  }
  return out;
}

const std::vector<std::string>& Bridge::methodNames() {
  // Copied out of the table once; the static vector is what makes the returned reference valid for
  // later callers.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, method] : methods()) out.push_back(name);
    return out;
  }();
  return names;
}

Result<Answer> Bridge::call(std::string_view method, const json& arguments) const {
  const auto found = methods().find(method);
  if (found == methods().end()) return Error("unknown method " + std::string(method));
  // This must stay ahead of run: the table's functions take a[0] and its followers for granted.
  if (Error error = checkArguments(method, arguments, found->second.signature)) return error;
  // An unexpected failure (say, memory running out) rejects this one call; the program goes on.
  try {
    return found->second.run(desktop, arguments);
  } catch (const std::exception& e) {
    return Error(std::string(method) + ": " + e.what());
  }
}

Result<std::string> Bridge::answer(std::string_view method, const json& arguments) const {
  // The shortcut is taken only when the empty signature matches. With a stray argument the
  // condition is false and call below runs the same check again to produce the error text.
  if (method == "Library" && !checkArguments(method, arguments, {})) return desktop.libraryText();
  Result<nlohmann::ordered_json> result = call(method, arguments);
  if (!result.ok()) return result.error;
  // Texts are valid UTF-8 by the time they reach here; should one not be, the page still gets an
  // answer rather than the process an exception.
  return result.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Writes the decoder from the track constants rather than from fixed key names, so the text
// follows kTrackKeys and kSharedTrackFields when they change. An answer without a titles array is
// handed back as it is.
std::string Bridge::tracksFromAnswerFunction() {
  const std::string idLength = std::to_string(kTrackIdLength);
  const std::string stride = std::to_string(kSharedTrackFieldCount);
  std::string fields;
  // Two counters run here: key walks all track keys, while shared advances only on fields stored
  // as indexes into texts. If keys 2 and 3 were the shared ones, they would read shared[first + 0]
  // and shared[first + 1].
  for (std::size_t key = 0, shared = 0; key < kTrackKeys.size(); ++key) {
    // The default for a key that is neither the first nor shared: its value stands directly in the
    // titles column.
    std::string value = "titles[at]";
    if (key == 0) {
      // Ids come either as one string of equal-length pieces or as a list. With a length of 4, the
      // id at index 2 would be characters 8 to 11 of the packed string.
      value = "packed ? ids.substring(" + idLength + " * at, " + idLength + " * (at + 1)) : ids[at]";
    } else if (kSharedTrackFields[key]) {
      value = "texts[shared[first + " + std::to_string(shared++) + "]]";
    }
    fields += (key == 0 ? "" : ", ") + std::string(kTrackKeys[key]) + ": " + value;
  }
  // Read by index in one loop: an iterator for each of a large library's tracks (as destructuring
  // makes) left the page's memory larger long after its garbage was collected.
  return "(answer) => {\n"
         "    if (!answer || !Array.isArray(answer.titles)) return answer;\n"
         "    const {ids, titles, shared, texts} = answer;\n"
         "    const packed = typeof ids === \"string\";\n"
         "    const tracks = new Array(titles.length);\n"
         "    for (let at = 0, first = 0; at < titles.length; at++, first += " +
         stride +
         ") {\n"
         "      tracks[at] = {" +
         fields +
         "};\n"
         "    }\n"
         "    return tracks;\n"
         "  }";
}

// The send expression is pasted in as code, whereas the method names and the media base go through
// JSON, which quotes and escapes them as JavaScript literals. Only Library results pass through
// the decoder, matching the one method that answer writes as columns. Handlers sit in a Set, so
// adding the same one twice to an event runs it once, and emit catches what each throws so that
// the remaining handlers still run.
std::string Bridge::pageScript(std::string_view sendFunction, std::string_view mediaBase) {
  std::string script =
      "(() => {\n"
      "  \"use strict\";\n"
      "  const send = " +
      std::string(sendFunction) +
      ";\n"
      "  const tracksFromAnswer = " +
      tracksFromAnswerFunction() +
      ";\n"
      "  const call = (name, args) =>\n"
      "    name !== \"Library\" ? send(name, args) : send(name, args).then(tracksFromAnswer);\n"
      "  const listeners = new Map();\n"
      "  const desktop = {};\n"
      "  for (const name of " +
      json(methodNames()).dump() +
      ") {\n"
      "    desktop[name] = (...args) => call(name, args);\n"
      "  }\n"
      "  const on = (name, handler) => {\n"
      "    if (!listeners.has(name)) listeners.set(name, new Set());\n"
      "    listeners.get(name).add(handler);\n"
      "    return () => listeners.get(name).delete(handler);\n"
      "  };\n"
      "  const emit = (name, argument) => {\n"
      "    for (const handler of listeners.get(name) || []) {\n"
      "      try { handler(argument); } catch (error) { console.error(error); }\n"
      "    }\n"
      "  };\n"
      "  Object.defineProperty(window, \"orlune\", {value: Object.freeze({\n"
      "    desktop: Object.freeze(desktop), on, mediaBase: " +
      json(std::string(mediaBase)).dump() +
      "})});\n"
      "  Object.defineProperty(window, \"__orluneEmit\", {value: emit});\n"
      "})();\n";
  return script;
}

}  // namespace orlune
