// Workspace, plugin and resource awareness contributors over real folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "prompt_contributors/contributors.h"
#include "prompt_contributors/outside_sources.h"
#include "section_body.h"
#include "support/temp_dir.h"
#include "workspace_v1/marker.h"

namespace quillmere::prompt_contributors {
namespace {

using testing::write_file;


// Builds real folders and bindings, runs the contributors on a shared PromptContext and checks the
// framed section each one returns. A contributor answers nullopt when it has nothing to say, and
// body_of strips the tag lines while checking them. Tests change ctx_ step by step, so later
// expectations in a test depend on the bindings, posture and workspace set earlier in it. Names,
// profiles and open documents come from lambdas installed as identity or later sources, while
// reference images, agent files and the workspace marker are read from the temporary folder.
agents::PluginBinding binding(std::string id, bool enabled = true) {
  agents::PluginBinding b;
  b.plugin_id = std::move(id);
  b.enabled = enabled;
  return b;
}

class WorkspaceContributors : public ::testing::Test {
 protected:
  // Both source sets stay installed after a test ends, so they are emptied here to keep one test's
  // lambdas from answering in the next.
  void TearDown() override {
    set_identity_sources({});
    set_later_sources({});
  }
  // The fixture does not create this folder; it comes into being when a test writes a file below
  // it.
  fs::path agent_dir() const { return dir_.data() / "agents" / "nova"; }
  // Writes a marker of the given type and points the context at its folder. A second call reuses
  // the same folder and replaces the marker, which is how a test moves from "home" to "team". A
  // failed ASSERT leaves only this helper, so the test would go on with its former binding.
  void bind_workspace(std::string type, std::optional<std::string> name = std::nullopt) {
    const fs::path ws = dir_.root() / "ws";
    fs::create_directories(ws / ".quillmere");
    auto marker = workspace_v1::new_marker(ws, name, type, std::nullopt);
    ASSERT_TRUE(marker);
    ASSERT_TRUE(workspace_v1::write_marker(ws, *marker));
    ctx_.bound_workspace = ws;
  }
  // Must stay declared before ctx_, whose initializer reads dir_.located(); members are
  // initialized in declaration order.
  testing::TempDataDir dir_;
  PromptContext ctx_{.data_dir = dir_.located(), .agent_id = "nova"};
};

TEST_F(WorkspaceContributors, PluginsListEnabledBindingsWithCapabilitiesAndHints) {
  EXPECT_EQ(plugins_awareness_contributor(ctx_), std::nullopt);
  // A list holding nothing but disabled bindings counts as empty, so no section with a bare
  // heading appears.
  ctx_.plugin_bindings = {binding("vision", false)};
  EXPECT_EQ(plugins_awareness_contributor(ctx_), std::nullopt);

  auto media = binding("fal-media");
  media.capabilities.push_back({"image", "fal-ai", "flux", std::nullopt, std::nullopt});
  // Four bindings cover the cases: the disabled one is left out, fal-media has a registered name,
  // internet has a hint but no name, and unknown-plugin has neither. Without a name the id is
  // printed twice, as in "internet (internet)".
  ctx_.plugin_bindings = {binding("vision", false), media, binding("internet"), binding("unknown-plugin")};
  set_later_sources({.plugin_name = [](std::string_view id) -> std::optional<std::string> {
    if (id == "fal-media") return "Media Generation";
    return std::nullopt;
  }});
  const std::string list =
      "- Media Generation (fal-media)\n"
      "  \xC2\xB7 Capability: image \xE2\x80\x94 model: fal-ai/flux\n"
      "  \xE2\x86\x92 You can generate images, videos, music, and more. If the user asks for a selfie or picture of "
      "yourself, use your reference images as source.\n"
      "- internet (internet)\n"
      "  \xE2\x86\x92 You can search the web for up-to-date information.\n"
      "- unknown-plugin (unknown-plugin)";
  EXPECT_EQ(body_of(plugins_awareness_contributor(ctx_), "PLUGINS_AWARENESS"),
            "You have the following plugins bound. Use them autonomously when the user's request maps to a capability "
            "you have, without waiting for explicit instruction:\n" + list);
  // The light posture keeps the same plugin list and changes the sentence before it and the text
  // after it.
  ctx_.light_posture = true;
  const std::string light = body_of(plugins_awareness_contributor(ctx_), "PLUGINS_AWARENESS");
  EXPECT_TRUE(light.starts_with("You have the following plugins bound. Each plugin OFFERS TOOLS you can consult and call:\n" + list +
                                "\nYour most-used tools are already fully available"));
  // Turning resource awareness off wins over the enabled bindings that are still in the context.
  ctx_.agent_config.resource_awareness = false;
  EXPECT_EQ(plugins_awareness_contributor(ctx_), std::nullopt);
}

TEST_F(WorkspaceContributors, VoiceToolFollowsTheGenerateVoiceOverride) {
  auto media = binding("media-generation");
  EXPECT_TRUE(voice_tool_available({media}, true));
  // An override entry that does not set enabled leaves the tool available, so the mere presence of
  // the key must not be read as a refusal. Only an explicit false, as further down, takes the tool
  // away.
  media.tool_overrides["generate_voice"] = {};
  EXPECT_TRUE(voice_tool_available({media}, true));
  media.tool_overrides["generate_voice"].enabled = true;
  EXPECT_TRUE(voice_tool_available({media}, true));
  media.tool_overrides["generate_voice"].enabled = false;
  EXPECT_FALSE(voice_tool_available({media}, true));
  // An offered tool still needs an enabled media binding: a disabled fal-media and an enabled
  // vision both fail.
  EXPECT_FALSE(voice_tool_available({binding("fal-media", false)}, true));
  EXPECT_FALSE(voice_tool_available({binding("vision")}, true));
}

// While the media plugin leaves generate_voice out of its description, an enabled media binding
// must not tell the agent it can speak through that tool.
TEST_F(WorkspaceContributors, NoVoiceToolWhileThePluginDoesNotOfferIt) {
  // The second argument says whether the plugin offers the tool; when it is false, no binding can
  // make up for it.
  EXPECT_FALSE(voice_tool_available({binding("media-generation")}, false));
  EXPECT_FALSE(voice_tool_available({binding("fal-media")}, false));
}

TEST_F(WorkspaceContributors, ReferenceFoldersAreListedByKind) {
  const fs::path images = agent_dir() / "References" / "Images";
  // Numbering from 10 gives names of equal length, f10 to f21, so sorting by text matches the
  // numeric order. Ten are listed and the other two become "+2 more".
  for (int i = 0; i < 12; ++i) write_file(images / "Face" / ("f" + std::to_string(10 + i) + ".png"), "x");
  // The extension is matched without regard to case, while the name is printed as it is on disk.
  write_file(images / "Body" / "PHOTO.JPG", "x");
  write_file(images / "Body" / "notes.txt", "x");
  // A directory with an image extension must not be counted. With notes.txt also ignored, the Body
  // count stays at 1.
  fs::create_directories(images / "Body" / "folder.png");
  write_file(images / "Garment" / "b.webp", "x");
  write_file(images / "Outfits" / "a.gif", "x");
  // Place images are searched for at any depth, and the Place and Places folders feed one shared
  // list.
  write_file(images / "Place" / "deep" / "er" / "beach.avif", "x");
  write_file(images / "Places" / "city.bmp", "x");
  // The clean sample is listed by file name, whereas style samples are given only as a count.
  write_file(agent_dir() / "References" / "Voice" / "Clean" / "base.wav", "x");
  write_file(agent_dir() / "References" / "Voice" / "Style" / "s1.mp3", "x");
  write_file(agent_dir() / "References" / "Voice" / "Style" / "s2.ogg", "x");
  const std::string body = body_of(references_awareness_contributor(ctx_), "REFERENCES_AWARENESS");
  EXPECT_NE(body.find("**Face references** (12 image(s) in References/Images/Face/):\n  - f10.png, f11.png, f12.png, "
                      "f13.png, f14.png, f15.png, f16.png, f17.png, f18.png, f19.png, ... (+2 more)\nUse these as source"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("**Body references** (1 image(s) in References/Images/Body/):\n  - PHOTO.JPG\n"), std::string::npos);
  // Garment then Outfits, each sorted on its own; the place images by file name only.
  EXPECT_NE(body.find("**Garment/Outfit references** (2 image(s) in References/Images/):\n  - b.webp, a.gif\n"),
            std::string::npos);
  EXPECT_NE(body.find("**Place references** (2 image(s) in References/Images/):\n  - beach.avif, city.bmp\n"),
            std::string::npos);
  EXPECT_NE(body.find("**Voice references**:\n  - Base voice: base.wav (References/Voice/Clean/)\n  - Style variants: 2 in "
                      "References/Voice/Style/\n  These are your voice samples for TTS and voice calls.\n  Your voice "
                      "reaches the user through the UI lanes"),
            std::string::npos);
  EXPECT_TRUE(body.ends_with("\n\nIf you lack reference images for a category, use text-to-image (t2i) generation based "
                             "on your physical description in your identity files."));
  // A media binding alone does not bring the speech line: no registered media plugin offers
  // generate_voice here (the program's leaves it out until it has voice services).
  ctx_.plugin_bindings = {binding("media-generation")};
  const std::string with_media = body_of(references_awareness_contributor(ctx_), "REFERENCES_AWARENESS");
  EXPECT_EQ(with_media.find("  When you speak (generate_voice)"), std::string::npos);
  EXPECT_NE(with_media.find("there is no generate_voice tool in this session."), std::string::npos);
  ctx_.agent_config.resource_awareness = false;
  EXPECT_EQ(references_awareness_contributor(ctx_), std::nullopt);
}

TEST_F(WorkspaceContributors, RecursivePlaceListingEndsOnALinkLoop) {
  const fs::path place = agent_dir() / "References" / "Images" / "Place";
  write_file(place / "a" / "one.png", "x");
  write_file(place / "b" / "two.jpg", "x");
  // A link back to an ancestor, and a second road into the same folder.
  fs::create_directory_symlink(place, place / "a" / "loop");
  fs::create_directory_symlink(place / "b", place / "b-again");
  // Names come back without their folders. The file two.jpg can be reached through b and b-again
  // but appears once, so a folder is visited a single time whichever path leads to it.
  EXPECT_EQ(collect_image_files_recursive(place), (std::vector<std::string>{"one.png", "two.jpg"}));
  // A missing folder gives an empty list, so callers need not check for it first.
  EXPECT_TRUE(collect_image_files_recursive(place / "missing").empty());
}

TEST_F(WorkspaceContributors, AgentFileAreaListsEachFolderCapped) {
  EXPECT_EQ(agent_home_awareness_contributor(ctx_), std::nullopt);  // no agent folder
  // Nine files are one more than the eight names shown for a folder, which brings out the "(+1
  // more)" ending.
  for (int i = 0; i < 9; ++i) write_file(agent_dir() / "Files" / "Received" / ("r" + std::to_string(i)), "x");
  // The .gitkeep file is left out, keeping the count at 9 and not 10. Other dotfiles are not
  // filtered, which is why .hidden is listed under Generated.
  write_file(agent_dir() / "Files" / "Received" / ".gitkeep", "");
  write_file(agent_dir() / "Files" / "Generated" / ".hidden", "x");
  const std::string body = body_of(agent_home_awareness_contributor(ctx_), "AGENT_FILE_SYSTEM");
  EXPECT_TRUE(body.starts_with("Your personal agent directory lives at: " + agent_dir().string() + "\n- `Files/Received/`"));
  EXPECT_TRUE(body.ends_with("\nCurrent content:\n**Files/Received**: 9 file(s)\n  - r0, r1, r2, r3, r4, r5, r6, r7 (+1 "
                             "more)\n**Files/Generated**: 1 file(s)\n  - .hidden"))
      << body;
}

TEST_F(WorkspaceContributors, WorkspaceTypeHomeOtherAndUnbound) {
  // The unbound and the typed contributor share the WORKSPACE_TYPE tag and take turns: without a
  // workspace the first speaks and the second is silent, and binding one swaps them. If both
  // answered, the prompt would carry two sections with the same tag.
  EXPECT_EQ(body_of(workspace_unbound_contributor(ctx_), "WORKSPACE_TYPE"),
            "Workspace: (unbound \xE2\x80\x94 file/search tools operate on the last-known scope; verify file paths with "
            "the user).");
  EXPECT_EQ(workspace_type_contributor(ctx_), std::nullopt);

  bind_workspace("home");
  // With both names set, the home text shows them as "Ada (ada)".
  ctx_.user_display_name = "Ada";
  ctx_.user_name = "ada";
  EXPECT_EQ(workspace_unbound_contributor(ctx_), std::nullopt);
  const std::string home = body_of(workspace_type_contributor(ctx_), "WORKSPACE_TYPE");
  EXPECT_TRUE(home.starts_with("You are operating in a home workspace.\nThe workspace root is: " +
                               ctx_.bound_workspace->string() + "\nYou are operating in Ada (ada)'s HOME workspace (their "
                               "primary,\npersonal workspace)."))
      << home;
  EXPECT_NE(home.find("\"agents/nova/\""), std::string::npos);

  // Rebinding changes the type in the marker, and the next call already gives the general text, so
  // the type is read again for each prompt.
  bind_workspace("team");
  ctx_.user_display_name.reset();
  const std::string other = body_of(workspace_type_contributor(ctx_), "WORKSPACE_TYPE");
  EXPECT_TRUE(other.starts_with("You are operating in a workspace.\nThe workspace root is: " +
                                ctx_.bound_workspace->string() + "\nThis workspace has no imposed canonical folders."));
  EXPECT_NE(other.find("When the user asks for a file in"), std::string::npos);
  EXPECT_NE(other.find("sub-teams nested"), std::string::npos);
}

TEST_F(WorkspaceContributors, WorkspaceIdentityFullAndLight) {
  bind_workspace("team", "Research");
  // The entity profile is absent from the full section and supplies the Vocation line of the light
  // one. That line skips the heading, trims the indent and stops at 240 characters: "We study "
  // takes 9, leaving 231 w's.
  set_identity_sources({
      .entity_profile_block = [](const fs::path&) { return std::string("# Profile\n\n  We study " + std::string(300, 'w')); },
      .workspace_profile_for_prompt = [](const fs::path&, std::string_view) { return std::string("Workspace name: Research"); },
      .hierarchy_chain = [](const fs::path&, std::string_view) {
        // Ancestors are ordered nearest first, and the position picks the label: parent,
        // grandparent, then "level 3". One whose block is blank still gets its heading line, so
        // the chain shows no gap.
        return std::vector<WorkspaceAncestor>{{"Lab", "Lab block"}, {"Institute", " "}, {"World", ""}};
      },
  });
  EXPECT_EQ(body_of(workspace_identity_contributor(ctx_), "WORKSPACE_IDENTITY"),
            "Workspace name: Research\n\nParent workspace: Lab\nLab block\n\nGrandparent workspace: Institute\n\nAncestor "
            "workspace (level 3): World");
  // The light posture folds the whole chain into one line joined by " > " and drops the ancestors'
  // own blocks.
  ctx_.light_posture = true;
  EXPECT_EQ(body_of(workspace_identity_contributor(ctx_), "WORKSPACE_IDENTITY"),
            "Workspace name: Research\nVocation: " + ("We study " + std::string(300, 'w')).substr(0, 240) +
                "\nStructure: this workspace sits under Lab > Institute > World (explore with the file tools when needed)");
}

TEST_F(WorkspaceContributors, JobDescriptionIsShortenedUnderTheLightPosture) {
  // The first field of the fiche is the tag that frames the section, so body_of has to be given
  // the same word.
  set_identity_sources({.workspace_fiche = [](const fs::path&, std::string_view) {
    return WorkspaceFiche{"JOB_DESCRIPTION", "# Job\n\n" + std::string(400, 'j') + "\n\nSecond paragraph"};
  }});
  // The source would return a fiche here, but without a bound workspace the section is left out.
  EXPECT_EQ(workspace_fiche_contributor(ctx_), std::nullopt);
  bind_workspace("team");
  EXPECT_TRUE(body_of(workspace_fiche_contributor(ctx_), "JOB_DESCRIPTION").ends_with("Second paragraph"));
  ctx_.light_posture = true;
  // The light form passes over the heading, keeps the first paragraph and cuts it to 320 of its
  // 400 characters; the second paragraph is gone.
  EXPECT_EQ(body_of(workspace_fiche_contributor(ctx_), "JOB_DESCRIPTION"), std::string(320, 'j'));
}

TEST_F(WorkspaceContributors, OfficeDocumentsNeedTheBindingAndATitle) {
  // The three documents cover a complete entry, one without a title, which is dropped, and one
  // without a type, which is shown as "office".
  set_later_sources({.open_documents = [] {
    return std::vector<OpenDoc>{{"d1", "Report", "word"}, {"d2", "", "cell"}, {"d3", "Budget", ""}};
  }});
  // Open documents alone are not enough; the section also needs the onlyoffice binding.
  EXPECT_EQ(onlyoffice_open_documents_contributor(ctx_), std::nullopt);
  ctx_.plugin_bindings = {binding("onlyoffice")};
  const std::string body = body_of(onlyoffice_open_documents_contributor(ctx_), "ONLYOFFICE_DOCUMENTS");
  EXPECT_TRUE(body.starts_with("OnlyOffice documents currently open (live registry \xE2\x80\x94 resolve office references "
                               "against this):\n- Report \xE2\x80\x94 word, doc_id d1\n- Budget \xE2\x80\x94 office, doc_id "
                               "d3\nOffice pills in the user's messages"))
      << body;
  // When no document has a title the formatter returns nullopt, so no heading is printed over an
  // empty list.
  EXPECT_EQ(format_onlyoffice_documents_section({{"d2", "", "cell"}}), std::nullopt);
}

}  // namespace
}  // namespace quillmere::prompt_contributors
