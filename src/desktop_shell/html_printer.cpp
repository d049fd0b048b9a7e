/*
 * Prints HTML by loading it into an off-screen web view and handing that view to a WebKit print
 * operation. Each job has one heap-allocated state, shared by the load signal, the timeout and the
 * print signals. The page finishing its load starts the printing; a timeout, a cancel or a print
 * signal ends the job through one closing function, which reports the outcome and frees the state
 * later from the main loop.
 */
#include "desktop_shell/html_printer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/log.h"

namespace quillmere::desktop_shell {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::print";

struct PrintState {
  HtmlPrintJob job;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitPrintOperation* operation = nullptr;
  // GLib source id of the load timeout; 0 means none is pending.
  guint timer = 0;
  bool loaded = false;
  bool closed = false;
};

// Ends the job once: the first outcome wins and later calls return at once. This matters because
// WebKit emits "finished" after "failed" too, and a second pass would queue a second delete.
void close_job(PrintState* s, const std::string& outcome) {
  if (s->closed) return;
  s->closed = true;
  if (s->timer) g_source_remove(s->timer);
  s->timer = 0;
  // Moved out of the state first, since the callback may run a main loop in which the idle handler
  // frees that state.
  auto done = std::move(s->job.done);
  GtkWidget* window = s->window;
  WebKitPrintOperation* op = s->operation;
  // Freed after the signal that brought us here has returned.
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* st = static_cast<PrintState*>(p);
        if (st->operation) g_object_unref(st->operation);
        // Destroying the window also destroys the web view inside it.
        if (st->window) gtk_widget_destroy(st->window);
        delete st;
        return G_SOURCE_REMOVE;
      },
      s);
  (void)window;
  (void)op;
  if (done) done(outcome);
}

void on_finished(WebKitPrintOperation*, gpointer p) {
  app::log_record(kTarget, spdlog::level::info, "print job finished, cleaning up");
  close_job(static_cast<PrintState*>(p), "finished");
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer p) {
  // Copied, because the error belongs to the signal's emitter.
  const std::string why = error ? error->message : "unknown error";
  app::log_record(kTarget, spdlog::level::err, "print job failed: " + why);
  close_job(static_cast<PrintState*>(p), "failed: " + why);
}

void start_print(PrintState* s) {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper = gtk_paper_size_new_custom("thimra_custom", "Quillmere", s->job.page_width_mm,
                                                  s->job.page_height_mm, GTK_UNIT_MM);
  gtk_page_setup_set_paper_size(setup, paper);
  // Width and height are used as given, so a landscape A4 page is asked for as 297 by 210 with the
  // orientation left at portrait.
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                   gtk_page_setup_set_right_margin})
    set(setup, 0, GTK_UNIT_MM);
  s->operation = webkit_print_operation_new(s->view);
  webkit_print_operation_set_page_setup(s->operation, setup);
  // Connected before printing starts, so that no outcome is missed.
  g_signal_connect(s->operation, "finished", G_CALLBACK(on_finished), s);
  g_signal_connect(s->operation, "failed", G_CALLBACK(on_failed), s);
  if (s->job.output_pdf) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(s->job.output_pdf->c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    gtk_print_settings_set_paper_size(settings, paper);
    webkit_print_operation_set_print_settings(s->operation, settings);
    g_object_unref(settings);
    // Returns before the job is done; the outcome comes through the signals.
    webkit_print_operation_print(s->operation);
  } else {
    // Blocks until the dialog is answered. Only a cancel is closed here; after Print, the signals
    // above end the job.
    const auto response = webkit_print_operation_run_dialog(s->operation, nullptr);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) close_job(s, "cancelled");
  }
  // The page setup keeps its own copy of the paper size, and the operation holds its own reference
  // to the setup.
  gtk_paper_size_free(paper);
  g_object_unref(setup);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* s = static_cast<PrintState*>(p);
  // The signal fires for several load stages. The flags prevent a second print and ignore a load
  // that ends after the job has closed.
  if (event != WEBKIT_LOAD_FINISHED || s->loaded || s->closed) return;
  s->loaded = true;
  // The time limit covers loading alone, so a print dialog may stay open for longer than that.
  if (s->timer) g_source_remove(s->timer);
  s->timer = 0;
  start_print(s);
}

}  // namespace

void print_html(HtmlPrintJob job) {
  auto* s = new PrintState{.job = std::move(job)};
  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(s->window), 1, 1);
  gtk_window_set_decorated(GTK_WINDOW(s->window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(s->window), TRUE);
  gtk_window_move(GTK_WINDOW(s->window), -10000, -10000);
  // The document is the page's rendering of untrusted text: it runs no script and reaches no
  // address of its own.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, FALSE);
  s->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(s->window), GTK_WIDGET(s->view));
  gtk_widget_show_all(s->window);
  g_signal_connect(s->view, "load-changed", G_CALLBACK(on_load_changed), s);
  s->timer = g_timeout_add(
      static_cast<guint>(s->job.load_timeout.count()),
      [](gpointer p) -> gboolean {
        auto* st = static_cast<PrintState*>(p);
        // Returning G_SOURCE_REMOVE already removes this source; clearing the id stops close_job
        // from removing it again.
        st->timer = 0;
        app::log_record(kTarget, spdlog::level::warn, "print page did not load in time; closed");
        close_job(st, "load timed out");
        return G_SOURCE_REMOVE;
      },
      s);
  // Started last, with the signal and timeout in place. Without a base address, relative links in
  // the document have nothing to resolve against.
  webkit_web_view_load_html(s->view, s->job.html.c_str(), nullptr);
}

}  // namespace quillmere::desktop_shell
