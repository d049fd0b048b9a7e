// The request's source, the APK found from a build's output-metadata.json, the API level read
// from the Gradle files, and the launcher component picked from the resolution output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device_preview/build_output.h"
#include "device_preview/device_ops.h"
#include "device_preview/survey.h"

#include <algorithm>
#include "support/temp_dir.h"

namespace quillmere::device_preview {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An absent source and the text "auto" give the same alternative. Successful results are
// dereferenced without a check, so a parse that starts refusing one of these breaks the test at
// the dereference and not with a readable message.
TEST(Source, ParsesExactly) {
  EXPECT_TRUE(std::holds_alternative<SourceAuto>(*parse_source(std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<SourceAuto>(*parse_source("auto")));
  EXPECT_TRUE(std::holds_alternative<SourceUsb>(*parse_source("usb")));
  // A bare "avd" is accepted with an empty name, so the choice of AVD is left to whoever reads the
  // request.
  EXPECT_EQ(std::get<SourceAvd>(*parse_source("avd")).name, "");
  // Matching is exact: neither case nor a leading blank is forgiven, and an empty text is an
  // error, unlike an absent one, which means auto.
  for (const char* bad : {"AVD", " avd", ""}) {
    auto r = parse_source(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("invalid source `\"") + bad +
                             "\"`: expected \"avd\", \"usb\" or \"auto\" (auto prefers the AVD track, a USB device is "
                             "the first-class alternative)");
  }
}

TEST(Metadata, ReadsAndRefuses) {
  // The application id is found here under `variant`, while the cases below put it at the top
  // level. The element has both `path` and `outputFile`, and `path` wins: "p.apk" is expected, not
  // "o.apk".
  auto ok = parse_output_metadata(
      R"({"variant":{"applicationId":"com.v"},"elements":[{"path":"p.apk","outputFile":"o.apk","versionCode":7}]})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->application_id, "com.v");
  EXPECT_EQ(ok->output_file, "p.apk");
  EXPECT_EQ(ok->version_code, 7u);
  // `error` is only the beginning of the expected message: for "{" the text goes on after the
  // colon with details that are not pinned here.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{", "the metadata is not valid JSON: "},
      {R"({"elements":[]})", "the metadata carries no applicationId"},
      {R"({"applicationId":"a"})", "the metadata carries no elements array"},
      {R"({"applicationId":"a","elements":[]})", "the metadata's elements array is empty"},
      {R"({"applicationId":"a","elements":[{"outputTypeFile":3,"outputFile":"o.apk","versionCode":1}]})",
       "the metadata's first element carries no output file"},
      {R"({"applicationId":"a","elements":[{"outputFile":"o.apk","versionCode":-1}]})",
       "the metadata's first element carries no versionCode"},
      {R"({"applicationId":"a","elements":[{"outputFile":"o.apk","versionCode":1.5}]})",
       "the metadata's first element carries no versionCode"},
      {R"({"applicationId":"a","elements":[{"outputFile":"o.apk","versionCode":3.0}]})",
       "the metadata's first element carries no versionCode"},
      {R"({"applicationId":"a","elements":[{"outputFile":"o.apk","versionCode":"7"}]})",
       "the metadata's first element carries no versionCode"},
  };
  // versionCode has to be a non-negative JSON integer: -1, 1.5 and the string "7" are refused, and
  // so is 3.0 although its value is whole. All of them report the field as absent.
  for (const Case& c : cases) {
    auto r = parse_output_metadata(c.text);
    ASSERT_FALSE(r) << c.text;
    // `rfind(text, 0)` can match only at position 0, so a result of 0 means "starts with"; the
    // same idiom is used in the tests below.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.text << " -> " << r.error();
  }
}

// Creates the parent folders first, so a test can lay out a deep tree with one call per file.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  testing::write_file(p, text);
}

TEST(BuildDir, FindsTheFirstMetadataWithinThreeLevels) {
  testing::TempDataDir data;
  const fs::path ws = data.data() / "ws";
  const std::string meta = R"({"applicationId":"com.x","elements":[{"outputFile":"app.apk","versionCode":4}]})";
  // The release build is written before the debug one, yet debug is expected below: the pick must
  // not follow the order of creation.
  write(ws / "out/apk/release/output-metadata.json", meta);
  write(ws / "out/apk/release/app.apk", "r");
  write(ws / "out/apk/debug/output-metadata.json", meta);
  write(ws / "out/apk/debug/app.apk", "d");
  // A decoy: the APK is looked up beside the metadata that names it, so a file of the same name
  // higher up must not be taken.
  write(ws / "out/app.apk", "elsewhere");
  auto r = resolve_apk_from_build_dir(ws.native(), "out");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->apk_path.filename(), "app.apk");
  EXPECT_EQ(r->apk_path.parent_path().filename(), "debug");
  EXPECT_EQ(r->application_id, "com.x");
  EXPECT_EQ(r->version_code, 4u);

  // Folder d lies four levels below `deep`, one past the limit, so this metadata is not seen. The
  // copy written next, in a/b/c, is at level three and is found.
  write(ws / "deep/a/b/c/d/output-metadata.json", meta);
  auto deep = resolve_apk_from_build_dir(ws.native(), "deep");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().rfind("no output-metadata.json found under ", 0), 0u);
  write(ws / "deep/a/b/c/output-metadata.json", meta);
  write(ws / "deep/a/b/c/app.apk", "c");
  EXPECT_TRUE(resolve_apk_from_build_dir(ws.native(), "deep"));

