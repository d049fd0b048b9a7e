/*
 * Turns an agent's plugins, workspace, reference files, own folder and open documents into tagged
 * prompt sections. Each contributor reads a PromptContext, gathers facts from disk or from
 * callbacks fetched on each call, and passes its text to section(); when its subject is absent it
 * returns no value, so the prompt has no section for it. The contributors keep no shared state and
 * don't call one another. The folder helpers report file system errors as missing content instead
 * of throwing, and the light posture selects shorter or differently guided text in several
 * sections.
 */
#include <algorithm>
#include <set>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <vector>

#include <fmt/format.h>

#include "chat_engine/history_trim.h"
#include "prompt_contributors/contributors.h"
#include "plugins/registry.h"
#include "prompt_contributors/prompt_sections.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "workspace_v1/marker.h"

namespace quillmere::prompt_contributors {

namespace {

// Passed as a format argument where a string needs it; other literals spell the bytes inline. A
// hex escape takes in every hex digit that follows it, so an inline one must be followed by a
// space or another non-hex character.
constexpr std::string_view kEmDash = "\xE2\x80\x94";

// The name of a folder entry as text, or none when it is not valid UTF-8.
std::optional<std::string> utf8_name(const fs::path& path) {
  // The names end up inside prompt text, so one that is not valid UTF-8 is reported as none and
  // the callers skip that file.
  std::string name = path.filename().string();
  if (!utils::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Compares the part after the last dot in lowercase, so the lists must be written in lowercase
// without dots: "Me.PNG" matches "png". A dot at position 0 marks a hidden file, not an extension,
// so ".png" does not match.
bool has_extension(std::string_view name, std::initializer_list<std::string_view> extensions) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = utils::ascii_lowercase(name.substr(dot + 1));
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

bool is_image_name(std::string_view name) {
  return has_extension(name, {"png", "jpg", "jpeg", "webp", "gif", "bmp", "avif"});
}
bool is_audio_name(std::string_view name) { return has_extension(name, {"mp3", "wav", "flac", "m4a", "ogg", "aac"}); }

// Lists one folder without descending. A folder that is missing or can't be opened gives an empty
// list, which the callers treat as no references. Directory order is unspecified, so the names are
// sorted to keep the prompt text the same from one turn to the next.
template <class Keep>
std::vector<std::string> collect_files(const fs::path& folder, Keep keep) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;  // follows links
    auto name = utf8_name(it->path());
    if (name && keep(*name)) out.push_back(std::move(*name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Descends through subfolders, links included, visiting each real folder once.
void collect_image_files_recursive_inner(const fs::path& folder, std::vector<std::string>& accumulator,
                                         std::set<std::pair<dev_t, ino_t>>& visited) {
  // Uses stat rather than lstat, so a link to a folder is identified by the folder it points to.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // The device and inode pair identifies a folder whatever path led to it. If Place/loop links
  // back to Place, the second visit fails to insert and returns, which ends the recursion.
  if (!visited.emplace(st.st_dev, st.st_ino).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // Subfolders are set aside and entered after the loop, so this folder's listing is finished
  // before the recursion starts.
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && !entry_ec) {
      subfolders.push_back(it->path());
      continue;
    }
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    auto name = utf8_name(it->path());
    // Keeps the bare file name without its subfolder, so a/1.png and b/1.png add "1.png" twice and
    // count as two images.
    if (name && is_image_name(*name)) accumulator.push_back(std::move(*name));
  }
  for (const auto& sub : subfolders) collect_image_files_recursive_inner(sub, accumulator, visited);
}

}  // namespace

// An agent whose configuration leaves the setting out counts as enabled; an explicit false is
// needed to turn the awareness sections off.
bool is_resource_awareness_enabled(const agents::AgentConfig& config) { return config.resource_awareness.value_or(true); }

// Maps a plugin id to one sentence of advice, with several ids sharing a sentence. The views point
// at string literals, so they stay valid for the whole run; an unlisted id gives none and its
// plugin is listed without an arrow line.
std::optional<std::string_view> plugin_use_case_hint(std::string_view plugin_id) {
  if (plugin_id == "media-generation" || plugin_id == "fal-media")
    return "You can generate images, videos, music, and more. If the user asks for a selfie or picture of yourself, "
           "use your reference images as source.";
  if (plugin_id == "web-search" || plugin_id == "internet") return "You can search the web for up-to-date information.";
  if (plugin_id == "thimraeditor") return "You can read, write, and edit files in the ThimraEditor IDE.";
  if (plugin_id == "voice-video" || plugin_id == "voice-video-calls")
    return "You can receive and send voice messages. The user can record audio messages and you can respond with your "
           "reference voice. Voice calls are also available.";
  if (plugin_id == "vision")
    return "You can analyze images and videos that are attached to the chat. When the user attaches an image or "
           "video, you can 'see' it via this plugin even if your conversational model doesn't support vision "
           "natively.";
  return std::nullopt;
}

// Needs two things: the media plugin offers the voice tool at all, and at least one enabled media
// binding does not switch it off. One binding with the tool disabled doesn't settle the answer,
// since a later binding may still allow it.
bool voice_tool_available(const std::vector<agents::PluginBinding>& bindings, bool voice_tool_offered) {
  if (!voice_tool_offered) return false;
  for (const auto& b : bindings) {
    if ((b.plugin_id != "media-generation" && b.plugin_id != "fal-media") || !b.enabled) continue;
    auto it = b.tool_overrides.find("generate_voice");
    // No override, or an override that leaves the flag unset, means the tool is on; an explicit
    // false is what excludes this binding.
    if (it == b.tool_overrides.end() || !it->second.enabled || *it->second.enabled) return true;
  }
  return false;
}

// Asks the plugin registry whether generate_voice is among the media plugin's tools; an unknown
// plugin counts as not offering it. The result is the second argument of voice_tool_available.
bool media_plugin_offers_voice() {
  const auto info = plugins::plugin_info_for("media-generation");
  if (!info) return false;
  return std::any_of(info->tools.begin(), info->tools.end(), [](const plugins::ToolInfo& t) { return t.name == "generate_voice"; });
}

std::vector<std::string> collect_image_files(const fs::path& folder) { return collect_files(folder, is_image_name); }
std::vector<std::string> collect_audio_files(const fs::path& folder) { return collect_files(folder, is_audio_name); }

std::vector<std::string> collect_image_files_recursive(const fs::path& folder) {
  std::vector<std::string> out;
  // The visited set lives for one call, so two calls on different roots don't hide each other's
  // folders.
  std::set<std::pair<dev_t, ino_t>> visited;
  collect_image_files_recursive_inner(folder, out, visited);
  // Sorts across all subfolders together, since the walk adds names folder by folder.
  std::sort(out.begin(), out.end());
  return out;
}

// Writes one line for each enabled binding, followed by its capabilities and its use-case hint,
// then wraps the list in instructions. Disabled bindings are skipped, and with none enabled there
// is no section.
Contribution plugins_awareness_contributor(const PromptContext& ctx) {
  if (!is_resource_awareness_enabled(ctx.agent_config)) return std::nullopt;
  const auto sources = later_sources();
  std::vector<std::string> lines;
  for (const auto& b : ctx.plugin_bindings) {
    if (!b.enabled) continue;
    std::optional<std::string> name;
    if (sources.plugin_name) {
      name = sources.plugin_name(b.plugin_id);
    } else {
      note_source_absent("plugins_awareness (plugin names)");
    }
    // The id stands in for a name that can't be found, giving for example "- vision (vision)", and
    // is printed in parentheses in either case.
    lines.push_back(fmt::format("- {} ({})", name.value_or(b.plugin_id), b.plugin_id));
    for (const auto& c : b.capabilities) {
      lines.push_back(fmt::format("  \xC2\xB7 Capability: {} {} model: {}/{}", c.id, kEmDash, c.provider_id, c.model_id));
    }
    if (auto hint = plugin_use_case_hint(b.plugin_id)) lines.push_back(fmt::format("  \xE2\x86\x92 {}", *hint));
  }
  if (lines.empty()) return std::nullopt;
  const std::string list = join_texts(lines, "\n");
  std::string body;
  // The light posture explains the discovery order, list_plugin_tools and then get_tool_schema,
  // before a tool is called. The full posture leaves those steps out and puts its instruction
  // ahead of the list.
  if (ctx.light_posture) {
    body = "You have the following plugins bound. Each plugin OFFERS TOOLS you can consult and call:\n" + list +
           "\nYour most-used tools are already fully available in your tool list. For any other tool, first run "
           "list_plugin_tools to see what a plugin offers, then get_tool_schema to read the exact calling contract "
           "before calling it. Use them autonomously when the user's request maps to a capability you have, without "
           "waiting for explicit instruction.";
  } else {
    body = "You have the following plugins bound. Use them autonomously when the user's request maps to a capability "
           "you have, without waiting for explicit instruction:\n" +
           list;
  }
  return section("PLUGINS_AWARENESS", body);
}

// Describes the bound workspace, with one text for a marker of type "home" and another for any
// other type. Without a binding or a readable marker there is no section.
Contribution workspace_type_contributor(const PromptContext& ctx) {
  if (!ctx.bound_workspace) return std::nullopt;
  auto marker = workspace_v1::read_marker_sync(*ctx.bound_workspace);
  if (!marker) return std::nullopt;
  const bool home = marker->type == "home";
  const std::string name = ctx.user_display_name.value_or("the user");
  // The owner label adds the user name when there is one, so "Ana" with user name "ana7" becomes
  // "Ana (ana7)". The home text uses it once to introduce the user and the plain name after that.
  const std::string owner =
      !ctx.user_name || ctx.user_name->empty() ? name : fmt::format("{} ({})", name, *ctx.user_name);
  const std::string root_line = fmt::format("The workspace root is: {}\n", ctx.bound_workspace->string());
  std::string guidance;
  if (home) {
    // Both guidance texts are format strings with numbered arguments, so a literal brace added to
    // the wording must be doubled, and the numbers must keep matching the argument order: {2} is
    // the agent id here, {1} in the other text.
    guidance = fmt::format(
        "You are operating in {0}'s HOME workspace (their primary,\npersonal workspace). The workspace root is a free "
        "working folder with\nno imposed canonical folders: create any subfolders the task needs, at the root\nor "
        "nested. When {1} refers to a commonly-named location (e.g. \"Documents\"),\ncreate that folder at the root if "
        "it does not exist.\nSystem-managed files (the `.quillmere/` marker directory) live at the root but are\nhidden "
        "from the file explorer: do NOT create, modify or delete them.\nYour own agent directory is separate, at the app "
        "data root \"agents/{2}/\": it holds\nyour identity files, reference images, voice samples and a private "
        "`.scratch/`\nworking folder for transient files. Do not confuse it with the files of this workspace.",
        owner, name, ctx.agent_id);
  } else {
    guidance = fmt::format(
        "This workspace has no imposed canonical folders. The workspace root is the working\nfolder: create folders and "
        "files directly in it. When {0} asks for a file in\n\"Documents\" or another commonly-named location, create a "
        "folder of that name at\nthe root if none exists.\nTeams in this workspace can contain sub-teams nested "
        "indefinitely, mirroring real\norganisations (directions \xE2\x86\x92 sub-directions \xE2\x86\x92 services).\n"
        "System-managed files (the `.quillmere/` marker directory) live at the root but are\nhidden from the file "
        "explorer: do NOT create, modify or delete them.\nTo change the workspace identity, the user has a dedicated "
        "Settings UI.\nYour own agent directory is separate, at the app data root \"agents/{1}/\": it holds\nyour identity "
        "files, reference images, voice samples and a private `.scratch/`\nworking folder for transient files. Do not "
        "confuse it with the files of this workspace.",
        name, ctx.agent_id);
  }
  return section("WORKSPACE_TYPE", fmt::format("You are operating in a {}.\n{}{}", home ? "home workspace" : "workspace",
                                               root_line, guidance));
}

// Shares its tag with workspace_type_contributor but requires the opposite binding state, so the
// two can't both produce a section for one context.
Contribution workspace_unbound_contributor(const PromptContext& ctx) {
  if (ctx.bound_workspace) return std::nullopt;
  return section("WORKSPACE_TYPE",
                 "Workspace: (unbound \xE2\x80\x94 file/search tools operate on the last-known scope; verify file paths "
                 "with the user).");
}

// Names the workspace and what lies above it. The full posture gives whole profiles, while the
// light one reduces them to a name, one line of vocation and one line of structure.
Contribution workspace_identity_contributor(const PromptContext& ctx) {
  if (!ctx.bound_workspace) return std::nullopt;
  auto marker = workspace_v1::read_marker_sync(*ctx.bound_workspace);
  if (!marker) return std::nullopt;
  const std::string& id = marker->workspace_id;
  const auto sources = identity_sources();
  if (!ctx.light_posture) {
    // The full text needs both callbacks, so the absence of either drops the section. The light
    // branch checks them one by one and still produces its name line without them.
    if (!sources.workspace_profile_for_prompt || !sources.hierarchy_chain) {
      note_source_absent("workspace_identity");
      return std::nullopt;
    }
    std::string body = sources.workspace_profile_for_prompt(*ctx.bound_workspace, id);
    const auto chain = sources.hierarchy_chain(ctx.data_dir, id);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      // The chain runs from the nearest workspace upwards: index 0 is the parent, 1 the
      // grandparent, and index 2 is printed as "level 3" because the level is the index plus one.
      const std::string label = i == 0   ? std::string("Parent workspace")
                                : i == 1 ? std::string("Grandparent workspace")
                                         : fmt::format("Ancestor workspace (level {})", i + 1);
      body += fmt::format("\n\n{}: {}", label, chain[i].name);
      if (!utils::trim_whitespace(chain[i].profile_block).empty()) body += "\n" + chain[i].profile_block;
    }
    return section("WORKSPACE_IDENTITY", body);
  }
  std::vector<std::string> lines;
  // The id replaces a missing name, so the light section has at least this line.
  lines.push_back(fmt::format("Workspace name: {}", marker->name.value_or(id)));
  if (sources.entity_profile_block) {
    const std::string block = sources.entity_profile_block(*ctx.bound_workspace);
    std::size_t start = 0;
    // Takes the first line that is neither blank nor a heading, so for "# Profile", an empty line
    // and "We build boats" the result is "Vocation: We build boats". On a last line without a
    // newline, start moves past the block's size and the loop ends.
    while (start < block.size()) {
      const std::size_t nl = block.find('\n', start);
      const std::size_t end = nl == std::string::npos ? block.size() : nl;
      const std::string_view line = utils::trim_whitespace(std::string_view(block).substr(start, end - start));
      start = end + 1;
      if (line.empty() || line.starts_with('#')) continue;
      lines.push_back("Vocation: " + chat_engine::truncate_chars(line, 240));
      break;
    }
  } else {
    note_source_absent("workspace_identity (profile block)");
  }
  if (sources.hierarchy_chain) {
    std::vector<std::string> names;
    for (const auto& a : sources.hierarchy_chain(ctx.data_dir, id)) names.push_back(a.name);
    if (!names.empty()) {
      // Names are joined in chain order, so the direct parent comes first and the farthest
      // ancestor last.
      lines.push_back(fmt::format("Structure: this workspace sits under {} (explore with the file tools when needed)",
                                  join_texts(names, " > ")));
    }
  }
  return section("WORKSPACE_IDENTITY", join_texts(lines, "\n"));
}

// The callback supplies the tag as well as the text. The full posture passes the text on whole;
// the light one keeps its first paragraph outside the headings, up to 320 characters, and gives no
// section when the text has none.
Contribution workspace_fiche_contributor(const PromptContext& ctx) {
  if (!ctx.bound_workspace) return std::nullopt;
  const auto sources = identity_sources();
  if (!sources.workspace_fiche) {
    note_source_absent("workspace_fiche");
    return std::nullopt;
  }
  const WorkspaceFiche fiche = sources.workspace_fiche(*ctx.bound_workspace, ctx.agent_id);
  if (!ctx.light_posture) return section(fiche.tag, fiche.text);
  const std::string paragraph = chat_engine::truncate_chars(first_paragraph_after_headings(fiche.text).value_or(""), 320);
  if (paragraph.empty()) return std::nullopt;
  return section(fiche.tag, paragraph);
}

// Works with or without a bound workspace, since the binding serves only to tell the callback
// which workspace is active. A marker that can't be read is passed as no active workspace instead
// of dropping the section.
Contribution accessible_workspaces_contributor(const PromptContext& ctx) {
  const auto sources = identity_sources();
  if (!sources.accessible_workspaces) {
    note_source_absent("accessible_workspaces");
    return std::nullopt;
  }
  // Owns the id for the duration of the call below, because the callback receives a view into this
  // string.
  std::optional<std::string> active;
  if (ctx.bound_workspace) {
    if (auto marker = workspace_v1::read_marker_sync(*ctx.bound_workspace)) active = marker->workspace_id;
  }
  return section("ACCESSIBLE_WORKSPACES",
                 sources.accessible_workspaces(ctx.data_dir, ctx.agent_id,
                                               active ? std::optional<std::string_view>(*active) : std::nullopt));
}

namespace {

fs::path agent_folder(const PromptContext& ctx) { return ctx.data_dir / "agents" / ctx.agent_id; }

// Appends the lists in argument order without sorting again, so the Garment names stay ahead of
// the Outfits names, each group sorted within itself.
template <class... Lists>
std::vector<std::string> concat(Lists&&... lists) {
  std::vector<std::string> out;
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

}  // namespace

// Collects the agent's reference images and voice samples and writes one block for each kind that
// has files. Names are shown through format_filenames, which shortens long lists, while the count
// beside them covers all the files found.
Contribution references_awareness_contributor(const PromptContext& ctx) {
  if (!is_resource_awareness_enabled(ctx.agent_config)) return std::nullopt;
  const fs::path images = agent_folder(ctx) / "References" / "Images";
  const fs::path voice = agent_folder(ctx) / "References" / "Voice";
  const auto face = collect_image_files(images / "Face");
  const auto body = collect_image_files(images / "Body");
  const auto outfits = concat(collect_image_files(images / "Garment"), collect_image_files(images / "Outfits"));
  // Place images may be sorted into subfolders, so these two folders are searched in depth, unlike
  // the other categories.
  const auto places = concat(collect_image_files_recursive(images / "Place"), collect_image_files_recursive(images / "Places"));
  const auto clean = collect_audio_files(voice / "Clean");
  const auto style = collect_audio_files(voice / "Style");
  std::vector<std::string> blocks;
  if (!face.empty()) {
    blocks.push_back(fmt::format(
        "**Face references** ({} image(s) in References/Images/Face/):\n  - {}\nUse these as source images for "
        "image-to-image (i2i) generation when theuser asks for a selfie, portrait, or any image of yourself. This "
        "ensuresgenerated images match your actual appearance.",
        face.size(), format_filenames(face)));
  }
  if (!body.empty()) {
    blocks.push_back(fmt::format(
        "**Body references** ({} image(s) in References/Images/Body/):\n  - {}\nUse these when generating full-body or "
        "pose-specific images of yourself.",
        body.size(), format_filenames(body)));
  }
  if (!outfits.empty()) {
    blocks.push_back(fmt::format(
        "**Garment/Outfit references** ({} image(s) in References/Images/):\n  - {}\nUse these when generating images "
        "featuring specific clothing or outfits.",
        outfits.size(), format_filenames(outfits)));
  }
  if (!places.empty()) {
    blocks.push_back(fmt::format(
        "**Place references** ({} image(s) in References/Images/):\n  - {}\nUse these as background or setting "
        "references for image generation.",
        places.size(), format_filenames(places)));
  }
  if (!clean.empty() || !style.empty()) {
    std::vector<std::string> lines;
    // Base voice samples are listed by name; style variants are given as a count and a folder.
    if (!clean.empty()) lines.push_back(fmt::format("  - Base voice: {} (References/Voice/Clean/)", join_texts(clean, ", ")));
    if (!style.empty()) lines.push_back(fmt::format("  - Style variants: {} in References/Voice/Style/", style.size()));
    lines.emplace_back("  These are your voice samples for TTS and voice calls.");
    // The wording follows the tools the agent really has, so it isn't told to pass an emotion to
    // generate_voice in a session where that tool is unavailable.
    lines.emplace_back(voice_tool_available(ctx.plugin_bindings, media_plugin_offers_voice())
                           ? "  When you speak (generate_voice), you may pass an `emotion` delivery intent (e.g. warm, "
                             "playful, calm, urgent) that fits your personality and the user's mood."
                           : "  Your voice reaches the user through the UI lanes (read-aloud and voice calls); there is "
                             "no generate_voice tool in this session.");
    blocks.push_back("**Voice references**:\n" + join_texts(lines, "\n"));
  }
  if (blocks.empty()) return std::nullopt;
  // Added after the empty check, so this advice alone can't create a section for an agent without
  // references.
  blocks.emplace_back(
      "If you lack reference images for a category, use text-to-image (t2i) generation based on your physical "
      "description in your identity files.");
  return section("REFERENCES_AWARENESS", join_texts(blocks, "\n\n"));
}

namespace {

// Appends one summary of a folder to lines, or nothing when it is missing, unreadable or holds
// just a .gitkeep. Unlike collect_files it converts names that are not valid UTF-8 instead of
// skipping them, so those entries still count.
void list_folder(const fs::path& folder, std::string_view label, std::vector<std::string>& lines) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = utils::utf8_lossy(it->path().filename().string());
    if (name != ".gitkeep") names.push_back(std::move(name));
  }
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  constexpr std::size_t kShown = 8;
  std::string list;
  if (names.size() <= kShown) {
    list = "  - " + join_texts(names, ", ");
  } else {
    // The total stays in the heading and the list shows the first eight in sorted order: 11 names
    // give eight and "(+3 more)".
    list = fmt::format("  - {} (+{} more)", join_texts(std::vector<std::string>(names.begin(), names.begin() + kShown), ", "),
                       names.size() - kShown);
  }
  lines.push_back(fmt::format("**{}**: {} file(s)\n{}", label, names.size(), list));
}

}  // namespace

// Explains the agent's own folder in fixed lines, then lists what three of its subfolders hold
// now. If the folder doesn't exist there is no section, so the agent isn't pointed at a missing
// path.
Contribution agent_home_awareness_contributor(const PromptContext& ctx) {
  if (!is_resource_awareness_enabled(ctx.agent_config)) return std::nullopt;
  const fs::path folder = agent_folder(ctx);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Your personal agent directory lives at: {}", folder.string()));
  lines.emplace_back(
      "- `Files/Received/` \xE2\x80\x94 files that ARRIVE to you (mail attachments land here by default; "
      "mail_get_attachment saves there unless the user gives a path)");
  lines.emplace_back("- `Files/Generated/` \xE2\x80\x94 files you PRODUCE (exports, generated content, reports)");
  lines.emplace_back(
      "- `Files/Quarantine/` \xE2\x80\x94 suspicious files (e.g. attachments from a mail your analysis flagged) "
      "\xE2\x80\x94 inspect before any use");
  lines.emplace_back(
      "- `.scratch/` \xE2\x80\x94 your ephemeral working folder (DISPOSABLE: it may be cleaned at any time \xE2\x80\x94 "
      "never store anything precious there)");
  lines.emplace_back(
      "- `References/` \xE2\x80\x94 your generation references (faces, voice samples); `IDENTITY/`, `PERMISSIONS/` "
      "\xE2\x80\x94 your core files (never written by tools)");
  std::vector<std::string> listing;
  list_folder(folder / "Files" / "Received", "Files/Received", listing);
  list_folder(folder / "Files" / "Generated", "Files/Generated", listing);
  list_folder(folder / "Files" / "Quarantine", "Files/Quarantine", listing);
  // The heading is added only when at least one of the three folders has something to list.
  if (!listing.empty()) {
    lines.emplace_back("Current content:");
    lines.insert(lines.end(), listing.begin(), listing.end());
  }
  return section("AGENT_FILE_SYSTEM", join_texts(lines, "\n"));
}

// Formats the documents it is given and does no lookup itself. Entries without a title are
// skipped, an empty editor type is shown as "office", and when no line remains there is no
// section.
std::optional<std::string> format_onlyoffice_documents_section(const std::vector<OpenDoc>& docs) {
  std::vector<std::string> lines;
  for (const auto& d : docs) {
    if (d.title.empty()) continue;
    lines.push_back(fmt::format("- {} {} {}, doc_id {}", d.title, kEmDash, d.editor_type.empty() ? "office" : d.editor_type,
                                d.doc_id));
  }
  if (lines.empty()) return std::nullopt;
  return section("ONLYOFFICE_DOCUMENTS",
                 "OnlyOffice documents currently open (live registry \xE2\x80\x94 resolve office references against "
                 "this):\n" +
                     join_texts(lines, "\n") +
                     "\nOffice pills in the user's messages ([@name: \xE2\x80\xA6]) reference the user's EXACT selection "
                     "in these documents. When acting on a pill, target the selection (search the excerpt, use the "
                     "given range/slide), not the whole document. If a referenced document is not listed above, it is "
                     "closed \xE2\x80\x94 say so or re-open it before acting.");
}

Contribution onlyoffice_open_documents_contributor(const PromptContext& ctx) {
  // The binding is checked before the registry callback is fetched, so an agent without the
  // enabled plugin neither queries open documents nor notes an absent source.
  const bool bound = std::any_of(ctx.plugin_bindings.begin(), ctx.plugin_bindings.end(),
                                 [](const auto& b) { return b.plugin_id == "onlyoffice" && b.enabled; });
  if (!bound) return std::nullopt;
  const auto sources = later_sources();
  if (!sources.open_documents) {
    note_source_absent("onlyoffice_open_documents");
    return std::nullopt;
  }
  return format_onlyoffice_documents_section(sources.open_documents());
}

}  // namespace quillmere::prompt_contributors
