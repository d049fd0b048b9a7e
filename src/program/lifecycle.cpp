#include "program/lifecycle.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/application.h"
#include "app/log.h"
#include "lsp/commands.h"
#include "mic_consent/mic_consent.h"
#include "program/boot.h"
#include "program/window_hooks.h"
#include "voice_loop/capture.h"

namespace quillmere::program {

using app::kEngineTarget;
using app::log_info;

namespace {

// Whether the web view holds microphone consent (the managed consent state of the voice loop).
bool microphone_consent(std::string_view webview_label) {
  return mic_consent::process_consent_state()->is_granted(webview_label);
}

}  // namespace

void run_boot_sequence(app::AppHandlePtr handle, std::function<void()> ready) {
  static std::once_flag once;
  std::call_once(once, [&] {
    if (Status st = start_boot(handle, shell_hooks(), std::move(ready)); !st) {
      std::fprintf(stderr, "quillmere-engine: start-up failed: %s\n", st.error().c_str());
      std::exit(1);
    }
  });
}

void run_exit_sequence() {
  static std::once_flag once;
  std::call_once(once, [] {
    wait_for_boot();
    exit_sequence();
  });
}

void on_window_destroyed(std::string label) {
  // A window's language servers are released on the blocking pool (stopping them may wait), so
  // that the shell's main thread returns at once.
  app::blocking_pool().post([label = std::move(label)] {
    lsp::release_window(label);
    voice_loop::end_sessions_of_webview(label);
  });
}

PermissionDecision decide_permission(std::string_view webview_label, PermissionKind kind, bool microphone_consent) {
  if (kind != PermissionKind::Microphone) return PermissionDecision::Default;
  if (microphone_consent) {
    log_info(kEngineTarget, "[670] permission request: microphone ALLOWED (consent) for {}", webview_label);
    return PermissionDecision::Allow;
  }
  log_info(kEngineTarget, "[670] permission request: microphone DEFAULT (no consent) for {}", webview_label);
  return PermissionDecision::Default;
}

PermissionDecision on_permission_request(std::string_view webview_label, PermissionKind kind) {
  return decide_permission(webview_label, kind, microphone_consent(webview_label));
}

}  // namespace quillmere::program
