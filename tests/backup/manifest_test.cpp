// The archive's rules: which names a backup keeps out, which names a restore may write, how a
// file's path becomes an entry name, and how a manifest is read and refused.
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "backup/manifest.h"
#include "backup/zip_archive.h"
#include "archive_fixture.h"

namespace quillmere::backup {
namespace {

using test::write_zip;

// A denied name covers itself and what lies below it, but not names that merely begin alike:
// "runtimes/x" is denied, "runtimesX/file" is kept. A backslash counts as a separator here, so
// "runtimes\bin" is denied as well.
TEST(BackupNames, DenyListMatchesWholeNamesAndTheirFolders) {
  const std::pair<const char*, bool> cases[] = {
      {".cache", true},
      {".cache/a/b", true},
      {"runtimes\\bin", true},
      {"runtimes/x", true},
      {"runtimesX/file", false},
      {"models/system/llama.gguf", true},
      {"models/systemd", false},
      {"models/user/m.gguf", false},
      {"user/settings/secrets.enc", true},
      {"user/settings/secrets.enc.bak", false},
      {"backup_exports.json", true},
      {"uninstall.json", true},
      {"system/catalog/model_catalog.json", true},
      {"system/catalog/sync_state.json", true},
      {"system/catalog/hosts.json", false},
      {"user/settings/auth.json", false},
  };
  for (const auto& [name, denied] : cases) EXPECT_EQ(is_denied(name), denied) << name;
}

// The rule looks at whole path components. "a..b/c" passes because its dots are part of a longer
// name, and a lone "." is allowed. A ".." component is refused even where the path would stay
// inside, as in "a/..". Empty names, absolute paths and names with a backslash are refused too.
TEST(BackupNames, SafeEntryPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"user/settings/user_config.json", true},
      {"a/./b", true},
      {"a..b/c", true},
      {"", false},
      {"/etc/passwd", false},
      {"../outside", false},
      {"a/../../b", false},
      {"a/..", false},
      {"a\\b", false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(entry_path_is_safe(name), safe) << name;
}

TEST(BackupNames, EntryNamesAreRelativeWithSlashes) {
  // The root and the slash after it are cut off, which leaves the name relative to the data
  // directory.
  EXPECT_EQ(entry_name("/d/QuillmereData", "/d/QuillmereData/user/x.json"), "user/x.json");
  // A backslash is a plain character in a Linux file name; the entry name still uses "/".
  EXPECT_EQ(entry_name("/d/QuillmereData", "/d/QuillmereData/we\\ird/x"), "we/ird/x");
  // The byte FF cannot occur in UTF-8. It becomes EF BF BD, the encoding of the replacement
  // character U+FFFD, so the name can stand in a JSON manifest.
  EXPECT_EQ(entry_name("/d/QuillmereData", "/d/QuillmereData/bad\xff"), "bad\xEF\xBF\xBD");
  // "/d/QuillmereDataX" starts with the same characters as the root but is a different folder, so
  // a plain prefix comparison would be wrong. The root itself has no name below itself and gives
  // none either.
  EXPECT_EQ(entry_name("/d/QuillmereData", "/d/QuillmereDataX/y"), std::nullopt);
  EXPECT_EQ(entry_name("/d/QuillmereData", "/d/QuillmereData"), std::nullopt);
}

TEST(BackupNames, CreationTimesAreRfc3339InUtc) {
  // The fraction may be missing or have 3, 6 or 9 digits, and the offset is spelled "+00:00", not
  // "Z".
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  // The fraction's length can differ between readings, so one sample would say little about the
  // form.
  for (int i = 0; i < 20; ++i) {
    const std::string text = rfc3339_now();
    EXPECT_TRUE(std::regex_match(text, form)) << text;
  }
}

// The fields before "entries", without the outer braces and without a trailing comma. Users add
// "{" in front and either "}" or a comma and more fields behind.
constexpr const char* kHead = R"("format_version": 1, "app_version": "0.1.0", "created_at": "2026-01-01T00:00:00+00:00")";

TEST(BackupManifestText, ReadsAndRefuses) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Version 1 alone is accepted: 2 and 0 get the same refusal, though 0 is below the limit. A
  // repeated field is an error here, while a plain JSON parse would let it pass. In the last case
  // the missing field is inside an entry, not at the top level.
  const Case cases[] = {
      {std::string("{") + kHead + R"(, "entries": []})", ""},
      {R"({"format_version": 2, "app_version": "9", "created_at": "x", "entries": []})",
       "This backup uses format version 2 which this build cannot read (up to 1). Update Quillmere first."},
      {R"({"format_version": 0, "app_version": "9", "created_at": "x", "entries": []})",
       "This backup uses format version 0 which this build cannot read (up to 1). Update Quillmere first."},
      {std::string("{") + kHead + "}", "Failed to parse the manifest: missing field `entries`"},
      {std::string("{") + kHead + R"(, "entries": [], "entries": []})", "Failed to parse the manifest: duplicate field `entries`"},
      {std::string("{") + kHead + R"(, "entries": [{"path": "a", "size": 1}]})",
       "Failed to parse the manifest: missing field `sha256`"},
  };
  for (const auto& c : cases) {
    auto manifest = parse_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(manifest) << c.text << ": " << manifest.error();
    } else {
      ASSERT_FALSE(manifest) << c.text;
      // Compares the beginning alone, so the message may carry further detail after the checked
      // part.
      EXPECT_TRUE(manifest.error().starts_with(c.error)) << manifest.error();
    }
  }
}

