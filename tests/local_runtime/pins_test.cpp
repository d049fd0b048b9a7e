/*
 * Tests the rules a runtime pin passes through: a pin counts as set only with a digest, a size, a
 * download address and single-segment names, and a pins file can override the built-in values. The
 * pin then decides the install folder, and an installed runtime is current only if its manifest
 * and the program's own digest agree with it. The last test follows the choice between the cpu and
 * cuda12 pins through the environment, a global choice, a stored verdict and a GPU probe. Nothing
 * is downloaded here; temporary folders and hand-written files stand for an installation.
 */
#include "local_runtime/pins.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "app/log_capture.h"
#include "crypto/digest.h"
#include "local_runtime/runtime_fixtures.h"
#include "model_catalog/compute_ops.h"
#include "support/temp_dir.h"

namespace quillmere::local_runtime {
namespace {

namespace fs = std::filesystem;
using testing::CountedGpu;
using testing::ScopedEnv;
using testing::TempDataDir;
using testing::TempDir;

using testing::sha_hex;

// Takes a built-in pin, which alone would be refused, and fills in the digest, size and address it
// needs to pass check_pin. The size 11 is the length of "the archive", the text that is hashed. A
// variant other than "cpu" selects the cuda12 pin.
RuntimePin set_pin(std::string variant = "cpu") {
  RuntimePin pin = builtin_pin(variant == "cpu" ? PinId::kLlamaServerCpu : PinId::kLlamaServerCuda12);
  pin.sha256 = sha_hex("the archive");
  pin.size = 11;
  pin.url = "http://127.0.0.1:9/archive.tar.gz";
  return pin;
}

TEST(RuntimePins, BuiltInPinsAreRefusedUntilSet) {
  for (auto id : {PinId::kLlamaServerCpu, PinId::kLlamaServerCuda12, PinId::kSdServer}) {
    auto status = check_pin(builtin_pin(id));
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().starts_with("local_runtime: the ")) << status.error();
    EXPECT_NE(status.error().find("is not set: no SHA-256 digest"), std::string::npos) << status.error();
  }
  // The whole message is compared once, so that the tag, the variant and the closing explanation
  // are held as well as the parts matched above.
  EXPECT_EQ(check_pin(builtin_pin(PinId::kLlamaServerCuda12)).error(),
            "local_runtime: the llama-server runtime pin b12110 (cuda12) is not set: no SHA-256 digest (no runtime is "
            "installed without a pinned digest and size)");

