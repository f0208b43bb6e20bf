#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/bridge.h"
#include "core/app/shell.h"
#include "core/catalogue/catalogue.h"
#include "core/catalogue/source.h"
#include "platform/linux/http_server.h"
#include "tests/test_shell/event_hub.h"

namespace orlune::test_shell {

struct Config {
  bool injectBridge = true;              // false: the page runs as if opened outside the shell
  std::set<std::string> failingMethods;  // bridge methods that answer an error
  std::string catalogueBase;             // non-empty: the catalogue calls go to this service instead
  std::string audiusBase;                // non-empty: the catalogue calls go to this Audius API instead
};

// One scripted answer of the open dialog, given by a test before it triggers an import.
struct DialogAnswer {
  enum class Kind { Files, Cancel, Fail } kind = Kind::Cancel;
  std::vector<std::string> paths;
};

// The shell as the page tests see it: the page files, the bridge over HTTP, events as a
// server-sent stream, and test hooks (under /__shell/) that play the user's part in the dialog.
//
// Invariants: answers are taken in the order they were posted, each by one dialog; `dialogs`
// lists every dialog shown, in order. All members behind `mu` may be touched from any thread.
class TestShell : public Shell {
 public:
  using Fallback = std::function<void(const MediaRequest&, MediaResponse&)>;

  TestShell(const Bridge& bridge, Fallback fallback, Config config);

  void showMainWindow() override;
  Result<std::vector<std::string>> openFiles(const std::string& title,
                                             const std::vector<FileFilter>& filters) override;
  void emitEvent(const std::string& name, const nlohmann::json& argument) override;

  // The server's handler: runs on the connection's own thread.
  void handle(const HttpRequest& request, MediaResponse& response);
  // Ends the event streams and any dialog still waiting, so the server can stop.
  void close();

 private:
  void servePage(const MediaRequest& request, MediaResponse& response) const;
  void serveBridgeCall(const std::string& method, const std::string& body, MediaResponse& response);
  Result<std::string> callBridge(const std::string& method, const nlohmann::json& arguments) const;
  void serveHook(const HttpRequest& request, MediaResponse& response);
  void scriptDialog(const std::string& body, MediaResponse& response);
  void setFailing(const std::string& body, MediaResponse& response);
  nlohmann::json state() const;
  void recordCall(const std::string& method, const nlohmann::json& arguments);
  std::string document() const;

  const Bridge& bridge;
  const Fallback fallback;
  const bool injectBridge;
  const std::unique_ptr<const CatalogueClient> catalogueClient;  // for the test's own service, if any
  const std::unique_ptr<const CatalogueSource> catalogue;        // that service, if any
  EventHub events;

  mutable std::mutex mu;
  std::condition_variable answered;
  std::set<std::string> failingMethods;
  std::deque<DialogAnswer> answers;
  nlohmann::json dialogs = nlohmann::json::array();
  int windowShown = 0;
  // Every bridge call the page made, in order, so tests can check what the page asked for.
  nlohmann::json calls = nlohmann::json::array();
  bool closing = false;
};

}  // namespace orlune::test_shell
