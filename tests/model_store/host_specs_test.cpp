// Host-fit verdicts on hosts the tests describe, the probes' parsing, and compute capability read
// from a stand-in nvidia-smi on PATH (there is no GPU here).
#include "model_store_core/host_specs/host_specs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "model_store/commands.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::model_store::host_specs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The shift is done on a 64-bit one, so products such as `20 * GiB` are 64-bit as well and do not
// overflow.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// The rows come from the real registry, so the numbers expected below depend on their sizes and
// floors and must be revisited when a row changes.
const registry::SuggestedModel& row(std::string_view id) {
  const auto* r = registry::suggested_by_id(id);
  EXPECT_NE(r, nullptr) << id;
  return *r;
}

// The fields are RAM in GB, disk in GB, free VRAM in bytes, total VRAM in GB and compute
// capability. The last three stay empty for a host without a GPU.
HostSpecs cpu_host(std::uint32_t ram_gb) { return HostSpecs{ram_gb, 500, std::nullopt, std::nullopt, std::nullopt}; }

TEST(HostVerdicts, AnswersOnDescribedHosts) {
  struct Case {
    std::string name;
    HostSpecs host;
    std::string id;
    json expected;  // verdict, reason, lane, headroom_gb
  };
  // Total and free VRAM differ on purpose: 8 GB in total passes the realtime row's floor of 4,
  // while 1 GiB free is too little to place the model.
  const HostSpecs gpu_too_small{32, 500, std::uint64_t{1} * GiB, 8u, ComputeCap{8, 6}};
  const HostSpecs legacy_gpu{16, 500, std::uint64_t{20} * GiB, 24u, ComputeCap{5, 2}};
  const HostSpecs small_gpu{16, 500, std::uint64_t{1} * GiB, 2u, ComputeCap{8, 6}};
  // A reason is not confined to warnings: a recommended row may carry one to say why the GPU was
  // passed over for the CPU lane. In these rows, lane and headroom are filled in for recommended
  // models and null for the rest.
  const Case cases[] = {
      {"16 GiB, no GPU: the strongest chat row that fits", cpu_host(16), "qwen3.5-4b-q4_k_m",
       {{"verdict", "recommended"}, {"reason", nullptr}, {"lane", "cpu"}, {"headroom_gb", 8}}},
      {"16 GiB: a weaker chat row gives way", cpu_host(16), "qwen3.5-0.8b-q4_k_m",
       {{"verdict", "ok"}, {"reason", nullptr}, {"lane", nullptr}, {"headroom_gb", nullptr}}},
      {"10 GiB: floors pass, the CPU budget of 7 does not", cpu_host(10), "qwen3.5-4b-q4_k_m",
       {{"verdict", "ok"}, {"reason", nullptr}, {"lane", nullptr}, {"headroom_gb", nullptr}}},
      {"4 GiB: below the RAM floor", cpu_host(4), "qwen3.5-4b-q4_k_m",
       {{"verdict", "warn"}, {"reason", "ram"}, {"lane", nullptr}, {"headroom_gb", nullptr}}},
      {"realtime without readable VRAM", cpu_host(16), "moss-tts-realtime-q4_k_m",
       {{"verdict", "warn"}, {"reason", "vram"}, {"lane", nullptr}, {"headroom_gb", nullptr}}},
      {"realtime on a GPU it does not fit: never the CPU lane", gpu_too_small, "moss-tts-realtime-q4_k_m",
       {{"verdict", "ok"}, {"reason", "realtime_gpu"}, {"lane", nullptr}, {"headroom_gb", nullptr}}},
      {"a legacy GPU never takes the GPU lane", legacy_gpu, "qwen3.5-4b-q4_k_m",
       {{"verdict", "recommended"}, {"reason", "gpu_legacy"}, {"lane", "cpu"}, {"headroom_gb", 8}}},
      {"the same GPU, not legacy, takes it", HostSpecs{16, 500, std::uint64_t{20} * GiB, 24u, ComputeCap{8, 6}},
       "qwen3.5-4b-q4_k_m", {{"verdict", "recommended"}, {"reason", nullptr}, {"lane", "gpu"}, {"headroom_gb", 2}}},
      {"GPU too small, CPU fits: the note says why", small_gpu, "flux-3-image-klein-ad-q4_k",
       {{"verdict", "recommended"}, {"reason", "vram_free"}, {"lane", "cpu"}, {"headroom_gb", 6}}},
  };
  for (const Case& c : cases) {
    json a = answer_for(row(c.id), c.host);
    for (auto& [key, value] : c.expected.items()) EXPECT_EQ(a[key], value) << c.name << " / " << key;
    EXPECT_EQ(a["model_id"], c.id);
    // This is the row's own floor, not the RAM of the described host.
    EXPECT_EQ(a["min_ram_gb"], row(c.id).min_ram_gb);
    EXPECT_EQ(a.size(), 8u) << "every key, null when absent";
  }
}

