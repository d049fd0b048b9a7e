/*
 * Judges a file from metadata and raw bytes, and builds a report of reasons, notes and a verdict.
 * The scan first derives an extension and a leading signature, then weighs the extension, the
 * agreement between the claimed families, the zip directory and the announced size, in that order.
 * Findings pass through one helper that records the reason and raises the verdict, so a later
 * check cannot lower an earlier result. The zip audit reports back in a struct of its own, which
 * the scan translates into reasons. The functions share only constant tables and keep no state
 * between calls.
 */
#include "file_scan/scanner.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::file_scan {

namespace {

// The kinds that run code when opened: programs, scripts, installers, shortcuts, libraries, help
// and control-panel files that execute, disk images that mount with their own programs, and
// office documents that carry macros.
constexpr std::array<std::string_view, 41> kDangerousExtensions = {
    "exe",  "msi",  "bat",  "cmd",  "com",  "scr",  "pif",  "vbs",      "vbe",  "js",   "jse",
    "wsf",  "wsh",  "ps1",  "sh",   "bash", "jar",  "lnk",  "desktop",  "reg",  "dll",  "so",
    "sys",  "run",  "appimage", "deb", "hta", "chm", "cpl", "msc", "iso", "docm", "dotm", "xlsm",
    "xltm", "xlam", "pptm", "potm", "ppam", "ppsm", "sldm",
};

// Matched against the lower-cased extension of zip entries. A hit makes the archive suspicious
// rather than dangerous, because its contents stay unread.
constexpr std::array<std::string_view, 9> kNestedArchiveExtensions = {"zip", "7z", "rar", "gz", "tgz",
                                                                      "tar", "bz2", "xz", "zst"};

constexpr std::uint64_t kBombTotal = 1073741824;
// The ratio test applies only from this expanded size upward, so small archives of very repetitive
// data are not reported.
constexpr std::uint64_t kBombRatioFloor = 67108864;
constexpr std::uint64_t kBombRatio = 100;
constexpr std::size_t kEocdSize = 22;
// The end record has 22 fixed bytes and may be followed by a comment of at most 65535 bytes: 22 +
// 65535 = 65557. The record cannot start further from the end than that.
constexpr std::size_t kEocdSearch = 65557;

// The comparison is exact, so callers must lower-case the value first.
bool one_of(std::string_view s, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Changes only the ASCII letters, independent of locale; the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Reads little-endian, as zip stores its numbers: bytes 34 12 give 0x1234. There is no bounds
// check here or in u32, so the caller must already know that the whole field lies inside the span.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
bool starts(std::span<const std::uint8_t> b, std::size_t at, std::initializer_list<std::uint8_t> sig) {
  // Data shorter than the signature simply does not match, so empty and very short files need no
  // special case in the callers.
  if (b.size() < at + sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// The lower-cased part after the last "." of an entry name, when there is one.
std::optional<std::string> entry_extension(const std::string& name) {
  // Unlike extension_of, this accepts a dot in first position: an entry named ".exe" yields "exe"
  // here but nothing there.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace

// The numeric values of the enum are its ranking, so reordering or renumbering the enumerators
// changes what escalate does.
std::uint8_t severity(ScanVerdict v) { return static_cast<std::uint8_t>(v); }

std::string_view to_string(ScanVerdict v) {
  switch (v) {
    case ScanVerdict::kClean: return "clean";
    case ScanVerdict::kSuspicious: return "suspicious";
    case ScanVerdict::kDangerous: return "dangerous";
  }
  // Reached only by a value outside the enumerators, which is then reported as the most severe
  // verdict.
  return "dangerous";
}

std::string_view label(FileFamily f) {
  switch (f) {
    case FileFamily::kExecutable: return "executable";
    case FileFamily::kContainer: return "container";
    case FileFamily::kArchive: return "archive";
    case FileFamily::kDocument: return "document";
    case FileFamily::kImage: return "image";
    case FileFamily::kText: return "text";
  }
  return "executable";
}

// Keeps the higher of the two verdicts; an equal or lower one changes nothing.
void escalate(ScanVerdict& current, ScanVerdict next) {
  if (severity(next) > severity(current)) current = next;
}

// Takes only the last part: "a.tar.gz" gives "gz" and "Photo.PNG" gives "png". A name such as
// ".profile" or "file." has no extension.
std::optional<std::string> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

bool is_dangerous_extension(std::string_view lowered) { return one_of(lowered, kDangerousExtensions); }

// The order of the tests matters for "jar", which is also in the dangerous list: it is found as a
// container first, which agrees with its zip signature. Macro documents such as "docm" are not
// among the containers and so come out as executable. An extension in none of the lists gives no
// family, which the scan treats differently from a mismatch.
std::optional<FileFamily> extension_family(const std::optional<std::string>& ext) {
  if (!ext) return std::nullopt;
  static constexpr std::array<std::string_view, 9> container = {"zip", "docx", "xlsx", "pptx", "odt",
                                                                "ods", "odp",  "epub", "jar"};
  static constexpr std::array<std::string_view, 8> archive = {"7z", "rar", "gz", "tgz", "tar", "bz2", "xz", "zst"};
  static constexpr std::array<std::string_view, 6> image = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
  static constexpr std::array<std::string_view, 7> text = {"txt", "md", "csv", "log", "json", "xml", "html"};
  if (*ext == "pdf") return FileFamily::kDocument;
  if (one_of(*ext, container)) return FileFamily::kContainer;
  if (one_of(*ext, archive)) return FileFamily::kArchive;
  if (one_of(*ext, image)) return FileFamily::kImage;
  if (one_of(*ext, text)) return FileFamily::kText;
  if (is_dangerous_extension(*ext)) return FileFamily::kExecutable;
  return std::nullopt;
}

std::optional<FileFamily> declared_type_family(std::string_view declared) {
  // Parameters after ";" are dropped and the rest is trimmed, so " Text/HTML; charset=utf-8"
  // becomes "text/html". Without a ";" find returns npos, and min turns that into the full length.
  std::string t = ascii_lower(declared.substr(0, std::min(declared.find(';'), declared.size())));
  const auto first = t.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  t = t.substr(first, t.find_last_not_of(" \t\r\n\f\v") - first + 1);
  static constexpr std::array<std::string_view, 3> container = {"application/zip", "application/java-archive",
                                                                "application/epub+zip"};
  static constexpr std::array<std::string_view, 8> archive = {
      "application/x-7z-compressed", "application/x-rar-compressed", "application/vnd.rar", "application/gzip",
      "application/x-gzip",          "application/x-tar",            "application/x-bzip2", "application/x-xz"};
  static constexpr std::array<std::string_view, 6> executable = {
      "application/x-executable", "application/x-msdownload", "application/x-msdos-program",
      "application/x-dosexec",    "application/x-sh",         "application/x-shellscript"};
  static constexpr std::array<std::string_view, 5> image = {"image/png", "image/jpeg", "image/gif", "image/webp",
                                                            "image/bmp"};
  if (t == "application/pdf") return FileFamily::kDocument;
  // Office formats have long type names that differ per document kind, so their common prefixes
  // are compared instead of a full list.
  if (one_of(t, container) || t.starts_with("application/vnd.openxmlformats-officedocument.") ||
      t.starts_with("application/vnd.oasis.opendocument."))
    return FileFamily::kContainer;
  if (one_of(t, archive)) return FileFamily::kArchive;
  if (one_of(t, executable)) return FileFamily::kExecutable;
  if (one_of(t, image)) return FileFamily::kImage;
  if (t.starts_with("text/")) return FileFamily::kText;
  return std::nullopt;
}

// Looks only at offset 0. No result means that the signature is not one of these, not that the
// data is text; several listed extensions, such as "tar" and "webp", have no signature here.
std::optional<Sniffed> sniff_magic(std::span<const std::uint8_t> b) {
  if (starts(b, 0, {0x7F, 0x45, 0x4C, 0x46})) return Sniffed{"elf", FileFamily::kExecutable};
  if (starts(b, 0, {0x4D, 0x5A})) return Sniffed{"pe", FileFamily::kExecutable};
  if (starts(b, 0, {0x23, 0x21})) return Sniffed{"shebang", FileFamily::kExecutable};
  if (starts(b, 0, {0x50, 0x4B, 0x03, 0x04})) return Sniffed{"zip", FileFamily::kContainer};
  // A zip without entries has no local file header and begins directly with its end record.
  if (starts(b, 0, {0x50, 0x4B, 0x05, 0x06})) return Sniffed{"zip", FileFamily::kContainer};
  if (starts(b, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C})) return Sniffed{"7z", FileFamily::kArchive};
  if (starts(b, 0, {0x52, 0x61, 0x72, 0x21})) return Sniffed{"rar", FileFamily::kArchive};
  if (starts(b, 0, {0x1F, 0x8B})) return Sniffed{"gzip", FileFamily::kArchive};
  if (starts(b, 0, {0x25, 0x50, 0x44, 0x46})) return Sniffed{"pdf", FileFamily::kDocument};
  if (starts(b, 0, {0x89, 0x50, 0x4E, 0x47})) return Sniffed{"png", FileFamily::kImage};
  if (starts(b, 0, {0xFF, 0xD8, 0xFF})) return Sniffed{"jpeg", FileFamily::kImage};
  if (starts(b, 0, {0x47, 0x49, 0x46, 0x38})) return Sniffed{"gif", FileFamily::kImage};
  return std::nullopt;
}

// Searches backwards, so the match nearest the end of the file wins. For 70000 bytes it tries
// offsets 69978 down to 4443. Since a match starts at least 22 bytes before the end, the caller
// can read the fixed fields of the record without another check.
std::optional<std::size_t> find_eocd(std::span<const std::uint8_t> b) {
  if (b.size() < kEocdSize) return std::nullopt;
  const std::size_t last = b.size() - kEocdSize;
  const std::size_t lowest = b.size() > kEocdSearch ? b.size() - kEocdSearch : 0;
  // The comparison uses the value before the decrement, so the lowest offset is still tried and an
  // unsigned 0 ends the loop without another pass.
  for (std::size_t at = last + 1; at-- > lowest;) {
    if (starts(b, at, {0x50, 0x4B, 0x05, 0x06})) return at;
  }
  return std::nullopt;
}

// Walks the central directory entry by entry, without touching the compressed data. An early
// return sets a suspicion and keeps the names collected so far; the size limits are judged only
// after the walk reaches the last entry.
ZipAudit analyze_zip_directory(std::span<const std::uint8_t> b) {
  ZipAudit audit;
  const auto eocd = find_eocd(b);
  if (!eocd) {
    audit.suspicion = "zip magic but no readable central directory \xE2\x80\x94 the contents are unchecked";
    return audit;
  }
  const std::size_t e = *eocd;
  const std::uint16_t count = u16(b, e + 10);
  const std::uint32_t dir_size = u32(b, e + 12);
  const std::uint32_t dir_offset = u32(b, e + 16);
  // In zip64 archives these all-ones values are placeholders, and the real numbers stand in a
  // separate record that is not parsed here.
  if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
    audit.suspicion = "zip64 central directory \xE2\x80\x94 v1 cannot audit the contents";
    return audit;
  }
  // Added in 64 bits, because two 32-bit values could wrap and look like a small offset. Once this
  // check passes, everything before dir_end lies inside the buffer, and the loop relies on that.
  const std::uint64_t dir_end = std::uint64_t{dir_offset} + dir_size;
  if (dir_end > b.size()) {
    audit.suspicion = "the central directory points outside the file \xE2\x80\x94 the archive is malformed";
    return audit;
  }
  std::uint64_t uncompressed = 0, compressed = 0;
  std::uint64_t p = dir_offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The 46 fixed bytes must fit before the three length fields are read. If they do not, var_end
    // becomes dir_end + 1, a value that cannot pass as valid. Otherwise it marks the next entry: a
    // 9-byte name with no extra field or comment moves p on by 55.
    const bool fixed_fits = p + 46 <= dir_end && starts(b, static_cast<std::size_t>(p), {0x50, 0x4B, 0x01, 0x02});
    const std::uint64_t var_end =
        fixed_fits ? p + 46 + u16(b, p + 28) + u16(b, p + 30) + u16(b, p + 32) : dir_end + 1;
    if (!fixed_fits || var_end > dir_end) {
      audit.suspicion = fmt::format(
          "the central directory ends after {} of {} entries \xE2\x80\x94 the archive is truncated", i, count);
      return audit;
    }
    const std::uint32_t csize = u32(b, p + 20), usize = u32(b, p + 24);
    if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF) {
      audit.suspicion = "zip64 entry sizes \xE2\x80\x94 v1 cannot audit the contents";
      return audit;
    }
    // At most 65534 entries of less than 4 GiB each are added, so the 64-bit sums cannot overflow.
    compressed += csize;
    uncompressed += usize;
    const std::uint16_t name_len = u16(b, p + 28);
    std::string name =
        utils::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()) + p + 46, name_len));
    if (auto ext = entry_extension(name)) {
      if (one_of(*ext, kNestedArchiveExtensions)) audit.nested.push_back(name);
      if (is_dangerous_extension(*ext)) audit.dangerous_entries.push_back(name);
    }
    p = var_end;
  }
  // The total limit applies whatever the ratio is. Below it, 100000000 bytes from 1000000
  // compressed meet the ratio limit exactly and are reported, while the same size from 2000000 is
  // not.
  if (uncompressed > kBombTotal) {
    audit.danger = fmt::format("archive bomb: {} entries expand to {} bytes (the limit is {})", count, uncompressed,
                               kBombTotal);
  } else if (uncompressed >= kBombRatioFloor && uncompressed >= kBombRatio * std::max<std::uint64_t>(compressed, 1)) {
    audit.danger = fmt::format("archive bomb: a {}-byte archive expands to {} bytes (the ratio limit is {}:1)",
                               compressed, uncompressed, kBombRatio);
  }
  return audit;
}

