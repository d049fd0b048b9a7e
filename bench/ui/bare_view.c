// The floor the program's start is measured against: one GTK window holding one web view, set
// up as the program sets up its main window (the same web context kind, cache model, web
// settings, window size and transparency, and the same environment switches before the first
// web context, GL drivers kept out of the process), showing one static page served from memory
// by a custom scheme. Nothing else: no back end, no boot steps, no script.
//
//   bench_ui_bare_view <page.html> [width height]
//
// The page is read whole before GTK starts and served as bench://page/index.html. The window is
// 560 x 1080 unless a size is given (the size the program's first screen shows at).
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static GBytes* page_bytes;

static void on_page_request(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(page_bytes);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(page_bytes), "text/html");
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: bench_ui_bare_view <page.html> [width height]\n");
    return 2;
  }
  const int width = argc == 4 ? atoi(argv[2]) : 560;
  const int height = argc == 4 ? atoi(argv[3]) : 1080;
  if (width <= 0 || height <= 0) {
    fprintf(stderr, "bench_ui_bare_view: the size must be positive\n");
    return 2;
  }
  // The program's allocator settings (two arenas, its own mappings from 128 KiB).
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  gchar* contents = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (!g_file_get_contents(argv[1], &contents, &length, &error)) {
    fprintf(stderr, "bench_ui_bare_view: %s\n", error->message);
    return 1;
  }
  page_bytes = g_bytes_new_take(contents, length);

  // The program's environment switches, set before the first web context exists.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("JSC_useDFGJIT", "0", FALSE);
  g_setenv("GDK_GL", "disable", FALSE);
  // As the program does, the EGL dispatcher (linked by the web engine) reads an empty vendor list
  // on its first call, so that this process loads no GL driver; the variable is put back after.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (egl != NULL) {
    const char* (*query)(void*, int) = (const char* (*)(void*, int))dlsym(egl, "eglQueryString");
    if (query != NULL) {
      gchar* saved = g_strdup(g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES"));
      g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/bare-view-no-egl-vendor.json", TRUE);
      query(NULL, 0x3055);  // EGL_EXTENSIONS
      if (saved != NULL) g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", saved, TRUE);
      else g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
      g_free(saved);
    }
    dlclose(egl);
  }
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "bench_ui_bare_view: cannot open a display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  webkit_web_context_register_uri_scheme(context, "bench", on_page_request, NULL, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare view");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (visual != NULL) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  webkit_web_view_load_uri(view, "bench://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
