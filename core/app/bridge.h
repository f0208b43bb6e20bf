#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/catalogue/catalogue.h"
#include "core/common/error.h"

namespace orlune {

class Desktop;

// The bound object's methods as the page reaches them: a method name and a JSON array of
// arguments in, a JSON result or an error message out. Both shells carry calls through this and
// give the page the same object, built by pageScript.
class Bridge {
 public:
  explicit Bridge(Desktop& desktop) : desktop(desktop) {}

  static const std::vector<std::string>& methodNames();

  // Runs one call on the calling thread. Wrong argument counts or types are errors, never crashes.
  // Answers keep their objects' keys in the order the records state them.
  Result<nlohmann::ordered_json> call(std::string_view method, const nlohmann::json& arguments) const;

  // The same call with its result as JSON text, ready to hand to the page. The library is
  // written straight as text without building a JSON tree first, as columns (see
  // encodeTrackColumns) that pageScript turns back into the tracks call answers.
  Result<std::string> answer(std::string_view method, const nlohmann::json& arguments) const;

  // The script that defines the page-facing object `window.orlune`:
  //   orlune.desktop.<Method>(...args) → a promise of the result (rejected with an Error whose
  //     message is the back end's error text);
  //   orlune.on(name, handler) → subscribes to a named event, returns an unsubscribe function;
  //   orlune.mediaBase → the address that "/local/..." media paths are appended to.
  // sendFunction is a JavaScript expression for a function (method, argumentsArray) → promise;
  // the shell delivers an event by calling window.__orluneEmit(name, argument).
  static std::string pageScript(std::string_view sendFunction, std::string_view mediaBase);

  // The page's function (a JavaScript expression) that turns the Library answer, parsed, back
  // into the list of tracks that call answers.
  static std::string tracksFromAnswerFunction();

 private:
  Desktop& desktop;
};

// A catalogue list as the bridge answers it: null when absent, each entry's keys in the order
// id, title, artist, cover, mirrors.
nlohmann::ordered_json catalogueJson(const CatalogueList& list);

}  // namespace orlune
