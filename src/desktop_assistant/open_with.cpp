/*
 * Offers the applications that can open a file or a web address, and opens the target with the one
 * chosen. The options functions ask xdg-mime and gio for the system's associations, match the ids
 * against the installed catalogue and answer JSON rows. The app_id of such a row is what
 * desktop_open_with and desktop_open_url_with take; they check target and id, then start
 * gtk-launch or, by way of launch_exec, the entry's own Exec line. Opened applications are started
 * detached and not waited for, while the association queries are read to their end.
 */
#include "desktop_assistant/open_with.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "desktop_assistant/desktop_apps.h"
#include "desktop_assistant/detached.h"
#include "desktop_assistant/frame.h"
#include "desktop_assistant/protected_roots.h"
#include "i18n/messages.h"
#include "layout/data_folders.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::desktop_assistant {

namespace {

constexpr std::string_view kNoFsWindows =
    "Folders open in Quillmere's own file-manager windows, which are not available in this build.";

// A key without a translation is shown as the key itself, so the refusal never has an empty text.
std::string translated(std::string_view key) {
  return i18n::try_translate(i18n::current_locale(), key).value_or(std::string(key));
}

// The normalised id: trimmed, every trailing ".desktop" removed; none when it is empty or holds
// "/" or "..".
std::optional<std::string> normalise_app_id(std::string_view raw) {
  std::string_view id = utils::trim_whitespace(raw);
  while (id.ends_with(".desktop")) id.remove_suffix(8);
  // The id is used as a bare entry name by gtk-launch and load_desktop_app_by_id, so anything that
  // could read as a path is refused. The suffix goes first: ".desktop" alone becomes empty and is
  // refused too.
  if (id.empty() || id.find('/') != std::string_view::npos || id.find("..") != std::string_view::npos)
    return std::nullopt;
  return std::string(id);
}

std::optional<DesktopApp> lookup(const std::vector<DesktopApp>& catalogue, const std::string& id) {
  for (const DesktopApp& a : catalogue)
    if (a.id == id) return a;
  // Reached only when the catalogue has no such id, so an entry that the catalogue leaves out can
  // still be found.
  return load_desktop_app_by_id(id);
}

bool is_file_manager_entry(const DesktopApp& app) {
  if (!app.categories) return false;
  return std::any_of(app.categories->begin(), app.categories->end(),
                     [](const std::string& c) { return utils::ascii_lowercase(c) == "filemanager"; });
}

// Used for the choices offered for files: a file manager, even when it is the registered handler,
// is treated as not installed. The choices for web addresses go through plain lookup.
std::optional<DesktopApp> lookup_no_fm(const std::vector<DesktopApp>& catalogue, const std::string& id) {
  auto app = lookup(catalogue, id);
  if (app && is_file_manager_entry(*app)) return std::nullopt;
  return app;
}

// The exec text is for display, with its field codes removed; launching goes by app_id and reads
// the entry again.
nlohmann::json option_of(const DesktopApp& a) {
  return {{"app_id", a.id}, {"name", a.name}, {"icon", a.icon ? nlohmann::json(*a.icon) : nlohmann::json(nullptr)},
          {"exec", strip_field_codes(a.exec)}};
}

// gio lists ids with the ".desktop" ending, while catalogue ids are compared without it. Unlike
// normalise_app_id, nothing is refused here.
std::string strip_desktop(std::string_view id) {
  while (id.ends_with(".desktop")) id.remove_suffix(8);
  return std::string(id);
}

// A short-lived reader program's whole standard output, or none when it cannot run.
std::optional<std::string> output_of(const std::string& program, std::vector<std::string> args) {
  if (!binary_on_path(program)) return std::nullopt;
  child_process::SpawnSpec plan{.program = program, .args = std::move(args)};
  plan.environment = child_process::EnvironmentBase::Inherited;
  plan.in = child_process::Stdio::Null;
  plan.err = child_process::Stdio::Null;
  auto child = child_process::spawn(plan);
  if (!child) return std::nullopt;
  std::string out;
  char buf[8192];
  // Reads to the end of the output before collecting the child; waiting for its exit first could
  // block for good once the pipe is full. The exit status is not looked at, so a program that
  // fails yields whatever it wrote, possibly an empty text, rather than none.
  for (ssize_t n; (n = ::read(child->out.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  child_process::reap(child->pid);
  return out;
}

// The Exec line of the catalogue entry, with `target` (a path or an address) as its file.
Status launch_exec(const std::string& id, const std::string& target, const std::optional<fs::path>& cwd) {
  auto app = lookup(load_catalog(), id);
  if (!app) return fail(fmt::format("Unknown app: {}", id));
  auto argv = exec_argv(*app, {target});
  if (!argv) return fail(argv.error());
  // start_detached takes the program apart from its arguments, so the first word is taken out of
  // the list.
  const std::string program = argv->front();
  argv->erase(argv->begin());
  if (auto ok = start_detached(program, *argv, cwd); !ok) return fail(fmt::format("{} failed: {}", program, ok.error()));
  return {};
}

}  // namespace

Status validate_external_url(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return fail("Malformed URL: no scheme.");
  const std::string scheme = utils::ascii_lowercase(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return fail(translated("errors.path.url_not_http"));
  std::string_view rest = url.substr(sep + 3);
  // The authority runs up to the first "/", "?" or "#", or to the end when there is none. Only its
  // presence is checked, so a third slash right after "://" is refused as an empty authority.
  if (rest.substr(0, rest.find_first_of("/?#")).empty()) return fail("Malformed URL: empty authority.");
  // The bytes are read as unsigned: where char is signed, the bytes of a non-ASCII character would
  // be negative and fall under 0x20.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return fail(translated("errors.path.url_control_chars"));
  return {};
}

// Reads the text line by line, keeping the first default application and the ids listed under
// "Registered applications"; the "Recommended applications" heading ends that list. For a default
// line ending in ": a.desktop", then the registered heading with a.desktop and b.desktop below it,
// the result is a.desktop and the list of both. The ids keep their ending, so callers strip it.
std::pair<std::optional<std::string>, std::vector<std::string>> parse_gio_mime_output(std::string_view text) {
  std::optional<std::string> def;
  std::vector<std::string> apps;
  bool registered = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = utils::trim_whitespace(text.substr(start, end - start));
    start = end + 1;
    if (!def && line.find("Default application") != std::string_view::npos) {
      if (std::size_t colon = line.find(": "); colon != std::string_view::npos) {
        std::string_view v = utils::trim_whitespace(line.substr(colon + 2));
        if (!v.empty()) def = std::string(v);
        continue;
      }
    }
    if (line.starts_with("Registered applications")) {
      registered = true;
      continue;
    }
    if (line.starts_with("Recommended applications")) {
      registered = false;
      continue;
    }
    if (!registered) continue;
    std::string_view word = line.substr(0, line.find_first_of(" \t"));
    // Lines under the heading that are not entry ids are passed over, and a repeated id keeps its
    // first place.
    if (word.ends_with(".desktop") && std::find(apps.begin(), apps.end(), word) == apps.end()) apps.emplace_back(word);
  }
  return {def, apps};
}

// Answers as much as it could learn: nothing without a usable type from xdg-mime, the type alone
// when gio cannot run, otherwise also the default and the registered applications.
GioMimeResolution gio_mime_resolution(const std::string& path) {
  GioMimeResolution r;
  auto filetype = output_of("xdg-mime", {"query", "filetype", path});
  if (!filetype || !utils::is_valid_utf8(*filetype)) return r;
  const std::string mime(utils::trim_whitespace(*filetype));
  if (mime.empty()) return r;
  r.mime = mime;
  auto listed = output_of("gio", {"mime", mime});
  if (!listed) return r;
  auto [def, apps] = parse_gio_mime_output(utils::utf8_lossy(*listed));
  r.default_app = std::move(def);
  r.apps = std::move(apps);
  return r;
}

bool is_file_manager_app(std::string_view id) {
  for (const DesktopApp& a : load_catalog()) {
    if (a.id != id) continue;
    if (is_file_manager_entry(a)) return true;
    break;
  }
  // Also reached when the catalogue holds the entry without a file manager category, so these
  // well-known names are recognised either way.
  const std::string l = utils::ascii_lowercase(id);
  return l.find("nautilus") != std::string::npos || l == "files" || l == "org.gnome.files";
}

// Takes the extension without its dot, in any case: "DOCX" gives "office" and "onlyoffice". The
// second value is a search text for ranking the installed applications, not an id to launch.
std::pair<std::string, std::string> family_for_ext(std::string_view extension) {
  static const std::vector<std::string_view> office{"docx", "xlsx", "pptx", "odt", "ods", "odp", "doc", "xls", "ppt"};
  static const std::vector<std::string_view> mail{"eml", "msg", "mbox"};
  static const std::vector<std::string_view> code{"js",  "ts",   "tsx", "jsx", "py",  "rs",   "go",   "java", "c",
                                                  "cpp", "h",    "hpp", "css", "scss", "json", "yaml", "yml", "toml",
                                                  "sh",  "sql",  "xml", "html", "md",  "txt",  "log",  "ini", "conf"};
  const std::string e = utils::ascii_lowercase(extension);
  auto in = [&](const std::vector<std::string_view>& list) { return std::find(list.begin(), list.end(), e) != list.end(); };
  if (in(office)) return {"office", "onlyoffice"};
  if (in(mail)) return {"mail", "thunderbird"};
  if (in(code)) return {"code", "thimraeditor"};
  return {"other", ""};
}

Status desktop_open_with(const std::string& path, const std::string& app_id) {
  const fs::path p = expand_tilde(fs::path(path));
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return fail(fmt::format("No such file: {}", path));
  auto id = normalise_app_id(app_id);
  if (!id) return fail(fmt::format("Invalid app id: {}", app_id));
  if (is_file_manager_app(*id)) return fail(std::string(kNoFsWindows));
  const std::optional<fs::path> cwd = home_dir();
  if (binary_on_path("gtk-launch")) {
    const std::string uri = path_to_file_uri(p.string());
    // gtk-launch gets the file as a URI, while the fallback below hands the plain path to the Exec
    // line. The fallback covers both a missing gtk-launch and one that could not be started.
    if (auto ok = start_detached("gtk-launch", {*id, uri}, cwd); ok) {
      utils::log_info("quillmere_engine::plugins::desktop_assistant", "[491 D.7.3] desktop_open_with: gtk-launch {} {}",
                      *id, p.string());
      return {};
    } else {
      utils::log_warn("quillmere_engine::plugins::desktop_assistant",
                      "[491 D.7.3] desktop_open_with: gtk-launch {} failed: {}: falling back to the raw Exec", *id,
                      ok.error());
    }
  }
  return launch_exec(*id, p.string(), cwd);
}

Status desktop_open_url_with(const std::string& url, const std::string& app_id) {
  if (auto ok = validate_external_url(url); !ok) return ok;
  auto id = normalise_app_id(app_id);
  if (!id) return fail(fmt::format("Invalid app id: {}", app_id));
  if (binary_on_path("gtk-launch")) {
    // Unlike in desktop_open_with, a gtk-launch that cannot be started ends the call here; the
    // Exec line is used only when gtk-launch is not installed.
    if (auto ok = start_detached("gtk-launch", {*id, url}, std::nullopt); !ok)
      return fail(fmt::format("gtk-launch {} failed: {}", *id, ok.error()));
    return {};
  }
  return launch_exec(*id, url, std::nullopt);
}

Status desktop_open_default_app(const std::string& path) {
  const fs::path p = expand_tilde(fs::path(path));
  std::error_code ec;
  if (!fs::exists(p, ec)) return fail(fmt::format("No such file: {}", path));
  if (fs::is_directory(p, ec)) return fail(std::string(kNoFsWindows));
  if (auto ok = start_detached("xdg-open", {p.string()}, std::nullopt); !ok)
    return fail(fmt::format("xdg-open failed: {}", ok.error()));
  return {};
}

Result<nlohmann::json> desktop_open_with_options(const std::string& path) {
  const fs::path p = expand_tilde(fs::path(path));
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return fail(fmt::format("No such file: {}", path));
  // The dot is dropped, so "report.DOCX" gives "DOCX". A name without an extension, or with one
  // that is not valid UTF-8, is left with an empty text and falls into the family "other".
  std::string ext = p.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  if (!utils::is_valid_utf8(ext)) ext.clear();
  const auto [family, query] = family_for_ext(utils::ascii_lowercase(ext));
  const GioMimeResolution mime = gio_mime_resolution(p.string());
  const std::vector<DesktopApp> catalogue = load_catalog();
  std::optional<DesktopApp> preferred;
  // An installed application that suits the family wins over the system's default. The default is
  // preferred only when the ranking is empty, and then only if it is found and is no file manager.
  if (auto ranked = rank_app_matches(catalogue, query); !ranked.empty()) preferred = *ranked.front();
  else if (mime.default_app) preferred = lookup_no_fm(catalogue, strip_desktop(*mime.default_app));
  nlohmann::json alternatives = nlohmann::json::array();
  std::vector<std::string> candidates;
  // The default goes first, so when a family application is preferred instead, the default heads
  // the alternatives. It may come again in the registered list, which is why ids already taken are
  // skipped below.
  if (mime.default_app) candidates.push_back(*mime.default_app);
  candidates.insert(candidates.end(), mime.apps.begin(), mime.apps.end());
  for (const std::string& c : candidates) {
    if (alternatives.size() >= 6) break;
    const std::string id = strip_desktop(c);
    if (preferred && id == preferred->id) continue;
    if (std::any_of(alternatives.begin(), alternatives.end(), [&](const auto& a) { return a["app_id"] == id; })) continue;
    if (auto app = lookup_no_fm(catalogue, id)) alternatives.push_back(option_of(*app));
  }
  return nlohmann::json{{"family", family},
                        {"mime", mime.mime ? nlohmann::json(*mime.mime) : nlohmann::json(nullptr)},
                        {"preferred", preferred ? option_of(*preferred) : nlohmann::json(nullptr)},
                        {"alternatives", std::move(alternatives)}};
}

nlohmann::json desktop_url_open_options() {
  // When gio cannot run, the text is empty and the parser finds nothing, so the answer is a null
  // default with no alternatives.
  const std::string text = utils::utf8_lossy(output_of("gio", {"mime", "x-scheme-handler/https"}).value_or(""));
  auto [def, apps] = parse_gio_mime_output(text);
  const std::vector<DesktopApp> catalogue = load_catalog();
  std::optional<DesktopApp> default_app;
  if (def) default_app = lookup(catalogue, strip_desktop(*def));
  nlohmann::json alternatives = nlohmann::json::array();
  for (const std::string& c : apps) {
    const std::string id = strip_desktop(c);
    // Compared with the id that gio named, not with the entry found, so a default missing from
    // this machine is not offered as an alternative either.
    if (def && id == strip_desktop(*def)) continue;
    if (std::any_of(alternatives.begin(), alternatives.end(), [&](const auto& a) { return a["app_id"] == id; })) continue;
    if (auto app = lookup(catalogue, id)) alternatives.push_back(option_of(*app));
    // Tested after the append, so the list stops at six, the same limit as for files.
    if (alternatives.size() > 5) break;
  }
  return {{"default", default_app ? option_of(*default_app) : nlohmann::json(nullptr)},
          {"alternatives", std::move(alternatives)}};
}

Status desktop_open_software_manager(const std::string& app_name) {
  std::string name;
  // Drops the shell's special characters and line breaks from the name, so "foo; bar" is searched
  // as "foo bar". The name is then passed as one separate argument.
  for (char c : app_name)
    if (std::string_view(";&|$`\n\r").find(c) == std::string_view::npos) name += c;
  // Tried in this order. The first one installed decides the outcome: if it cannot be started, the
  // next is not tried.
  const std::pair<const char*, const char*> managers[] = {{"gnome-software", "--search"}, {"snap-store", "search"}};
  for (const auto& [program, verb] : managers) {
    if (!binary_on_path(program)) continue;
    if (auto ok = start_detached(program, {verb, name}, std::nullopt); !ok)
      return fail(fmt::format("{} failed: {}", program, ok.error()));
    return {};
  }
  return fail("No software manager found on this machine (gnome-software or snap-store expected). Use the official "
              "download page instead.");
}

nlohmann::json desktop_open_file_guard(const std::string& path) {
  fs::path p = expand_tilde(fs::path(path));
  if (!p.is_absolute())
    if (auto data = layout::DataDir::find()) p = *data / p;
  // A denied path is answered as not existing, without looking and without the resolved path, so
  // the answer tells nothing about what lies there.
  if (path_is_denied(p)) return {{"exists", false}, {"denied", true}};
  std::error_code ec;
  return {{"exists", fs::exists(p, ec)}, {"denied", false}, {"absolute", utils::utf8_lossy(p.string())}};
}

}  // namespace quillmere::desktop_assistant
