/*
 * Turns an agent's JSON request into a bounded RunRequest and holds the text checks that apply to
 * a command and its variables. The .ssh check cuts the command line into tokens and compares each
 * with the known spellings of a home folder, then looks at the character that follows, so that a
 * longer name such as .sshd does not match. The variable check and the approval token both walk a
 * name-ordered map, so their results do not depend on the order in which the agent listed the
 * variables. No state is kept between calls.
 */
#include "shell/params.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "crypto/digest.h"
#include "utils/text.h"

namespace quillmere::shell {

namespace {

std::optional<std::uint64_t> unsigned_of(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  // is_number_integer holds for signed and unsigned values alike, so negative ones need the test
  // below. A float such as 3.0 is no integer here and counts as absent.
  if (it == params.end() || !it->is_number_integer()) return std::nullopt;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> nonempty_string(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

// One UTF-8 character at the front of `s`: its code point, or nothing when there is none.
std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return b;
  // The lead byte alone decides the length; continuation bytes are not checked, so malformed input
  // still yields some code point.
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // A character cut off by the end of the text gives U+FFFD, which is_word_char does not count as
  // a word character.
  if (static_cast<int>(s.size()) < len) return 0xFFFD;
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b & (0x3F >> (len - 1));
  for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// Letters and digits of any script count as word characters: an ASCII test for the ASCII range
// and, above it, everything but the few punctuation and space blocks a path might hold.
bool is_word_char(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '_';
  if (c >= 0x2000 && c <= 0x206F) return false;  // general punctuation and spaces
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c == 0x00A0 || c == 0xFEFF || c == 0xFFFD) return false;
  if (c >= 0x00A1 && c <= 0x00BF) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA;
  return c != 0xD7 && c != 0xF7;
}

// False at the end of the text, so a path that stops right after .ssh still matches in the
// callers.
bool rest_begins_with_word_char(std::string_view rest) {
  auto c = first_char(rest);
  return c && is_word_char(*c);
}

// Variables that decide which program runs, which code the loader or the shell pulls in before
// the command, or how the shell reads the command line.
constexpr std::string_view kRefusedEnvNames[] = {
    "PATH", "BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "IFS", "PS4", "PROMPT_COMMAND", "CDPATH", "GLOBIGNORE",
    "GCONV_PATH", "HOSTALIASES", "LOCPATH", "NLSPATH", "MALLOC_CHECK_", "ZDOTDIR", "PYTHONSTARTUP", "PYTHONPATH",
    "PERL5OPT", "PERL5LIB", "RUBYOPT", "NODE_OPTIONS", "LUA_INIT", "GIT_SSH_COMMAND", "GIT_EXEC_PATH"};

constexpr std::string_view kSeparators = "\"&'(),;<>|";

// Unicode white space: ASCII's, NEL, NBSP and the space characters of U+1680, U+2000..U+200A,
// U+2028/9, U+202F, U+205F, U+3000. Gives the byte length of a separator at the front, or 0.
std::size_t separator_len(std::string_view s) {
  // `s` must not be empty, here and in char_len; the loop in argv_references_ssh_dir guarantees it
  // by testing i first.
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return (std::isspace(b) || kSeparators.find(static_cast<char>(b)) != std::string_view::npos) ? 1 : 0;
  auto c = first_char(s);
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  const char32_t cp = c.value_or(0);
  const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? std::min(len, s.size()) : 0;
}

std::size_t char_len(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  // The result is at least 1, so the scan always moves on. Stepping over whole characters also
  // keeps separator_len from taking a continuation byte for a lead byte.
  std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  return std::min(len, s.size());
}

}  // namespace

Result<RunRequest> parse_params_shaped(const nlohmann::json& params, bool shaped) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  // Parameters that are not an object are read as an empty one and so fail with the missing
  // command text.
  const nlohmann::json& p = params.is_object() ? params : kEmpty;
  RunRequest r;
  auto cmd = p.find("command");
  if (cmd == p.end() || !cmd->is_string()) return fail("Missing required parameter: command");
  r.command = std::string(utils::trim_whitespace(cmd->get<std::string>()));
  if (r.command.empty()) return fail("Missing required parameter: command");

  r.cwd = nonempty_string(p, "cwd");
  // start_run tests the folder again, because the lenient mode skips this test and the folder can
  // vanish in between.
  if (shaped && r.cwd) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*r.cwd, ec)) return fail(fmt::format("cwd is not a directory: {}", *r.cwd));
  }
  if (auto t = unsigned_of(p, "timeout_s")) {
    if (*t == 0) return fail("timeout_s must be at least 1");
    // The bound is applied while the value is still unsigned, so a huge number cannot overflow the
    // signed seconds count; 900 becomes 300.
    r.timeout = std::chrono::seconds(std::min(*t, kMaxTimeoutSeconds));
  }
  if (auto e = p.find("env"); e != p.end() && !e->is_null()) {
    if (!e->is_object()) return fail("env must be an object of string values (pass a JSON object, not a string)");
    std::map<std::string, std::string> env;
    for (auto it = e->begin(); it != e->end(); ++it) {  // nlohmann::json keeps keys in byte order
      if (!it.value().is_string()) return fail(fmt::format("env values must be strings: {}", it.key()));
      env[it.key()] = it.value().get<std::string>();
    }
    // An empty object leaves env unset, the same as no env at all.
    if (!env.empty()) r.env = std::move(env);
  }
  if (auto h = unsigned_of(p, "head_lines")) {
    if (*h == 0) return fail("head_lines must be at least 1");
    r.head_lines = *h;
  }
  if (auto t = unsigned_of(p, "tail_lines")) {
    if (*t == 0) return fail("tail_lines must be at least 1");
    r.tail_lines = *t;
  }
  r.workspace_root = nonempty_string(p, "workspace_root");
  return r;
}

