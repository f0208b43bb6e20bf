/*
 * Runs a Python HTTPS server as a child process with freshly made certificates and drives it
 * through two pipes. Commands go out as JSON lines on the child's standard input, while a reader
 * thread turns the lines it prints into the port, a count of acknowledgements and a list of
 * requests. The mutex and condition variable join the two sides: a call that changes a route
 * blocks in send until the reader has counted the reply. Commands must come from one thread at a
 * time.
 */
#include "tests/unit/support/tls_image_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

extern char** environ;

namespace orlune::test {

namespace {

// Long enough for a slow machine; only a broken test ever waits this long.
constexpr auto kPatience = std::chrono::seconds(30);

// The script is found beside this source file, so the source tree must still be in place when the
// tests run.
std::string scriptPath() {
  return (std::filesystem::path(__FILE__).parent_path() / "tls_image_server.py").string();
}

// A certificate authority and a server certificate for hostNames, made with the openssl tool.
void makeCertificates(const TempDir& dir, const std::vector<std::string>& hostNames) {
  std::string names;
  // Hosts a.test and b.test give "DNS:a.test,DNS:b.test".
  for (const std::string& host : hostNames) names += (names.empty() ? "DNS:" : ",DNS:") + host;
  writeFile(dir.file("server.ext"), "subjectAltName=" + names +
                                        "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                        "extendedKeyUsage=serverAuth\n");
  // -nodes leaves the keys unencrypted, so openssl does not stop to ask for a passphrase.
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string at = "cd '" + dir.path() + "' && ";
  run(at + "openssl req -x509 " + key +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Artwork test authority'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " 2>/dev/null");
  run(at + "openssl req -new " + key +
      " -keyout server.key -out server.csr -subj '/CN=artwork test host' 2>/dev/null");
  run(at +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
      " -extfile server.ext -out server.pem 2>/dev/null");
}

}  // namespace

TlsImageServer::TlsImageServer(const std::vector<std::string>& hostNames) {
  makeCertificates(dir, hostNames);
  authorityFile = dir.file("ca.pem");
  int input[2];
  int output[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If the child held a write end of
  // its own input, it would never see that input close. The copies made by dup2 below do not carry
  // the flag and survive.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  const std::string python = "/usr/bin/python3";
  const std::string script = scriptPath();
  const std::string cert = dir.file("server.pem");
  const std::string key = dir.file("server.key");
  char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                  const_cast<char*>(cert.c_str()), const_cast<char*>(key.c_str()), nullptr};
  const int spawned = posix_spawn(&child, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  toServer = input[1];
  fromServer = output[0];
  if (spawned != 0) throw std::runtime_error("cannot start " + python);
  // The reader must run before the wait below, since only it sets listenPort.
  reader = std::thread([this] { readLines(); });
  std::unique_lock lock(mu);
  if (!changed.wait_for(lock, kPatience, [this] { return listenPort != 0 || ended; }) || listenPort == 0) {
    throw std::runtime_error("the TLS image server did not start");
  }
}

TlsImageServer::~TlsImageServer() {
  ::close(toServer);  // the server ends when its input closes
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child's exit closes the last write end of its output, which ends the loop in readLines, so
  // the join comes after waitpid.
  if (reader.joinable()) reader.join();
  ::close(fromServer);
}

void TlsImageServer::readLines() {
  // fclose closes the descriptor it was given, so the stream gets a duplicate and fromServer stays
  // open for the destructor.
  std::FILE* in = ::fdopen(::dup(fromServer), "r");
  if (in == nullptr) return;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = 0;
  while ((length = ::getline(&line, &capacity, in)) > 0) {
    std::string text(line, static_cast<std::size_t>(length));
    if (text.back() == '\n') text.pop_back();
    std::lock_guard lock(mu);
    if (text.rfind("port ", 0) == 0) listenPort = std::stoi(text.substr(5));
    if (text == "ok") ++acknowledged;
    // "request a.test /x" is stored as "a.test /x".
    if (text.rfind("request ", 0) == 0) received.push_back(text.substr(8));
    changed.notify_all();
  }
  std::free(line);
  std::fclose(in);
  std::lock_guard lock(mu);
  // Waiters also check this flag, so a server that dies wakes them at once instead of after the
  // full patience.
  ended = true;
  changed.notify_all();
}

void TlsImageServer::send(const std::string& command) {
  // Commands are sent one at a time, so the next acknowledgement is this command's.
  std::unique_lock lock(mu);
  // The count is read before writing because the reply may arrive before the wait begins: with 3
  // acknowledged, the wait is for 4 and passes at once if it is already there.
  const int expected = acknowledged + 1;
  // The write happens unlocked so that the reader can go on recording lines meanwhile.
  lock.unlock();
  const std::string line = command + "\n";
  ASSERT_EQ(::write(toServer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  lock.lock();
  ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return acknowledged >= expected || ended; }) &&
              acknowledged >= expected)
      << "the TLS image server did not take " << command;
}

std::string TlsImageServer::bodyFile(const std::string& body) {
  // The counter gives each body its own file, so a later route never overwrites the body of an
  // earlier one. Commands carry just the path, which lets a body hold bytes that are not valid
  // JSON text.
  const std::string path = dir.file("body-" + std::to_string(++bodies));
  writeFile(path, body);
  return path;
}

void TlsImageServer::serve(const std::string& path, const std::string& body, int status) {
  send(nlohmann::json{{"op", "route"}, {"path", path}, {"status", status}, {"file", bodyFile(body)}}.dump());
}

void TlsImageServer::redirect(const std::string& path, const std::string& location, int status,
                              const std::string& body) {
  nlohmann::json route{{"op", "route"}, {"path", path}, {"status", status}, {"location", location}};
  if (!body.empty()) route["file"] = bodyFile(body);
  send(route.dump());
}

void TlsImageServer::stall(const std::string& path, const std::string& body) {
  send(nlohmann::json{
      {"op", "route"}, {"path", path}, {"status", 200}, {"file", bodyFile(body)}, {"stall", true}}
           .dump());
}

void TlsImageServer::release(const std::string& path) {
  send(nlohmann::json{{"op", "release"}, {"path", path}}.dump());
}

std::vector<std::string> TlsImageServer::requests() {
  // The server reports a request before answering it and acknowledges this command after, so
  // every request answered so far is in the list once the acknowledgement is in.
  send(R"({"op": "sync"})");
  // Taken only after send returns, because send locks the same mutex, which is not recursive.
  std::lock_guard lock(mu);
  return received;
}

void TlsImageServer::waitForRequests(std::size_t count) {
  std::unique_lock lock(mu);
  // The list is never cleared, so count is the total since the server started: after two requests,
  // 3 waits for one more.
  ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return received.size() >= count || ended; }) &&
              received.size() >= count)
      << "expected " << count << " requests, got " << received.size();
}

}  // namespace orlune::test
