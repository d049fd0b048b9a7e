// The window's clipboard and printer for the desktop integration's commands, joining that module
// and the shell; the desktop entry installs them once the shell can run work on its main thread:
//   desktop_integration::set_platform_clipboard(std::make_shared<ShellClipboard>(post));
//   desktop_integration::set_document_printer(std::make_shared<ShellPrinter>(post, to_pdf));
// A command worker waits for the main thread's answer at most a few seconds, so a busy or stuck
// window never holds a command for ever.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "desktop_integration/clipboard.h"
#include "desktop_integration/print_document.h"
#include "desktop_shell/gtk_clipboard.h"
#include "desktop_shell/html_printer.h"

namespace quillmere::program::desktop {

using Post = std::function<void(std::function<void()>)>;

class ShellClipboard : public desktop_integration::PlatformClipboard {
 public:
  explicit ShellClipboard(Post post) : post_(std::move(post)) {}

  Result<std::optional<std::string>> text() override {
    return on_main<std::optional<std::string>>([] { return desktop_shell::clipboard_text(); });
  }
  Result<std::optional<desktop_integration::RgbaImage>> image() override {
    return on_main<std::optional<desktop_integration::RgbaImage>>([]() -> std::optional<desktop_integration::RgbaImage> {
      auto px = desktop_shell::clipboard_image();
      if (!px) return std::nullopt;
      return desktop_integration::RgbaImage{px->width, px->height, std::move(px->rgba)};
    });
  }

 private:
  template <class T>
  Result<T> on_main(std::function<T()> read) {
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    post_([promise, read = std::move(read)] { promise->set_value(read()); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return fail("the window's clipboard did not answer within 5 seconds");
    return answer.get();
  }
  Post post_;
};

class ShellPrinter : public desktop_integration::DocumentPrinter {
 public:
  // With `to_pdf` every job prints to that file without a dialog (the end-to-end road).
  ShellPrinter(Post post, std::optional<std::string> to_pdf) : post_(std::move(post)), to_pdf_(std::move(to_pdf)) {}

  Status print(desktop_integration::PrintRequest request) override {
    desktop_shell::HtmlPrintJob job;
    job.html = std::move(request.html);
    job.page_width_mm = request.page_width_mm;
    job.page_height_mm = request.page_height_mm;
    job.output_pdf = to_pdf_;
    post_([job = std::move(job)]() mutable { desktop_shell::print_html(std::move(job)); });
    return {};
  }

 private:
  Post post_;
  std::optional<std::string> to_pdf_;
};

}  // namespace quillmere::program::desktop