  // The spoil functions capture nothing, which lets them convert to plain function pointers. Each
  // breaks one field, and what is the reason expected for it.
  struct Case { const char* name; void (*spoil)(RuntimePin&); const char* what; };
  const std::vector<Case> cases = {
      {"upper-case digest", [](RuntimePin& p) { for (auto& c : p.sha256) c = static_cast<char>(std::toupper(c)); }, "no SHA-256 digest"},
      {"all-zero digest", [](RuntimePin& p) { p.sha256 = std::string(64, '0'); }, "no SHA-256 digest"},
      {"short digest", [](RuntimePin& p) { p.sha256.pop_back(); }, "no SHA-256 digest"},
      {"no size", [](RuntimePin& p) { p.size = 0; }, "no archive size"},
      {"no address", [](RuntimePin& p) { p.url = "file:///etc/passwd"; }, "no download address"},
      {"asset climbing out", [](RuntimePin& p) { p.asset = "../../x.tar.gz"; }, "a name that is not one path segment"},
      {"tag climbing out", [](RuntimePin& p) { p.tag = ".."; }, "a name that is not one path segment"},
      {"binary in a folder", [](RuntimePin& p) { p.binary_name = "bin/llama-server"; }, "a name that is not one path segment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new valid pin for each case, checked before it is spoiled, ties the refusal to the one
    // field changed.
    RuntimePin pin = set_pin();
    ASSERT_TRUE(check_pin(pin).has_value());
    c.spoil(pin);
    auto status = check_pin(pin);
    ASSERT_FALSE(status.has_value());
    EXPECT_NE(status.error().find(std::string("is not set: ") + c.what), std::string::npos) << status.error();
  }
}

// A build or a whole-program test names its own archives in a pins file; the pins it gives then
// install, what it leaves out stays built in, and a file that does not read replaces nothing.
TEST(RuntimePins, APinsFileReplacesWhatItNamesOrNothing) {
  TempDir dir;
  const auto file = dir.path() / "pins.json";
  const std::string digest = sha_hex("the archive");
  PinTable table;
  // Only three fields of one runtime are given. The tag must therefore come from the built-in pin,
  // and sd-server, which is not named, must stay unset.
  testing::write_file(file, nlohmann::json{{"llama-server-cpu", {{"sha256", digest}, {"size", 11},
                                                                  {"url", "http://127.0.0.1:9/a.tar.gz"}}}}
                                .dump());
  ASSERT_TRUE(load_pins_from(file, table));
  const RuntimePin cpu = table.get(PinId::kLlamaServerCpu);
  EXPECT_TRUE(check_pin(cpu));
  EXPECT_EQ(cpu.sha256, digest);
  EXPECT_EQ(cpu.url, "http://127.0.0.1:9/a.tar.gz");
  EXPECT_EQ(cpu.tag, builtin_pin(PinId::kLlamaServerCpu).tag);
  EXPECT_FALSE(check_pin(table.get(PinId::kSdServer)));

  // The second text matters most: its cuda12 entry is valid and sorts before the unknown 'other',
  // so a loader that applied entries as it read them would leave size 5 in the table. The check
  // for size 0 below catches that.
  const std::pair<std::string, std::string> refused[] = {
      {"[1]", "is not a JSON object"},
      {R"({"llama-server-cuda12":{"size":5},"other":{}})", "runtime pins: unknown runtime 'other'"},
      {R"({"sd-server":{"sha256":7}})", "runtime pins: 'sd-server.sha256' has the wrong type"},
      {R"({"sd-server":{"size":-1}})", "runtime pins: 'sd-server.size' has the wrong type"},
  };
  for (const auto& [text, error] : refused) {
    SCOPED_TRACE(text);
    testing::write_file(file, text);
    auto loaded = load_pins_from(file, table);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(error), std::string::npos) << loaded.error();
    EXPECT_EQ(table.get(PinId::kLlamaServerCuda12).size, 0u);
  }
  EXPECT_EQ(load_pins_from(dir.path() / "none.json", table).error(),
            "runtime pins: cannot read " + (dir.path() / "none.json").string());
  // After four refused texts and a missing file, the digest from the first successful load still
  // stands.
  EXPECT_EQ(table.get(PinId::kLlamaServerCpu).sha256, digest);
}

// The cpu build uses the bare tag as its folder name and the cuda12 build adds its variant, so
// both can be installed side by side under the same tag b12110.
TEST(RuntimePins, EachVariantHasItsOwnFolder) {
  const auto data = layout::DataDir::adopt("/d");
  EXPECT_EQ(runtime_dir_in(data, builtin_pin(PinId::kLlamaServerCpu)), "/d/runtimes/llama-server/b12110");
  EXPECT_EQ(runtime_dir_in(data, builtin_pin(PinId::kLlamaServerCuda12)), "/d/runtimes/llama-server/b12110-cuda12");
  EXPECT_EQ(runtime_dir_in(data, builtin_pin(PinId::kSdServer)), "/d/runtimes/sd-server/5dcfa79");

  TempDataDir home;
  {
    // The changed tag holds only inside this block. The same call after it must give the built-in
    // tag's folder again, which shows that the folder is worked out from the pin in force at each
    // call.
    testing::ScopedPin pin(PinId::kSdServer, [] { auto p = builtin_pin(PinId::kSdServer); p.tag = "abc"; return p; }());
    EXPECT_EQ(runtime_dir_in_for_sd(), home.data() / "runtimes" / "sd-server" / "abc");
  }
  EXPECT_EQ(runtime_dir_in_for_sd(), home.data() / "runtimes" / "sd-server" / "5dcfa79");
}

TEST(RuntimePins, ManifestTextAndItsRequiredKeys) {
  // The text is compared byte for byte: key order, two-space indent and no newline at the end.
  RuntimeManifest m{"llama-server", "b12110", std::string(64, 'a'), 42, std::string(64, 'b'), 1798800000};
  EXPECT_EQ(m.to_text(), "{\n  \"kind\": \"llama-server\",\n  \"tag\": \"b12110\",\n  \"archive_sha256\": \"" +
                             std::string(64, 'a') + "\",\n  \"archive_size\": 42,\n  \"binary_sha256\": \"" +
                             std::string(64, 'b') + "\",\n  \"provisioned_at\": 1798800000\n}");
  auto back = RuntimeManifest::parse(m.to_text());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->to_text(), m.to_text());

