/*
 * Creates SSH keys, writes and looks up Host blocks in the SSH config, and tests a host, with
 * ssh-keygen and ssh run as child processes. The ssh_assist functions take the page's requests,
 * find the home folder, clean up the input and shape the JSON answer; the functions ending in _at
 * do the work on the values they are given. The sanitized label ties the parts together: it names
 * the key file, the marker line and the IdentityFile entry, so those three must change together.
 */
#include "ssh_identity/assistant.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/command_args.h"
#include "app/reply.h"
#include "fsio/file_io.h"
#include "git_identity/captured_run.h"
#include "ssh_machine/config_file.h"
#include "utils/utf8.h"

namespace quillmere::ssh_identity {

namespace fs = std::filesystem;

namespace {

// A fixed ASCII set, so the result does not depend on the locale and bytes above 127 are never
// blanks.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b". A carriage return stays on
// its line, so callers strip it themselves.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Status set_mode(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0)
    return fail(fmt::format("chmod {:o} failed for {}: {}", mode, path.string(), std::strerror(errno)));
  return {};
}

// A HOME that is not valid UTF-8 counts as missing, since the path is later put into messages.
std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !utils::is_valid_utf8(home)) return std::nullopt;
  return fs::path(home);
}

// The lines ssh's -v adds: the diagnostics, and the few plain lines verbose mode also prints.
bool is_verbose_line(std::string_view line) {
  return line.starts_with("debug") || line.starts_with("OpenSSH_") || line.starts_with("Authenticated to ") ||
         line.starts_with("Transferred: ") || line.starts_with("Bytes per second");
}

// Turns an exception into a failed result. The commands call it inside reply.finish, so without it
// a throwing body would skip finish and leave the call unanswered.
template <class F>
auto guarded(const char* command, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(fmt::format("{} failed: {}", command, e.what()));
  }
}

}  // namespace

// The switch has no default, so a compiler can warn when a new verdict is not handled; kError
// shares the final return.
std::string_view as_str(SshTestVerdict verdict) {
  switch (verdict) {
    case SshTestVerdict::kConnected: return "connected";
    case SshTestVerdict::kKeyRejected: return "key_rejected";
    case SshTestVerdict::kRefused: return "refused";
    case SshTestVerdict::kError: break;
  }
  return "error";
}

std::string_view detail(SshTestVerdict verdict) {
  switch (verdict) {
    case SshTestVerdict::kConnected: return "The host authenticated the key: the identity works.";
    case SshTestVerdict::kKeyRejected:
      return "The host refused the key \u2014 is the public key pasted on the forge yet? (Account \u2192 Settings "
             "\u2192 SSH keys.) Nothing is wrong with the key file itself.";
    case SshTestVerdict::kRefused:
      return "The host did not answer \u2014 check the network, the hostname and the alias spelling.";
    case SshTestVerdict::kError: break;
  }
  return "The ssh test ended without a clear verdict \u2014 the raw output rides the detail.";
}

