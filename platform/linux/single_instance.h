#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace orlune {

// The single-instance rule where no session bus carries it (GApplication then lets every launch
// run as primary): the first launch holds a lock file and listens on a Unix socket, both named
// after the identifier in $XDG_RUNTIME_DIR; a later launch finds the lock taken, knocks on the
// socket and ends.
class SingleInstanceFallback {
 public:
  explicit SingleInstanceFallback(const std::string& identifier);
  ~SingleInstanceFallback();
  SingleInstanceFallback(const SingleInstanceFallback&) = delete;
  SingleInstanceFallback& operator=(const SingleInstanceFallback&) = delete;

  // True when this process is the first: it now listens and calls onKnock on the main context
  // for each later launch. False when another holds the lock (it has been told to come forward).
  bool claim(std::function<void()> onKnock);
  // True after a successful claim that holds the lock; false when no lock file could be made,
  // so that another launch may be running too.
  bool holdsLock() const { return lockFd >= 0; }

 private:
  std::string lockPath;
  std::string socketPath;
  int lockFd = -1;
  GSocketService* service = nullptr;
  std::function<void()> onKnock;
};

}  // namespace orlune
