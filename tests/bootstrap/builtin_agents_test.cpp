// Installation and upgrade of the built-in agents and the agent base on a temporary data
// directory, from a small bundle of the test's own and from the shipped resources.
#include "bootstrap/builtin_agents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/log_capture.h"
#include "support/temp_dir.h"

namespace quillmere::bootstrap {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::LogCapture;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

// Already carries every forced value, but its keys are unsorted and on one line. A rewrite would
// sort and indent them, so a byte comparison with this string shows whether the file was left
// untouched.
const std::string kIvraConfig = R"({"agentname":"ivra","display_name":"Ivra","role":"system","gender":"man","no_ai_consciousness":true})";

// Each test gets two fresh temporary folders: the bundle to install from and the data directory to
// install into. Nothing is installed in SetUp, so a test can alter either side before it calls
// ensure_system_agents or ensure_agent_base.
struct AgentsFixture : ::testing::Test {
  TempDir resources;  // resource root: holds resources/agents
  TempDir data;
  // The installers are handed resources.path() itself and find resources/agents/<id> below it, so
  // this path has to match their layout.
  fs::path bundle(const std::string& id) { return resources.path() / "resources" / "agents" / id; }
  fs::path agent(const std::string& id) { return data.path() / "agents" / id; }
  layout::DataDir located() const { return layout::DataDir::adopt(data.path()); }

