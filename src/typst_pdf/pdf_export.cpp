/*
 * Turns Typst markup, images and fonts into a PDF by laying them out in a private temporary folder
 * and running the engine there in a confined child process. The parse functions check the shape of
 * the records first; generate_pdf then decodes and writes the files, run_engine waits for the
 * child while watching the stop signal and the time limit, and the child's standard error becomes
 * the message on failure. The folder lives as long as the PrivateFolder in generate_pdf, so the
 * result has to be read into memory before that function returns.
 */
#include "typst_pdf/pdf_export.h"

#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "codec/codec.h"
#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "typst_pdf/engine_child.h"
#include "utils/path_parts.h"

#ifndef QM_TYPST_ENGINE
#define QM_TYPST_ENGINE ""
#endif

namespace quillmere::typst_pdf {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Accepts a record either as an object, looked up by key, or as an array, looked up by position,
// so index must match the field's place in the record. A missing field and one of the wrong type
// give different errors.
Result<std::string> text_field(const codec::Value& record, std::string_view key, std::size_t index,
                               std::string_view what) {
  const codec::Value* v = nullptr;
  if (record.is_object()) {
    v = record.find(key);
  } else if (record.is_array() && index < record.as_array().size()) {
    v = &record.as_array()[index];
  }
  if (!v) return fail(fmt::format("{} is missing the field `{}`", what, key));
  if (!v->is_string()) return fail(fmt::format("{} field `{}` is not a string", what, key));
  return v->as_string();
}

// The list itself, or the reader's own reason why the value is none.
Result<const std::vector<codec::Value>*> list_of(const codec::Value& value) {
  if (!value.is_array()) {
    // Decoded only for the error text it gives; the result itself is dropped.
    auto read = codec::decode<std::vector<codec::Value>>(value);
    return fail(read ? std::string("expected a sequence") : std::move(read.error()));
  }
  // A pointer into the caller's value, not a copy: the value must outlive its use.
  return &value.as_array();
}

// An image id that stays inside assets/: plain components only.
bool plain_relative(std::string_view id) {
  if (id.empty() || id.starts_with('/')) return false;
  std::size_t start = 0;
  // Running to start == size() lets a trailing slash be seen as an empty last part: "a/b.png"
  // passes, while "a/", "a//b" and "../a" are refused.
  while (start <= id.size()) {
    std::size_t slash = id.find('/', start);
    if (slash == std::string_view::npos) slash = id.size();
    const std::string_view part = id.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    start = slash + 1;
  }
  return true;
}


// A fresh folder of this process's user only, removed with everything in it at the end.
class PrivateFolder {
 public:
  static Result<PrivateFolder> make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = fmt::format("{}/quillmere-pdf-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    // mkdtemp replaces the X's in pattern itself, so afterwards the string holds the real path;
    // the folder is created with mode 0700.
    if (!::mkdtemp(pattern.data()))
      return fail(fmt::format("PDF export failed:\n[error] cannot make a private folder: {}",
                              std::error_code(errno, std::system_category()).message()));
    return PrivateFolder(fs::path(pattern));
  }
  // The moved-from path is cleared explicitly, since its state after a move is unspecified and a
  // leftover path would make its destructor delete the folder still in use.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ~PrivateFolder() {
    if (!path_.empty()) (void)fsio::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

Status put(const fs::path& path, std::string_view bytes) {
  if (std::error_code ec = fsio::create_private_dirs(path.parent_path()); ec)
    return fail(fmt::format("PDF export failed:\n[error] cannot write {}: {}", path.string(), ec.message()));
  if (auto written = fsio::rewrite_in_place(path, bytes); !written)
    return fail("PDF export failed:\n[error] " + written.error());
  return {};
}

// Runs the confined child to its end, its standard error collected, within the limit and until
// the call is stopped. The exit status, or the reason it was ended.
struct EngineOutcome {
  std::optional<int> status;
  std::string errors;
  std::string ended;  // why it was stopped, when it was
};

Result<EngineOutcome> run_engine(const EngineSetup& setup, const fs::path& root, const app::StopSignal* stop) {
  child_process::SpawnSpec spawn_request;
  spawn_request.program = setup.child_exe.string();
  spawn_request.args = {kEngineChildMode};
  for (auto& a : engine_child_args(root, setup.engine, setup.font_dirs)) spawn_request.args.push_back(std::move(a));
  // The child starts with an empty environment but for TZ, which it passes on so that the engine
  // knows the user's time zone.
  spawn_request.environment = child_process::EnvironmentBase::Empty;
  if (const char* tz = std::getenv("TZ")) spawn_request.extra_environment.push_back(std::string("TZ=") + tz);
  spawn_request.in = child_process::Stdio::Null;
  spawn_request.out = child_process::Stdio::Null;
  spawn_request.err = child_process::Stdio::Pipe;
  auto child = child_process::spawn(spawn_request);
  if (!child) return fail("PDF export failed:\n[error] cannot start the Typst engine: " + child.error());

  EngineOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + setup.limit;
  char buf[4096];
  while (true) {
    if (stop && stop->stop_requested()) {
      outcome.ended = "the export was cancelled";
      break;
    }
    // Rounded down to whole milliseconds, so less than one left counts as expired. Stopping here
    // also keeps a negative timeout from poll, which would wait without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      outcome.ended = fmt::format("the Typst engine took longer than {} seconds", setup.limit.count() / 1000.0);
      break;
    }
    pollfd p{child->err.get(), POLLIN, 0};
    // Waits at most 200 ms at a time so that a stop request is noticed soon: with 1500 ms left it
    // waits 200, with 80 left it waits 80.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 200)));
    if (n < 0 && errno != EINTR) break;
    // A timeout or an interrupted wait goes back to the stop and deadline checks.
    if (n <= 0) continue;
    const ssize_t got = ::read(child->err.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the child closed its end: it has ended (or is ending)
    // Past 1 MiB the text is dropped but still read, since a full pipe would block the child. The
    // size is checked before appending, so the total can pass the limit by less than one buffer.
    if (outcome.errors.size() < (1u << 20)) outcome.errors.append(buf, static_cast<std::size_t>(got));
  }
  if (!outcome.ended.empty()) {
    // Ended from this side, so the child's whole process group is stopped rather than waited for.
    outcome.status = child_process::stop_group(child->pid, 200ms);
  } else {
    // The child replaces itself by execve and keeps its pid, so once the engine has started this
    // is the engine's own exit status.
    outcome.status = child_process::reap(child->pid);
  }
  return outcome;
}

}  // namespace

// The first bad record fails the whole list, and its error names the zero-based index, as in "font
// 2 is missing the field `data_b64`". The base64 text is not decoded until generate_pdf.
Result<std::vector<FontAsset>> parse_fonts(const codec::Value& value) {
  auto list = list_of(value);
  if (!list) return std::unexpected(list.error());
  std::vector<FontAsset> out;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    const codec::Value& r = (**list)[i];
    const std::string what = fmt::format("font {}", i);
    auto name = text_field(r, "name", 0, what);
    if (!name) return std::unexpected(name.error());
    auto data = text_field(r, "data_b64", 1, what);
    if (!data) return std::unexpected(data.error());
    out.push_back({std::move(*name), std::move(*data)});
  }
  return out;
}