ScanReport scan_bytes(std::string_view declared_name, std::span<const std::uint8_t> bytes,
                      std::optional<std::string_view> declared_type, std::optional<std::uint64_t> declared_size) {
  ScanReport r;
  r.declared_name = std::string(declared_name);
  r.extension = extension_of(declared_name);
  r.size = bytes.size();
  r.declared_size = declared_size;
  if (declared_type) r.declared_type = std::string(*declared_type);
  const auto ext_family = extension_family(r.extension);
  const auto sniffed = sniff_magic(bytes);
  if (sniffed) {
    r.sniffed_type = std::string(sniffed->name);
    r.sniffed_family = sniffed->family;
  }
  const auto declared_family = declared_type ? declared_type_family(*declared_type) : std::nullopt;
  // Adding the reason and raising the verdict in one step guarantees that a verdict above kClean
  // has at least one reason.
  auto add = [&r](std::string reason, ScanVerdict v) {
    r.reasons.push_back(std::move(reason));
    escalate(r.verdict, v);
  };

  if (r.extension && is_dangerous_extension(*r.extension))
    add(fmt::format("dangerous extension: .{}", *r.extension), ScanVerdict::kDangerous);

  // A dangerous extension has already settled the verdict, so the comparison of families is
  // skipped. The zip and size checks below still run and can add further reasons.
  if (r.verdict == ScanVerdict::kClean) {
    // Covers a missing extension as well as an unlisted one: "report.xyz" starting with an ELF
    // signature lands here. With a known extension the claims below show the contradiction
    // instead.
    if (sniffed && sniffed->family == FileFamily::kExecutable && !ext_family) {
      add(fmt::format("sniffed {} executable with no classified extension \xE2\x80\x94 the name hides an executable",
                      sniffed->name),
          ScanVerdict::kDangerous);
    } else {
      struct Claim {
        FileFamily family;
        std::string text;
      };
      // Holds one claim for each source that yields a family. An unknown extension, signature or
      // declared type adds none, so it cannot cause a mismatch.
      std::vector<Claim> claims;
      if (r.extension && ext_family)
        claims.push_back({*ext_family, fmt::format("extension .{} says {}", *r.extension, label(*ext_family))});
      if (sniffed)
        claims.push_back({sniffed->family, fmt::format("magic ({}) says {}", sniffed->name, label(sniffed->family))});
      if (declared_type && declared_family)
        claims.push_back(
            {*declared_family, fmt::format("declared type {} says {}", *declared_type, label(*declared_family))});
      // Comparing with the first claim is enough, since the claims all agree exactly when each
      // equals the first. "photo.png" with a PE signature gives image against executable and is
      // dangerous; with a zip signature it is only suspicious.
      const bool disagree = claims.size() >= 2 && std::any_of(claims.begin(), claims.end(), [&](const Claim& c) {
                              return c.family != claims.front().family;
                            });
      if (disagree) {
        std::string joined;
        bool executable = false;
        for (const auto& c : claims) {
          if (!joined.empty()) joined += " / ";
          joined += c.text;
          executable = executable || c.family == FileFamily::kExecutable;
        }
        if (executable)
          add("executable disguise: " + joined, ScanVerdict::kDangerous);
        else
          add("family mismatch: " + joined, ScanVerdict::kSuspicious);
      }
    }
  }

  // Decided by the signature and not by the name, so a docx or a renamed zip is audited too,
  // whatever the verdict is by now.
  if (sniffed && sniffed->name == "zip") {
    ZipAudit audit = analyze_zip_directory(bytes);
    if (audit.danger) add(*audit.danger, ScanVerdict::kDangerous);
    // Dereferencing entry_extension is valid because the audit lists a name only after the same
    // call on the same string returned a value.
    for (const auto& name : audit.dangerous_entries) {
      add(fmt::format("dangerous archive entry: \"{}\" (.{})", name, *entry_extension(name)), ScanVerdict::kDangerous);
    }
    for (const auto& name : audit.nested)
      add(fmt::format("nested archive entry: \"{}\" (v1 never descends)", name), ScanVerdict::kSuspicious);
    if (audit.suspicion) add(*audit.suspicion, ScanVerdict::kSuspicious);
  }

  if (declared_size) {
    const std::uint64_t delivered = bytes.size();
    // Subtracts the smaller from the larger, as an unsigned difference would otherwise wrap.
    const std::uint64_t diff = *declared_size > delivered ? *declared_size - delivered : delivered - *declared_size;
    // Allows one percent, but at least 4096 bytes. An announced 1000000 accepts a difference of up
    // to 10000, and an announced 100 still accepts 4096.
    const std::uint64_t tolerance = std::max<std::uint64_t>(*declared_size / 100, 4096);
    if (diff > tolerance)
      add(fmt::format("size anomaly: the listing says {} bytes, the delivery is {} bytes", *declared_size, delivered),
          ScanVerdict::kSuspicious);
  }

  // Notes are added only when no check raised the verdict. A plain text file gets both notes, a
  // matching PNG only the second.
  if (r.verdict == ScanVerdict::kClean) {
    if (!sniffed)
      r.notes.push_back("no known signature \xE2\x80\x94 the verdict rests on metadata only (name, declared type, size)");
    r.notes.push_back(std::string(kNoKnownDangerousPattern));
  }
  return r;
}

nlohmann::ordered_json to_json(const ScanReport& r) {
  // An absent value becomes null instead of dropping its key, so readers find the same keys in
  // every report.
  auto opt = [](const auto& v) -> nlohmann::ordered_json { return v ? nlohmann::ordered_json(*v) : nullptr; };
  return {{"verdict", to_string(r.verdict)},
          {"reasons", r.reasons},
          {"notes", r.notes},
          {"declared_name", r.declared_name},
          {"extension", opt(r.extension)},
          {"declared_type", opt(r.declared_type)},
          {"sniffed_type", opt(r.sniffed_type)},
          {"sniffed_family", r.sniffed_family ? nlohmann::ordered_json(label(*r.sniffed_family)) : nullptr},
          {"size", r.size},
          {"declared_size", opt(r.declared_size)}};
}

}  // namespace quillmere::file_scan
