#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/common/files.h"

namespace orlune {

namespace {

std::string runtimeDir() {
  const char* dir = g_getenv("XDG_RUNTIME_DIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return g_get_tmp_dir();
}

gboolean onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer self) {
  // Nothing may unwind through GLib's frames.
  try {
    (*static_cast<std::function<void()>*>(self))();
  } catch (...) {
  }
  return FALSE;
}

}  // namespace

SingleInstanceFallback::SingleInstanceFallback(const std::string& identifier) {
  const std::string name = identifier + "-" + std::to_string(getuid());
  lockPath = joinPath(runtimeDir(), name + ".lock");
  socketPath = joinPath(runtimeDir(), name + ".socket");
}

SingleInstanceFallback::~SingleInstanceFallback() {
  if (service != nullptr) {
    g_socket_service_stop(service);
    g_object_unref(service);
    unlink(socketPath.c_str());
  }
  if (lockFd >= 0) close(lockFd);
}

bool SingleInstanceFallback::claim(std::function<void()> knock) {
  lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    if (connection != nullptr) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      g_object_unref(connection);
    }
    g_object_unref(address);
    g_object_unref(client);
    return false;
  }
  // Without a lock file the rule cannot be kept; running is better than refusing to start.
  onKnock = std::move(knock);
  unlink(socketPath.c_str());
  service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
    g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), &onKnock);
    g_socket_service_start(service);
  }
  g_object_unref(address);
  return true;
}

}  // namespace orlune
