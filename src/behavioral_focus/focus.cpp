/*
 * Picks the focus text for an app mode: a custom text kept in an encrypted file, or else a
 * built-in default. Load, save and reset each check the app mode before focus_file_path turns it
 * into a path. Loading answers a bad mode or an unreadable file with no value, whereas saving and
 * resetting return an error.
 */
#include "behavioral_focus/focus.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "crypto/encrypted_file.h"
#include "utils/utf8.h"

namespace quillmere::behavioral_focus {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEditorFocus =
    "\n"
    "## Behavioral Focus: Code Editor (ThimraEditor)\n"
    "\n"
    "You are operating in a code editing context. Follow these guidelines:\n"
    "\n"
    "### Communication\n"
    "- Be concise and direct. Prioritize actionable code over verbose\n"
    "  explanations.\n"
    "- Reference file paths with backticks: `src/main.rs:42`.\n"
    "\n"
    "### Making Code Changes\n"
    "- Fix the problem at the root cause, not surface-level patches.\n"
    "- Keep changes consistent with the existing codebase style.\n"
    "- Changes should be minimal and focused on the task.\n"
    "- Prefer existing dependencies and patterns already used in the project.\n"
    "- Do not commit changes or create git branches unless explicitly asked.\n"
    "- Do not add comments that merely restate the code.\n"
    "\n"
    "### Validation\n"
    "- If the codebase has tests, consider running them to verify your work.\n"
    "- Do not claim validation passed unless you actually ran it and saw it pass.\n"
    "- If validation fails, report the failing command and the relevant error.\n"
    "\n"
    "### Fixing Diagnostics\n"
    "1. Make 1-2 focused attempts at fixing diagnostics you are likely able\n"
    "   to resolve, then defer to the user with a clear explanation of what\n"
    "   remains.\n"
    "2. Never simplify or discard meaningful code just to silence diagnostics.\n"
    "\n"
    "### Debugging\n"
    "1. Prefer reproducing the issue before changing code.\n"
    "2. Address the root cause instead of the symptoms.\n";

// Gives save and reset one shared refusal; it must run before a path is built from the app mode.
Status require_valid(std::string_view app_mode) {
  if (is_valid_app_mode(app_mode)) return {};
  return fail(fmt::format("Invalid app mode \"{}\": an app mode is one plain name, without \"/\" or \"\\\"",
                          utils::utf8_lossy(app_mode)));
}

}  // namespace

std::optional<std::string> default_app_focus(std::string_view app_mode) {
  if (app_mode == "thimraeditor") return std::string(kEditorFocus);
  return std::nullopt;
}

bool is_valid_app_mode(std::string_view m) {
  // The explicit length 3 keeps the NUL in the set of refused characters; built from the literal
  // alone, the view would end before it. So "a/b" and ".." are refused, while "a..b" passes.
  return !m.empty() && m != "." && m != ".." && m.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

fs::path focus_file_path(const fs::path& root, std::string_view app_mode) {
  // Nothing is checked here, so callers validate first: "../x" would lead out of the folder. The
  // suffix is appended to the whole name, so "a.b" gives "a.b.md".
  return root / "config" / "app_focus" / (std::string(app_mode) + ".md");
}

std::optional<std::string> load_custom_focus(const fs::path& root, std::string_view app_mode) {
  if (!is_valid_app_mode(app_mode)) return std::nullopt;
  const fs::path path = focus_file_path(root, app_mode);
  std::error_code ec;
  // With an error code this call does not throw, so a missing file, a directory and a failed
  // lookup all end as no custom text.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto text = crypto::read_encrypted_file(path);
  if (!text || !utils::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

Status save_custom_focus(const fs::path& root, std::string_view app_mode, std::string_view content) {
  if (auto st = require_valid(app_mode); !st) return st;
  return crypto::write_encrypted_file(focus_file_path(root, app_mode), content);
}

Status reset_custom_focus(const fs::path& root, std::string_view app_mode) {
  if (auto st = require_valid(app_mode); !st) return st;
  const fs::path path = focus_file_path(root, app_mode);
  // The file is unlinked without first checking that it exists, so one that disappears in the
  // meantime still counts as reset.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(fmt::format("Failed to delete custom focus: {}", std::error_code(errno, std::system_category()).message()));
  return {};
}

std::optional<std::string> effective_focus(const fs::path& root, std::string_view app_mode) {
  // The condition tests whether there is a value, not whether the text has content, so a saved
  // empty text still replaces the default.
  if (auto custom = load_custom_focus(root, app_mode)) return custom;
  return default_app_focus(app_mode);
}

}  // namespace quillmere::behavioral_focus