  auto j = nlohmann::json::parse(m.to_text());
  // Each key is tested twice, first removed and then given the wrong type: a string becomes -1 and
  // a number becomes "1". Parsing must fail both times, with no default filled in.
  for (const char* key : {"kind", "tag", "archive_sha256", "archive_size", "binary_sha256", "provisioned_at"}) {
    auto without = j;
    without.erase(key);
    EXPECT_FALSE(RuntimeManifest::parse(without.dump())) << "without " << key;
    auto wrong = j;
    wrong[key] = j[key].is_string() ? nlohmann::json(-1) : nlohmann::json("1");
    EXPECT_FALSE(RuntimeManifest::parse(wrong.dump())) << "wrong type of " << key;
  }
  EXPECT_FALSE(RuntimeManifest::parse("not json"));
}

// Lays out a runtime folder with a small script as its program and prepares a manifest that
// matches both the script and pin_. The manifest stays in memory until a test calls
// write_manifest, so a test can edit the JSON first.
class InstalledRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_);
    testing::write_file(dir_ / "llama-server", "#!/bin/sh\necho server\n");
    // The hashed text must stay identical to the script written just above, or even the unedited
    // manifest would not be current.
    manifest_ = {pin_.kind, pin_.tag, pin_.sha256, pin_.size, sha_hex("#!/bin/sh\necho server\n"), 1};
  }
  void write_manifest(const nlohmann::json& j) { testing::write_file(dir_ / "runtime-manifest.json", j.dump(2)); }
  nlohmann::json manifest_json() const { return nlohmann::json::parse(manifest_.to_text()); }

  TempDir root_;
  // Built from root_, which must therefore be declared before it.
  fs::path dir_ = root_.path() / "runtimes" / "llama-server" / "b12110";
  RuntimePin pin_ = set_pin();
  RuntimeManifest manifest_;
};

