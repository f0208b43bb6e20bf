// orlune_test_shell [--no-bridge] [--fail METHOD]... [--catalogue BASE | --audius BASE] [LIBRARY_FOLDER]
//
// Serves the page over one loopback HTTP server the way the desktop shell hosts it, with the
// real Desktop behind the bridge. The library folder comes from the argument or from
// $ORLUNE_TEST_LIBRARY. --catalogue sends the catalogue calls to the service at BASE (a
// loopback fake) instead of the build's address; --audius sends them to an Audius API at BASE
// (a loopback stand-in), as a build of the audius source asks Audius. Prints the page's address on standard
// output once it is ready and runs until it receives SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/app/app.h"
#include "core/app/bridge.h"
#include "platform/linux/http_server.h"
#include "tests/test_shell/test_shell.h"

namespace {

using orlune::test_shell::Config;

struct Arguments {
  Config config;
  std::string library;
  std::string problem;  // non-empty when the command line is wrong
};

Arguments parseArguments(int argc, char** argv) {
  Arguments out;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--no-bridge") {
      out.config.injectBridge = false;
    } else if (argument == "--fail" && i + 1 < argc) {
      out.config.failingMethods.insert(argv[++i]);
    } else if (argument == "--catalogue" && i + 1 < argc) {
      out.config.catalogueBase = argv[++i];
    } else if (argument == "--audius" && i + 1 < argc) {
      out.config.audiusBase = argv[++i];
    } else if (argument.rfind("--", 0) == 0 || !out.library.empty()) {
      out.problem = "unexpected argument " + argument;
    } else {
      out.library = argument;
    }
  }
  if (out.library.empty()) {
    const char* fromEnvironment = std::getenv("ORLUNE_TEST_LIBRARY");
    if (fromEnvironment != nullptr) out.library = fromEnvironment;
  }
  if (out.library.empty() && out.problem.empty()) out.problem = "no library folder given";
  return out;
}

// Blocks the stop signals in every thread, so that main alone takes them with sigwait.
sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (!arguments.problem.empty()) {
    std::cerr << "orlune_test_shell: " << arguments.problem
              << "\nusage: orlune_test_shell [--no-bridge] [--fail METHOD]... [--catalogue BASE | --audius "
                 "BASE] [LIBRARY_FOLDER]\n";
    return 2;
  }
  const sigset_t stopSignals = blockStopSignals();

  auto desktop = orlune::openLibrary(arguments.library);
  if (!desktop.ok()) {
    orlune::logLine(desktop.error.message);
    return 1;
  }
  const orlune::Bridge bridge(*desktop.value);
  const orlune::ShellOptions options = orlune::mainShellOptions(*desktop.value, bridge);
  orlune::test_shell::TestShell shell(bridge, options.fallback, arguments.config);
  // One test shell runs per library folder.
  options.onSoleInstance();
  options.onStartup(shell);

  orlune::HttpServer server([&shell](const orlune::HttpRequest& request, orlune::MediaResponse& response) {
    shell.handle(request, response);
  });
  if (orlune::Error error = server.start()) {
    orlune::logLine(error.message);
    return 1;
  }
  std::cout << "http://127.0.0.1:" << server.port() << "/" << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  shell.close();
  return 0;
}
