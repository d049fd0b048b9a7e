/*
 * Turns an agent name, a session id and a file name into a checked path, then reads the file,
 * opens it or returns the path. All three commands begin with confined_attachment_path and pass
 * its refusal on unchanged, so the path rules live in one place. Reading tries UTF-8 text first,
 * then an image description, then OCR by two services in turn. Opening starts a separate program,
 * watched in one process-wide thread group that stop_attachment_openers ends.
 */
#include "attachments/chat_attachments.h"

#include <sys/stat.h>


#include <fmt/format.h>

#include "app/lanes.h"
#include "attachments/media_plan.h"
#include "child_process/supervisor.h"
#include "chat_store/session_paths.h"
#include "fsio/file_io.h"
#include "i18n/messages.h"
#include "mistral_api/calls.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "z_ai_api/calls.h"

namespace quillmere::attachments {

namespace fs = std::filesystem;

namespace {

// Falls back to the key itself when the lookup yields nothing, so the caller still has a message
// to return.
std::string catalogue_text(std::string_view key) {
  return i18n::try_translate(i18n::current_locale(), key).value_or(std::string(key));
}

// Linux paths are plain bytes and need not be UTF-8, hence the conversion before one goes into a
// message.
std::string session_folder_text(const fs::path& session_dir) { return utils::utf8_lossy(session_dir.native()); }

}  // namespace

Result<fs::path> confined_attachment_path(std::string_view agentname, std::string_view session_id,
                                          std::string_view filename) {
  const std::string_view trimmed_name = utils::trim_whitespace(filename);
  // Trimming serves only the tests for blank and ".", so " . " is refused while "my file.txt"
  // passes and keeps its spaces. A NUL is refused because lstat takes a C string and would stop
  // there, checking another name than the one given.
  if (filename.find('/') != std::string_view::npos || filename.find('\\') != std::string_view::npos ||
      filename.find("..") != std::string_view::npos || trimmed_name.empty() || trimmed_name == "." ||
      filename.find('\0') != std::string_view::npos) {
    return fail(catalogue_text("errors.workspace.attach_invalid_filename"));
  }
  // The agent name may hold "/", unlike the session id. It must not be absolute, because joining
  // paths in std::filesystem drops the left side when the right side is absolute: "data" / "/etc"
  // gives "/etc".
  if (session_id.find("..") != std::string_view::npos || session_id.find('/') != std::string_view::npos ||
      session_id.find('\0') != std::string_view::npos || agentname.find("..") != std::string_view::npos ||
      agentname.find('\0') != std::string_view::npos || fs::path(agentname).is_absolute()) {
    return fail(catalogue_text("errors.workspace.session_invalid"));
  }
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  const fs::path session = chat_store::session_dir(*data, agentname, session_id);
  const fs::path path = session / "attachments" / std::string(filename);
  // Filled by lstat below and read only after that call has succeeded; the folder check comes
  // first and cuts the rest short.
  struct stat st {};
  // lstat: a link planted in the folder is no attachment, wherever it points; nor is a file
  // reached through a linked session or attachments folder.
  if (!chat_store::check_session_folder(*data, session) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // A refused folder, a missing file and a file that is not regular all get this one message.
    return fail(fmt::format("No such attachment: {}", session_folder_text(path)));
  }
  return path;
}

// Gives name, type and dimensions but no pixel data. A 640 by 480 PNG yields "image/png, 640x480
// px"; without a size the text says the dimensions are unreadable and the call still succeeds.
std::string structured_image_answer(std::string_view filename, std::string_view mime,
                                    const std::optional<PixelSize>& size) {
  const std::string dims = size ? fmt::format("{}x{} px", size->width, size->height)
                                : std::string("dimensions unreadable (corrupt or exotic header)");
  return fmt::format(
      "Image attachment \"{}\" — {}, {}. This is an IMAGE, not a document: its pixel data already rides this "
      "conversation's prompt (the native-vision send gate), so a vision model sees it directly — describe or analyze "
      "it from the prompt; do NOT re-read the file. The engine's OCR bricks apply to DOCUMENTS (pdf/docx), never to "
      "images.",
      filename, mime, dims);
}

Result<std::string> read_chat_attachment_checked(std::string_view agentname, std::string_view session_id,
                                                 std::string_view filename) {
  auto path = confined_attachment_path(agentname, session_id, filename);
  if (!path) return fail(path.error());
  auto bytes = fsio::read_file(*path);
  if (!bytes) return fail(fmt::format("Attachment read failed: {}", bytes.error()));
  // The content decides, not the extension or the recorded type: an SVG in UTF-8 comes back as its
  // source text and never reaches the image branch.
  if (utils::is_valid_utf8(*bytes)) {
    if (bytes->size() <= kAttachmentTextLimit) return std::move(*bytes);
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no character
    // is split. If a three-byte character starts at 524287, byte 524288 is a continuation, cut
    // becomes 524287 and the whole character goes. The index is valid because the size is above
    // the limit here.
    std::size_t cut = kAttachmentTextLimit;
    while (cut > 0 && (static_cast<unsigned char>((*bytes)[cut]) & 0xC0) == 0x80) --cut;
    bytes->resize(cut);
    return *bytes + "\n[...content truncated at 512 KB...]";
  }
  std::string mime = find_attachment_mime(path->parent_path().parent_path(), filename)
                         .or_else([&] { return guess_mime_from_bytes(*bytes); })
                         .value_or("");
  if (mime.starts_with("image/")) return structured_image_answer(filename, mime, image_pixel_size(*bytes));
  // Any other binary document is read by OCR: Z.AI first, then Mistral; each answers at once
  // without its key.
  const std::string absolute = path->string();
  // Both calls block until they are answered, so this function belongs on a thread that may wait.
  // Mistral is asked only when the first call gave no text.
  z_ai_api::ZaiOcrResult zai = z_ai_api::zai_ocr_sync({"glm-ocr", absolute});
  if (zai.success && zai.text) return std::move(*zai.text);
  mistral_api::MistralOcrResult mistral = mistral_api::mistral_ocr_sync({"mistral-ocr-latest", absolute, "document_url"});
  if (mistral.success && mistral.text) return std::move(*mistral.text);
  // A configured provider that failed says why in the log; the answer names no provider's error.
  for (const auto* error : {&zai.error, &mistral.error}) {
    // A missing key is the normal state of an unused provider and is left out of the log.
    if (*error && *error != z_ai_api::kKeyMissing && *error != mistral_api::kKeyMissing) {
      utils::log_warn("quillmere_engine", "[qm-trace][attachment] OCR failed: {}", **error);
    }
  }
  return fail(
      "This attachment is a binary document and no OCR provider is configured (Z.AI or Mistral key required in "
      "Settings → Integrations).");
}

Result<std::string> read_chat_attachment_blocking(std::string_view agentname, std::string_view session_id,
                                                  std::string_view filename) {
  auto text = read_chat_attachment_checked(agentname, session_id, filename);
  if (!text) {
    // The file name comes from the caller, so its control characters are escaped before it enters
    // the log.
    utils::log_warn("quillmere_engine", "[qm-trace][attachment] read failed: filename={} reason={}",
                    utils::escape_control_characters(filename), text.error());
  }
  return text;
}

namespace {

// The openers started for the page: each is watched only until it ends, so that it is reaped;
// at exit the watch stops and the opener (and the application it opened) runs on.
app::ThreadGroup& opener_threads() {
  // Created on first use and never deleted, so no static destructor touches the group at exit;
  // ending it is left to stop_attachment_openers.
  static auto* group = new app::ThreadGroup("attach-opener");
  return *group;
}

}  // namespace

void stop_attachment_openers() { opener_threads().stop(); }

// Success means only that the opener was started. What it does afterwards, including a non-zero
// exit, is not reported to the caller.
Status open_chat_attachment(std::string_view agentname, std::string_view session_id, std::string_view filename,
                            const std::string& opener) {
  auto path = confined_attachment_path(agentname, session_id, filename);
  if (!path) return fail(path.error());
  child_process::SpawnSpec spawn_request;
  spawn_request.program = opener;
  spawn_request.args = {path->string()};
  // The desktop's default application needs the session's display and bus variables.
  spawn_request.environment = child_process::EnvironmentBase::Inherited;
  spawn_request.in = child_process::Stdio::Null;
  spawn_request.out = child_process::Stdio::Inherit;
  spawn_request.err = child_process::Stdio::Inherit;
  child_process::ChildOptions options;
  options.outlives_program = true;
  auto child = child_process::Child::start(opener_threads(), std::move(spawn_request), std::move(options));
  if (!child) return fail(fmt::format("xdg-open failed: {}", child.error()));
  return {};
}

Result<std::string> resolve_chat_attachment(std::string_view agentname, std::string_view session_id,
                                            std::string_view filename) {
  auto path = confined_attachment_path(agentname, session_id, filename);
  if (!path) return fail(path.error());
  return utils::utf8_lossy(path->native());
}

}  // namespace quillmere::attachments