// As an array, a record holds id, data_b64 and mime in this order.
Result<std::vector<ImageAsset>> parse_images(const codec::Value& value) {
  auto list = list_of(value);
  if (!list) return std::unexpected(list.error());
  std::vector<ImageAsset> out;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    const codec::Value& r = (**list)[i];
    const std::string what = fmt::format("image {}", i);
    auto id = text_field(r, "id", 0, what);
    if (!id) return std::unexpected(id.error());
    auto data = text_field(r, "data_b64", 1, what);
    if (!data) return std::unexpected(data.error());
    auto mime = text_field(r, "mime", 2, what);
    if (!mime) return std::unexpected(mime.error());
    out.push_back({std::move(*id), std::move(*data), std::move(*mime)});
  }
  return out;
}

std::vector<fs::path> fontconfig_font_folders() {
  std::vector<fs::path> out;
  FcConfig* config = FcInitLoadConfig();
  if (!config) return out;
  if (FcStrList* dirs = FcConfigGetFontDirs(config)) {
    while (FcChar8* dir = FcStrListNext(dirs)) {
      const fs::path p(reinterpret_cast<const char*>(dir));
      struct stat st {};
      // A configured folder need not exist, so those that are missing or not directories are left
      // out. The path is copied because the string belongs to fontconfig's list.
      if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(p);
    }
    FcStrListDone(dirs);
  }
  FcConfigDestroy(config);
  return out;
}

const std::vector<fs::path>& user_font_folders() {
  // Filled once, on the first call, and kept for the life of the process: a font folder added
  // later is not seen until a restart.
  static const std::vector<fs::path> folders = fontconfig_font_folders();
  return folders;
}

EngineSetup default_setup() {
  EngineSetup setup;
  setup.engine = QM_TYPST_ENGINE;
  std::error_code ec;
  // The child is this same program started again in its engine mode, so its real path is needed
  // here.
  setup.child_exe = fs::read_symlink("/proc/self/exe", ec);
  setup.font_dirs = user_font_folders();
  return setup;
}

