// Attachment intake: what the scan decides and how the agent's folders take the file. A file
// the scanner does not call clean lands in Files/Quarantine with a .scan.txt report beside it;
// nothing that lands ever replaces a file (a taken name gets a " (n)" suffix).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "file_scan/scanner.h"

namespace quillmere::mail_tools {

bool lands_in_quarantine(const file_scan::ScanReport& report);
std::string sidecar_content(const file_scan::ScanReport& report, std::string_view time_text);
std::optional<std::string> promote_refusal(const file_scan::ScanReport& report);
// Creates `name` in `dir`, or the first free "stem (n).ext"; the path written.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& dir, const std::string& name, std::string_view bytes);

}  // namespace quillmere::mail_tools