  // Metadata directly in the build folder counts too, so the search succeeds here and the failure
  // is about the APK that was never written.
  write(ws / "gone/output-metadata.json", meta);
  auto gone = resolve_apk_from_build_dir(ws.native(), "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().rfind("the APK named by the metadata (app.apk) does not exist next to ", 0), 0u);
  EXPECT_EQ(resolve_apk_from_build_dir(ws.native(), "nothing").error().rfind("the build-outputs dir does not exist: ", 0),
            0u);
}

// The metadata is the build's (any program in the workspace may write it): the APK it names must be
// a file of the workspace, never a file elsewhere that the program can read.
TEST(BuildDir, AnApkNamedOutsideTheWorkspaceIsRefused) {
  testing::TempDataDir data;
  const fs::path ws = data.data() / "ws";
  // The file sits beside the data folder and really exists, so a refusal below comes from where it
  // is, not from its absence.
  const fs::path secret = data.data().parent_path() / "outside-secret";
  write(secret, "key");
  fs::create_directories(ws / "link-out");
  // The link itself lies in the workspace under an ordinary name; only following it shows that the
  // file is outside.
  fs::create_symlink(secret, ws / "link-out/app.apk");
  const std::string abs = secret.native();
  struct Case {
    const char* what;
    std::string output_file;
    const char* dir;
  };
  // The climb is counted from the metadata's folder: from ws/climb, three steps up pass ws and the
  // data folder and reach the folder that holds outside-secret.
  const Case cases[] = {
      {"an absolute path", abs, "abs"},
      {"a climb out", "../../../outside-secret", "climb"},
      {"a link to a file outside", "app.apk", "link-out"},
  };
  for (const auto& c : cases) {
    write(ws / c.dir / "output-metadata.json",
          nlohmann::json{{"applicationId", "com.x"}, {"elements", {{{"outputFile", c.output_file}, {"versionCode", 1}}}}}.dump());
    auto r = resolve_apk_from_build_dir(ws.native(), c.dir);
    // The streamed `r->apk_path` is evaluated only when the assertion fails, which is when `r`
    // holds a value.
    ASSERT_FALSE(r) << c.what << ": " << r->apk_path;
    // The message quotes the name as the metadata gave it, not the resolved path.
    EXPECT_EQ(r.error().rfind("the APK named by the metadata (" + c.output_file + ") is outside the workspace: ", 0), 0u)
        << c.what << " -> " << r.error();
  }
}

TEST(ApiLevel, LargestCandidateOfTheFirstFileThatHasOne) {
  // Both settings are candidates and the larger wins: 34 and 35 give 35.
  EXPECT_EQ(detect_api_from_build_file("android {\n compileSdk = 34\n targetSdk = 35\n}"), 35u);
  EXPECT_EQ(detect_api_from_build_file("// compileSdk 99\n"), std::nullopt);
  // None of these forms yields a level: no blanks around the equals sign, a call with parentheses,
  // a catalog reference. Extra blanks and a carriage return, as in the next case, do no harm.
  EXPECT_EQ(detect_api_from_build_file("compileSdk=34\ncompileSdk(34)\ncompileSdk libs.v\n"), std::nullopt);
  EXPECT_EQ(detect_api_from_build_file("compileSdk  =  31\r\n"), 31u);
  testing::TempDir dir;
  // With no Gradle file at all the answer falls back to 36.
  EXPECT_EQ(detect_project_api(dir.path().native()), 36u);
  // The app's file exists but has no candidate, so the search goes on to the root file and its 33
  // is used, not the fallback.
  write(dir.path() / "app/build.gradle.kts", "plugins {}\n");
  write(dir.path() / "build.gradle", "compileSdkVersion 33\n");
  EXPECT_EQ(detect_project_api(dir.path().native()), 33u);
}

TEST(Launcher, LastLineWithASlashAndNoBlank) {
  EXPECT_EQ(parse_launcher_component("priority=0 preferredOrder=0\ncom.example/.MainActivity\n"),
            "com.example/.MainActivity");
  // The later line wins, and blanks around it are trimmed before the check, so only a blank inside
  // a line rules it out.
  EXPECT_EQ(parse_launcher_component("a/.One\n  b/.Two  \n"), "b/.Two");
  EXPECT_EQ(parse_launcher_component("No activity found\n"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::device_preview



namespace quillmere::device_preview {
namespace {

// The readiness survey: image folders are those holding build.prop (exactly that name), named
// relative to the SDK root, sorted, sized by their direct entries; KVM is "ok" or "unavailable"
// without its reason; the flavour and the constant key and note are always there.
TEST(Survey, ImagesVerdictsAndConstants) {
  testing::TempDataDir data;
  const fs::path sdk = data.data() / "toolchains" / "android-sdk";
  write(sdk / "system-images/android-36/google_apis/x86_64/build.prop", "12345");
  write(sdk / "system-images/android-34/default/x86_64/build.prop", "1");
  fs::create_directories(sdk / "system-images/android-34/default/x86_64/data");
  // Near misses, one in letter case and one in suffix: android-33 must not appear among the
  // images.
  write(sdk / "system-images/android-33/default/x86_64/Build.prop", "x");
  write(sdk / "system-images/android-33/default/x86_64/build.prop.bak", "x");
  json images = system_images_under(sdk);
  ASSERT_EQ(images.size(), 2u) << images;
  // android-36 was written first, so this order comes from sorting.
  EXPECT_EQ(images[0]["image"], "system-images/android-34/default/x86_64");
  EXPECT_EQ(images[1]["image"], "system-images/android-36/google_apis/x86_64");
  EXPECT_EQ(images[1]["size_bytes"], 5u);
  // The subfolder counts its own entry size, not its content.
  EXPECT_GT(images[0]["size_bytes"].get<std::uint64_t>(), 1u);
  // A missing SDK folder gives an empty array, not a failure.
  EXPECT_EQ(system_images_under(data.root() / "none"), json::array());

  AvdProbe probe;
  probe.kvm_host = fail("KVM is not accessible at /dev/kvm (Permission denied)");
  probe.emulator_binary = fail("absent");
  json r = survey_record(probe, json::array());
  EXPECT_EQ(r["kvm"], "unavailable");
  EXPECT_EQ(r["emulator_installed"], false);
  EXPECT_EQ(r["flavor"], "default");
  EXPECT_EQ(r["flavor_setting_key"], "devicePreviewFlavor");
  EXPECT_TRUE(r["one_download_note"].get<std::string>().starts_with("The Android SDK tree is engine-managed"));
  // An empty value puts the host check back to success. The sandbox check then fails, and the
  // verdict is still "ok": only the host check decides it.
  probe.kvm_host = {};
  probe.kvm_sandbox_access = fail("denied — the confined open failed (exit Some(1))");
  EXPECT_EQ(survey_record(probe, json::array())["kvm"], "ok");
  // The record's keys come out in ascending order.
  std::vector<std::string> keys;
  // `nlohmann::json` keeps object keys in a sorted map by default, which is where this order comes
  // from; `r` is still the record made while the host check failed.
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

}  // namespace
}  // namespace quillmere::device_preview
