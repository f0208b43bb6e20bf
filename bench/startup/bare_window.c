// The reference: a bare WebKitGTK 4.1 window with default settings showing a trivial page, the
// same size and background colour as the program's main window. With BARE_AUDIO set to a file
// URI, the page also plays that file in an audio element without controls and shows the time
// played, written once a second: what playing a song and showing it costs WebKitGTK itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head>"
    "<body style='background:#1a1c23;color:#e6e6e6;font-family:sans-serif'>"
    "<h1>Listen now</h1><p>A trivial page in a bare web view.</p></body></html>";

// Made as the program makes its view on a machine without a graphics card: playing without a
// click, drawn without GL compositing.
static GtkWidget* playing_view(void) {
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, NULL));
  g_object_unref(policies);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

static void activate(GtkApplication* app, gpointer unused) {
  (void)unused;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1190, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  const char* audio = g_getenv("BARE_AUDIO");
  GtkWidget* view = audio ? playing_view() : webkit_web_view_new();
  const GdkRGBA background = {26 / 255.0, 28 / 255.0, 35 / 255.0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (audio) {
    // The title tells whether the engine let it play.
    gchar* page = g_strdup_printf(
        "%s<p id=t>0:00</p><audio id=a src='%s'></audio><script>a.play().then(() => (document.title = 'Bare playing'),"
        " (e) => (document.title = 'Bare ' + e.name));"
        "a.addEventListener('timeupdate', () => { const s = Math.trunc(a.currentTime);"
        " const text = Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');"
        " if (t.textContent !== text) t.textContent = text; });</script>",
        kPage, audio);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "file:///");
    g_free(page);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  }
  gtk_widget_show_all(window);
}

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("org.example.BareWebView", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