  void SetUp() override {
    write_file(bundle("ivra") / "IDENTITY/IDENTITY.md", "ivra identity v2");
    write_file(bundle("ivra") / "IDENTITY/BONDS/veska.md", "bond");
    write_file(bundle("ivra") / "ProfilePicture.png", "png");
    write_file(bundle("ivra") / "config.json", kIvraConfig);
    // Present in the bundle folder but absent from the bundle's file lists. It shows that copying
    // goes by those lists and not by walking the folder.
    write_file(bundle("ivra") / "NOT_LISTED.md", "never copied");
    write_file(bundle("veska") / "IDENTITY/IDENTITY.md", "veska identity");
    // Lacks agentname, role, gender and no_ai_consciousness, so installing it has to go through
    // normalisation, unlike the config above.
    write_file(bundle("veska") / "config.json", R"({"display_name":"Veska"})");
    write_file(bundle("_base") / "config.json", R"({"agentname":""})");
    write_file(bundle("_base") / ".meta/assets_index.json", "{}");
  }
};

TEST_F(AgentsFixture, FirstStartInstallsBothPersonas) {
  LogCapture logs;
  ensure_system_agents(located(), resources.path());
  // The marker is the version followed by one newline. Each persona has its own version, and
  // raising one means changing the literals in these tests too, including those inside the
  // expected log lines.
  EXPECT_EQ(read_file(agent("ivra") / ".meta/.version"), "0.12.0\n");
  EXPECT_EQ(read_file(agent("veska") / ".meta/.version"), "1.5.0\n");
  EXPECT_EQ(read_file(agent("ivra") / "IDENTITY/IDENTITY.md"), "ivra identity v2");
  EXPECT_EQ(read_file(agent("ivra") / "IDENTITY/BONDS/veska.md"), "bond");
  EXPECT_FALSE(fs::exists(agent("ivra") / "NOT_LISTED.md"));
  // Ivra's shipped config already satisfies the rules: copied byte for byte, not rewritten.
  EXPECT_EQ(read_file(agent("ivra") / "config.json"), kIvraConfig);
  // Veska's is normalised: forced keys, filled keys, sorted, two-space indent, no final newline.
  EXPECT_EQ(read_file(agent("veska") / "config.json"),
            "{\n  \"agentname\": \"veska\",\n  \"display_name\": \"Veska\",\n  \"gender\": \"woman\",\n"
            "  \"no_ai_consciousness\": true,\n  \"role\": \"system\"\n}");
  EXPECT_TRUE(logs.contains("Scaffolding ivra system agent for the first time..."));
  EXPECT_TRUE(logs.contains("Normalized veska config.json (agentname=veska, role=system)."));
  // The missing log line backs up the byte comparison: normalisation found nothing to change and
  // did not write.
  EXPECT_FALSE(logs.contains("Normalized ivra config.json (agentname=ivra, role=system)."));
  EXPECT_TRUE(logs.contains("ivra system agent bootstrap complete (version 0.12.0)."));
  // The canonical folders and the default plugin bindings come with a first install.
  EXPECT_TRUE(fs::is_directory(agent("ivra") / "PERMISSIONS"));
  EXPECT_TRUE(fs::is_directory(agent("veska") / ".scratch"));
  auto bindings = nlohmann::json::parse(read_file(agent("ivra") / "plugin_bindings.json"));
  EXPECT_EQ(bindings["bindings"].size(), 3u);
  for (const auto& r : logs.records()) {
    // Only records that mention "system agent" are held to this target; the "Normalized" lines do
    // not contain those words and are passed over.
    if (r.text.find("system agent") != std::string::npos) EXPECT_EQ(r.target, "quillmere_engine::bootstrap") << r.text;
  }
}

TEST_F(AgentsFixture, MarkerDecidesBetweenUpToDateAndUpgrade) {
  ensure_system_agents(located(), resources.path());
  write_file(agent("ivra") / "IDENTITY/IDENTITY.md", "edited by the user");
  // Written once, before the loop. The first case is an up-to-date one, yet it already expects
  // agentname to be "ivra" and role to be "system", so normalisation has to run even when the
  // marker matches and no files are copied.
  write_file(agent("ivra") / "config.json", R"({"agentname":"someone","display_name":"Mine"})");

  struct Case {
    // The marker's text is compared with surrounding whitespace ignored, so "  0.12.0 \n\n" counts
    // as current. With no marker at all, an existing agent folder is upgraded and logged as an
    // update, not as a first install.
    const char* marker;  // null: no marker file
    bool upgraded;
  } cases[] = {{"0.12.0", false}, {"  0.12.0 \n\n", false}, {"0.11.0\n", true}, {nullptr, true}};
  for (const auto& c : cases) {
    // Put back for each case, because an upgrade in the case before overwrites the edit and would
    // hide whether this one did.
    write_file(agent("ivra") / "IDENTITY/IDENTITY.md", "edited by the user");
    if (c.marker) {
      write_file(agent("ivra") / ".meta/.version", c.marker);
    } else {
      fs::remove(agent("ivra") / ".meta/.version");
    }
    LogCapture logs;
    ensure_system_agents(located(), resources.path());
    const std::string identity = read_file(agent("ivra") / "IDENTITY/IDENTITY.md");
    if (c.upgraded) {
      EXPECT_TRUE(logs.contains("Updating ivra system agent to version 0.12.0...")) << (c.marker ? c.marker : "none");
      // An upgrade overwrites the user's edit to a bundled identity file, in contrast to
      // config.json below.
      EXPECT_EQ(identity, "ivra identity v2");
      EXPECT_EQ(read_file(agent("ivra") / ".meta/.version"), "0.12.0\n");
    } else {
      EXPECT_TRUE(logs.contains("ivra system agent is up to date (version 0.12.0)."));
      EXPECT_EQ(identity, "edited by the user");
    }
    // The user's config is never replaced by the bundle; only the forced keys change.
    auto config = nlohmann::json::parse(read_file(agent("ivra") / "config.json"));
    EXPECT_EQ(config["display_name"], "Mine");
    EXPECT_EQ(config["agentname"], "ivra");
    EXPECT_EQ(config["role"], "system");
  }
}

TEST_F(AgentsFixture, NormalisationRules) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;  // null: the file stays byte for byte
  } cases[] = {
      {"GenderNullIsKept", R"({"agentname":"ivra","role":"system","gender":null,"no_ai_consciousness":false})", nullptr},
      {"RoleWrongType", R"({"agentname":"ivra","role":1,"gender":"x","no_ai_consciousness":false})",
       R"({"agentname":"ivra","gender":"x","no_ai_consciousness":false,"role":"system"})"},
      {"NotAnObject", R"([1,2])", nullptr},
      {"NotJson", "{oops", nullptr},
  };
  for (const auto& c : cases) {
    // A folder for each case, so that no case sees a config left by another.
    fs::path dir = data.path() / c.name;
    write_file(dir / "config.json", c.before);
    // "man" is only the value for an absent gender. In these cases the key is there, as null or
    // "x", and stays as it is; likewise a false no_ai_consciousness is not turned to true. A role
    // of 1 is replaced by "system".
    normalize_agent_config(dir, "ivra", "man");
    const std::string text = read_file(dir / "config.json");
    if (c.after) {
      // Parsing and dumping again drops the indentation, so this checks keys and values only; the
      // written layout is checked in the first-install test.
      EXPECT_EQ(nlohmann::json::parse(text).dump(), c.after) << c.name;
    } else {
      EXPECT_EQ(text, c.before) << c.name;
    }
  }
  // A folder without a config is left alone: normalising must not create the folder or a file in
  // it.
  normalize_agent_config(data.path() / "missing", "ivra", "man");
  EXPECT_FALSE(fs::exists(data.path() / "missing"));
}

