/*
 * Turns the page's print arguments into a checked PrintRequest and passes it to the installed
 * printer. Validation comes first, so bad arguments are reported even when no printer is set. The
 * printer sits in a process-wide slot that is read and written under one mutex.
 */
#include "desktop_integration/print_document.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

namespace quillmere::desktop_integration {

namespace {

std::mutex& printer_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<DocumentPrinter>& printer_slot() {
  static std::shared_ptr<DocumentPrinter> p;
  return p;
}

}  // namespace

void set_document_printer(std::shared_ptr<DocumentPrinter> printer) {
  std::lock_guard lock(printer_mutex());
  printer_slot() = std::move(printer);
}

// The four margins are required and may be whole or fractional JSON numbers. The page sizes are
// optional and fall back separately: a width of 100 without a height gives 100 by 297 mm.
Result<PrintRequest> print_request_of(const std::string& html, const nlohmann::json& margins,
                                      std::optional<double> page_width_mm, std::optional<double> page_height_mm) {
  PrintRequest r;
  r.html = html;
  if (!margins.is_object()) return fail("invalid args `margins` for command `print_document`: expected struct PrintMargins");
  // The two arrays are matched by index, so their order must stay the same.
  double* sides[] = {&r.margin_top, &r.margin_bottom, &r.margin_left, &r.margin_right};
  const char* names[] = {"top", "bottom", "left", "right"};
  for (int i = 0; i < 4; ++i) {
    auto it = margins.find(names[i]);
    if (it == margins.end())
      return fail(fmt::format("invalid args `margins` for command `print_document`: missing field `{}`", names[i]));
    if (!it->is_number())
      return fail(fmt::format("invalid args `margins` for command `print_document`: `{}` must be a number", names[i]));
    *sides[i] = it->get<double>();
  }
  auto size = [](std::optional<double> v, double fallback, const char* key) -> Result<double> {
    if (!v) return fallback;
    // NaN and infinity are refused by the first test; exactly 10000 is still accepted.
    if (!std::isfinite(*v) || *v <= 0 || *v > 10000)
      return fail(fmt::format("invalid args `{}` for command `print_document`: a page size between 0 and 10000 mm", key));
    return *v;
  };
  auto w = size(page_width_mm, 210, "pageWidthMm");
  if (!w) return fail(w.error());
  auto h = size(page_height_mm, 297, "pageHeightMm");
  if (!h) return fail(h.error());
  r.page_width_mm = *w;
  r.page_height_mm = *h;
  return r;
}

Status print_document(const std::string& html, const nlohmann::json& margins, std::optional<double> page_width_mm,
                      std::optional<double> page_height_mm) {
  auto request = print_request_of(html, margins, page_width_mm, page_height_mm);
  if (!request) return fail(request.error());
  std::shared_ptr<DocumentPrinter> printer;
  {
    // The pointer is copied under the lock and used after it is released, so a slow print call
    // does not block set_document_printer, and replacing the printer does not destroy it in
    // mid-call.
    std::lock_guard lock(printer_mutex());
    printer = printer_slot();
  }
  if (!printer) return fail("Failed to dispatch print to main thread: there is no window to print from");
  if (auto st = printer->print(std::move(*request)); !st)
    return fail("Failed to dispatch print to main thread: " + st.error());
  return {};
}

}  // namespace quillmere::desktop_integration
