/*
 * Checks the report that the file scanner builds from a name, the bytes, and an optional declared
 * type and size. The first tests cover verdicts and wording for single files, and the ZipScan
 * tests cover what is read from a ZIP's central directory. Ordinary archives are written by
 * Python's zipfile, so python3 must be on the path; directory_only builds by hand those with huge
 * or false sizes. Reasons are mostly compared as full text, so a change of wording in the scanner
 * shows up here.
 */
#include "file_scan/scanner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmere::file_scan {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A file that cannot be opened gives an empty vector and no error, so callers that depend on the
// contents must check the size.
Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A ZIP written by Python's zipfile from a list of (name, size of zero bytes) entries.
Bytes python_zip(const fs::path& dir, const std::string& entries, bool deflated = false) {
  // Every call in a test reuses this name and overwrites the last archive. That works because the
  // bytes are returned in memory and the file is not needed again.
  const fs::path out = dir / "fixture.zip";
  // The entries are pasted into the script as they stand, so callers must pass valid Python tuples
  // such as ('a.txt', 3).
  const std::string script = "import zipfile,sys\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_" +
                             std::string(deflated ? "DEFLATED" : "STORED") + ") as z:\n"
                             "    for name, size in [" + entries + "]:\n"
                             "        z.writestr(name, b'\\0' * size)\n";
  const fs::path py = dir / "make_zip.py";
  // The temporary stream closes at the end of this statement, which puts the script on disk before
  // python3 runs it. A named stream would have to be closed first.
  std::ofstream(py) << script;
  // ASSERT_EQ cannot be used in a function that returns a value. If Python fails, the test is
  // marked as failed but continues with whatever could be read.
  EXPECT_EQ(std::system(("python3 " + py.string() + " " + out.string()).c_str()), 0);
  return read_bytes(out);
}

// ZIP fields are little-endian, low byte first: 0x1234 is written as 34 12.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
// Same order for four bytes: 0x06054B50 comes out as 50 4B 05 06, the signature of the end record.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// A bare central directory of entries with the given (compressed, uncompressed) sizes, and an end
// record that counts `count` entries.
Bytes directory_only(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes, std::uint16_t count) {
  // Just the signature of a local file header, enough for the bytes to be taken for a ZIP. No file
  // data follows, so the directory starts at offset 4.
  Bytes b = {0x50, 0x4B, 0x03, 0x04};
  const auto dir_offset = static_cast<std::uint32_t>(b.size());
  for (const auto& [c, u] : sizes) {
    // Each entry takes 51 bytes: a fixed header of 46 (4 + 16 + 4 + 4 + 2 + 16) and the 5 bytes of
    // "a.bin". The name length written below must match that name, or the next entry would be
    // looked for in the wrong place.
    put32(b, 0x02014B50);
    for (int i = 0; i < 16; ++i) b.push_back(0);  // versions, flags, method, time, date, crc
    put32(b, c);
    put32(b, u);
    put16(b, 5);  // name length
    for (int i = 0; i < 16; ++i) b.push_back(0);  // extra and comment lengths, disk, attributes, offset
    for (char ch : std::string("a.bin")) b.push_back(static_cast<std::uint8_t>(ch));
  }
  // Measured before the end record is appended, because it must cover only the entries.
  const auto dir_size = static_cast<std::uint32_t>(b.size() - dir_offset);
  put32(b, 0x06054B50);
  put32(b, 0);
  // The number of entries on this disk, then in total. Both come from the caller and may disagree
  // with the entries written, which is how the truncated case is made.
  put16(b, count);
  put16(b, count);
  put32(b, dir_size);
  put32(b, dir_offset);
  put16(b, 0);
  return b;
}