// Leading separators are dropped because a dash is added only once there is output, and a trailing
// one is popped at the end: " My Key!! 2" gives "my-key-2". The result can be empty, which callers
// must refuse. As it holds no slash, blank or newline, it fits in a file name and on a marker
// line.
std::string sanitize_label(std::string_view label) {
  std::string out;
  bool dashed = false;
  for (size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      dashed = false;
    } else if (!out.empty() && !dashed) {
      out += '-';
      dashed = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// Compares the whole trimmed line, so the label "work" is not found in "# quillmere:work-2".
bool config_has_block(std::string_view config, std::string_view label) {
  const std::string marker = fmt::format("# quillmere:{}", label);
  for (const std::string& line : split_lines(config))
    if (trim(line) == marker) return true;
  return false;
}

// The marker must stay as config_has_block looks for it, and the IdentityFile name as keygen_at
// builds it. IdentitiesOnly makes ssh offer the configured key rather than every key an agent
// holds. The leading newline sets the block off from the text before it.
std::string render_host_block(std::string_view label, std::string_view alias, std::string_view host) {
  return fmt::format(
      "\n# quillmere:{0}\nHost {1}\n    HostName {2}\n    User git\n    IdentityFile ~/.ssh/id_ed25519_quillmere_{0}\n"
      "    IdentitiesOnly yes\n",
      label, alias, host);
}

// Collects from the first Host line that names the alias up to the next Host or Match line, or the
// end. With "Host a b", "  User git" and "Host c", the alias "B" gives the first two lines. A
// marker above the Host line is not part of the result.
std::optional<std::string> extract_host_block(std::string_view config, std::string_view alias_given) {
  const std::string alias = ascii_lower(trim(alias_given));
  if (alias.empty()) return std::nullopt;
  std::vector<std::string> collected;
  bool open = false;
  for (const std::string& raw : split_lines(config)) {
    std::string d = raw;
    while (!d.empty() && is_space(d.back())) d.pop_back();
    const std::string e = trim(d);
    // The keyword ends at a blank, a tab or "=", so "Host=a" is read too. A line without a
    // separator gets an empty keyword, which is why split is a valid position wherever it is used
    // below.
    const size_t split = e.find_first_of(" \t=");
    const std::string keyword = split == std::string::npos ? std::string() : ascii_lower(trim(e.substr(0, split)));
    const bool keyword_line = keyword == "host" || keyword == "match";
    if (keyword_line) {
      // A new section ends the open block, so a later block naming the same alias is not added.
      if (open) break;
      if (keyword == "host") {
        const std::string patterns = ascii_lower(trim(e.substr(split + 1)));
        std::string_view rest = patterns;
        bool match = false;
        // Patterns are compared as plain words, not expanded: "Host *" matches only the alias "*".
        while (!rest.empty()) {
          while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
          size_t j = 0;
          while (j < rest.size() && !is_space(rest[j])) ++j;
          if (rest.substr(0, j) == alias) match = true;
          rest.remove_prefix(j);
        }
        if (match) {
          open = true;
          collected.push_back(d);
        }
      }
      // The opening line was already collected above; going on here keeps it from being added
      // twice, and keeps other section lines out.
      continue;
    }
    if (open) collected.push_back(d);
  }
  if (collected.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < collected.size(); ++i) out += (i ? "\n" : "") + collected[i];
  return out;
}

// The greeting is looked for before the exit code, because forges that give no shell may greet the
// user and still end with 1: code 1 with "successfully authenticated" is kConnected. A missing
// code equals neither 0 nor 255, so without a greeting it ends as kError.
SshTestVerdict map_test_verdict(std::optional<int> code, std::string_view err, std::string_view out) {
  const std::string text = std::string(out) + "\n" + std::string(err);
  auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
  if (has("successfully authenticated") || has("Hi ") || has("Welcome to")) return SshTestVerdict::kConnected;
  if (code == 0) return SshTestVerdict::kConnected;
  // ssh uses 255 for its own failures, while other codes come from the remote side. A 255 with
  // none of these phrases, such as a failed host key check, stays kError.
  if (code == 255) {
    if (has("Permission denied")) return SshTestVerdict::kKeyRejected;
    if (has("Connection refused") || has("Could not resolve hostname") || has("Connection timed out") ||
        has("Network is unreachable"))
      return SshTestVerdict::kRefused;
  }
  return SshTestVerdict::kError;
}

Result<std::string> keygen_at(const fs::path& folder, std::string_view label, std::string_view comment,
                              std::string_view passphrase) {
  if (label.empty()) return fail(std::string("the key label is empty: refuse"));
  const fs::path key = folder / fmt::format("id_ed25519_quillmere_{}", label);
  fs::path pub = key;
  pub += ".pub";
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link under either name counts as
  // taken.
  if (fs::exists(fs::symlink_status(key, ec)) || fs::exists(fs::symlink_status(pub, ec))) {
    const std::string name = key.filename().native();
    return fail(fmt::format(
        "Refused: ~/.ssh/{} (or its .pub) already exists \u2014 nothing was overwritten. Pick another label; the "
        "refusal is the safety.",
        utils::is_valid_utf8(name) ? name : "?"));
  }
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  // Also applied to a folder that already existed, since create_directories does not report that
  // as an error.
  if (Status st = set_mode(folder, 0700); !st) return fail(st.error());
  // -N is passed even when the passphrase is empty: it then makes an unencrypted key, and without
  // it ssh-keygen would prompt.
  auto run = git_identity::run_captured(
      "ssh-keygen", {"-q", "-t", "ed25519", "-N", std::string(passphrase), "-C", std::string(comment), "-f", key.string()});
  if (!run) return fail(fmt::format("ssh-keygen spawn failed: {}", run.error()));
  // The check above found neither file, so these removals clear what the failed run left, and the
  // label can be used again.
  if (run->code != 0) {
    fs::remove(key, ec);
    fs::remove(pub, ec);
    return fail(fmt::format("ssh-keygen failed: {}", trim(run->err)));
  }
  // ssh ignores a private key that others can read, so failing to set this mode fails the call.
  if (Status st = set_mode(key, 0600); !st) return fail(st.error());
  if (Status st = set_mode(pub, 0644); !st) return fail(st.error());
  Result<std::string> text = fsio::read_file(pub);
  if (!text) return fail(fmt::format("the public key could not be read back: {}", text.error()));
  return trim(*text);
}

Result<bool> append_host_block_at(const fs::path& config, std::string_view label, std::string_view alias,
                                  std::string_view host) {
  if (alias.empty() || host.empty()) return fail(std::string("the alias and the host are both required for the config block"));
  // A line break would end the HostName or Host line early and turn the rest into a directive of
  // its own.
  if (alias.find_first_of("\r\n") != std::string_view::npos || host.find_first_of("\r\n") != std::string_view::npos)
    return fail(std::string("the alias and the host must be one line each \u2014 nothing was written to the config"));
  std::string text = fsio::read_file(config).value_or("");
  // Only the marker decides: a block with this label is kept as it is, even if its alias or host
  // differs from those given.
  if (config_has_block(text, label)) return false;
  // Closes an unfinished last line first; the newline that starts the block then yields a blank
  // line instead of merely ending that one.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += render_host_block(label, alias, host);
  if (Status st = ssh_machine::rewrite_config(config, text); !st)
    return fail(fmt::format("cannot write {}: {}", config.string(), st.error()));
  // The mode goes on the link's target, the file that was written. Its result is ignored because
  // the block is already in place.
  if (Result<fs::path> target = ssh_machine::write_target(config)) ::chmod(target->c_str(), 0600);
  return true;
}

// BatchMode keeps ssh from waiting for a password or passphrase. With accept-new, an unknown
// host's key is recorded, while a changed one is still refused. A failed connection is not an
// error here but an outcome with its verdict; only an empty host or a failed spawn is.
Result<SshTestOutcome> ssh_test_at(std::string_view host_given, std::uint64_t seconds) {
  const std::string host = trim(host_given);
  if (host.empty()) return fail(std::string("the host is empty: refuse"));
  // -v: the one connection also tells which host key the server presented.
  auto run = git_identity::run_captured("ssh", {"-T", "-v", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new",
                                                "-o", fmt::format("ConnectTimeout={}", seconds), host});
  if (!run) return fail(fmt::format("ssh spawn failed: {}", run.error()));
  std::optional<std::string> host_key;
  std::vector<std::string> plain;
  for (const std::string& line : split_lines(run->err)) {
    std::string l = line;
    // ssh can end its messages with a carriage return and newline, and split_lines removes only
    // the newline.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // "debug1: Server host key: ssh-ed25519 SHA256:abc" gives "ssh-ed25519 SHA256:abc". The prefix
    // is required so that a banner quoting the phrase is not taken for it.
    if (constexpr std::string_view mark = "Server host key: "; l.starts_with("debug1: ") && l.find(mark) != std::string::npos)
      host_key = trim(std::string_view(l).substr(l.find(mark) + mark.size()));
    if (!is_verbose_line(l)) plain.push_back(l);
  }
  std::string err;
  for (const std::string& l : plain) err += l + "\n";
  // The verdict sees only the plain lines, so the phrases it looks for cannot be matched by a
  // diagnostic.
  SshTestOutcome outcome{map_test_verdict(run->code, err, run->out), {}, host_key};
  std::string tail;
  // Keeps the last six plain lines: nine lines start at index 3. The comparison keeps the unsigned
  // subtraction from wrapping when there are fewer.
  const size_t from = plain.size() > 6 ? plain.size() - 6 : 0;
  for (size_t i = from; i < plain.size(); ++i) tail += (i > from ? "\n" : "") + plain[i];
  outcome.detail = std::string(detail(outcome.verdict));
  // The tail comes from the error stream alone; standard output counts for the verdict but is not
  // shown.
  if (!trim(tail).empty()) outcome.detail += "\n\nRaw ssh output:\n" + tail;
  return outcome;
}

Result<nlohmann::ordered_json> ssh_assist_keygen(const SshAssistKeygenRequest& req) {
  const std::string label = sanitize_label(req.label);
  if (label.empty())
    return fail(std::string(
        "The key label is empty after sanitization \u2014 pick a short name (letters, digits, dashes)."));
  std::optional<fs::path> home = home_folder();
  if (!home) return fail(std::string("the HOME directory could not be resolved"));
  const fs::path folder = *home / ".ssh";
  const std::string comment = req.comment.value_or("quillmere-" + label);
  // The key pair comes before the config, so a refused or failed generation never leaves a block
  // naming a key that was not made.
  Result<std::string> public_key = keygen_at(folder, label, comment, req.passphrase.value_or(""));
  if (!public_key) return fail(public_key.error());
  bool appended = false;
  // The block needs both values. With only one of them the key is still made and config_appended
  // stays false, as it does when the label already has a block.
  if (req.alias && req.host) {
    Result<bool> done = append_host_block_at(folder / "config", label, trim(*req.alias), trim(*req.host));
    if (!done) return fail(done.error());
    appended = *done;
  }
  nlohmann::ordered_json out;
  out["config_appended"] = appended;
  out["filename"] = "id_ed25519_quillmere_" + label;
  out["instructions"] = std::string(kInstructions);
  out["public_key"] = *public_key;
  return out;
}

Result<nlohmann::ordered_json> ssh_assist_test(const SshAssistTestRequest& req) {
  // No value gives 10 seconds, 0 becomes 1 and 120 becomes 30.
  const std::uint64_t seconds = std::clamp<std::uint64_t>(req.timeout_secs.value_or(10), 1, 30);
  Result<SshTestOutcome> outcome = ssh_test_at(req.host, seconds);
  if (!outcome) return fail(outcome.error());
  nlohmann::ordered_json out;
  out["detail"] = outcome->detail;
  // The key is present even without a host key; its value is then null.
  out["host_key"] = outcome->host_key ? nlohmann::ordered_json(*outcome->host_key) : nlohmann::ordered_json();
  out["verdict"] = std::string(as_str(outcome->verdict));
  return out;
}

// Never reports an error: a missing home folder, an unreadable config and an unknown alias each
// give an empty block with found false.
nlohmann::ordered_json ssh_assist_show_block(const SshAssistShowBlockRequest& req) {
  std::string text;
  if (std::optional<fs::path> home = home_folder()) text = fsio::read_file(*home / ".ssh" / "config").value_or("");
  std::optional<std::string> block = extract_host_block(text, req.alias);
  nlohmann::ordered_json out;
  out["block"] = block.value_or("");
  out["found"] = block.has_value();
  return out;
}

void register_commands(app::CommandTable& table) {
  using app::arg;
  // Both wait on a child for as long as it takes: the call is answered from the runtime, so the
  // thread that delivered it (the window's) never waits with it.
  table.add(
      "ssh_assist_keygen",
      [](app::Reply reply, SshAssistKeygenRequest req) {
        // The inner function may run after this one has returned, so it holds its own copies of
        // the reply and the request.
        reply.continue_on_runtime([reply, req] {
          reply.finish(guarded("ssh_assist_keygen", [&] { return ssh_assist_keygen(req); }));
        });
      },
      app::reply(), arg<SshAssistKeygenRequest>("req"));
  table.add(
      "ssh_assist_test",
      [](app::Reply reply, SshAssistTestRequest req) {
        reply.continue_on_runtime([reply, req] {
          reply.finish(guarded("ssh_assist_test", [&] { return ssh_assist_test(req); }));
        });
      },
      app::reply(), arg<SshAssistTestRequest>("req"));
  // Answered directly, since it only reads the config and waits on no child.
  table.add(
      "ssh_assist_show_block", [](SshAssistShowBlockRequest req) { return ssh_assist_show_block(req); },
      arg<SshAssistShowBlockRequest>("req"));
}

}  // namespace quillmere::ssh_identity
