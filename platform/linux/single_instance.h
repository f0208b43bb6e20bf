#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace orlune {

// A folder that only this user can write, for the single-instance locks and sockets:
// $XDG_RUNTIME_DIR when it is this user's and closed to others, else "orlune" in the user's cache
// folder (made owner-only). Empty when neither can be had.
std::string privateRuntimeDir();

// A Unix socket that a later launch connects to ("knocks on") to bring this instance forward.
class KnockListener {
 public:
  KnockListener() = default;
  ~KnockListener();
  KnockListener(const KnockListener&) = delete;
  KnockListener& operator=(const KnockListener&) = delete;

  // Listens at path (replacing a stale socket there) and calls onKnock on the main context for
  // each knock.
  void listen(const std::string& path, std::function<void()> onKnock);
  // True when an instance listened at path and has been told.
  static bool knock(const std::string& path);

 private:
  std::string socketPath;
  GSocketService* service = nullptr;
  std::function<void()> onKnock;
};

// The single-instance rule where no session bus carries it (GApplication then lets every launch
// run as primary): the first launch holds a lock file and listens on a Unix socket, both named
// after the identifier in the private runtime folder; a later launch finds the lock taken, knocks
// on the socket and ends.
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
  KnockListener listener;
};

// One running instance per library folder, whatever session bus each launch is on (a
// dbus-run-session, a remote login with a bus of its own): the instance that runs holds an
// exclusive lock on ".lock" in the library root for its whole run and listens on a socket named
// after the root; a later launch on the same library knocks there and ends.
class LibraryLock {
 public:
  LibraryLock(const std::string& identifier, const std::string& root);
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  enum class Claim {
    Held,        // this process has the library
    HandedOver,  // another instance has it and was told to come forward
    InUse,       // another instance has it and could not be reached
  };
  Claim claim(std::function<void()> onKnock);
  // False when the lock file could not be made (a read-only library): the rule then cannot hold.
  bool holdsLock() const { return lockFd >= 0; }

 private:
  std::string lockPath;
  std::string socketPath;
  int lockFd = -1;
  KnockListener listener;
};

}  // namespace orlune