// Keeps only the severity and the message: "main.typ:3:5: error: unknown variable: x" becomes
// "[error] unknown variable: x". Lines are joined without a trailing newline, and output with no
// diagnostics gives an empty string, which generate_pdf tests for.
std::string diagnostic_lines(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "file:line:col: error: message" or "error: message"; anything else is progress text.
    for (std::string_view severity : {"error", "warning"}) {
      const std::string bare = std::string(severity) + ": ";
      const std::string placed = ": " + bare;
      std::size_t at = std::string_view::npos;
      if (line.starts_with(bare)) {
        at = bare.size();
      } else if (std::size_t pos = line.find(placed); pos != std::string_view::npos) {
        // The first match is taken, so colons later in the message stay part of it.
        at = pos + placed.size();
      }
      if (at != std::string_view::npos) {
        lines.push_back(fmt::format("[{}] {}", severity, line.substr(at)));
        // One entry per line: once a line matches as an error it is not tried as a warning.
        break;
      }
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<std::string> generate_pdf(const EngineSetup& setup, std::string_view markup, const std::vector<ImageAsset>& images,
                                 const std::vector<FontAsset>& fonts, const app::StopSignal* stop) {
  struct stat st {};
  if (setup.engine.empty() || ::stat(setup.engine.c_str(), &st) != 0)
    return fail(fmt::format("PDF export failed:\n[error] the Typst engine is not installed ({})", setup.engine.string()));

  auto folder = PrivateFolder::make();
  if (!folder) return std::unexpected(folder.error());
  // A reference into folder, which removes everything on each return path below.
  const fs::path& root = folder->path();
  if (auto ok = put(root / "main.typ", markup); !ok) return std::unexpected(ok.error());
  for (const ImageAsset& image : images) {
    auto bytes = crypto::base64_decode(image.data_b64);
    // An image that does not decode or whose id could leave assets/ is skipped, not reported here;
    // the export goes on without that file.
    if (!bytes || !plain_relative(image.id)) continue;
    // A later image of the same id replaces the earlier one.
    if (auto ok = put(root / "assets" / image.id, *bytes); !ok) return std::unexpected(ok.error());
  }
  std::size_t font_number = 0;
  for (const FontAsset& font : fonts) {
    auto bytes = crypto::base64_decode(font.data_b64);
    if (!bytes) continue;
    // Files are named by number, so a font's given name does not become part of a path. The
    // counter moves only for fonts that decoded: if the first of two is bad, the second becomes
    // font-0.ttf.
    if (auto ok = put(root / ".fonts" / fmt::format("font-{}.ttf", font_number++), *bytes); !ok)
      return std::unexpected(ok.error());
  }
  EngineSetup run = setup;
  // Joining font_dirs gives the folder both its read entry in the child's whitelist and its
  // --font-path argument.
  if (font_number > 0) run.font_dirs.push_back(root / ".fonts");

  auto outcome = run_engine(run, root, stop);
  if (!outcome) return std::unexpected(outcome.error());
  // Has to come before the status checks: an engine stopped from here would otherwise be reported
  // as a failed compilation.
  if (!outcome->ended.empty()) return fail("PDF export failed:\n[error] " + outcome->ended);
  const std::string& errors = outcome->errors;
  // The marker means the engine was never started, so this text must not be taken for a compiler
  // message.
  if (std::size_t at = errors.find(kConfinementMarker); at != std::string::npos) {
    std::string why = errors.substr(at + std::string_view(kConfinementMarker).size());
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return fail("PDF export failed:\n[error] the Typst engine was not run, since it could not be confined: " + why);
  }
  // A death by signal or an unknown status counts as failure too, not just a nonzero exit code.
  const bool exited_zero = outcome->status && WIFEXITED(*outcome->status) && WEXITSTATUS(*outcome->status) == 0;
  if (!exited_zero) {
    std::string lines = diagnostic_lines(errors);
    // Without a recognisable diagnostic the raw error text is shown instead, under the export
    // heading and not the compilation one.
    if (lines.empty()) {
      std::string said = errors;
      while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
      return fail("PDF export failed:\n[error] the Typst engine ended without a PDF" +
                  (said.empty() ? std::string() : ": " + said));
    }
    return fail("Typst compilation failed:\n" + lines);
  }
  // Reached only after a zero exit, so any warnings the engine printed are dropped.
  auto pdf = fsio::read_file(root / "out.pdf");
  if (!pdf) return fail("PDF export failed:\n[error] " + pdf.error());
  return std::move(*pdf);
}

}  // namespace quillmere::typst_pdf
