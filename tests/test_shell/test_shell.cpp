/*
 * Answers each HTTP request by its path: hooks under the shell prefix first, then page files, then
 * the fallback handler. Bridge calls arrive as POSTs, are logged, fail if a test asked for that,
 * and otherwise go to the bridge or to a test catalogue. openFiles blocks its thread until another
 * request posts an answer through scriptDialog, the wait runs out or close is called. mu guards
 * the logged calls, dialogs, answers and failing methods; the event hub has its own lock.
 */
#include "tests/test_shell/test_shell.h"

#include <chrono>

#include "core/app/page_assets.h"
#include "core/catalogue/source.h"
#include "core/floating_player/artwork_cache.h"

namespace orlune::test_shell {

namespace {

using nlohmann::json;

constexpr std::string_view kHookPrefix = "/__shell/";
constexpr std::string_view kCallPrefix = "/__shell/call/";
constexpr std::string_view kBridgeScriptPath = "/__shell/bridge.js";
// A test that forgets to script the dialog fails after this instead of hanging.
constexpr auto kDialogWait = std::chrono::seconds(30);

// Audius covers that the floating player can fetch come first, as in the program.
bool preferredCover(std::string_view address) { return validNotchArtwork(address); }

// The bridge's transport: one POST per call, the arguments as a JSON array. A failed call's
// body is the back end's message, so the promise rejects with an Error carrying that text.
constexpr std::string_view kSendFunction = R"((method, args) =>
    fetch("/__shell/call/" + encodeURIComponent(method), {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify(args),
    }).then(async (response) => {
      const text = await response.text();
      if (!response.ok) throw new Error(text);
      return text === "" ? null : JSON.parse(text);
    }))";

// Delivers the shell's events to the dispatcher that the bridge script defines.
constexpr std::string_view kEventScript = R"((() => {
  "use strict";
  const source = new EventSource("/__shell/events");
  source.onmessage = (message) => {
    const event = JSON.parse(message.data);
    window.__orluneEmit(event.name, event.argument);
  };
})();
)";

constexpr std::string_view kBridgeTag = "<script src=\"/__shell/bridge.js\"></script>\n";

// substr cuts the count to the text's length, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void answerText(MediaResponse& response, int status, std::string_view type, std::string body) {
  response.status = status;
  response.setHeader("Content-Type", std::string(type));
  // Keeps the browser from reusing an earlier answer, since the same path can answer differently
  // after a hook has changed the shell's state.
  response.setHeader("Cache-Control", "no-store");
  response.setBody(std::move(body));
}

void answerJson(MediaResponse& response, const json& value) {
  answerText(response, 200, "application/json", value.dump());
}

void answerBadRequest(MediaResponse& response, std::string message) {
  answerText(response, 400, "text/plain; charset=utf-8", std::move(message));
}

}  // namespace

// The Audius base wins when both are set. With neither, client and source stay null and callBridge
// leaves the catalogue calls to the bridge. Members are built in the order of their declaration,
// so catalogueClient must stay declared before catalogue, whose initializer dereferences it.
TestShell::TestShell(const Bridge& bridge, Fallback fallback, Config config)
    : bridge(bridge),
      fallback(std::move(fallback)),
      injectBridge(config.injectBridge),
      catalogueClient(config.catalogueBase.empty() && config.audiusBase.empty()
                          ? nullptr
                          : std::make_unique<CatalogueClient>(
                                config.audiusBase.empty() ? config.catalogueBase : config.audiusBase,
                                kCatalogueTimeLimit)),
      catalogue(catalogueClient ? std::make_unique<CatalogueSource>(config.audiusBase.empty()
                                                                        ? CatalogueSource::Kind::Service
                                                                        : CatalogueSource::Kind::Audius,
                                                                    *catalogueClient, preferredCover)
                                : nullptr),
      failingMethods(std::move(config.failingMethods)) {}

void TestShell::showMainWindow() {
  std::lock_guard lock(mu);
  ++windowShown;
}

Result<std::vector<std::string>> TestShell::openFiles(const std::string& title,
                                                      const std::vector<FileFilter>& filters) {
  // The lock is held from here to the return, except while wait_for sleeps; that gap lets
  // scriptDialog post an answer from another thread. An answer queued beforehand is taken without
  // sleeping.
  std::unique_lock lock(mu);
  json shownFilters = json::array();
  for (const FileFilter& filter : filters) {
    shownFilters.push_back({{"name", filter.name}, {"patterns", filter.patterns}});
  }
  // Recorded before the wait, so a test can see the dialog in the state while its answer is still
  // due.
  dialogs.push_back({{"title", title}, {"filters", shownFilters}});
  // wait_for returns the predicate's value, so false means that the time ran out. closing is
  // tested again because the predicate also holds on a close, when answers may be empty and front
  // would have nothing to return.
  if (!answered.wait_for(lock, kDialogWait, [&] { return closing || !answers.empty(); }) || closing) {
    return Error("show the open dialog: no answer");
  }
  DialogAnswer answer = std::move(answers.front());
  answers.pop_front();
  switch (answer.kind) {
    case DialogAnswer::Kind::Files: return answer.paths;
    // A cancelled dialog is a success without paths, not an error.
    case DialogAnswer::Kind::Cancel: return std::vector<std::string>{};
    case DialogAnswer::Kind::Fail: break;
  }
  return Error("show the open dialog: failing on purpose");
}