TEST_F(InstalledRuntime, IsCurrentOnlyWhenManifestAndProgramMatchThePin) {
  write_manifest(manifest_json());
  EXPECT_EQ(runtime_is_current_in(dir_, pin_), dir_ / "llama-server");

  struct Case { const char* name; std::function<void(nlohmann::json&)> edit; bool current; };
  // Only the extra key leaves the runtime current; the other edits each break one required match.
  // The archive size, for example, becomes 12 against the pin's 11.
  const std::vector<Case> cases = {
      {"extra key", [](nlohmann::json& j) { j["note"] = "x"; }, true},
      {"tag in other letter case", [](nlohmann::json& j) { j["tag"] = "B12110"; }, false},
      {"other kind", [](nlohmann::json& j) { j["kind"] = "sd-server"; }, false},
      {"other archive digest", [](nlohmann::json& j) { j["archive_sha256"] = std::string(64, 'c'); }, false},
      {"other archive size", [](nlohmann::json& j) { j["archive_size"] = 12; }, false},
      {"no provisioned_at", [](nlohmann::json& j) { j.erase("provisioned_at"); }, false},
      {"other program digest", [](nlohmann::json& j) { j["binary_sha256"] = std::string(64, 'd'); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Edits start from the matching manifest each time, so they do not add up from case to case.
    auto j = manifest_json();
    c.edit(j);
    write_manifest(j);
    EXPECT_EQ(runtime_is_current_in(dir_, pin_).has_value(), c.current);
  }
}

TEST_F(InstalledRuntime, AChangedProgramOrAnUnsetPinIsNeverCurrent) {
  write_manifest(manifest_json());
  ASSERT_TRUE(runtime_is_current_in(dir_, pin_));

  // The manifest matches the built-in pin's empty digest and zero size: still not current.
  RuntimePin unset = builtin_pin(PinId::kLlamaServerCpu);
  auto j = manifest_json();
  j["archive_sha256"] = unset.sha256;
  j["archive_size"] = unset.size;
  write_manifest(j);
  EXPECT_FALSE(runtime_is_current_in(dir_, unset));

  // With the matching manifest back in place, the refusals that follow come from the program file:
  // other content, then a shortened script, then a folder under its name.
  write_manifest(manifest_json());
  testing::write_file(dir_ / "llama-server", "#!/bin/sh\necho other\n");  // replaced
  EXPECT_FALSE(runtime_is_current_in(dir_, pin_));
  testing::write_file(dir_ / "llama-server", "#!/bin/sh\n");  // truncated
  EXPECT_FALSE(runtime_is_current_in(dir_, pin_));
  fs::remove(dir_ / "llama-server");
  fs::create_directory(dir_ / "llama-server");  // a folder in its place
  EXPECT_FALSE(runtime_is_current_in(dir_, pin_));
  fs::remove(dir_ / "runtime-manifest.json");
  EXPECT_FALSE(runtime_is_current_in(dir_, pin_));
}

// Runs the choice of pin with one source set against another. An override in the environment comes
// before the stored verdict, a global choice also comes before it, and the GPU is probed only
// where no override or verdict has settled the matter.
TEST(RuntimePins, ThePreferredPinFollowsEnvironmentChoiceVerdictAndProbe) {
  using model_catalog::AutoBenchVerdict;
  using model_catalog::ComputeChoice;
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<ComputeChoice> global;
    std::optional<std::string> verdict;  // picked
    std::optional<std::string> gpu_line;
    std::string variant;
    // An upper limit on the probe runs, except that 0 is checked exactly: those rows must be
    // decided without touching the GPU.
    int probes;
  };
  // In "verdict other" the stored pick is "vulkan", so the cpu pin is chosen although the GPU line
  // is good, and no probe runs. "probe alone" has the same GPU line but no verdict, and gets
  // cuda12.
  const std::vector<Case> cases = {
      // An empty override counts as set: the stored verdict is not read, the probe decides.
      {"empty override", "", std::nullopt, "cuda", std::nullopt, "cpu", 1},
      {"override cuda", "cuda", std::nullopt, std::nullopt, std::nullopt, "cuda12", 0},
      {"verdict cuda, no probe", std::nullopt, std::nullopt, "cuda", std::nullopt, "cuda12", 0},
      {"verdict other", std::nullopt, std::nullopt, "vulkan", testing::kGoodGpuLine, "cpu", 0},
      {"global choice beats the verdict", std::nullopt, ComputeChoice::kGpu, "cuda", std::nullopt, "cpu", 1},
      {"global prefer-cpu on a GPU", std::nullopt, ComputeChoice::kPreferCpu, std::nullopt, testing::kGoodGpuLine, "cpu", 1},
      {"probe alone", std::nullopt, std::nullopt, std::nullopt, testing::kGoodGpuLine, "cuda12", 1},
      {"no GPU", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "cpu", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new data folder for each case keeps a stored choice or verdict from reaching the next one.
    TempDataDir home;
    ScopedEnv env("QUILLMERE_GPU_VARIANT", c.env);
    if (c.global) ASSERT_TRUE(model_catalog::set_global_compute_choice(home.located(), *c.global));
    if (c.verdict) model_catalog::save_auto_bench_verdict(home.located(), AutoBenchVerdict{12.4, 30.6, *c.verdict, "2027-01-01T00:00:00Z"});
    CountedGpu gpu(c.gpu_line);
    testing::LogCapture log;
    auto pin = active_pin_with_preference(home.located(), gpu.state);
    EXPECT_EQ(pin.variant, c.variant);
    EXPECT_LE(gpu.runs->load(), c.probes);
    if (c.probes == 0) EXPECT_EQ(gpu.runs->load(), 0);
    // The log line is expected only where the verdict decides, with neither an override nor a
    // global choice present. The speeds are rounded in it: 12.4 shows as 12 and 30.6 as 31.
    if (c.verdict && !c.global && !c.env)
      EXPECT_TRUE(log.contains("[625F] the auto-bench verdict governs: " + *c.verdict + " (cpu 12 tok/s, gpu 31 tok/s)"));
  }
}

}  // namespace
}  // namespace quillmere::local_runtime