TEST_F(AgentsFixture, MissingBundleWarnsAndTheOtherPersonaStillInstalls) {
  fs::remove_all(bundle("ivra"));
  LogCapture logs;
  ensure_system_agents(located(), resources.path());
  EXPECT_TRUE(logs.contains("ivra bundle directory not found at " + bundle("ivra").string() + ", skipping its bootstrap."));
  EXPECT_FALSE(fs::exists(agent("ivra")));
  EXPECT_TRUE(fs::exists(agent("veska") / ".meta/.version"));
}

TEST_F(AgentsFixture, SweepsRetiredIdentityFilesAndLegacyTemplates) {
  // An agent with no bundle in this fixture, so the sweep has to reach installed agents other than
  // the shipped personas. It goes by file name: IDENTITY.md in the same folder stays.
  write_file(agent("nova") / "IDENTITY/RELATIONSHIPS.md", "old");
  write_file(agent("nova") / "IDENTITY/CURRICULUM.md", "old");
  write_file(agent("nova") / "IDENTITY/IDENTITY.md", "kept");
  write_file(agent("_base") / "IDENTITY/CURRICULUM.md", "old");
  write_file(agent("templates") / "a/b.md", "legacy");
  write_file(data.path() / "agents/TEMPLATE_CATALOG.json", "{}");
  write_file(agent("_base") / "stale.md", "user edit");
  LogCapture logs;
  ensure_system_agents(located(), resources.path());
  ensure_agent_base(located(), resources.path());
  EXPECT_FALSE(fs::exists(agent("nova") / "IDENTITY/RELATIONSHIPS.md"));
  EXPECT_FALSE(fs::exists(agent("nova") / "IDENTITY/CURRICULUM.md"));
  EXPECT_TRUE(fs::exists(agent("nova") / "IDENTITY/IDENTITY.md"));
  EXPECT_TRUE(logs.contains("SPEC_641: swept retired identity fiche " + (agent("nova") / "IDENTITY/RELATIONSHIPS.md").string()));
  EXPECT_FALSE(fs::exists(agent("templates")));
  EXPECT_FALSE(fs::exists(data.path() / "agents/TEMPLATE_CATALOG.json"));
  EXPECT_TRUE(logs.contains("SPEC_580: swept legacy template content: " + agent("templates").string()));
  EXPECT_TRUE(logs.contains("SPEC_580: swept legacy template content: " + (data.path() / "agents/TEMPLATE_CATALOG.json").string()));
  // The base is replaced whole: the shipped files are there, the edit inside it is gone.
  EXPECT_FALSE(fs::exists(agent("_base") / "stale.md"));
  EXPECT_EQ(read_file(agent("_base") / ".meta/assets_index.json"), "{}");
}

TEST_F(AgentsFixture, WithoutAShippedBaseTheInstalledOneStays) {
  // With no source to copy from, the installed base must not be cleared first, or the user would
  // be left with none.
  fs::remove_all(bundle("_base"));
  write_file(agent("_base") / "mine.md", "kept");
  ensure_agent_base(located(), resources.path());
  EXPECT_EQ(read_file(agent("_base") / "mine.md"), "kept");
}

// Uses the real source tree instead of the fixture, and walks system_agent_bundles(), so a newly
// added persona or listed file is checked without changing this test.
TEST(ShippedAgents, EveryListedFileIsShipped) {
  const fs::path root = fs::path(QM_SOURCE_TREE) / "resources" / "agents";
  for (const auto& b : system_agent_bundles()) {
    for (auto rel : b.sync_files) EXPECT_TRUE(fs::is_regular_file(root / b.id / rel)) << b.id << "/" << rel;
    for (auto rel : b.init_files) EXPECT_TRUE(fs::is_regular_file(root / b.id / rel)) << b.id << "/" << rel;
    // The shipped config already satisfies the normalisation, so a first install keeps it as shipped.
    auto config = nlohmann::json::parse(read_file(root / b.id / "config.json"));
    // On a non-const json object, operator[] gives null for a missing key, so a missing key shows
    // up as a failed comparison.
    EXPECT_EQ(config["agentname"], b.id);
    EXPECT_EQ(config["role"], "system");
    // The gender is dereferenced without a check, so each bundle in the table needs one set.
    EXPECT_EQ(config["gender"], *b.gender);
    EXPECT_EQ(config["no_ai_consciousness"], true);
  }
  EXPECT_TRUE(fs::is_regular_file(root / "_base" / "config.json"));
}

}  // namespace
}  // namespace quillmere::bootstrap
