// Agent model assignments: the current-pair rules, the files, and the assignment commands.
#include <gtest/gtest.h>

#include "provider_fixture.h"
#include "agents/agent_folders.h"
#include "providers/assignments.h"
#include "providers/registry.h"

namespace quillmere::providers {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::ProviderTest;

// Checks how an agent's current provider and model are chosen from its assignment list and default
// file, and how the commands change those files. The rules test writes raw files and loads them
// directly, while the other tests go through the fixture's ok and error helpers, which run a
// command by name. Assigning needs a registered, enabled provider, so tests save a registry first.
// This helper builds one list entry with a chosen updated_at, the value that decides which entry
// is newest.
std::string entry(std::string_view provider, std::string_view model, std::string_view at) {
  return fmt::format(R"({{"agentname":"nova","provider_id":"{}","model":"{}","updated_at":"{}","updated_by":"x"}})",
                     provider, model, at);
}

TEST_F(ProviderTest, TheCurrentAssignmentRules) {
  struct Case {
    std::string name;
    std::optional<std::string> list;     // file text
    std::optional<std::string> def;      // default file text
    std::optional<std::string> current;  // "provider/model", none for no assignment
  };
  // The default pair wins even over a newer entry: a at 1 beats b at 9, but only while the list
  // contains it. A time of "-3" counts as 0 and so ties with the entry before it, and the later
  // one wins; read as a negative number it would lose to 0.
  const std::vector<Case> cases{
      {"no file", std::nullopt, R"({"provider_id":"p","model":"a"})", std::nullopt},
      {"empty list", "[]", R"({"provider_id":"p","model":"a"})", std::nullopt},
      {"newest wins wherever it stands", "[" + entry("p", "a", "20") + "," + entry("p", "b", "10") + "]", std::nullopt,
       "p/a"},
      {"equal times: the last", "[" + entry("p", "a", "5") + "," + entry("p", "b", "5") + "]", std::nullopt, "p/b"},
      {"numbers that do not read count 0", "[" + entry("p", "a", "") + "," + entry("p", "b", "-3") + "]", std::nullopt,
       "p/b"},
      {"a plus sign reads", "[" + entry("p", "a", "+9") + "," + entry("p", "b", "8") + "]", std::nullopt, "p/a"},
      {"the default pair", "[" + entry("p", "a", "1") + "," + entry("p", "b", "9") + "]",
       R"({"provider_id":"p","model":"a"})", "p/a"},
      {"a default not in the list is ignored", "[" + entry("p", "a", "1") + "," + entry("p", "b", "9") + "]",
       R"({"provider_id":"p","model":"zz"})", "p/b"},
      {"a damaged default is ignored", "[" + entry("p", "a", "1") + "]", "null", "p/a"},
      {"the one-object legacy file", entry("q", "c", "1"), std::nullopt, "q/c"},
  };
  for (const auto& c : cases) {
    const auto list_path = agent_model_assignment_path(data_.located(), "team/nova");
    const auto def_path = agent_default_model_path(data_.located(), "team/nova");
    // The cases share one data folder, so both files are removed first; otherwise a default left
    // by one case would decide the next. Removing a file that is not there is not an error.
    std::filesystem::remove(list_path);
    std::filesystem::remove(def_path);
    if (c.list) write_file(list_path, *c.list);
    if (c.def) write_file(def_path, *c.def);
    // The result has two layers: the outer one tells whether loading worked, the inner one whether
    // there is an assignment. The outer one has to be checked before it is dereferenced.
    auto current = load_agent_model_assignment(data_.located(), "team/nova");
    ASSERT_TRUE(current) << c.name << ": " << current.error();
    if (!c.current) {
      EXPECT_FALSE(*current) << c.name;
    } else {
      ASSERT_TRUE(*current) << c.name;
      EXPECT_EQ((*current)->provider_id + "/" + (*current)->model, *c.current) << c.name;
    }
  }
  // A slash in the agent name becomes a folder level, so "team/nova" lies under agents/team/nova.
  EXPECT_EQ(agent_model_assignment_path(data_.located(), "team/nova"),
            data_.located() / "agents" / "team" / "nova" / "PERMISSIONS" / "model_assignment.json");
  // The same "null" that choosing the current pair passes over is an error when the default is
  // loaded on its own.
  write_file(agent_default_model_path(data_.located(), "team/nova"), "null");
  EXPECT_NE(load_agent_default_model(data_.located(), "team/nova").error().find("Invalid default_model at"),
            std::string::npos);
  // One entry without its provider and model makes the whole list invalid; it is not skipped.
  write_file(agent_model_assignment_path(data_.located(), "team/nova"), R"([{"agentname":"a"}])");
  EXPECT_NE(load_agent_model_assignments(data_.located(), "team/nova").error().find("Invalid model assignment at"),
            std::string::npos);
}

TEST_F(ProviderTest, AssigningUnassigningAndTheDefault) {
  ProviderRegistry reg;
  // The three providers cover the checks on assigning: openai allows two named models, off is
  // disabled, and any has an empty model list, which lets every model name through.
  reg.providers.push_back({"openai", "OpenAI", std::nullopt, {"gpt-a", "gpt-b"}, std::nullopt, true, std::nullopt});
  reg.providers.push_back({"off", "Off", std::nullopt, {}, std::nullopt, false, std::nullopt});
  reg.providers.push_back({"any", "Any", std::nullopt, {}, std::nullopt, true, std::nullopt});
  ASSERT_TRUE(save_provider_registry(data_.located(), reg));
  auto in = [](std::string agent, std::string provider, std::string model) {
    return Json{{"input", {{"agentname", agent}, {"provider_id", provider}, {"model", model}}}};
  };

  // Outer spaces are trimmed from all three fields and the provider id is lowercased before it is
  // stored. The answer is the agent's full list, not just the new entry.
  auto list = ok("assign_model_to_agent", in(" nova ", " OpenAI ", " gpt-a "));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["agentname"], "nova");
  EXPECT_EQ(list[0]["provider_id"], "openai");
  EXPECT_EQ(list[0]["updated_by"], "desktop-ui");
  const std::string file = read_file(agent_model_assignment_path(data_.located(), "nova"));
  EXPECT_TRUE(file.starts_with("[\n  {\n    \"agentname\": \"nova\",\n    \"provider_id\": \"openai\",")) << file;
  EXPECT_FALSE(file.ends_with("\n"));
  // The same pair again writes nothing.
  EXPECT_EQ(ok("assign_model_to_agent", in("nova", "openai", "gpt-a")), list);
  // The whole text is compared, updated_at included, so assigning a pair again does not refresh
  // its time.
  EXPECT_EQ(read_file(agent_model_assignment_path(data_.located(), "nova")), file);
  // Assigning a model does not make it the default.
  EXPECT_EQ(ok("get_agent_default_model", {{"input", {{"agentname", "nova"}}}}), nullptr);

