#include "desktop_assistant/desktop_apps.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "user/text_case.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::desktop_assistant {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (!utils::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view piece = utils::trim_whitespace(value.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// Field-code letters that stand for something the launcher supplies; each is removed by
// strip_field_codes.
constexpr std::string_view kFieldCodes = "DFNUcdfikmnuv";

}  // namespace

std::vector<fs::path> app_dirs() {
  std::vector<fs::path> dirs;
  if (auto data_home = env("XDG_DATA_HOME")) dirs.push_back(fs::path(*data_home) / "applications");
  else if (auto home = env("HOME")) dirs.push_back(fs::path(*home) / ".local/share/applications");
  auto data_dirs = env("XDG_DATA_DIRS");
  if (data_dirs && utils::is_valid_utf8(*data_dirs)) {
    std::string_view rest = *data_dirs;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view piece = rest.substr(0, colon);
      if (!piece.empty()) dirs.push_back(fs::path(std::string(piece)) / "applications");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  } else {
    dirs.push_back("/usr/local/share/applications");
    dirs.push_back("/usr/share/applications");
  }
  return dirs;
}

std::optional<DesktopApp> parse_desktop_entry(std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  bool in_main = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = utils::trim_whitespace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(utils::trim_whitespace(line.substr(0, eq)));
    keys.try_emplace(std::move(key), std::string(utils::trim_whitespace(line.substr(eq + 1))));
  }
  auto value = [&](std::string_view key) -> const std::string* {
    auto it = keys.find(key);
    return it == keys.end() ? nullptr : &it->second;
  };
  auto non_empty = [&](std::string_view key) -> std::optional<std::string> {
    const std::string* v = value(key);
    if (!v || v->empty()) return std::nullopt;
    return *v;
  };
  if (const std::string* type = value("Type"); type && *type != "Application") return std::nullopt;
  if (const std::string* v = value("NoDisplay"); v && *v == "true") return std::nullopt;
  if (const std::string* v = value("Hidden"); v && *v == "true") return std::nullopt;
  auto exec = non_empty("Exec");
  if (!exec) return std::nullopt;
  DesktopApp app;
  app.name = non_empty("Name").value_or("");
  app.exec = std::move(*exec);
  app.icon = non_empty("Icon");
  app.comment = non_empty("Comment");
  app.startup_wm_class = non_empty("StartupWMClass");
  if (const std::string* v = value("MimeType")) app.mime_types = split_list(*v);
  if (const std::string* v = value("Categories")) app.categories = split_list(*v);
  const std::string* terminal = value("Terminal");
  app.terminal = terminal && *terminal == "true";
  return app;
}

std::vector<DesktopApp> load_catalog() {
  std::map<std::string, DesktopApp> by_id;
  for (const fs::path& dir : app_dirs()) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& file = it->path();
      if (file.extension() != ".desktop") continue;
      const std::string file_name = file.filename().string();
      if (!utils::is_valid_utf8(file_name)) continue;
      std::string id = file_name.substr(0, file_name.size() - std::string_view(".desktop").size());
      if (by_id.contains(id)) continue;
      auto text = read_text(file);
      if (!text) continue;
      auto app = parse_desktop_entry(*text);
      if (!app) continue;
      app->id = id;
      if (app->name.empty()) app->name = id;
      by_id.emplace(std::move(id), std::move(*app));
    }
  }
  std::vector<DesktopApp> out;
  out.reserve(by_id.size());
  for (auto& [id, app] : by_id) out.push_back(std::move(app));
  std::stable_sort(out.begin(), out.end(), [](const DesktopApp& a, const DesktopApp& b) {
    return user::unicode_lower(a.name) < user::unicode_lower(b.name);
  });
  return out;
}

std::optional<DesktopApp> load_desktop_app_by_id(std::string_view raw) {
  std::string_view id = utils::trim_whitespace(raw);
  while (id.ends_with(".desktop")) id.remove_suffix(std::string_view(".desktop").size());
  if (id.empty() || id.find('/') != std::string_view::npos || id.find("..") != std::string_view::npos)
    return std::nullopt;
  for (const fs::path& dir : app_dirs()) {
    auto text = read_text(dir / (std::string(id) + ".desktop"));
    if (!text) continue;
    auto app = parse_desktop_entry(*text);
    if (!app) continue;
    app->id = std::string(id);
    if (app->name.empty()) app->name = app->id;
    return app;
  }
  return std::nullopt;
}

std::string strip_field_codes(std::string_view exec) {
  std::string kept;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%') {
      kept += exec[i];
      continue;
    }
    if (i + 1 == exec.size()) {
      kept += '%';
      continue;
    }
    const char next = exec[i + 1];
    if (kFieldCodes.find(next) != std::string_view::npos) {
      ++i;
    } else if (next == '%') {
      kept += '%';
      ++i;
    } else {
      kept += '%';
    }
  }
  return utils::collapse_spaces(kept);
}

std::string exec_basename(std::string_view exec) {
  const std::string stripped = strip_field_codes(exec);
  std::string_view first = std::string_view(stripped).substr(0, stripped.find(' '));
  std::size_t slash = first.rfind('/');
  return std::string(slash == std::string_view::npos ? first : first.substr(slash + 1));
}