// A missing identity and an empty one stay distinct: no "identity" gives nullopt, while "{}" gives
// an identity whose fields are at their defaults. A field the reader does not know is ignored.
TEST(BackupManifestText, AbsentAndEmptyIdentity) {
  auto bare = parse_manifest(std::string("{") + kHead + R"(, "entries": [], "unknown": 5})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->identity, std::nullopt);
  EXPECT_EQ(bare->workspace_markers, std::nullopt);
  auto empty = parse_manifest(std::string("{") + kHead + R"(, "identity": {}, "entries": []})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->identity, BackupIdentity{});
}

TEST(BackupManifestText, WrittenInRecordOrderAndReadBack) {
  BackupManifest manifest;
  manifest.app_version = "0.1.0";
  manifest.created_at = "2026-01-01T00:00:00+00:00";
  // The two unset fields are written differently: the first appears as "first_name": null, while
  // the fourth is left out of the text, as are the unset workspace markers.
  manifest.identity = BackupIdentity{std::nullopt, "Ada", "ada", std::nullopt};
  manifest.entries = {{"a.txt", 3, sha256_hex("abc")}};
  auto text = write_manifest_text(manifest);
  ASSERT_TRUE(text);
  // The text is compared byte for byte, so field order, two-space indentation and the absence of a
  // final newline are part of the format. The version is 1 although the test never sets it.
  EXPECT_EQ(*text, R"({
  "format_version": 1,
  "app_version": "0.1.0",
  "created_at": "2026-01-01T00:00:00+00:00",
  "identity": {
    "first_name": null,
    "display_name": "Ada",
    "username": "ada"
  },
  "entries": [
    {
      "path": "a.txt",
      "size": 3,
      "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    }
  ]
})");
  // Reading the text back must give an equal record, including the field that was left out when
  // writing.
  EXPECT_EQ(*parse_manifest(*text), manifest);
}

TEST(BackupArchiveReader, RefusesWhatIsNoBackup) {
  quillmere::testing::TempDir dir;
  const auto not_zip = dir.path() / "notes.zip";
  quillmere::testing::write_file(not_zip, "just text, no archive");
  auto opened = ZipReader::open(not_zip);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("Not a valid backup archive: ")) << opened.error();

  // A FIFO chosen as the archive is refused, not waited on for a writer.
  const auto fifo = dir.path() / "pipe.zip";
  // Opening a FIFO for reading normally blocks until another process opens it for writing, so a
  // reader that opens the path without care would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bool blocked = false;
  auto piped = test::run_past_fifo(fifo, blocked, [&] { return ZipReader::open(fifo); });
  EXPECT_FALSE(blocked) << "the reader waited on the FIFO";
  ASSERT_FALSE(piped);
  EXPECT_TRUE(piped.error().starts_with("Not a valid backup archive: ")) << piped.error();

  auto missing = ZipReader::open(dir.path() / "nothing.zip");
  ASSERT_FALSE(missing);
  // A missing file is reported with the system's own error text, apart from the "Not a valid
  // backup archive" answer for a file that exists but is no zip.
  EXPECT_EQ(missing.error(), "Failed to open the archive: No such file or directory");

  const auto no_manifest = dir.path() / "other.zip";
  write_zip(no_manifest, {{"readme.txt", "hello"}});
  // Any well-formed zip opens. That it is no backup comes out at read_manifest(), so callers have
  // to check both results.
  auto other = ZipReader::open(no_manifest);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->read_manifest().error(),
            "The archive carries no manifest — it is either corrupt or not a Quillmere backup. Refusing.");

  const auto only_manifest = dir.path() / "empty.zip";
  // A manifest that lists no entries is valid, and the restore accepts such an archive too.
  write_zip(only_manifest, {{"manifest.json", std::string("{") + kHead + R"(, "entries": []})"}});
  auto empty = ZipReader::open(only_manifest);
  ASSERT_TRUE(empty);
  auto manifest = empty->read_manifest();
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_TRUE(manifest->entries.empty());

  const auto not_text = dir.path() / "binary.zip";
  // The text is checked for UTF-8 before it is parsed, hence "Failed to read" and not "Failed to
  // parse".
  write_zip(not_text, {{"manifest.json", "{\"a\": \"\xff\"}"}});
  EXPECT_EQ(ZipReader::open(not_text)->read_manifest().error(),
            "Failed to read the manifest: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace quillmere::backup