// `rest` is what follows the home folder, with at most one more slash in front. ".ssh/config" and
// ".ssh-old" match, as neither '/' nor '-' is a word character; ".sshd" and ".ssh_old" do not.
bool home_segment_is_ssh(std::string_view rest) {
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (!rest.starts_with(".ssh")) return false;
  return !rest_begins_with_word_char(rest.substr(4));
}

bool token_references_ssh_dir(std::string_view token) {
  for (std::string_view prefix : {"~/.ssh", "$HOME/.ssh", "${HOME}/.ssh"}) {
    if (token.starts_with(prefix) && !rest_begins_with_word_char(token.substr(prefix.size()))) return true;
  }
  if (token.starts_with("/home/")) {
    std::string_view rest = token.substr(6);
    // The first slash ends the user name: "/home/u/.ssh/config" leaves "u/.ssh/config", and
    // ".ssh/config" goes to the segment test.
    if (auto slash = rest.find('/'); slash != std::string_view::npos && home_segment_is_ssh(rest.substr(slash + 1)))
      return true;
  }
  if (token.starts_with("/root/")) return home_segment_is_ssh(token.substr(6));
  return false;
}

bool argv_references_ssh_dir(std::string_view command) {
  std::vector<std::string_view> tokens;
  // The current token is the range from start up to i. The tokens are views into `command`, so
  // nothing is copied.
  std::size_t start = 0, i = 0;
  while (i < command.size()) {
    if (std::size_t sep = separator_len(command.substr(i))) {
      tokens.push_back(command.substr(start, i - start));
      i += sep;
      start = i;
    } else {
      i += char_len(command.substr(i));
    }
  }
  // The last token has no separator behind it, so the loop does not add it. It may be empty, as
  // may those between two adjacent separators; the loop below skips them.
  tokens.push_back(command.substr(start));
  for (std::string_view t : tokens) {
    if (t.empty()) continue;
    if (token_references_ssh_dir(t)) return true;
    // For "--key=~/.ssh/id" the whole token does not match, but the part after the first '=' does.
    if (auto eq = t.find('='); eq != std::string_view::npos && token_references_ssh_dir(t.substr(eq + 1))) return true;
  }
  return false;
}

std::string ssh_dir_refusal(std::string_view command) {
  return fmt::format(
      "Refused: this command references an .ssh directory ({}). On the privileged shell, your SSH identity is USED by "
      "the ssh/git/scp/rsync binaries — it is never READ, copied or selected by the agent. Re-run the command without "
      "any ~/.ssh path; the default identity applies. If the task genuinely needs a different key, ask the user to set "
      "it up (e.g. the ssh config file) — outside the chat.",
      command);
}

bool env_name_refused(std::string_view name) {
  if (name.starts_with("LD_") || name.starts_with("BASH_FUNC_") || name.starts_with("DYLD_")) return true;
  for (std::string_view refused : kRefusedEnvNames)
    if (name == refused) return true;
  return false;
}

std::optional<std::string> refused_env(const std::optional<std::map<std::string, std::string>>& env) {
  if (!env) return std::nullopt;
  for (const auto& [name, value] : *env)
    if (env_name_refused(name))
      return fmt::format("env {} is refused: it changes which program runs or what the shell reads before the "
                         "command. Put what the command needs into the command line itself.",
                         name);
  return std::nullopt;
}

std::string run_approval_token(std::string_view command, const std::optional<std::map<std::string, std::string>>& env,
                               const std::optional<std::string>& folder) {
  // This is the same trim as in parse_params_shaped, so the raw and the parsed command line give
  // the same token.
  std::string text(utils::trim_whitespace(command));
  if (env)
    for (const auto& [k, v] : *env) {
      // Appended as a char, because the literal "\0" would append nothing. The mark keeps the
      // fields apart: "ls" with A=1 and the folder /w is hashed as ls, NUL, A=1, NUL, NUL, /w, and
      // so differs from the plain command "lsA=1".
      text += '\0';
      text += k + "=" + v;
    }
  // No variable entry is empty (it holds '='), so the empty field marks the folder.
  if (folder) {
    text += '\0';
    text += '\0';
    text += *folder;
  }
  const auto digest = crypto::sha256(text);
  std::string hex = "sha256:";
  // The padding to two digits matters: the byte 10 must give "0a", so that the text always has 64
  // digits after the prefix.
  for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace quillmere::shell
