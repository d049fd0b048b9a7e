// A static safety verdict on a file that reaches the system from outside: its name, the type and
// size the sender announced, its first bytes and, for ZIP containers, the central directory (the
// names and sizes of its entries). Nothing is run, unpacked or inflated, and nothing fails: every
// oddity becomes a reason. A clean verdict means only that no known dangerous pattern was found;
// the report never claims a file is harmless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::file_scan {

enum class ScanVerdict : std::uint8_t { kClean = 0, kSuspicious = 1, kDangerous = 2 };
std::uint8_t severity(ScanVerdict v);
std::string_view to_string(ScanVerdict v);  // "clean", "suspicious", "dangerous"

enum class FileFamily { kExecutable, kContainer, kArchive, kDocument, kImage, kText };
std::string_view label(FileFamily f);  // the lower-case word

struct ScanReport {
  ScanVerdict verdict = ScanVerdict::kClean;
  std::vector<std::string> reasons;
  std::vector<std::string> notes;
  std::string declared_name;
  std::optional<std::string> extension;
  std::optional<std::string> declared_type;
  std::optional<std::string> sniffed_type;
  std::optional<FileFamily> sniffed_family;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> declared_size;
};

// The ten keys in declaration order; absent values as null.
nlohmann::ordered_json to_json(const ScanReport& report);

// The note every clean report carries: what a static check can honestly say.
inline constexpr std::string_view kNoKnownDangerousPattern =
    "no known dangerous pattern \xE2\x80\x94 a static check of name, type, size and structure, not a virus scan";

ScanReport scan_bytes(std::string_view declared_name, std::span<const std::uint8_t> bytes,
                      std::optional<std::string_view> declared_type = std::nullopt,
                      std::optional<std::uint64_t> declared_size = std::nullopt);

// The building blocks, for callers that classify without a whole scan.
std::optional<std::string> extension_of(std::string_view name);
bool is_dangerous_extension(std::string_view lowered_extension);
std::optional<FileFamily> extension_family(const std::optional<std::string>& extension);
std::optional<FileFamily> declared_type_family(std::string_view declared_type);
struct Sniffed {
  std::string_view name;
  FileFamily family;
};
std::optional<Sniffed> sniff_magic(std::span<const std::uint8_t> bytes);
std::optional<std::size_t> find_eocd(std::span<const std::uint8_t> bytes);

struct ZipAudit {
  std::optional<std::string> danger;
  std::vector<std::string> nested;             // entries that are archives themselves
  std::vector<std::string> dangerous_entries;  // entries whose own extension is dangerous
  std::optional<std::string> suspicion;
};
ZipAudit analyze_zip_directory(std::span<const std::uint8_t> bytes);

void escalate(ScanVerdict& current, ScanVerdict next);

}  // namespace quillmere::file_scan
