#include "platform/linux/gtk_shell.h"
#include "platform/linux/render_node.h"

#include <malloc.h>

#include <future>
#include <system_error>
#include <thread>

#include "core/app/app.h"
#include "core/app/bridge.h"
#include "core/app/page_assets.h"
#include "core/common/text.h"
#include "platform/linux/body_stream.h"

namespace orlune {

namespace {

constexpr const char* kScheme = "orlune";
constexpr std::string_view kPageOrigin = "orlune://app";
constexpr const char* kMessageHandler = "orlune";
constexpr double kMemoryCheckSeconds = 120;

// Runs fn and stops any exception it throws: one that unwound through GLib's C frames or out of
// a thread's first function would end the whole program. The caller has already set up the
// answer that stands when fn fails.
template <class Fn>
void withoutEscaping(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

// Runs fn on the main context (GTK's thread) without waiting for it.
void onMainThread(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        withoutEscaping(*static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string userDir(const char* xdgVariable, const char* homeFallback) {
  const char* dir = g_getenv(xdgVariable);
  if (dir != nullptr && dir[0] == '/') return std::string(dir) + "/orlune";
  return std::string(g_get_home_dir()) + homeFallback + "/orlune";
}

// "en_US.UTF-8" → "en-US"; the POSIX pseudo-locales say nothing about a language.
std::vector<std::string> preferredLanguages() {
  std::vector<std::string> languages;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag = *name;
    if (tag == "C" || tag == "POSIX" || tag.find('.') != std::string::npos ||
        tag.find('@') != std::string::npos) {
      continue;
    }
    for (char& c : tag) c = c == '_' ? '-' : c;
    languages.push_back(tag);
  }
  return languages;
}

// GTK patterns are case-sensitive: "*.mp3" becomes "*.[mM][pP]3".
std::string anyCasePattern(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower != upper) {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

SoupMessageHeaders* toSoupHeaders(const MediaResponse& response) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  return headers;
}

MediaRequest toMediaRequest(WebKitURISchemeRequest* request) {
  MediaRequest media;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  media.method = method != nullptr ? method : "GET";
  // Decoded as bytes, the same way as on the media server: "%00" stays a NUL that matches no id.
  const char* path = webkit_uri_scheme_request_get_path(request);
  media.path = percentDecode(path != nullptr ? path : "");
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer target) {
          static_cast<Headers*>(target)->add(name, value);
        },
        &media.headers);
  }
  return media;
}

// JSON text for the page; an invalid UTF-8 byte becomes U+FFFD instead of throwing.
template <class Json>
std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Hands one bridge answer (JSON text) to the page and lets go of the reply.
void answerBridgeCall(JSCContext* context, WebKitScriptMessageReply* reply,
                      const Result<std::string>& result) {
  if (result.ok()) {
    // From bytes of known length: the engine copies them without first measuring the text,
    // about three times faster than from a C string for a large library.
    GBytes* bytes = g_bytes_new_static(result.value.data(), result.value.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error.message.c_str());
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

void finishWith(WebKitURISchemeRequest* request, MediaResponse& answer) {
  gint64 length = -1;
  if (std::optional<std::string> header = answer.header("Content-Length")) {
    length = g_ascii_strtoll(header->c_str(), nullptr, 10);
  }
  // A HEAD answer states the length of a body it does not carry.
  if (!answer.body) length = 0;
  GInputStream* stream = newBodyStream(std::move(answer.body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (std::optional<std::string> type = answer.header("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response, type->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, toSoupHeaders(answer));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

GtkShell::GtkShell(ShellOptions shellOptions)
    : options(std::move(shellOptions)),
      mediaServer(options.fallback),
      fallbackInstance(options.instanceId),
      libraryLock(options.instanceId, options.libraryRoot) {}

GtkShell::~GtkShell() {
  if (app != nullptr) g_object_unref(app);
}

int GtkShell::run() {
  app = gtk_application_new(options.instanceId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "startup", G_CALLBACK(onStartup), this);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    logLine(std::string("start the application: ") + error->message);
    g_error_free(error);
    return 1;
  }
  const bool remote = g_application_get_is_remote(G_APPLICATION(app));
  const bool onBus = g_application_get_dbus_connection(G_APPLICATION(app)) != nullptr;
  const auto comeForward = [this] { withoutEscaping(options.onSecondInstance); };
  if (!remote && !onBus && !fallbackInstance.claim(comeForward)) {
    return 0;  // another instance holds the fallback lock and has been told to come forward
  }
  // A launch on another session bus, or on none, is primary there: the library's own lock
  // decides whether this process may run on it.
  if (!remote) {
    switch (libraryLock.claim(comeForward)) {
      case LibraryLock::Claim::Held: break;
      case LibraryLock::Claim::HandedOver: return 0;
      case LibraryLock::Claim::InUse:
        logLine("another instance of the program is using the library " + options.libraryRoot);
        return 1;
    }
  }
  // Registering has made the window, but no page script or media request runs before the main
  // loop does: nothing can be writing in the library yet.
  if (!remote && libraryLock.holdsLock() && options.onSoleInstance) {
    withoutEscaping(options.onSoleInstance);
  }
  // Launch arguments are ignored: pass only the program name.
  char programName[] = "orlune";
  char* argv[] = {programName, nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  return exitStatus != 0 ? exitStatus : status;
}

void GtkShell::onStartup(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  withoutEscaping([shell] {
    if (!shell->startMediaServer()) return;
    shell->createWindow();
  });
}

bool GtkShell::startMediaServer() {
  if (Error error = mediaServer.start()) {
    logLine(error.message);
    exitStatus = 1;
    g_application_quit(G_APPLICATION(app));
    return false;
  }
  return true;
}

void GtkShell::onActivate(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->window == nullptr) return;  // start-up failed
  // The first activation shows the window that start-up made; every later one is a second launch.
  if (shell->showAsked) {
    withoutEscaping(shell->options.onSecondInstance);
  } else {
    shell->showAsked = true;
    shell->showWhenReady();
  }
}

void GtkShell::showWhenReady() {
  if (!options.beforeShow) return finishShow({});
  // Waited for on a thread of its own: the main loop goes on serving the page meanwhile.
  try {
    std::thread([this] {
      auto error = std::make_shared<Error>();
      withoutEscaping([&] { *error = options.beforeShow(); });
      onMainThread([this, error] { finishShow(*error); });
    }).detach();
  } catch (const std::system_error&) {
    finishShow(options.beforeShow());
  }
}

void GtkShell::finishShow(const Error& error) {
  if (!error) {
    gtk_widget_show_all(GTK_WIDGET(window));
    return;
  }
  logLine(error.message);
  exitStatus = 1;
  g_application_quit(G_APPLICATION(app));
}

void GtkShell::createWindow() {
  window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  GdkGeometry limits{};
  limits.min_width = options.minWidth;
  limits.min_height = options.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  const GdkRGBA background{options.background.red / 255.0, options.background.green / 255.0,
                           options.background.blue / 255.0, options.background.alpha / 255.0};
  GtkCssProvider* css = gtk_css_provider_new();
  gchar* colour = gdk_rgba_to_string(&background);
  gchar* rule = g_strdup_printf("window { background-color: %s; }", colour);
  g_free(colour);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_free(rule);
  g_object_unref(css);

  WebKitWebContext* context = createWebContext();
  WebKitUserContentManager* content = createContentManager();
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  g_object_unref(context);
  // Where GL is software (no graphics card, a virtual machine), compositing the page through it
  // costs the web process about 90 MB and makes every frame of the animated backdrop dearer:
  // the processor draws this one local document better by itself. A graphics card the user may
  // draw with composites it cheaply and takes the painting off the processor.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   hasHardwareRenderNode()
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/index.html").c_str());

  // The start-up hook runs once the window exists, on a thread of its own.
  std::thread([this] { withoutEscaping([this] { options.onStartup(*this); }); }).detach();
}

WebKitWebContext* GtkShell::createWebContext() {
  const std::string data = userDir("XDG_DATA_HOME", "/.local/share");
  const std::string cache = userDir("XDG_CACHE_HOME", "/.cache");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // WebKit measures each of its processes' memory by reading /proc/self/smaps, every 30 s by
  // default: a few milliseconds each time, most of what the program costs at rest. Checked every
  // two minutes, memory limits still hold for a page that grows over hours.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(memory);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(manager);

  webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  const std::vector<std::string> languages = preferredLanguages();
  std::vector<const gchar*> names;
  for (const std::string& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  if (names.size() > 1) webkit_web_context_set_preferred_languages(context, names.data());
  return context;
}

WebKitUserContentManager* GtkShell::createContentManager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(onBridgeMessage), this);
  const std::string send =
      std::string("((handler) => (method, args) => handler.postMessage(JSON.stringify({method, args}))") +
      ".then((answer) => JSON.parse(answer)))" + "(window.webkit.messageHandlers." + kMessageHandler + ")";
  const std::string source = Bridge::pageScript(send, mediaServer.base());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

gboolean GtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
  // The page never leaves its origin and opens no windows, so no other page can reach the bridge.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    constexpr std::string_view prefix = "orlune://app/";
    static_assert(prefix.substr(0, prefix.size() - 1) == kPageOrigin);
    if (uri == nullptr || std::string_view(uri).substr(0, prefix.size()) != prefix) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void GtkShell::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  bool answered = false;
  withoutEscaping([&] {
    MediaRequest media = toMediaRequest(request);
    const std::string path = media.path == "/" ? "/index.html" : media.path;
    if (media.method == "GET" && findPageFile(path) != nullptr) {
      shell->answerPageFile(request, path);
      answered = true;
      return;
    }
    // Everything else goes to the fallback handler on a thread of its own; the answer is handed to
    // WebKit back on the main thread.
    g_object_ref(request);
    try {
      std::thread([shell, request, media = std::move(media)] {
        auto answer = std::make_shared<MediaResponse>();
        try {
          shell->options.fallback(media, *answer);
        } catch (...) {
          withoutEscaping([&] {
            *answer = MediaResponse();
            answerNotFound(*answer);
          });
        }
        withoutEscaping([&] {
          onMainThread([request, answer] {
            finishWith(request, *answer);
            g_object_unref(request);
          });
        });
      }).detach();
    } catch (...) {
      g_object_unref(request);
      throw;
    }
    answered = true;
  });
  if (!answered) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request could not be answered");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

void GtkShell::answerPageFile(WebKitURISchemeRequest* request, const std::string& path) {
  MediaResponse answer;
  answer.setHeader("Content-Type", std::string(pageContentType(path)));
  answer.setHeader("Cache-Control", "no-cache");
  answer.setBody(path == "/index.html" ? pageDocument(mediaServer.origin())
                                       : std::string(findPageFile(path)->bytes));
  finishWith(request, answer);
}

namespace {
// An answer this large (the library's) is handed back to the system once the page has it: the
// allocator would otherwise keep its pages for the rest of the run, tens of megabytes with a big
// library, and nothing else in the program needs that much again.
constexpr std::size_t kLargeAnswer = 1 << 20;

void releaseLargeAnswer(Result<std::string>& result) {
  if (result.value.capacity() < kLargeAnswer) return;
  std::string().swap(result.value);
  ::malloc_trim(0);
}
}  // namespace

gboolean GtkShell::onBridgeMessage(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  nlohmann::json call = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  if (!call.is_object() || !call.contains("method") || !call["method"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge call");
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(message);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // Each call runs on a thread of its own; its answer goes back on the main thread. The answer
  // travels as JSON text and the page parses it: far cheaper for a large library than building
  // the value here and copying it across to the web process. Whatever fails unexpectedly
  // rejects this one call.
  auto result = std::make_shared<Result<std::string>>(Error("the call failed unexpectedly"));
  try {
    std::thread([shell, context, reply, result, call = std::move(call)] {
      withoutEscaping([&] {
        // Read where they are: copying a JSON value recurses once per level of nesting, and the
        // page can nest arguments deeper than a thread's stack goes.
        static const nlohmann::json noArguments = nlohmann::json::array();
        const nlohmann::json& arguments = call.contains("args") ? call["args"] : noArguments;
        *result = shell->options.bridge->answer(call["method"].get<std::string>(), arguments);
      });
      withoutEscaping([&] {
        onMainThread([context, reply, result] {
          answerBridgeCall(context, reply, *result);
          releaseLargeAnswer(*result);
        });
      });
    }).detach();
  } catch (...) {
    answerBridgeCall(context, reply, *result);
  }
  return TRUE;
}

void GtkShell::showMainWindow() {
  onMainThread([this] {
    if (window == nullptr) return;
    gtk_window_deiconify(window);
    gtk_window_present(window);
  });
}

Result<std::vector<std::string>> GtkShell::openFiles(const std::string& title,
                                                     const std::vector<FileFilter>& filters) {
  auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
  std::future<std::vector<std::string>> chosen = answer->get_future();
  onMainThread([this, title, filters, answer] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), window, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    for (const FileFilter& filter : filters) {
      GtkFileFilter* gtkFilter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtkFilter, filter.name.c_str());
      for (const std::string& pattern : filter.patterns)
        gtk_file_filter_add_pattern(gtkFilter, anyCasePattern(pattern).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtkFilter);
    }
    auto* pending = new std::shared_ptr<std::promise<std::vector<std::string>>>(answer);
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
          auto* promise = static_cast<std::shared_ptr<std::promise<std::vector<std::string>>>*>(data);
          std::vector<std::string> paths;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
            try {
              for (GSList* item = files; item != nullptr; item = item->next) {
                paths.emplace_back(static_cast<char*>(item->data));
              }
            } catch (...) {
              paths.clear();  // nothing chosen rather than a part of the choice
            }
            g_slist_free_full(files, g_free);
          }
          withoutEscaping([&] { (*promise)->set_value(std::move(paths)); });
          delete promise;
          g_object_unref(native);
        }),
        pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return chosen.get();
}

void GtkShell::emitEvent(const std::string& name, const nlohmann::json& argument) {
  const std::string script = "window.__orluneEmit && window.__orluneEmit(" + jsonText(nlohmann::json(name)) +
                             ", " + jsonText(argument) + ");";
  onMainThread([this, script] {
    if (view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

}  // namespace orlune