bool binary_on_path(std::string_view program) {
  auto path = env("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::error_code ec;
    if (fs::is_regular_file(fs::path(std::string(dir.empty() ? "." : dir)) / std::string(program), ec)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::string path_to_file_uri(std::string_view path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '/' || c == '_' || c == '~';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<std::vector<std::string>> exec_argv(const DesktopApp& app, const std::vector<std::string>& files) {
  std::vector<std::string> argv;
  bool used_files = false;
  // The program must be written in the line: a file code in its place leaves none.
  bool no_program = false;
  std::string word;
  bool in_word = false;
  const std::string_view exec = app.exec;
  auto end_word = [&] {
    if (in_word) argv.push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '"') {
      in_word = true;
      std::size_t j = i + 1;
      for (; j < exec.size() && exec[j] != '"'; ++j) {
        if (exec[j] == '\\' && j + 1 < exec.size() && std::string_view("\"`$\\").find(exec[j + 1]) != std::string_view::npos) {
          word += exec[++j];
        } else if (exec[j] == '%' && j + 1 < exec.size() && exec[j + 1] == '%') {
          word += '%';
          ++j;
        } else {
          word += exec[j];
        }
      }
      if (j >= exec.size()) return fail(fmt::format("App {} has an Exec line with an unclosed quote.", app.id));
      i = j;
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '%' && i + 1 < exec.size()) {
      const char code = exec[++i];
      switch (code) {
        case '%':
          word += '%';
          in_word = true;
          break;
        case 'f':
        case 'u':
        case 'F':
        case 'U': {
          used_files = true;
          const bool all = code == 'F' || code == 'U';
          const bool uri = code == 'u' || code == 'U';
          // A file code stands for whole arguments of its own.
          end_word();
          if (argv.empty()) no_program = true;
          for (std::size_t k = 0; k < files.size() && (all || k == 0); ++k)
            argv.push_back(uri ? path_to_file_uri(files[k]) : files[k]);
          break;
        }
        case 'i':
          end_word();
          if (app.icon) {
            argv.push_back("--icon");
            argv.push_back(*app.icon);
          }
          break;
        case 'c':
          word += app.name;
          in_word = true;
          break;
        default:
          // The deprecated codes and %k stand for nothing here.
          if (kFieldCodes.find(code) == std::string_view::npos) {
            word += '%';
            word += code;
            in_word = true;
          }
          break;
      }
    } else {
      word += c;
      in_word = true;
    }
  }
  end_word();
  if (argv.empty() || no_program) return fail(fmt::format("App {} has an empty Exec line.", app.id));
  if (!used_files)
    for (const std::string& f : files) argv.push_back(f);
  return argv;
}

std::vector<const DesktopApp*> rank_app_matches(const std::vector<DesktopApp>& catalogue, std::string_view query) {
  const std::u32string q = user::unicode_lower(utils::trim_whitespace(query));
  if (q.empty()) return {};
  struct Scored {
    int score;
    std::u32string name;
    const DesktopApp* app;
  };
  std::vector<Scored> scored;
  for (const DesktopApp& app : catalogue) {
    std::u32string n = user::unicode_lower(app.name);
    const std::u32string i = user::unicode_lower(app.id);
    int score = 0;
    if (n == q || i == q) score = 3;
    else if (n.starts_with(q) || i.starts_with(q)) score = 2;
    else if (n.find(q) != std::u32string::npos || i.find(q) != std::u32string::npos) score = 1;
    if (score > 0) scored.push_back({score, std::move(n), &app});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.name < b.name;
  });
  std::vector<const DesktopApp*> out;
  out.reserve(scored.size());
  for (const Scored& s : scored) out.push_back(s.app);
  return out;
}

std::string encode_icon_data_url(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return "";
  const char* type = path.extension() == ".svg" ? "image/svg+xml" : "image/png";
  return fmt::format("data:{};base64,{}", type, crypto::base64_encode(s.str()));
}

std::optional<std::string> resolve_app_icon_data_url(std::string_view raw) {
  const std::string name(utils::trim_whitespace(raw));
  if (name.empty() || name.find("..") != std::string::npos) return std::nullopt;
  std::error_code ec;
  if (name.starts_with('/')) {
    const fs::path p(name);
    if (fs::is_regular_file(p, ec) && (p.extension() == ".png" || p.extension() == ".svg"))
      return encode_icon_data_url(p);
    return std::nullopt;
  }
  std::vector<fs::path> roots;
  if (auto home = env("HOME")) {
    roots.push_back(fs::path(*home) / ".local/share/icons");
    roots.push_back(fs::path(*home) / ".local/share/flatpak/exports/share/icons");
  }
  roots.push_back("/usr/share/icons");
  roots.push_back("/usr/share/pixmaps");
  roots.push_back("/var/lib/flatpak/exports/share/icons");
  std::optional<std::pair<fs::path, unsigned long>> best_png;
  for (const fs::path& root : roots) {
    if (root.filename() == "pixmaps") {
      for (const char* ext : {".svg", ".png"}) {
        const fs::path f = root / (name + ext);
        if (fs::exists(f, ec)) return encode_icon_data_url(f);
      }
      continue;
    }
    fs::directory_iterator themes(root, ec);
    if (ec) continue;
    for (; themes != fs::directory_iterator(); themes.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      fs::directory_iterator sizes(themes->path(), e2);
      if (e2) continue;
      for (; sizes != fs::directory_iterator(); sizes.increment(e2)) {
        if (e2) break;
        const std::string size_name = sizes->path().filename().string();
        unsigned long size = 0;
        for (char c : size_name) {
          if (c < '0' || c > '9') break;
          size = size * 10 + static_cast<unsigned long>(c - '0');
        }
        for (const char* context : {"apps", "status", "legacy", "categories"}) {
          const fs::path folder = sizes->path() / context;
          std::error_code e3;
          if (fs::exists(folder / (name + ".svg"), e3)) return encode_icon_data_url(folder / (name + ".svg"));
          const fs::path png = folder / (name + ".png");
          if (fs::exists(png, e3) && (!best_png || size > best_png->second)) best_png = {png, size};
        }
      }
    }
  }
  if (best_png) return encode_icon_data_url(best_png->first);
  return std::nullopt;
}

}  // namespace quillmere::desktop_assistant