void TestShell::emitEvent(const std::string& name, const json& argument) {
  events.publish(json{{"name", name}, {"argument", argument}}.dump());
}

void TestShell::close() {
  {
    // Setting the flag under mu keeps a dialog that has just checked its predicate from falling
    // asleep after the notification and missing it.
    std::lock_guard lock(mu);
    closing = true;
    answered.notify_all();
  }
  events.close();
}

// The prefix test comes first, so an unknown hook path ends in serveHook's not-found answer and
// never reaches the fallback. Page files answer GET only; another method on "/" goes to the
// fallback.
void TestShell::handle(const HttpRequest& request, MediaResponse& response) {
  const std::string& path = request.request.path;
  if (startsWith(path, kHookPrefix)) {
    serveHook(request, response);
  } else if (request.request.method == "GET" && (path == "/" || findPageFile(path) != nullptr)) {
    servePage(request.request, response);
  } else {
    fallback(request.request, response);
  }
}

void TestShell::servePage(const MediaRequest& request, MediaResponse& response) const {
  // Both addresses go through document() and not the embedded bytes, so both get the bridge
  // script.
  if (request.path == "/" || request.path == "/index.html") {
    answerText(response, 200, pageContentType("/index.html"), document());
    return;
  }
  // handle has already found this path with findPageFile, so file is not null here. A new caller
  // has to make the same check first.
  const EmbeddedFile* file = findPageFile(request.path);
  answerText(response, 200, pageContentType(file->path), std::string(file->bytes));
}

// The page's own document, with the bridge script ahead of the page's scripts (the policy
// admits same-origin scripts only, so it is served as a file of its own).
std::string TestShell::document() const {
  std::string page = pageDocument("");
  if (!injectBridge) return page;
  const std::size_t firstScript = page.find("<script");
  // The tag has neither async nor defer, so the browser runs the bridge script before it parses on
  // to the page's first one. A page without a script tag is returned unchanged.
  if (firstScript != std::string::npos) page.insert(firstScript, kBridgeTag);
  return page;
}

void TestShell::serveHook(const HttpRequest& request, MediaResponse& response) {
  const std::string& method = request.request.method;
  const std::string& path = request.request.path;
  if (method == "POST" && startsWith(path, kCallPrefix)) {
    // What follows the prefix is the method name: "/__shell/call/Remove" calls Remove.
    serveBridgeCall(path.substr(kCallPrefix.size()), request.body, response);
  } else if (method == "GET" && path == kBridgeScriptPath && injectBridge) {
    // Without injectBridge this branch is skipped and the path gets the not-found answer.
    answerText(response, 200, "text/javascript; charset=utf-8",
               Bridge::pageScript(kSendFunction, "") + std::string(kEventScript));
  } else if (method == "GET" && path == "/__shell/events") {
    response.status = 200;
    response.setHeader("Content-Type", "text/event-stream");
    response.setHeader("Cache-Control", "no-store");
    // The subscriber is registered before the answer is sent, so events published from here on are
    // queued even if nothing has been read yet.
    response.body = events.subscribe();
  } else if (method == "GET" && path == "/__shell/state") {
    answerJson(response, state());
  } else if (method == "GET" && path == "/__shell/calls") {
    std::lock_guard lock(mu);
    answerJson(response, calls);
  } else if (method == "POST" && path == "/__shell/dialog") {
    scriptDialog(request.body, response);
  } else if (method == "POST" && path == "/__shell/fail") {
    setFailing(request.body, response);
  } else if (method == "POST" && path == "/__shell/emit") {
    // With exceptions switched off, broken JSON gives a discarded value, which is no object and so
    // is caught by the first test below.
    const json event = json::parse(request.body, nullptr, false);
    if (!event.is_object() || !event.contains("name") || !event["name"].is_string()) {
      answerBadRequest(response, "expected {\"name\": text, \"argument\": value}");
      return;
    }
    // A missing argument goes out as null, so the page's dispatcher gets both fields either way.
    const std::size_t reached =
        events.publish(json{{"name", event["name"]}, {"argument", event.value("argument", json())}}.dump());
    answerJson(response, {{"delivered", reached}});
  } else {
    answerNotFound(response);
  }
}