TEST(HostVerdicts, FloorsAcceptEqualityAndCheckInOrder) {
  // Hosts that exactly meet a floor pass. The third host is short of both RAM and disk and is told
  // about RAM, which fixes the order of those two checks.
  const auto& r = row("qwen3.5-4b-q4_k_m");  // ram 8, disk 4
  EXPECT_EQ(check(HostSpecs{8, 4, {}, {}, {}}, r), Verdict::ok());
  EXPECT_EQ(check(HostSpecs{8, 3, {}, {}, {}}, r), Verdict::warn("disk"));
  EXPECT_EQ(check(HostSpecs{7, 0, {}, {}, {}}, r), Verdict::warn("ram"));
  // Each host here misses a single floor. Free VRAM is left empty, so the floor is held against
  // the total.
  const auto& realtime = row("moss-tts-realtime-q4_k_m");  // vram 4
  EXPECT_EQ(check(HostSpecs{8, 0, {}, 4u, {}}, realtime), Verdict::warn("disk"));
  EXPECT_EQ(check(HostSpecs{8, 2, {}, 3u, {}}, realtime), Verdict::warn("vram"));
}

TEST(HostVerdicts, GpuLaneArithmetic) {
  // The margin is a tenth of the memory but at least 512 MiB: a tenth of 4 GiB would be about 410
  // MiB, so the minimum applies, while 10 GiB gives exactly 1 GiB.
  EXPECT_EQ(gpu_buffer_margin_bytes(4294967296), 536870912u);
  EXPECT_EQ(gpu_buffer_margin_bytes(10737418240), 1073741824u);
  // `kv` is the cache's cost in bytes for each token of context, `native` the model's own context
  // window, and an empty `headroom` means the GPU lane is refused.
  struct Case {
    std::uint64_t free, size, kv;
    std::optional<std::uint32_t> native;
    std::optional<std::uint64_t> headroom;
  };
  const std::uint64_t free8 = 8 * GiB;  // margin 819 MiB
  // 8589934592 less 858993459 leaves 7730941133 bytes for weights and cache together.
  const std::uint64_t budget8 = free8 - free8 / 10;
  // The context shrinks in rungs until it fits, down to 8192 tokens. With `budget8 / 5000` bytes a
  // token, 8192 tokens need about 12.7 GB against a budget of 7.7 GB, and the 4096 that would fit
  // are below the lowest rung. In the row with a quarter GiB free, the 512 MiB margin alone
  // exceeds the memory, so an unsigned subtraction must not wrap into a huge budget.
  const Case cases[] = {
      {free8, 0, 0, std::nullopt, std::nullopt},            // no weights, no KV: nothing to place
      {free8, GiB, 0, std::nullopt, budget8 - GiB},         // no KV: all the budget is headroom
      {free8, 0, 1024, 4096u, std::nullopt},                // native window below 8192
      {free8, 0, 1024, 16384u, budget8 - 16384 * 1024},     // capped at the native window
      {free8, 0, 1024, std::nullopt, budget8 - 1048576u * 1024},  // the top rung without a window
      {free8, 0, budget8 / 5000, std::nullopt, std::nullopt},  // only 4096 tokens fit: refused
      {GiB / 4, GiB, 1, std::nullopt, std::nullopt},        // weights larger than the memory
      {free8, 0, UINT64_MAX, std::nullopt, std::nullopt},   // saturating need
  };
  for (const Case& c : cases)
    EXPECT_EQ(gpu_lane_fit(c.free, c.size, c.kv, c.native), c.headroom) << c.free << " " << c.kv;
  // Major version 6 is the first that is not legacy. An unknown capability is not treated as
  // legacy either.
  EXPECT_TRUE(gpu_is_legacy(ComputeCap{5, 2}));
  EXPECT_FALSE(gpu_is_legacy(ComputeCap{6, 0}));
  EXPECT_FALSE(gpu_is_legacy(std::nullopt));
}

