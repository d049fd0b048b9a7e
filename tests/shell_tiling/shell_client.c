// A plain application window for the tests that run a real desktop shell: a GTK window titled by
// its first argument, "shown" printed once it is mapped, closed when its standard input closes.
#include <gtk/gtk.h>
#include <stdio.h>

static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget, (void)event, (void)data;
  printf("shown\n");
  fflush(stdout);
  return FALSE;
}

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)channel, (void)condition, (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "client");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  gtk_widget_show_all(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
  gtk_main();
  return 0;
}