  struct Refusal {
    Json args;
    std::string error;
  };
  // Provider ids may differ in case, but agent names and models may not: "Nova" and "GPT-A" are
  // refused. The malformed id "a.b" gets its own error and not the one for an unknown provider.
  for (const auto& r : std::vector<Refusal>{
           {in("Nova", "openai", "gpt-a"), agents::validate_agent_reference("Nova").error()},
           {in("nova", "a.b", "m"), std::string(kInvalidProviderId)},
           {in("nova", "openai", "  "), "model cannot be empty."},
           {in("nova", "nobody", "m"), "Unknown provider_id: nobody"},
           {in("nova", "off", "m"), "Provider 'off' is disabled."},
           {in("nova", "openai", "GPT-A"), "model must be present in provider.models for this provider."},
       }) {
    EXPECT_EQ(error("assign_model_to_agent", r.args), r.error) << r.args.dump();
  }
  ok("assign_model_to_agent", in("nova", "any", "whatever"));
  EXPECT_EQ(ok("set_agent_default_model", in("nova", "any", "whatever")),
            (Json{{"model", "whatever"}, {"provider_id", "any"}}));
  // The pair openai/gpt-a is assigned, yet this is refused: unlike assigning, setting the default
  // compares the provider id as given, without lowercasing it.
  EXPECT_EQ(error("set_agent_default_model", in("nova", "OpenAI", "gpt-a")),
            "Cannot set default: model is not assigned to this agent.");
  // The default now decides the current assignment.
  EXPECT_EQ(ok("get_agent_model_assignment", {{"input", {{"agentname", "nova"}}}})["provider_id"], "any");
  // Unassigning another pair keeps the default; the default pair clears it.
  EXPECT_EQ(ok("unassign_model_from_agent", in("nova", "OpenAI", "gpt-a")).size(), 2u);
  EXPECT_EQ(ok("unassign_model_from_agent", in("nova", "openai", "gpt-a")).size(), 1u);
  EXPECT_TRUE(ok("get_agent_default_model", {{"input", {{"agentname", "nova"}}}}).is_object());
  // Removing the last pair leaves a file holding "[]" and does not delete it.
  EXPECT_EQ(ok("unassign_model_from_agent", in("nova", "any", "whatever")), Json::array());
  EXPECT_EQ(ok("get_agent_default_model", {{"input", {{"agentname", "nova"}}}}), nullptr);
  EXPECT_EQ(read_file(agent_model_assignment_path(data_.located(), "nova")), "[]");
  // A blank pair is answered with null and not refused as assigning would refuse it.
  EXPECT_EQ(ok("set_agent_default_model", in("nova", " ", "")), nullptr);
}

