/*
 * Fetches something from the web with one bounded GET and hands it on, either as a data: URL for
 * an image or as a file the user places through a save dialog. Both ways build their request in
 * plain_get, with their own time and size limits, and word a failed request through
 * request_failure. The whole body is held in memory before it is encoded or written, so the size
 * limit bounds memory too. No state is kept between calls: the download limit is read from the
 * settings afresh for each download.
 */
#include "thimra_editor/remote_commands.h"

#include <fmt/format.h>

#include "crypto/base64.h"
#include "editor_settings/editor_settings.h"
#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "i18n/messages.h"
#include "thimra_editor/device_dialogs.h"
#include "utils/task_guard.h"
#include "utils/text.h"

namespace quillmere::thimra_editor {

using namespace std::chrono_literals;

namespace {

http_client::Request plain_get(const std::string& url, std::chrono::milliseconds limit, std::size_t max_body,
                               const RemoteOptions& options) {
  http_client::Request request;
  request.url = url;
  // Connecting gets at most 10 seconds of the limit: with a limit of 8s it may use all 8, with 60s
  // it has to be done after 10.
  request.connect_timeout = std::min<std::chrono::milliseconds>(limit, 10s);
  request.total_timeout = limit;
  request.idle_timeout = limit;
  request.max_body_bytes = max_body;
  request.ca_file = options.ca_file;
  // A document (which an agent can write) names these addresses: like a web fetch, they reach
  // public addresses only, never a service of this computer or of the network around it.
  request.public_only = true;
  return request;
}

// The failure of a request that got no usable answer, as "{prefix}: {why}".
std::string request_failure(std::string_view prefix, const http_client::Error& e) {
  using K = http_client::Error::Kind;
  // A body cut short or gone idle failed while it was read.
  if (e.kind == K::kTransport || e.kind == K::kIdle) return fmt::format("Read failed: {}", e.message);
  return fmt::format("{}: {}", prefix, e.message);
}

}  // namespace

std::uint64_t download_limit_bytes() {
  auto settings = editor_settings::read_editor_settings_sync();
  if (settings && settings->is_object()) {
    auto it = settings->find(kDownloadLimitKey);
    // A value of 1048576 is taken as it stands; 0, a negative number, 1.5 or a number in quotes
    // falls through to the default, as do settings that could not be read.
    if (it != settings->end() && it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
  }
  return kDefaultDownloadLimitBytes;
}

Result<std::string> fetch_remote_image(const std::string& url, const RemoteOptions& options) {
  return utils::run_guarded([&]() -> Result<std::string> {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return fail("Only http(s) URLs are allowed.");
    // The body may be one byte short of the cap: 10485759 bytes pass, 10485760 do not and get the
    // translated cap message.
    auto response = http_client::perform(plain_get(url, 8s, kImageCapBytes - 1, options));
    if (!response) {
      if (response.error().kind == http_client::Error::Kind::kTooLarge)
        return fail(i18n::translate_message("errors.workspace.image_cap"));
      return fail(request_failure("Fetch failed", response.error()));
    }
    if (response->status >= 400) return fail(fmt::format("Fetch failed: HTTP status {}", response->status));
    std::string mime = "image/png";
    if (auto type = response->header("content-type")) {
      std::string_view t = *type;
      // Parameters are cut off before the test, so "image/webp; q=1" gives image/webp. A missing
      // type, or one outside image/ such as text/html, leaves image/png in place.
      t = t.substr(0, t.find(';'));
      const std::string_view trimmed = utils::trim_whitespace(t);
      if (trimmed.starts_with("image/")) mime = std::string(trimmed);
    }
    return "data:" + mime + ";base64," + crypto::base64_encode(response->body);
  });
}

Result<std::optional<std::string>> download_remote_file_to_device(const std::string& url,
                                                                  std::optional<std::string> default_name,
                                                                  const RemoteOptions& options) {
  return utils::run_guarded([&]() -> Result<std::optional<std::string>> {
    const std::uint64_t limit = download_limit_bytes();
    auto response = http_client::perform(plain_get(url, 60s, static_cast<std::size_t>(limit), options));
    if (!response) {
      if (response.error().kind == http_client::Error::Kind::kTooLarge)
        return fail(fmt::format("Download failed: the file is larger than the limit of {} bytes (\"{}\" in the editor settings)",
                                limit, kDownloadLimitKey));
      return fail(request_failure("Download failed", response.error()));
    }
    if (response->status >= 400) return fail(fmt::format("Download failed: HTTP status {}", response->status));
    // The body is complete by now, so a failed download returns before the dialog is reached, and
    // a cancelled dialog leaves nothing on disk to clean up.
    auto dialogs = device_dialogs();
    if (!dialogs) return fail(kNoDialogs);
    auto chosen = dialogs->save({"Save Image", std::nullopt, std::move(default_name), {{"Image", {"png", "jpg", "jpeg", "webp"}}}});
    if (!chosen) return std::optional<std::string>();
    if (auto written = fsio::atomic_replace(std::filesystem::path(*chosen), response->body); !written)
      return fail(fmt::format("Failed to write file: {}", written.error()));
    return chosen;
  });
}

}  // namespace quillmere::thimra_editor
