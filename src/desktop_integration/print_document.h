// Printing a document the page rendered to HTML: the window's printer loads it into a hidden web
// view of its own and opens the system print dialog on a page of the requested size (A4 portrait
// unless the page says otherwise). The command returns once the job is handed to the window's
// thread; a page that does not load within the printer's time-out is closed.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_integration {

struct PrintRequest {
  std::string html;
  double page_width_mm = 210;
  double page_height_mm = 297;
  double margin_top = 0, margin_bottom = 0, margin_left = 0, margin_right = 0;
};

class DocumentPrinter {
 public:
  virtual ~DocumentPrinter() = default;
  // Hands the job to the window's thread; an error when it cannot.
  virtual Status print(PrintRequest request) = 0;
};
void set_document_printer(std::shared_ptr<DocumentPrinter> printer);

// The checked request: margins with all four sides, sizes positive and at most 10 m.
Result<PrintRequest> print_request_of(const std::string& html, const nlohmann::json& margins,
                                      std::optional<double> page_width_mm, std::optional<double> page_height_mm);
Status print_document(const std::string& html, const nlohmann::json& margins, std::optional<double> page_width_mm,
                      std::optional<double> page_height_mm);

}  // namespace quillmere::desktop_integration