void TestShell::serveBridgeCall(const std::string& method, const std::string& body, MediaResponse& response) {
  const json arguments = json::parse(body, nullptr, false);
  if (arguments.is_discarded()) {
    answerBadRequest(response, "arguments are not JSON");
    return;
  }
  // Logged ahead of the failure check, so calls that fail on purpose are listed too; a body that
  // is not JSON is turned away above and leaves no entry.
  recordCall(method, arguments);
  {
    // The lock ends with this block, before callBridge: a call that opens the dialog comes back to
    // openFiles, which locks mu itself.
    std::lock_guard lock(mu);
    if (failingMethods.count(method) != 0) {
      answerText(response, 500, "text/plain; charset=utf-8", method + ": failing on purpose");
      return;
    }
  }
  Result<std::string> result = callBridge(method, arguments);
  if (!result.ok()) {
    answerText(response, 500, "text/plain; charset=utf-8", result.error.message);
    return;
  }
  answerText(response, 200, "application/json", result.value);
}

// The catalogue calls go to the test's own service when one was given; the program's client
// keeps the build's address, which tests cannot serve.
Result<std::string> TestShell::callBridge(const std::string& method, const json& arguments) const {
  // Only well-formed catalogue calls are diverted. SearchCatalogue with [42] matches neither test
  // and goes to the bridge, so its argument checks still apply.
  const bool search = method == "SearchCatalogue" && arguments.is_array() && arguments.size() == 1 &&
                      arguments[0].is_string();
  const bool home = method == "HomeCatalogue" && arguments == json::array();
  if (!catalogue || !(search || home)) return bridge.answer(method, arguments);
  Result<CatalogueList> list =
      search ? catalogue->search(arguments[0].get<std::string>()) : catalogue->home();
  if (!list.ok()) return list.error;
  // By default dump throws on bytes that are not valid UTF-8; replace puts the replacement
  // character there, so one bad title does not lose the whole list.
  return catalogueJson(list.value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Body: a JSON list of paths to choose, or "cancel", or "fail" (JSON text or bare word).
void TestShell::scriptDialog(const std::string& body, MediaResponse& response) {
  const json parsed = json::parse(body, nullptr, false);
  // A bare cancel is not JSON, so the raw body is used; "cancel" in quotes parses to the same
  // word. The comparison is exact, so a bare word with a line break after it is rejected.
  const std::string word = parsed.is_string() ? parsed.get<std::string>() : body;
  DialogAnswer answer;
  if (parsed.is_array()) {
    // An empty list is accepted too, and openFiles then returns no paths, just as for a cancel.
    answer.kind = DialogAnswer::Kind::Files;
    for (const json& path : parsed) {
      if (!path.is_string()) {
        answerBadRequest(response, "every path must be a text");
        return;
      }
      answer.paths.push_back(path.get<std::string>());
    }
  } else if (word == "cancel") {
    answer.kind = DialogAnswer::Kind::Cancel;
  } else if (word == "fail") {
    answer.kind = DialogAnswer::Kind::Fail;
  } else {
    answerBadRequest(response, "expected a list of paths, \"cancel\" or \"fail\"");
    return;
  }
  // Locked only once the whole body has been checked, so a rejected list leaves the queue as it
  // was.
  std::lock_guard lock(mu);
  answers.push_back(std::move(answer));
  answered.notify_all();
  // mu is still held, so the count includes the answer just posted.
  answerJson(response, {{"pending", answers.size()}});
}

// Body: a JSON list of method names that fail from now on (the empty list heals them all).
void TestShell::setFailing(const std::string& body, MediaResponse& response) {
  const json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_array()) {
    answerBadRequest(response, "expected a list of method names");
    return;
  }
  std::set<std::string> names;
  for (const json& name : parsed) {
    if (!name.is_string()) {
      answerBadRequest(response, "every method name must be a text");
      return;
    }
    names.insert(name.get<std::string>());
  }
  std::lock_guard lock(mu);
  // Replaces the whole set, including names from the command line: posting ["Remove"] and then
  // ["Library"] leaves only Library failing. A bad entry returns earlier and changes nothing.
  failingMethods = std::move(names);
  answerJson(response, {{"failing", failingMethods}});
}

void TestShell::recordCall(const std::string& method, const json& arguments) {
  std::lock_guard lock(mu);
  calls.push_back({{"method", method}, {"arguments", arguments}});
}

// Holds mu while subscriberCount takes the hub's lock. Code that holds the hub's lock must
// therefore not wait for mu, or two threads could block each other.
json TestShell::state() const {
  std::lock_guard lock(mu);
  return {{"subscribers", events.subscriberCount()},
          {"windowShown", windowShown},
          {"dialogs", dialogs},
          {"pendingAnswers", answers.size()},
          {"failing", failingMethods}};
}

}  // namespace orlune::test_shell
