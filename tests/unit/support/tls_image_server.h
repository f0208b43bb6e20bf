#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/support/temp_dir.h"

namespace orlune::test {

// A real HTTPS server on 127.0.0.1 (Python's http.server behind ssl) whose certificate names the
// given hosts and is signed by an authority made for this server alone. Clients reach it by
// sending every connection to 127.0.0.1:port() and trusting caFile(); the TLS name check then
// runs against the host of the address requested.
class TlsImageServer {
 public:
  explicit TlsImageServer(const std::vector<std::string>& hostNames);
  ~TlsImageServer();
  TlsImageServer(const TlsImageServer&) = delete;
  TlsImageServer& operator=(const TlsImageServer&) = delete;

  int port() const { return listenPort; }
  const std::string& caFile() const { return authorityFile; }

  // GET path answers status with body.
  void serve(const std::string& path, const std::string& body, int status = 200);
  // GET path answers status with the Location header (and body, if any).
  void redirect(const std::string& path, const std::string& location, int status = 302,
                const std::string& body = "");
  // GET path answers 200 with body, but only once release(path) was called.
  void stall(const std::string& path, const std::string& body);
  void release(const std::string& path);

  // "host path" of every request received so far, in order of arrival.
  std::vector<std::string> requests();
  // Blocks until at least count requests have arrived (fails the test after a long wait).
  void waitForRequests(std::size_t count);

 private:
  void send(const std::string& command);
  void readLines();
  std::string bodyFile(const std::string& body);

  TempDir dir;
  std::string authorityFile;
  pid_t child = -1;
  int toServer = -1;
  int fromServer = -1;
  int listenPort = 0;
  int bodies = 0;
  std::thread reader;

  std::mutex mu;  // guards everything below
  std::condition_variable changed;
  std::vector<std::string> received;
  int acknowledged = 0;
  bool ended = false;
};

}  // namespace orlune::test
