// GTK's native file choosers (portal-backed where the desktop offers one) and message dialogs.
#include <gtk/gtk.h>

#include "desktop_shell/shell_core.h"

namespace quillmere::desktop_shell {
namespace {

// Turns each extension into a glob pattern: "png" becomes "*.png", while "*" stays as it is and
// matches every file.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Sets where the dialog opens. A folder is entered; any other path is split into folder and
// suggested name when saving, or preselected when opening.
void start_at(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path) return;
  std::filesystem::path p(*path);
  std::error_code ec;
  // The error_code overload doesn't throw: a path that is missing or can't be examined counts as
  // not a folder and goes on to the branches below.
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
  } else if (saving) {
    // When saving, "/home/a/report.pdf" opens "/home/a" with "report.pdf" as the name. A bare
    // "report.pdf" has no parent, so the dialog keeps its own starting folder.
    if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  }
}

// Copies the chooser's selection. The caller of the GTK function owns both the list and its
// strings, so each string is freed once copied and the list nodes after the loop.
std::vector<std::string> chosen(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    paths.emplace_back(static_cast<char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(files);
  return paths;
}

// Shows dialogs without blocking: each method builds a dialog, connects its response handler and
// returns, and the answer arrives later from the main loop. Until then the dialog and a heap copy
// of the callback keep themselves alive; the response handler releases both.
class GtkFileDialogs final : public FileDialogs {
 public:
  // The parent is a function rather than a window, so each dialog asks for the window current at
  // that moment.
  explicit GtkFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void open(const OpenDialogOptions& options,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // The native chooser is a plain object, not a widget, and this reference keeps it alive until
    // the response handler drops it. A null title or button label selects GTK's default.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent_(),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    add_filters(chooser, options.filters);
    start_at(chooser, options.default_path, false);
    using Fn = std::function<void(std::optional<std::vector<std::string>>)>;
    // The dialog outlives this call, so the callback moves to the heap and travels through the
    // signal's data pointer; a C handler can't capture it.
    auto* run = new Fn(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       // Takes ownership back, so the callback is freed when the handler returns.
                       // That holds for one response per dialog; a second would use freed memory.
                       std::unique_ptr<Fn> fn(static_cast<Fn*>(data));
                       // Any other response, such as Cancel or closing the dialog, is reported as
                       // nullopt.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         (*fn)(chosen(GTK_FILE_CHOOSER(d)));
                       } else {
                         (*fn)(std::nullopt);
                       }
                       // Dropped last, because the selection is read from the dialog above.
                       g_object_unref(d);
                     }),
                     run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent_(),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK asks before an existing file is chosen, so an accepted path may name a file the user
    // agreed to replace.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    start_at(chooser, options.default_path, true);
    using Fn = std::function<void(std::optional<std::string>)>;
    auto* run = new Fn(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<Fn> fn(static_cast<Fn*>(data));
                       // An accepted dialog can still yield no local file name; the empty list is
                       // then treated as a cancel, which also keeps front() off an empty vector.
                       auto paths = response == GTK_RESPONSE_ACCEPT ? chosen(GTK_FILE_CHOOSER(d))
                                                                    : std::vector<std::string>{};
                       if (paths.empty()) {
                         (*fn)(std::nullopt);
                       } else {
                         (*fn)(paths.front());
                       }
                       g_object_unref(d);
                     }),
                     run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void message(const MessageDialogOptions& options, std::function<void(bool)> done) override {
    GtkMessageType type = options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                          : options.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                               : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = options.buttons == MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                             : options.buttons == MessageButtons::YesNo  ? GTK_BUTTONS_YES_NO
                                                                         : GTK_BUTTONS_OK;
    // The message is passed as an argument to "%s", so a text such as "50% done" isn't read as a
    // format string.
    GtkWidget* dialog = gtk_message_dialog_new(parent_(), GTK_DIALOG_MODAL, type, buttons, "%s",
                                               options.message.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    using Fn = std::function<void(bool)>;
    auto* run = new Fn(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       // Closing the window sends a response that is neither OK nor Yes, so it is
                       // answered with false.
                       std::unique_ptr<Fn> fn(static_cast<Fn*>(data));
                       (*fn)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                       // GTK itself holds a reference to a top-level window, so it is destroyed
                       // here rather than just unreferenced.
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     run);
    gtk_widget_show(dialog);
  }

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace

std::unique_ptr<FileDialogs> make_gtk_file_dialogs(std::function<GtkWindow*()> parent) {
  return std::make_unique<GtkFileDialogs>(std::move(parent));
}

}  // namespace quillmere::desktop_shell
