// The real catalog-refresh binary (built with a source folder inside the build tree) run against
// loopback providers: exit status, what it prints, the files it writes.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../catalog_sync/fetch_fixture.h"
#include "catalog_sync/catalog_refresh.h"
#include "catalog_sync/installed.h"
#include "command_line.h"
#include "model_catalog/catalog_fixture.h"
#include "model_catalog/catalog_store.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync {
namespace {

namespace fs = std::filesystem;
using catalog_sync::testing::RoutedProvider;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

struct ToolRun {
  // Stays -1 when the tool did not exit by itself, for instance when a signal ended it, so it
  // cannot be mistaken for a real exit status.
  int status = -1;
  std::string out, err;
};

// Makes one shell word of any text by wrapping it in single quotes. A quote inside closes the
// word, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CatalogRefreshProgram : public ::testing::Test {
 protected:
  // Runs the tool with only the variables given (and PATH), from `cwd` (the temporary root, which
  // holds the data directory, unless told).
  ToolRun run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
              std::optional<fs::path> cwd = std::nullopt) {
    // try_emplace leaves an entry given by the caller alone, so a test can point
    // QUILLMERE_DATA_DIR somewhere else.
    env.try_emplace("HOME", dir_.home().string());
    env.try_emplace("QUILLMERE_DATA_DIR", dir_.data().string());
    // env -i drops the inherited environment, so API keys set in the shell of whoever runs the
    // tests cannot change the outcome. Only the values are quoted below; variable names go in as
    // they are and must be plain identifiers.
    std::string cmd = "cd " + quoted(cwd.value_or(dir_.root()).string()) + " && env -i PATH=/usr/bin:/bin";
    for (const auto& [k, v] : env) cmd += " " + k + "=" + quoted(v);
    cmd += " " + quoted(QM_CATALOG_REFRESH_BIN);
    for (const auto& a : args) cmd += " " + quoted(a);
    // Absolute paths, so the redirection does not depend on the folder the tool starts in. Each
    // run overwrites both files, which is why their text is copied into the result.
    const auto out = dir_.root() / "out.txt", err = dir_.root() / "err.txt";
    cmd += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
    const int raw = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }
  // Writes a JSON object that maps each default provider id to the loopback address, so the tool
  // asks the test server instead of the public hosts. It has to be called before run.
  void point_hosts_at(const RoutedProvider& provider) {
    std::string hosts;
    for (auto id : model_catalog::kSyncDefaultProviders)
      hosts += fmt::format(R"({}"{}":"{}")", hosts.empty() ? "" : ",", id, provider.endpoint().api_host);
    write_file(fetcher_hosts_file(dir_.located()), "{" + hosts + "}");
  }
  quillmere::testing::TempDataDir dir_;
};

