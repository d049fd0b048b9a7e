#include "program/desktop/run.h"

#include <charconv>
#include <cstdlib>

#include "desktop_shell/app_paths.h"
#include "desktop_shell/shell.h"
#include "forge_release/forge_http.h"
#include "http_client/public_address.h"
#include "media_source/source_reader.h"
#include "mic_consent/mic_consent.h"
#include "program/boot.h"
#include "program/first_screen.h"
#include "program/desktop/shell_desktop_services.h"
#include "program/desktop/shell_device_dialogs.h"
#include "program/desktop/shell_hub_window.h"
#include "program/desktop/shell_picture_dialog.h"
#include "office_bridge/queue.h"
#include "program/lifecycle.h"
#include "program/program.h"

namespace quillmere::program::desktop {

int run(std::vector<std::string> args) {
  // What the boot sequence asks of the shell. Single instance, log files, dialogs and autostart
  // are in place before the event loop starts, so there is nothing left to register at boot.
  ShellHooks boot_hooks;
  boot_hooks.app_data_dir = []() -> std::optional<std::filesystem::path> { return desktop_shell::app_data_dir(); };
  boot_hooks.allow_asset_scope = [](const std::filesystem::path& folder) {
    return desktop_shell::allow_asset_folder(folder);
  };
  desktop_shell::ShellOptions options = desktop_shell::default_shell_options(std::move(args));
  // The office connector and the mail add-on each know one port. Under the end-to-end driver the
  // road gives ports of its own, so that another program instance running beside it (holding a
  // port) neither answers nor keeps the road's bridge from listening.
  const auto e2e_port = [&](const char* name) -> std::optional<std::uint16_t> {
    const char* port = std::getenv(name);
    if (!options.e2e_driver || port == nullptr) return std::nullopt;
    unsigned value = 0;
    const std::string_view text(port);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  };
  boot_hooks.office_bridge_port = e2e_port("QUILLMERE_E2E_OFFICE_BRIDGE_PORT").value_or(office_bridge::kBridgePort);
  boot_hooks.mail_bridge_port = e2e_port("QUILLMERE_E2E_MAIL_BRIDGE_PORT");
  set_shell_hooks(std::move(boot_hooks));

  // Under the end-to-end driver a print goes to this PDF file instead of the system dialog.
  std::optional<std::string> print_to_pdf;
  if (const char* pdf = std::getenv("QUILLMERE_E2E_PRINT_TO_PDF"); options.e2e_driver && pdf != nullptr && pdf[0] != '\0')
    print_to_pdf = std::string(pdf);

  desktop_shell::ShellHooks hooks;
  hooks.setup = [](app::AppHandlePtr handle, std::function<void()> ready) {
    run_boot_sequence(std::move(handle), std::move(ready));
  };
  hooks.dispatch = [](app::CommandCall&& call) { return dispatch_command(std::move(call)); };
  hooks.serves_before_up = [](std::string_view command) { return serves_before_boot_ends(command); };
  hooks.window_destroyed = [](std::string label) { on_window_destroyed(std::move(label)); };
  hooks.permission = [](std::string_view label, app::PermissionKind kind) {
    return on_permission_request(label, kind);
  };
  hooks.website_data = [](std::optional<std::filesystem::path> dir) { mic_consent::set_website_data_dir(std::move(dir)); };
  hooks.first_screen = []() -> std::optional<desktop_shell::FirstScreen> {
    std::optional<StartScreen> known = screen_known_at_start();
    if (!known) return std::nullopt;
    return desktop_shell::FirstScreen{std::move(known->screen), std::move(known->language), std::move(known->name)};
  };
  hooks.exit = [] { run_exit_sequence(); };
  hooks.dialogs_ready = [print_to_pdf](desktop_shell::FileDialogs& dialogs, std::function<void(std::function<void()>)> post) {
    // The profile-picture picker opens the native chooser; its answer continues the call.
    user::set_picture_file_dialog(std::make_shared<ShellPictureDialog>(dialogs, post));
    // The window's clipboard and printer serve the desktop integration's commands.
    desktop_integration::set_platform_clipboard(std::make_shared<ShellClipboard>(post));
    desktop_integration::set_document_printer(std::make_shared<ShellPrinter>(post, print_to_pdf));
    // The editor window's save and open dialogs wait on their command's worker for the answer.
    thimra_editor::set_device_dialogs(std::make_shared<ShellDeviceDialogs>(dialogs, std::move(post)));
  };
  // The hub's start-up size is set on the shell's window "main".
  hooks.windows_ready = [](desktop_shell::WindowControl& windows, std::function<void(std::function<void()>)> post) {
    desktop_integration::set_hub_window(std::make_shared<ShellHubWindow>(windows, std::move(post)));
  };
  // The hub's start-up sizing runs once before the window is first shown too, on the window not
  // shown yet, so that it opens at that size and place; boot step 19 then finds it there.
  hooks.before_main_shown = [](desktop_shell::WindowControl& windows) {
    ShellHubWindow unshown(windows, [](std::function<void()> task) { task(); });
    (void)desktop_integration::size_main_window_on_boot(&unshown);
  };
  // Under the end-to-end driver (a test that already drives the whole page), guarded fetches may
  // reach loopback, where the test's stand-in pages and search services listen. Never otherwise.
  if (options.e2e_driver) http_client::allow_loopback_for_tests(true);
  // The driver's forge stand-in answers for the forges' hosts on loopback.
  if (options.e2e_driver) forge_release::route_hosts_from_environment();
  // The driver's media file host (generated results) speaks TLS with a certificate of its own.
  if (const char* ca = std::getenv("QUILLMERE_E2E_MEDIA_CA"); options.e2e_driver && ca != nullptr && ca[0] != '\0')
    media_source::trust_ca_file_for_tests(std::string(ca));
  return desktop_shell::run_shell(std::move(hooks), std::move(options));
}

}  // namespace quillmere::program::desktop
