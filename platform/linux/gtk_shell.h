#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "core/app/shell.h"
#include "platform/linux/media_server.h"
#include "platform/linux/single_instance.h"

namespace orlune {

// The application shell on Linux: a GtkApplication whose one window hosts the page in a
// WebKitWebView at orlune://app/. GTK is single-threaded: every Shell method may be called from
// any thread and hands its work to the main context.
class GtkShell : public Shell {
 public:
  explicit GtkShell(ShellOptions options);
  ~GtkShell() override;

  // Runs until the main window is closed; returns the process exit status.
  int run();

  void showMainWindow() override;
  Result<std::vector<std::string>> openFiles(const std::string& title,
                                             const std::vector<FileFilter>& filters) override;
  void emitEvent(const std::string& name, const nlohmann::json& argument) override;

 private:
  static void onStartup(GApplication* app, gpointer self);
  static void onActivate(GApplication* app, gpointer self);
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onBridgeMessage(WebKitUserContentManager* manager, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);

  bool startMediaServer();
  void createWindow();
  // Shows the window once ShellOptions::beforeShow has succeeded, or ends the start with its error.
  void showWhenReady();
  void finishShow(const Error& error);
  WebKitWebContext* createWebContext();
  WebKitUserContentManager* createContentManager();
  void answerPageFile(WebKitURISchemeRequest* request, const std::string& path);

  const ShellOptions options;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;  // the main window once created
  WebKitWebView* view = nullptr;
  MediaServer mediaServer;
  SingleInstanceFallback fallbackInstance;
  LibraryLock libraryLock;
  int exitStatus = 0;
  bool showAsked = false;  // the first activation has asked for the window (main thread)
};

}  // namespace orlune