TEST_F(CatalogRefreshProgram, ProbesSaveEachAnswerAndAReport) {
  RoutedProvider provider;
  point_hosts_at(provider);
  // The answer depends on the key: "mk" is accepted, another authorization header gets 401, and a
  // request without one gets the public list. One route thus yields both the OK and the refused
  // lines below.
  provider.on("/v1/models", [](const quillmere::testing::RecordedRequest& r) {
    if (r.header("authorization") == "Bearer mk") return quillmere::testing::Reply::json(200, R"({"z":1,"a":[true]})");
    if (r.header("authorization")) return quillmere::testing::Reply::json(401, "{}");
    return quillmere::testing::Reply::json(200, R"([{"model_id":"public"}])");
  });
  // The path with its query is a route of its own, answered apart from plain /v1/models.
  provider.on("/v1/models?limit=50&status=active", 200, R"({"models":[]})");
  const fs::path out = dir_.root() / "probes";
  auto r = run({"--probe", "--probe-out", out.string()}, {{"MISTRAL_API_KEY", "mk"}, {"DEEPSEEK_API_KEY", "dk"}});
  // Five of the nine providers fail here, yet the status is 0: a provider that cannot be asked or
  // refuses is recorded as a result and does not fail the run.
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string url = provider.endpoint().api_host + "/v1/models";
  const std::string want = "=== Probe: all -> " + out.string() + " ===\n" +
                           "  FAIL venice          -> venice API key not configured\n"
                           "  OK   mistral         -> mistral.json\n"
                           "  OK   elevenlabs      -> elevenlabs.json\n"
                           "  OK   fal-ai          -> fal-ai.json\n"
                           "  FAIL deepseek        -> fetch: " + url + ": status code 401\n" +
                           "  FAIL z-ai            -> z-ai API key not configured\n"
                           "  OK   neuralwatt      -> neuralwatt.json\n"
                           "  FAIL tensorx         -> tensorx API key not configured\n"
                           "  FAIL tavus           -> post-beta: no models endpoint implemented yet\n"
                           "  Report -> " + (out / "_report.json").string() + "\n" +
                           "✅ Probe complete — payloads written to " + out.string() + "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(read_file(out / "mistral.json"), "{\n  \"a\": [\n    true\n  ],\n  \"z\": 1\n}");  // sorted, no newline
  EXPECT_EQ(read_file(out / "elevenlabs.json"), "[\n  {\n    \"model_id\": \"public\"\n  }\n]");
  // A failed provider leaves no payload file, only its line in the output and its member in the
  // report.
  EXPECT_FALSE(fs::exists(out / "venice.json"));
  auto report = read_file(out / "_report.json");
  EXPECT_NE(report.find(R"("deepseek": {
    "error": "fetch: )" + url + R"(: status code 401",
    "status": "error"
  })"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(R"("mistral": {
    "file": "mistral.json",
    "status": "ok"
  })"),
            std::string::npos);
  EXPECT_LT(report.find("\"neuralwatt\""), report.find("\"probed_at\""));  // keys in byte order
  EXPECT_LT(report.find("\"probed_at\""), report.find("\"tavus\""));
  EXPECT_TRUE(provider.requests().size() >= 4u);

  // One id keeps the other members; an unknown id gets its own member and no file.
  auto again = run({"--probe", "ALL", "--probe-out", out.string()});
  // "ALL" in capitals is looked up as a provider id and not found, whereas "all" stands for every
  // default provider. Even so the run ends with 0, since the failure is recorded in the report.
  EXPECT_EQ(again.status, 0);
  auto after = read_file(out / "_report.json");
  EXPECT_NE(after.find("\"ALL\": {\n    \"error\": \"Unknown provider_id: ALL (not one of the default providers)\""),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("\"mistral\": {\n    \"file\": \"mistral.json\""), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "ALL.json"));
}

TEST_F(CatalogRefreshProgram, AProbeThatCannotWriteFailsWithStatusOne) {
  RoutedProvider provider;
  point_hosts_at(provider);
  provider.on("/v1/models", 200, "[]");
  const fs::path out = dir_.root() / "probes";
  // A folder in the place of the file makes the write fail even for a privileged user, which
  // removing write permission would not.
  fs::create_directories(out / "neuralwatt.json");  // a folder where the payload file goes
  auto r = run({"--probe", "neuralwatt", "--probe-out", out.string()});
  EXPECT_EQ(r.status, 1);
  // The heading is printed before the write is tried, and neither a result line nor the closing
  // line follows.
  EXPECT_EQ(r.out, "=== Probe: neuralwatt -> " + out.string() + " ===\n");
  // Only the start is compared, because the reason after the path may differ between systems.
  EXPECT_TRUE(r.err.starts_with("❌ Probe failed: write " + (out / "neuralwatt.json").string() + ": ")) << r.err;
  // The report is not written once a payload could not be saved.
  EXPECT_FALSE(fs::exists(out / "_report.json"));

  // An empty folder is refused before anything is asked or written, in the current directory
  // least of all.
  const fs::path cwd = dir_.root() / "cwd";
  // A separate empty folder is needed for the check below: the temporary root already holds the
  // data directory and the captured output, so it could never be found empty.
  fs::create_directories(cwd);
  auto empty = run({"--probe", "neuralwatt", "--probe-out", ""}, {}, cwd);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "❌ Probe failed: " + std::string(catalog_refresh::kEmptyProbeFolder) + "\n");
  EXPECT_TRUE(fs::is_empty(cwd));

  // A regular file as the parent makes creating the folder "sub" fail.
  write_file(dir_.root() / "file", "x");
  auto blocked = run({"--probe", "--probe-out", (dir_.root() / "file" / "sub").string()});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_TRUE(blocked.err.starts_with("❌ Probe failed: create probe dir ")) << blocked.err;
}

