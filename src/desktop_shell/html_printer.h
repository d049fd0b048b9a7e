// Printing an HTML document from a hidden web view of its own: a 1x1 undecorated window far off
// every screen holds the view; once the page has loaded, the system print dialog opens on a
// custom page of the asked size (or, with `output_pdf`, the document is printed straight to that
// PDF file without a dialog). The window closes when the job ends, fails or is cancelled, and
// also when the page has not loaded within `load_timeout`. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillmere::desktop_shell {

struct HtmlPrintJob {
  std::string html;
  double page_width_mm = 210;
  double page_height_mm = 297;
  std::optional<std::string> output_pdf;  // an absolute path: print to it, no dialog
  std::chrono::milliseconds load_timeout{30000};
  // Called once on the main thread when the hidden window closes: "finished", "failed: {why}",
  // "cancelled" or "load timed out".
  std::function<void(const std::string& outcome)> done;
};

void print_html(HtmlPrintJob job);

}  // namespace quillmere::desktop_shell
