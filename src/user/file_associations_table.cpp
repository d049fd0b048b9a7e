/*
 * Builds the built-in table that links MIME types and file extensions to apps. The two kinds of
 * key are separate entries, so text/html and ext:html can be mapped independently. Since reading
 * the stored list adds only missing keys, a new entry here reaches existing users on their next
 * read, while a changed app for an existing key does not alter lists that already store it.
 */
#include "user/file_associations.h"

namespace quillmere::user {

FileAssociation ext_assoc(std::string_view ext, std::string_view app_id) {
  return FileAssociation{"ext:" + std::string(ext), std::string(app_id)};
}

std::vector<FileAssociation> default_file_associations() {
  std::vector<FileAssociation> table;
  // The exact number of entries: 24 MIME types, then 24, 46 and 3 extensions. Keep it in step when
  // the lists change.
  table.reserve(97);
  const auto by_mime = [&](std::string_view app, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) table.push_back({std::string(key), std::string(app)});
  };
  // Extensions are written without a dot; ext_assoc adds the prefix, so docx is stored as
  // ext:docx.
  const auto by_ext = [&](std::string_view app, std::initializer_list<std::string_view> exts) {
    for (auto ext : exts) table.push_back(ext_assoc(ext, app));
  };
  by_mime("image-viewer", {"image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp", "image/svg+xml"});
  by_mime("media-player",
          {"audio/mpeg", "audio/wav", "audio/flac", "audio/ogg", "video/mp4", "video/webm", "video/x-matroska"});
  by_mime("code-editor", {"text/javascript", "text/typescript", "text/x-python", "text/x-rust", "application/json",
                          "text/markdown", "text/css", "text/html", "application/x-yaml", "application/x-sh"});
  by_mime("pdf-viewer", {"application/pdf"});
  by_ext("onlyoffice", {"docx", "doc", "docm", "dotx", "xlsx", "xls", "xlsm", "xltx", "pptx", "ppt", "pptm", "potx",
                        "odt", "ods", "odp", "odg", "rtf", "csv", "epub", "fb2", "wps", "et", "dps", "hwp"});
  by_ext("code-editor",
         {"json", "ts",  "tsx",  "js",   "jsx",  "mjs",     "cjs",  "py",    "rb",   "rs",         "go",  "java",
          "kt",   "c",   "h",    "cpp",  "hpp",  "cs",      "php",  "swift", "sql",  "sh",         "bash", "zsh",
          "fish", "toml", "yaml", "yml", "ini",  "conf",    "cfg",  "env",   "properties", "xml", "html", "htm",
          "css",  "scss", "sass", "less", "vue", "svelte",  "astro", "gitignore", "dockerfile", "makefile"});
  by_ext("thunderbird", {"eml", "msg", "ics"});
  return table;
}

}  // namespace quillmere::user