// The regeneration writes into one fixed folder of the build tree, so its cases run in one test.
TEST_F(CatalogRefreshProgram, RegenerationRewritesTheResourceCatalogue) {
  const fs::path tree = QM_CATALOG_REFRESH_TREE;
  const fs::path target = tree / "resources" / "catalog" / "model_catalog.json";
  // Clears what an interrupted earlier run may have left, and also makes sure the catalogue folder
  // is missing for the no_folder case.
  fs::remove_all(tree);

  // No data directory: nothing is read or written.
  auto lost = run({}, {{"QUILLMERE_DATA_DIR", (dir_.root() / "none").string()}}, dir_.home());
  // This run starts in the home folder, because the temporary root contains a data directory that
  // is not meant to be found here.
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.err, "❌ Catalog update failed: " + std::string(kRefreshNoDataDir) + "\n");
  EXPECT_TRUE(lost.out.empty());

  RoutedProvider provider;
  point_hosts_at(provider);
  provider.on("/v1/models?limit=50&status=active", 200,
              R"({"models":[{"endpoint_id":"fal-ai/flux-new","metadata":{"category":"text-to-image"}}]})");
  // Plain list requests fail with 503, so only the fal-ai rows can be renewed and the rows of
  // other providers have to come from the previous catalogue.
  provider.on("/v1/models", 503, "{}");

  // The folder of the resource catalogue is not created.
  auto no_folder = run({});
  EXPECT_EQ(no_folder.status, 1);
  // Searched for rather than expected at the start, since log lines may come before the message on
  // the error stream.
  EXPECT_TRUE(no_folder.err.find("❌ Catalog update failed: Failed to write " + target.string() + ": ") !=
              std::string::npos)
      << no_folder.err;

  // One row for each outcome: fal-ai answers with flux-new, so flux-old is dropped, while venice
  // gives no list and its row is kept. That makes 2 - 1 + 1 = 2 models in the summary below.
  auto shipped = model_catalog::catalogue(
      "2026-01-01T00:00:00Z", {model_catalog::row("fal-ai", "fal-ai/flux-old"), model_catalog::row("venice", "kept")});
  write_file(target, model_catalog::write_catalog_pretty(shipped));
  // "--probe-out" without "--probe" does not switch to probing; the run regenerates as usual and
  // ignores the folder.
  auto r = run({"--probe-out", "/ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[INFO] starting catalog update...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[WARN] "), std::string::npos);
  EXPECT_NE(r.out.find("  Total models: 2\n  Previous:     2\n  Added:        +1\n  Removed:      -1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    • fal-ai/flux-new (text-to-image) [text] — fal-ai/flux-new\n"), std::string::npos);
  EXPECT_NE(r.out.find("    ✗ fal-ai/flux-old (chat) — fal-ai/flux-old\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Catalog written to: " + target.string() + "\n"), std::string::npos);
  const auto written = read_file(target);
  // The file ends with the closing brace, without a newline after it.
  EXPECT_EQ(written.back(), '}');
  auto parsed = model_catalog::parse_catalog(written);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(model_catalog::keys_of(*parsed), (std::vector<std::string>{"fal-ai:fal-ai/flux-new", "venice:kept"}));
  // A successful run also leaves a copy in the cache of the data directory.
  EXPECT_TRUE(fs::exists(model_catalog::catalog_cache_path(dir_.located())));

  // An unreadable resource catalogue fails the run and stays as it was.
  write_file(target, "{not json");
  // The cached copy from the run before goes as well, so the outcome depends on the broken
  // resource file alone.
  fs::remove(model_catalog::catalog_cache_path(dir_.located()));
  auto bad = run({});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.find("❌ Catalog update failed: Parse bundled: ") != std::string::npos) << bad.err;
  EXPECT_EQ(read_file(target), "{not json");
  EXPECT_EQ(bad.out, "");
  // Leaves no generated catalogue behind in the build tree.
  fs::remove_all(tree);
}

}  // namespace
}  // namespace quillmere::catalog_sync