TEST_F(ProviderTest, AnUnreadableAssignmentListIsNeverReplaced) {
  ProviderRegistry reg;
  reg.providers.push_back({"any", "Any", std::nullopt, {}, std::nullopt, true, std::nullopt});
  // The provider has to be registered, or the command would fail on the unknown provider and never
  // show how it treats the damaged list.
  ASSERT_TRUE(save_provider_registry(data_.located(), reg));
  const auto path = agent_model_assignment_path(data_.located(), "nova");
  write_file(path, "[{broken");
  EXPECT_NE(error("assign_model_to_agent", {{"input", {{"agentname", "nova"}, {"provider_id", "any"}, {"model", "m"}}}})
                .find("Invalid model assignment at"),
            std::string::npos);
  // The broken text must survive: starting over from an empty list would wipe out whatever entries
  // the file still holds.
  EXPECT_EQ(read_file(path), "[{broken");
}

// The status reports the first obstacle it meets, in the order assignment, registration, enabled
// flag, API key. The test clears them one at a time, so moving a check changes the sentences
// expected here.
TEST_F(ProviderTest, RuntimeStatusSentences) {
  auto status = [&] { return ok("get_ivra_runtime_status"); };
  EXPECT_EQ(status()["reason"], "No model assignment found for ivra.");
  const auto path = agent_model_assignment_path(data_.located(), "ivra");
  write_file(path, "[" + entry("ghost", "m", "1") + "]");
  EXPECT_EQ(status()["reason"], "Assigned provider 'ghost' is not registered.");
  EXPECT_EQ(status()["provider"], nullptr);
  ProviderRegistry reg;
  reg.providers.push_back({"ghost", "Ghost", std::nullopt, {}, std::nullopt, false, std::nullopt});
  ASSERT_TRUE(save_provider_registry(data_.located(), reg));
  // The key is stored while the provider is still disabled, so the next status cannot be blamed on
  // a missing key.
  ok("set_provider_api_key", {{"input", {{"provider_id", "ghost"}, {"api_key", "k"}}}});
  EXPECT_EQ(status()["reason"], "Assigned provider 'ghost' is disabled.");
  // A disabled provider reports no key although one was just stored; the same key makes the route
  // ready once the provider is enabled.
  EXPECT_EQ(status()["has_api_key"], false);
  reg.providers[0].enabled = true;
  ASSERT_TRUE(save_provider_registry(data_.located(), reg));
  EXPECT_EQ(status()["reason"], "IVRA runtime route is ready.");
  EXPECT_EQ(status()["ready"], true);
  // With the vault locked the key cannot be read, and the status treats that like having no key.
  vault_.lock();
  EXPECT_EQ(status()["reason"], "Provider 'ghost' has no API key in secure storage.");
  // A damaged list makes the command itself fail and does not become a reason in the status.
  write_file(path, "{");
  EXPECT_NE(error("get_ivra_runtime_status").find("Invalid model assignment at"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::providers
