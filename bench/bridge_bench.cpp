// Times the bridge's Library answer as the page waits for it, in a real WebKitGTK web view:
//   orlune_bridge_bench DIR ROUNDS [text-only]
// opens the library in DIR and lets a page call Library ROUNDS times through a script message
// handler with reply, as the program's shell carries it:
//   text       the answer as JSON text of columns that the page parses and turns into tracks
//              (what the shell and the page's bridge script do)
//   value      the answer built as a value on the shell's side and copied across to the web
//              process (how the shell carried it before)
//   parse      reference: the page's own part alone, parsing the same text and turning it into
//              tracks, no bridge at all
//   encode     the back end's part alone: Bridge::answer on the calling thread
// Prints "name seconds" lines, the median of the rounds each; text-only leaves out value, which
// takes minutes at 100,000 tracks. Needs a display (Xvfb will do).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/bridge.h"
#include "core/app/desktop.h"

namespace {

using nlohmann::json;

struct Bench {
  std::unique_ptr<orlune::Desktop> desktop;
  std::unique_ptr<orlune::Bridge> bridge;
  int rounds = 5;
};

// The page: calls Library in both transports, then parses the text alone, and posts the medians.
std::string pageSource(int rounds, bool withValue) {
  return R"(<!doctype html><meta charset="utf-8"><script>
"use strict";
const handler = window.webkit.messageHandlers.bench;
const call = (mode) => handler.postMessage(mode);
const tracksFromAnswer = )" +
         orlune::Bridge::tracksFromAnswerFunction() + R"(;
const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
async function timed(work) {
  const times = [];
  for (let round = 0; round < )" +
         std::to_string(rounds) + R"(; round++) {
    const start = performance.now();
    const tracks = await work();
    times.push(performance.now() - start);
    if (!Array.isArray(tracks) || tracks.length === 0) throw new Error("no tracks");
  }
  return median(times) / 1000;
}
(async () => {
  const text = await call("text");
  const result = {
    text: await timed(async () => tracksFromAnswer(JSON.parse(await call("text")))),
    value: )" +
         std::string(withValue ? "await timed(() => call(\"value\"))" : "0") + R"(,
    parse: await timed(async () => tracksFromAnswer(JSON.parse(text))),
  };
  window.webkit.messageHandlers.done.postMessage(JSON.stringify(result));
})().catch((error) => window.webkit.messageHandlers.done.postMessage(String(error)));
</script>)";
}

// One answer on its way back to the page, made on a worker thread and sent on the main one.
struct PendingReply {
  std::string answer;
  bool asText;
  JSCContext* context;
  WebKitScriptMessageReply* reply;
};

gboolean sendReply(gpointer data) {
  const std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  GBytes* bytes = g_bytes_new_static(pending->answer.data(), pending->answer.size());
  JSCValue* value = pending->asText ? jsc_value_new_string_from_bytes(pending->context, bytes)
                                    : jsc_value_new_from_json(pending->context, pending->answer.c_str());
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  return G_SOURCE_REMOVE;
}

gboolean onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  gchar* mode = jsc_value_to_string(message);
  const bool asText = std::string(mode) == "text";
  g_free(mode);
  JSCContext* context = jsc_value_get_context(message);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // As the shell does: the answer is made on a thread of its own and handed back on the main one.
  std::thread([bench, asText, context, reply] {
    std::string answer = asText ? bench->bridge->answer("Library", json::array()).value
                                : bench->bridge->call("Library", json::array()).value.dump();
    g_idle_add(sendReply, new PendingReply{std::move(answer), asText, context, reply});
  }).detach();
  return TRUE;
}

void onDone(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  const json result = json::parse(text, nullptr, false);
  if (!result.is_object()) {
    std::fprintf(stderr, "orlune_bridge_bench: the page failed: %s\n", text);
    std::exit(1);
  }
  g_free(text);
  for (const char* name : {"text", "value", "parse"})
    std::printf("%s %.6f\n", name, result[name].get<double>());
  std::vector<double> encode;
  for (int round = 0; round < bench->rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = bench->bridge->answer("Library", json::array());
    encode.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(encode.begin(), encode.end());
  std::printf("encode %.6f\n", encode[encode.size() / 2]);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  const bool withValue = argc == 3;
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "text-only")) {
    std::fprintf(stderr, "usage: orlune_bridge_bench DIR ROUNDS [text-only]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Bench bench;
  auto opened = orlune::openLibrary(argv[1]);
  if (!opened.ok()) {
    std::fprintf(stderr, "orlune_bridge_bench: %s\n", opened.error.message.c_str());
    return 1;
  }
  bench.desktop = std::move(opened.value);
  bench.bridge = std::make_unique<orlune::Bridge>(*bench.desktop);
  bench.rounds = std::max(1, std::atoi(argv[2]));

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(onCall), &bench);
  webkit_user_content_manager_register_script_message_handler(manager, "done");
  g_signal_connect(manager, "script-message-received::done", G_CALLBACK(onDone), &bench);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), pageSource(bench.rounds, withValue).c_str(),
                            "http://bench.invalid/");
  gtk_main();
  return 0;
}