TEST(HostProbes, ParsingAndFallback) {
  // The line is found by its key wherever it stands, and its kB figure is turned into bytes. A
  // missing unit or a figure that is no number gives no value instead of a guess.
  EXPECT_EQ(mem_total_from_meminfo("MemFree: 1 kB\nMemTotal:   16384 kB\n"), 16384u * 1024);
  EXPECT_EQ(mem_total_from_meminfo("MemTotal: 16384\n"), std::nullopt);
  EXPECT_EQ(mem_total_from_meminfo("MemTotal: x kB\n"), std::nullopt);
  EXPECT_EQ(mem_total_from_meminfo("SwapTotal: 5 kB\n"), std::nullopt);
  EXPECT_TRUE(total_ram_gb().has_value()) << "this machine has a /proc/meminfo";

  // Without a free reading, nine tenths of the total stands in for it: 8 GiB times 0.9 is
  // 7730941132.8, cut to whole bytes. A real reading is used as it is, however small.
  EXPECT_EQ(vram_free_with_fallback(VramSight{8u, std::nullopt}), 7730941132u);
  EXPECT_EQ(vram_free_with_fallback(VramSight{8u, 123u}), 123u);
  EXPECT_EQ(vram_free_with_fallback(VramSight{}), std::nullopt);
  EXPECT_EQ(vram_sight().total_gb, std::nullopt) << "no GPU library on this machine";

  // A path that cannot be queried gives no value, which is distinct from a full disk's zero.
  EXPECT_EQ(disk_free_gb("/no/such/place"), std::nullopt);
  EXPECT_TRUE(disk_free_gb("/").has_value());
}

// Puts a shell script named `nvidia-smi` first on PATH, so a test decides what the probe sees.
class FakeSmi : public ::testing::Test {
 protected:
  // Overwrites the script of the previous case. The owner's execute permission is needed for the
  // program to be started at all.
  void install(const std::string& script) {
    fs::path program = bin_.path() / "nvidia-smi";
    testing::write_file(program, "#!/bin/sh\n" + script + "\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  // Must stay above `path_`, whose initialiser reads this directory's path.
  testing::TempDir bin_;
  testing::ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
};

TEST_F(FakeSmi, ComputeCapabilityFromTheProgramsAnswer) {
  struct Case {
    std::string script;
    std::optional<ComputeCap> cap;
  };
  // The first script answers only if the arguments match exactly. Its reply has padding and a
  // second line, and the first line, trimmed, is the one that counts. A plausible answer with a
  // failing exit status is discarded, as are a message, a version without its minor part and no
  // output at all.
  const Case cases[] = {
      {R"(test "$*" = "--query-gpu=compute_cap --format=csv,noheader -i 0" && echo " 8.6 " && echo "7.5")",
       ComputeCap{8, 6}},
      {"echo 5.2", ComputeCap{5, 2}},
      {"echo 8.6; exit 3", std::nullopt},
      {"echo 'No devices were found'", std::nullopt},
      {"echo 8.", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    install(c.script);
    EXPECT_EQ(compute_cap(), c.cap) << c.script;
  }
  // The search now goes on to the remaining PATH entries, so this expects no `nvidia-smi` in
  // `/usr/bin` or `/bin`.
  fs::remove(bin_.path() / "nvidia-smi");
  EXPECT_EQ(compute_cap(), std::nullopt) << "no program at all";
}

// Joins the scripted `nvidia-smi` with the command driver, so that the verdicts are asked for
// through registered commands instead of by direct calls.
class VerdictCommands : public FakeSmi, protected testing::CommandDriver {
 protected:
  VerdictCommands() {
    app::ModuleRegistration registration(table_, "model_store", {33});
    register_commands(table_);
  }
  testing::TempDataDir data_;
};

TEST_F(VerdictCommands, OneRowOrAllRowsInRegistryOrder) {
  // RAM and disk are still this machine's own, so the test compares ids and whole answers but
  // expects no particular verdict.
  install("echo 5.2");
  json all = ok("model_store_host_verdicts");
  ASSERT_EQ(all.size(), registry::suggested_models().size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["model_id"], registry::suggested_models()[i].id);

  json one = ok("model_store_host_verdict", {{"modelId", "qwen3.5-4b-q4_k_m"}});
  EXPECT_EQ(one["model_id"], "qwen3.5-4b-q4_k_m");
  // The single answer must equal the list's entry in full. Index 2 is this model's place in the
  // registry, so moving the row means changing it.
  EXPECT_EQ(one, all[2]);

  // An unknown id makes the command fail, with the message naming the id as its value.
  auto unknown = call("model_store_host_verdict", {{"modelId", "nope"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "model_store: unknown suggested model 'nope'");
}

}  // namespace
}  // namespace quillmere::model_store::host_specs
