/*
 * Registers the PDF export as a command and turns one call into either an error text or the bytes
 * of the PDF. The three arguments are taken first, then images and fonts are parsed in that order,
 * and the first failure is the answer, so the engine is not started for a malformed call.
 */
#include "typst_pdf/commands.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "app/stop_signal.h"
#include "typst_pdf/pdf_export.h"

namespace quillmere::typst_pdf {

void register_commands(app::CommandTable& table) {
  // The arguments are checked here, before any work, so a malformed record fails the call with
  // the command layer's argument error naming its key.
  table.add_glue("generate_pdf", [](const app::Invocation& inv) -> app::CommandAnswer {
    auto markup = app::KeyArg<std::string>{"typstMarkup"}.take(inv);
    if (!markup) return {false, markup.error()};
    auto images_value = app::KeyArg<codec::Value>{"images"}.take(inv);
    if (!images_value) return {false, images_value.error()};
    auto fonts_value = app::KeyArg<codec::Value>{"fonts"}.take(inv);
    if (!fonts_value) return {false, fonts_value.error()};
    auto images = parse_images(*images_value);
    if (!images) return {false, app::argument_error("images", inv.command(), images.error())};
    auto fonts = parse_fonts(*fonts_value);
    if (!fonts) return {false, app::argument_error("fonts", inv.command(), fonts.error())};
    try {
      auto pdf = generate_pdf(default_setup(), *markup, *images, *fonts, inv.stop().get());
      if (!pdf) return {false, pdf.error()};
      // JSON has no byte type, so the PDF travels as an array of numbers: its leading "%PDF"
      // becomes 37, 80, 68, 70.
      nlohmann::json bytes = nlohmann::json::array();
      for (unsigned char c : *pdf) bytes.push_back(c);
      return {true, std::move(bytes)};
    } catch (const std::exception& e) {
      return {false, std::string("Task panicked: ") + e.what()};
    }
  });
}

}  // namespace quillmere::typst_pdf
