// Asset requests from pages. The input is split at the first '\n': before it the raw request path
// (resolved as it is, and again appended to the scope folder's own path, against a real scope
// folder holding one file and a link to a secret file outside it), after
// it a Range header checked against a file size taken from the path's length and first bytes.
// Checked: a decoded path never holds a NUL, a served file is a regular file strictly inside the
// scope with no ".." component, and a parsed range lies within the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "desktop_shell/asset_protocol.h"
#include "desktop_shell/scheme_request.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere::desktop_shell;

struct Fixture {
  fs::path base;
  fs::path scope;
  Fixture() {
    std::string templ = (fs::temp_directory_path() / "qm-asset-fuzz-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    base = fs::canonical(templ);
    scope = base / "scope";
    fs::create_directories(scope / "sub");
    std::ofstream(scope / "sub" / "page.txt") << "inside";
    std::ofstream(base / "secret.txt") << "outside";
    fs::create_symlink(base / "secret.txt", scope / "link.txt");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void check_path(std::string_view raw_path) {
  if (auto decoded = percent_decode(raw_path)) {
    if (decoded->find('\0') != std::string::npos) std::abort();
  }
  const Fixture& f = fixture();
  auto served = resolve_scoped_file(raw_path, f.scope);
  if (!served) return;
  for (const auto& part : *served) {
    if (part == "..") std::abort();
  }
  const fs::path rel = served->lexically_relative(f.scope);
  if (rel.empty() || rel == "." || *rel.begin() == "..") std::abort();
  if (!fs::is_regular_file(*served)) std::abort();
}

void check_range(std::string_view header, std::uint64_t size) {
  bool unsatisfiable = true;
  auto range = parse_byte_range(header, size, unsatisfiable);
  if (range) {
    if (unsatisfiable) std::abort();
    if (range->first > range->last || range->last >= size) std::abort();
  }
  if (unsatisfiable && !header.starts_with("bytes=")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = raw.find('\n');
  const std::string_view path = raw.substr(0, newline);
  check_path(path);
  // The same bytes below the scope folder, so that ".." and the link inside it are reached.
  std::string below = "/";
  for (unsigned char c : fixture().scope.string()) below += fmt::format("%{:02X}", c);
  check_path(below + "%2F" + std::string(path));
  if (newline == std::string_view::npos) return 0;
  const std::string_view header = raw.substr(newline + 1);
  // Small sizes (0, 1, a few bytes) matter most for the edges; the path's bytes give big ones.
  std::uint64_t file_size = path.size();
  for (std::size_t i = 0; i < path.size() && i < 8; ++i) {
    file_size = (file_size << 8) | static_cast<unsigned char>(path[i]);
  }
  check_range(header, path.size() < 4 ? path.size() : file_size);
  check_range(header, UINT64_MAX);
  return 0;
}