TEST(Scanner, VerdictsOnNameTypeAndContent) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string_view> declared;
    ScanVerdict verdict;
    std::vector<std::string> reasons;
  };
  // Families are compared, not exact types: PNG bytes named .jpg pass, while gzip bytes named .zip
  // do not. A declared type is matched without regard to case or parameters but quoted as given.
  // "\x7F" and "ELF" are separate literals because the E would otherwise be read as another hex
  // digit.
  const std::vector<Case> cases = {
      {"setup.exe", "anything", {}, ScanVerdict::kDangerous, {"dangerous extension: .exe"}},
      {"Report.PDF", "%PDF-1.7", {}, ScanVerdict::kClean, {}},
      {"invoice.pdf", "MZ\x90", {}, ScanVerdict::kDangerous,
       {"executable disguise: extension .pdf says document / magic (pe) says executable"}},
      {"invoice", "\x7F" "ELF", "text/plain", ScanVerdict::kDangerous,
       {"sniffed elf executable with no classified extension \xE2\x80\x94 the name hides an executable"}},
      {"tool.py", "#!/bin/sh", {}, ScanVerdict::kDangerous,
       {"sniffed shebang executable with no classified extension \xE2\x80\x94 the name hides an executable"}},
      {"notes.txt", "hello", "application/x-msdownload", ScanVerdict::kDangerous,
       {"executable disguise: extension .txt says text / declared type application/x-msdownload says executable"}},
      {"photo.jpg", "\x89PNG", {}, ScanVerdict::kClean, {}},
      {"data.zip", "\x1F\x8B", {}, ScanVerdict::kSuspicious,
       {"family mismatch: extension .zip says container / magic (gzip) says archive"}},
      {"page.html", "<p>", "Text/Plain; charset=utf-8", ScanVerdict::kClean, {}},
      {"page.pdf", "hi", "Text/Plain; charset=utf-8", ScanVerdict::kSuspicious,
       {"family mismatch: extension .pdf says document / declared type Text/Plain; charset=utf-8 says text"}},
      // Kinds that run code or carry macros when opened.
      {"help.chm", "", {}, ScanVerdict::kDangerous, {"dangerous extension: .chm"}},
      {"app.HTA", "", {}, ScanVerdict::kDangerous, {"dangerous extension: .hta"}},
      {"panel.cpl", "MZ", {}, ScanVerdict::kDangerous, {"dangerous extension: .cpl"}},
      {"console.msc", "", {}, ScanVerdict::kDangerous, {"dangerous extension: .msc"}},
      {"disk.iso", "", {}, ScanVerdict::kDangerous, {"dangerous extension: .iso"}},
      {"screen.scr", "", {}, ScanVerdict::kDangerous, {"dangerous extension: .scr"}},
      {"budget.xlsm", "PK\x03\x04", {}, ScanVerdict::kDangerous, {"dangerous extension: .xlsm"}},
      {"letter.docm", "", {}, ScanVerdict::kDangerous, {"dangerous extension: .docm"}},
      {"deck.pptm", "", {}, ScanVerdict::kDangerous, {"dangerous extension: .pptm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = bytes_of(c.content);
    const ScanReport r = scan_bytes(c.name, b, c.declared);
    EXPECT_EQ(r.verdict, c.verdict);
    // A magic that is a ZIP adds the audit's own reason after these.
    ASSERT_GE(r.reasons.size(), c.reasons.size());
    // Only the leading reasons are compared, and the size check above keeps the end iterator in
    // range. Rows that expect no reasons match any list here, so for them the verdict is what
    // counts.
    EXPECT_EQ(std::vector<std::string>(r.reasons.begin(), r.reasons.begin() + c.reasons.size()), c.reasons);
  }
}

TEST(Scanner, ACleanReportSaysOnlyWhatAStaticCheckCan) {
  for (auto [name, content] : {std::pair{"Report.PDF", "%PDF"}, std::pair{"data.bin", "\x01\x02"},
                               std::pair{"a.txt", ""}}) {
    SCOPED_TRACE(name);
    const ScanReport r = scan_bytes(name, bytes_of(content));
    EXPECT_EQ(r.verdict, ScanVerdict::kClean);
    EXPECT_TRUE(r.reasons.empty());
    ASSERT_FALSE(r.notes.empty());
    EXPECT_EQ(r.notes.back(), kNoKnownDangerousPattern);
    // Searches the whole serialized report, so a forbidden claim is found in whichever field it
    // appears. The last pattern includes the closing quote and so matches only where a text ends
    // in that word.
    const std::string all = to_json(r).dump();
    for (const char* claim : {"virus-free", "virus free", "is safe", "harmless\""}) EXPECT_THAT(all, ::testing::Not(HasSubstr(claim)));
  }
  // An unknown signature adds its own note, and the standard closing note still comes last.
  EXPECT_THAT(scan_bytes("data.bin", bytes_of("\x01")).notes,
              ElementsAre("no known signature \xE2\x80\x94 the verdict rests on metadata only (name, declared type, size)",
                          std::string(kNoKnownDangerousPattern)));
  EXPECT_THAT(scan_bytes("Report.PDF", bytes_of("%PDF")).notes, ElementsAre(std::string(kNoKnownDangerousPattern)));
  // The closing note belongs to clean reports; with a dangerous extension there are no notes at
  // all.
  EXPECT_TRUE(scan_bytes("setup.exe", bytes_of("")).notes.empty());
}

TEST(Scanner, RealExecutablesAreFoundWhateverTheirName) {
  const Bytes elf = read_bytes("/bin/true");
  // Guards against a missing /bin/true, which would be read as empty and make the verdicts below
  // fail for an unrelated reason.
  ASSERT_GT(elf.size(), 4u);
  for (const char* name : {"true", "holiday.jpg", "report.pdf", "notes.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(scan_bytes(name, elf).verdict, ScanVerdict::kDangerous);
    EXPECT_EQ(scan_bytes(name, elf).sniffed_type, "elf");
  }
}

TEST(Scanner, ExtensionsAndSizes) {
  // A leading dot marks a hidden file and does not start an extension, and a trailing dot gives
  // none either. Otherwise the part after the last dot counts, in lower case.
  EXPECT_EQ(extension_of(".bashrc"), std::nullopt);
  EXPECT_EQ(extension_of("archive.tar.gz"), "gz");
  EXPECT_EQ(extension_of("report."), std::nullopt);
  EXPECT_EQ(extension_of("Photo.JPG"), "jpg");
  struct Case {
    std::uint64_t declared;
    std::size_t delivered;
    bool anomaly;
  };
  // With a declared size of 0, a delivery of 4096 bytes still passes and 4097 does not. With
  // 1000000 declared, being 5000 short passes, while 10001 short, just over one percent, is an
  // anomaly.
  for (const Case& c : {Case{0, 4096, false}, Case{0, 4097, true}, Case{1000000, 995000, false},
                        Case{1000000, 989999, true}}) {
    SCOPED_TRACE(c.declared);
    // The filler byte 1 matches no signature, as the data.bin case above shows, so the sizes alone
    // decide the verdict.
    const ScanReport r = scan_bytes("a.bin", Bytes(c.delivered, 1), std::nullopt, c.declared);
    EXPECT_EQ(r.verdict == ScanVerdict::kSuspicious, c.anomaly);
    if (c.anomaly) {
      EXPECT_EQ(r.reasons.back(), fmt::format("size anomaly: the listing says {} bytes, the delivery is {} bytes",
                                              c.declared, c.delivered));
    }
  }
}

TEST(Scanner, ReportKeysAreTheTenInOrder) {
  const auto j = to_json(scan_bytes("a.txt", bytes_of("hi"), "text/plain", 2));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order is part of the format. A default nlohmann::json object would sort the keys by name
  // and put "verdict" last, so to_json has to use a type that keeps insertion order.
  EXPECT_THAT(keys, ElementsAre("verdict", "reasons", "notes", "declared_name", "extension", "declared_type",
                                "sniffed_type", "sniffed_family", "size", "declared_size"));
  // A value that is not known is written as null and its key stays, so a reader finds the same ten
  // keys in each report.
  EXPECT_TRUE(to_json(scan_bytes("x", {}))["sniffed_family"].is_null());
}

class ZipScan : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so archives from one test cannot be
  // picked up by another.
  quillmere::testing::TempDir dir_;
};

TEST_F(ZipScan, EntriesInsideAnArchiveAreCheckedByName) {
  const Bytes zip = python_zip(dir_.path(),
                               "('docs/readme.txt', 3), ('backup/old.TAR.GZ', 1), ('inner.zip', 1), ('zip', 1), "
                               "('tools/Setup.EXE', 2), ('invoice.pdf.js', 1)");
  const ScanReport r = scan_bytes("holiday.zip", zip);
  EXPECT_EQ(r.verdict, ScanVerdict::kDangerous);
  // Dangerous entries are listed before nested ones, whatever their place in the archive: the
  // .TAR.GZ comes second there but third here. Case is ignored, only the last extension counts,
  // and the entry called "zip" has no dot and is not taken for an archive.
  EXPECT_THAT(r.reasons, ElementsAre("dangerous archive entry: \"tools/Setup.EXE\" (.exe)",
                                     "dangerous archive entry: \"invoice.pdf.js\" (.js)",
                                     "nested archive entry: \"backup/old.TAR.GZ\" (v1 never descends)",
                                     "nested archive entry: \"inner.zip\" (v1 never descends)"));
  // An office document is a ZIP too, audited whatever its name says.
  const ScanReport doc = scan_bytes("letter.docx", python_zip(dir_.path(), "('word/document.xml', 10)"));
  EXPECT_EQ(doc.verdict, ScanVerdict::kClean);
  // The same .docx name is now dangerous because of one entry inside, so the audit follows the ZIP
  // signature and not the outer extension.
  EXPECT_EQ(scan_bytes("letter.docx", python_zip(dir_.path(), "('word/macro.vbs', 10)")).verdict,
            ScanVerdict::kDangerous);
}

TEST_F(ZipScan, BombsByTotalAndByRatio) {
  const ScanReport ratio = scan_bytes("zeros.zip", python_zip(dir_.path(), "('zeros.bin', 70000000)", true));
  ASSERT_EQ(ratio.verdict, ScanVerdict::kDangerous);
  // The compressed size depends on the deflate library, so the match starts just after that
  // number.
  EXPECT_THAT(ratio.reasons.front(), HasSubstr("-byte archive expands to 70000000 bytes (the ratio limit is 100:1)"));

  // The two entries claim 2000000000 bytes, above the limit of 1073741824. Their ratio is far over
  // 100:1 as well, but only the total is reported.
  EXPECT_THAT(scan_bytes("big.zip", directory_only({{1000, 1000000000}, {1000, 1000000000}}, 2)).reasons,
              ElementsAre("archive bomb: 2 entries expand to 2000000000 bytes (the limit is 1073741824)"));
  // The 500000 bytes are the compressed size claimed in the directory, not the 77 bytes actually
  // passed in. 70000000 / 500000 is 140, over the limit of 100.
  EXPECT_THAT(scan_bytes("r.zip", directory_only({{500000, 70000000}}, 1)).reasons,
              ElementsAre("archive bomb: a 500000-byte archive expands to 70000000 bytes (the ratio limit is 100:1)"));
  // At 60000:1 this is still clean, because the ratio only starts to count at some total above
  // 60000000 bytes. Small files that compress very well are therefore not flagged.
  EXPECT_EQ(scan_bytes("s.zip", directory_only({{1000, 60000000}}, 1)).verdict, ScanVerdict::kClean);
}

TEST_F(ZipScan, MalformedDirectoriesAreSuspiciousNeverRead) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string reason;
  };
  Bytes outside = directory_only({{1, 1}}, 1);
  // The record ends with a four-byte directory offset and a two-byte comment length, so six bytes
  // from the end is the low byte of the offset. It changes from 4 to 240 in a file of 77 bytes.
  outside[outside.size() - 6] = 0xF0;  // directory offset far past the end
  // In a 32-bit size field, 0xFFFFFFFF means that the real size is kept in a zip64 extra field.
  Bytes zip64 = directory_only({{0xFFFFFFFF, 1}}, 1);
  const std::vector<Case> cases = {
      {"end record alone", {0x50, 0x4B, 0x05, 0x06},
       "zip magic but no readable central directory \xE2\x80\x94 the contents are unchecked"},
      {"counts more than it holds", directory_only({{1, 1}, {1, 1}}, 3),
       "the central directory ends after 2 of 3 entries \xE2\x80\x94 the archive is truncated"},
      {"directory outside", outside,
       "the central directory points outside the file \xE2\x80\x94 the archive is malformed"},
      {"zip64 entry", zip64, "zip64 entry sizes \xE2\x80\x94 v1 cannot audit the contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanReport r = scan_bytes("a.zip", c.bytes);
    EXPECT_EQ(r.verdict, ScanVerdict::kSuspicious);
    // Exactly one reason is expected, so a directory that cannot be audited must not also produce
    // findings about its entries.
    EXPECT_THAT(r.reasons, ElementsAre(c.reason));
  }
  // A complete end record of 22 bytes with zero entries is a valid empty archive. The first case
  // in the table has only its four signature bytes, and that is why it is suspicious and this one
  // is not.
  Bytes empty(22, 0);
  empty[0] = 0x50, empty[1] = 0x4B, empty[2] = 0x05, empty[3] = 0x06;
  const ScanReport r = scan_bytes("empty.zip", empty);
  EXPECT_EQ(r.verdict, ScanVerdict::kClean);
  EXPECT_TRUE(r.reasons.empty());
}

}  // namespace
}  // namespace quillmere::file_scan
