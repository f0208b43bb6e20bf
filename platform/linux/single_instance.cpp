#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/files.h"

namespace orlune {

namespace {

constexpr const char* kLockName = ".lock";
// Enough of the root's digest to tell the libraries of one user apart.
constexpr std::size_t kRootDigestDigits = 32;

// A folder of this user's that no one else can write to or swap: not a link, owned by this
// user, no write permission for group or others.
bool isPrivateFolder(const std::string& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

gboolean onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer self) {
  // Nothing may unwind through GLib's frames.
  try {
    (*static_cast<std::function<void()>*>(self))();
  } catch (...) {
  }
  return FALSE;
}

// Opens (creating) a lock file without following a link and takes its lock; -1 when the file
// cannot be made, and sets taken when another process holds the lock.
int lockFile(const std::string& path, bool& taken) {
  taken = false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    taken = true;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string privateRuntimeDir() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && isPrivateFolder(runtime)) return runtime;
  const std::string own = joinPath(g_get_user_cache_dir(), "orlune");
  if (g_mkdir_with_parents(own.c_str(), 0700) != 0) return {};
  return isPrivateFolder(own) ? own : std::string();
}

KnockListener::~KnockListener() {
  if (service == nullptr) return;
  g_socket_service_stop(service);
  g_object_unref(service);
  unlink(socketPath.c_str());
}

void KnockListener::listen(const std::string& path, std::function<void()> knocked) {
  if (path.empty()) return;
  socketPath = path;
  onKnock = std::move(knocked);
  unlink(socketPath.c_str());
  service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
    g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), &onKnock);
    g_socket_service_start(service);
  }
  g_object_unref(address);
}

bool KnockListener::knock(const std::string& path) {
  if (path.empty()) return false;
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  const bool reached = connection != nullptr;
  if (reached) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  g_object_unref(address);
  g_object_unref(client);
  return reached;
}

SingleInstanceFallback::SingleInstanceFallback(const std::string& identifier) {
  const std::string dir = privateRuntimeDir();
  if (dir.empty()) return;
  const std::string name = identifier + "-" + std::to_string(getuid());
  lockPath = joinPath(dir, name + ".lock");
  socketPath = joinPath(dir, name + ".socket");
}

SingleInstanceFallback::~SingleInstanceFallback() {
  if (lockFd >= 0) close(lockFd);
}

bool SingleInstanceFallback::claim(std::function<void()> knock) {
  bool taken = false;
  if (!lockPath.empty()) lockFd = lockFile(lockPath, taken);
  if (taken) {
    KnockListener::knock(socketPath);
    return false;
  }
  // Without a lock file the rule cannot be kept; running is better than refusing to start.
  listener.listen(socketPath, std::move(knock));
  return true;
}

LibraryLock::LibraryLock(const std::string& identifier, const std::string& root)
    : lockPath(joinPath(root, kLockName)) {
  const std::string dir = privateRuntimeDir();
  if (dir.empty()) return;
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, root.c_str(), -1);
  const std::string name =
      identifier + "-" + std::to_string(getuid()) + "-" + std::string(digest).substr(0, kRootDigestDigits);
  g_free(digest);
  socketPath = joinPath(dir, name + ".socket");
}

LibraryLock::~LibraryLock() {
  if (lockFd >= 0) close(lockFd);
}

LibraryLock::Claim LibraryLock::claim(std::function<void()> knock) {
  bool taken = false;
  lockFd = lockFile(lockPath, taken);
  if (taken) return KnockListener::knock(socketPath) ? Claim::HandedOver : Claim::InUse;
  // Without a lock file (a read-only library) the rule cannot be kept; this instance runs.
  listener.listen(socketPath, std::move(knock));
  return Claim::Held;
}

}  // namespace orlune
