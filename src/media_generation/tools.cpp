/*
 * Every tool body runs the same course: parameters are read from untyped JSON, scoped_agent
 * settles whose folders are used, names and local paths are checked, and one service call follows
 * whose answer becomes a small JSON object. A failed check returns its text at once, so the
 * service is not called before the tool's own checks have passed. media_call builds the reading
 * rights and the stop that the picture, queue and reference-saving tools hand on; the voice,
 * listing and deleting tools do without it. Nothing is kept between calls.
 */
#include "media_generation/tools.h"

#include <fmt/format.h>

#include "agent_media/picture_stores.h"
#include "crypto/base64.h"
#include "desktop_assistant/protected_roots.h"
#include "image_provider/dispatch.h"
#include "layout/data_folders.h"
#include "media_source/save_target.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"
#include "voice_provider/dispatch.h"
#include "voice_provider/local_provider.h"

namespace quillmere::media_generation::tools {

namespace fs = std::filesystem;
namespace ms = media_source;
using json = nlohmann::json;

namespace {

// A value of the wrong kind counts as not given, so a seed of "7" or 7.0 is dropped, not refused.
// JSON integers come in two storages: 18446744073709551615 is held unsigned and returned whole by
// the first branch, while a signed 5 has to pass the sign test, and -1 gives none instead of
// wrapping to a huge number.
std::optional<std::uint64_t> get_unsigned(const json& parameters, std::string_view key) {
  if (!parameters.is_object()) return std::nullopt;
  auto it = parameters.find(std::string(key));
  if (it == parameters.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const std::int64_t n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

// Integers count as numbers too, so a strength of 1 reads as 1.0; the string "0.5" reads as none.
std::optional<double> get_number(const json& parameters, std::string_view key) {
  if (!parameters.is_object()) return std::nullopt;
  auto it = parameters.find(std::string(key));
  if (it == parameters.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Only a JSON true or false counts; 1 and "true" read as none. The three outcomes keep "not given"
// apart from an explicit false, which the image arguments pass on as two different things.
std::optional<bool> get_bool(const json& parameters, std::string_view key) {
  if (!parameters.is_object()) return std::nullopt;
  auto it = parameters.find(std::string(key));
  if (it == parameters.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Keeps the key in the answer with a null value, so a result has the same keys whether or not a
// file was saved.
json string_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

bool is_address(std::string_view source) {
  return source.starts_with("data:") || source.starts_with("http://") || source.starts_with("https://");
}

// The subfolder of the reference tools, "generated" by default, one plain name.
Result<std::string> reference_subfolder(const ToolContext& ctx) {
  std::string subfolder = get_str_or(ctx.parameters, "subfolder", "generated");
  if (auto ok = check_plain_name(subfolder, "subfolder"); !ok) return fail(std::move(ok.error()));
  return subfolder;
}

// A source for the queue's "image_url": addresses as they are, a local picture the agent may read
// as a data URL (the queue cannot read our disk).
Result<std::string> queue_source(const std::string& source, const ms::MediaCall& call, const std::string& agent,
                                 std::string_view param) {
  if (is_address(source)) return source;
  // The protected-folder test comes before the read, so a refused path is not opened by
  // read_local_picture; the whitelist in call.reads is applied there as a second gate.
  if (auto ok = check_local_source(source, param, agent); !ok) return fail(std::move(ok.error()));
  auto picture = ms::read_local_picture(source, call.reads, "source ");
  if (!picture)
    return fail(picture.error() + ". A local source must be a picture; give a video or audio source as an https address");
  // The type comes from the picture's leading bytes, so a JPEG named a.png is sent as image/jpeg.
  // Base64 turns 3 bytes into 4 characters: a picture at the 20 MiB limit adds about 26.7 MiB to
  // the request body.
  return fmt::format("data:{};base64,{}", picture->media_type, crypto::base64_encode(picture->bytes));
}

}  // namespace

// Three gates in order: the call must carry an agent, an agentname parameter must equal it
// exactly, and the name must be a plain one. The text given in `missing` is only the start of the
// error; ": this call names no agent" is appended to it.
Result<std::string> scoped_agent(const ToolContext& ctx, std::string_view missing) {
  if (!ctx.agent || ctx.agent->empty()) return fail(fmt::format("{}: this call names no agent", missing));
  const std::string& agent = *ctx.agent;
  if (auto named = get_str(ctx.parameters, "agentname"); named && *named != agent)
    return fail(fmt::format("agentname '{}' is not the agent of this call ('{}'): the media tools work only in the "
                            "calling agent's own folders. Leave agentname out or give '{}'.",
                            *named, agent, agent));
  // The name becomes a path component in media_call, so even the call's own agent is checked
  // before it is used.
  if (auto ok = check_plain_name(agent, "agentname"); !ok) return fail(std::move(ok.error()));
  return agent;
}

// Expects an agent name that scoped_agent has passed, because it is joined to the agents' root as
// it stands. The added folders are granted for reading only; where a file may be saved follows
// from call.agent.
ms::MediaCall media_call(const ToolContext& ctx, const std::string& agent) {
  ms::MediaCall call;
  call.agent = agent;
  call.remote = ctx.remote;
  security::Whitelist reads = ctx.whitelist.value_or(security::Whitelist{});
  // When no data directory is found, the own media folders are not added and only the session's
  // grants remain.
  if (auto data = layout::DataDir::find()) {
    const fs::path own = utils::agents_root_path(*data) / agent;
    for (std::string_view folder : ms::kAgentMediaFolders)
      reads = std::move(reads).with(own / fs::path(std::string(folder)), security::AccessMode::Read);
  }
  // Always a whitelist: an agent's call never reads as the user does.
  call.reads.whitelist = std::move(reads);
  return call;
}

// Judges where a path lies, not whether its file exists or the session may read it: the whitelist
// plays no part here, so a pass is no permission to read. The order matters, since an own media
// folder would fail the protected-folder test if that came first.
Status check_local_source(std::string_view source, std::string_view param, const std::string& agent) {
  if (is_address(source)) return {};
  // The agent's own media (an image it made before) lies in the data directory, a protected root.
  if (ms::confine_save_path(source, agent)) return {};
  if (desktop_assistant::path_is_denied(fs::path(std::string(source))))
    return fail(fmt::format("{} {} lies in a protected folder (credential stores, the program's own data): the agent "
                            "may not read it",
                            param, source));
  return {};
}

// Without a saved file the note is JSON null, so callers can put it into their answer
// unconditionally.
json saved_note(const std::optional<std::string>& saved_path) {
  if (!saved_path) return nullptr;
  return fmt::format(
      "Saved locally at {}. To place this file into the workspace, call workspace_save_file with source_path=\"{}\" "
      "and the desired relative_path.",
      *saved_path, *saved_path);
}

// Checks that the needed parameters are present, but not where the source paths lead.
// generate_image runs check_local_source on them afterwards, and any other user of these arguments
// has to do the same before a source is read.
Result<fal_api::FalGenerateImageArgs> build_image_args(const ToolContext& ctx, bool edit) {
  const json& p = ctx.parameters;
  fal_api::FalGenerateImageArgs args;
  auto prompt = get_str(p, "prompt");
  if (!prompt) return fail("prompt is required");
  args.prompt = std::move(*prompt);
  args.model_id = get_str_or(p, "model_id", "flux-2-pro");
  auto agent = scoped_agent(ctx, "agentname is required (the agent the tool call is scoped to)");
  if (!agent) return fail(std::move(agent.error()));
  auto save_path = output_save_path(*agent, "png", "gen");
  if (!save_path) return fail(std::move(save_path.error()));
  args.save_path = std::move(*save_path);
  args.source_image_url = get_str(p, "source_image_url");
  // An edit needs the single source_image_url; a source_image_urls list alone does not satisfy it.
  if (edit && !args.source_image_url) return fail("source_image_url is required for image-to-image transform");
  if (p.is_object()) {
    if (auto it = p.find("source_image_urls"); it != p.end() && it->is_array()) {
      std::vector<std::string> urls;
      // Entries that are not strings are skipped, and a list with nothing left stays unset: [1,
      // "a.png"] becomes ["a.png"], while [1] is treated as if no list was given.
      for (const auto& e : *it)
        if (e.is_string()) urls.push_back(e.get<std::string>());
      if (!urls.empty()) args.source_image_urls = std::move(urls);
    }
  }
  args.negative_prompt = get_str(p, "negative_prompt");
  args.aspect_ratio = get_str_or(p, "aspect_ratio", "3:4");
  args.seed = get_unsigned(p, "seed");
  args.strength = get_number(p, "strength");
  args.resolution = get_str(p, "resolution");
  args.limit_generations = get_bool(p, "limit_generations");
  args.enable_web_search = get_bool(p, "enable_web_search");
  args.provider_id = get_str(p, "provider_id");
  args.edit_mode = get_bool(p, "edit_mode");
  return args;
}

Result<json> generate_image(const ToolContext& ctx, bool edit) {
  auto args = build_image_args(ctx, edit);
  if (!args) return fail(std::move(args.error()));
  const std::string agent = *ctx.agent;  // build_image_args checked it
  if (args->source_image_url) {
    if (auto ok = check_local_source(*args->source_image_url, "source_image_url", agent); !ok)
      return fail(std::move(ok.error()));
  }
  // value_or returns a list of its own, which lives until the loop ends; an unset list gives no
  // rounds. One refused source fails the whole call, before the dispatch has seen any of them.
  for (const auto& source : args->source_image_urls.value_or(std::vector<std::string>{})) {
    if (auto ok = check_local_source(source, "source_image_urls", agent); !ok) return fail(std::move(ok.error()));
  }
  image_provider::DispatchOptions options;
  options.fal_pacing = ctx.image;
  auto result = image_provider::generate_image_dispatch(*args, edit, media_call(ctx, agent), options);
  // Failure comes in two layers: the dispatch may return an error in place of a result, or a
  // result whose success is false with an optional text. The first test must stay first, because
  // result may be dereferenced only once it has passed.
  if (!result) return fail(std::move(result.error()));
  if (!result->success) return fail(result->error.value_or("Image generation failed"));
  return json{{"image_url", string_or_null(result->image_url)},
              {"saved_path", string_or_null(result->saved_path)},
              {"request_id", string_or_null(result->request_id)},
              {"note", saved_note(result->saved_path)}};
}

// Runs the whole queue job and blocks until it ends. The save path is settled and the body
// completed before the submit, so a bad source or path is reported without a request having been
// made.
Result<json> generate_media(const ToolContext& ctx, MediaKind kind, bool needs_source) {
  const json& p = ctx.parameters;
  auto prompt = get_str(p, "prompt");
  if (!prompt) return fail("prompt is required");
  auto model_id = get_str(p, "model_id");
  if (!model_id) return fail("model_id is required (the capability's assigned model)");
  auto agent = scoped_agent(ctx, "agentname is required");
  if (!agent) return fail(std::move(agent.error()));
  auto save_path = output_save_path(*agent, file_ext(kind), file_prefix(kind));
  if (!save_path) return fail(std::move(save_path.error()));
  const ms::MediaCall call = media_call(ctx, *agent);

  json body = json::object();
  body["prompt"] = *prompt;
  if (needs_source) {
    // source_url wins when both names are given. param follows the choice, so a refusal names the
    // parameter the agent really used.
    const char* param = "source_url";
    auto source = get_str(p, "source_url");
    if (!source) {
      param = "source_image_url";
      source = get_str(p, "source_image_url");
    }
    if (!source) return fail("source_url (or source_image_url) is required for this capability");
    auto url = queue_source(*source, call, *agent, param);
    if (!url) return fail(std::move(url.error()));
    body["image_url"] = std::move(*url);
  }
  // Optional settings are added only when given. Unlike build_image_args, which fills in an aspect
  // ratio of 3:4, the body then simply lacks the key.
  if (auto v = get_str(p, "negative_prompt")) body["negative_prompt"] = *v;
  if (auto v = get_str(p, "aspect_ratio")) body["aspect_ratio"] = *v;
  if (p.is_object()) {
    if (auto it = p.find("duration"); it != p.end()) {
      // The duration is sent as a string in either case: the number 5 becomes "5" through dump,
      // and "10s" passes unchanged. Other kinds, such as true or a list, are left out.
      if (it->is_number()) body["duration"] = it->dump();
      else if (it->is_string()) body["duration"] = it->get<std::string>();
    }
  }
  if (auto seed = get_unsigned(p, "seed")) body["seed"] = *seed;

  auto out = fal_queue_generate(*model_id, body, *save_path, call, ctx.queue);
  if (!out) return fail(std::move(out.error()));
  return json{{"output_url", out->output_url},
              {"saved_path", string_or_null(out->saved_path)},
              {"model_id", *model_id},
              {"note", saved_note(out->saved_path)}};
}

Result<json> generate_voice(const ToolContext& ctx) {
  const json& p = ctx.parameters;
  voice_provider::VoiceTtsArgs args;
  auto prompt = get_str(p, "prompt");
  if (!prompt) return fail("prompt is required");
  auto provider = get_str(p, "provider_id");
  if (!provider) return fail("provider_id is required (the voice capability's provider)");
  auto agent = scoped_agent(ctx, "agentname is required");
  if (!agent) return fail(std::move(agent.error()));
  auto save_path = output_save_path(*agent, "mp3", "voice", "Audio/generated");
  if (!save_path) return fail(std::move(save_path.error()));
  args.provider_id = std::move(*provider);
  args.text = std::move(*prompt);
  args.agentname = *agent;
  args.save_path = std::move(*save_path);
  args.model_id = get_str(p, "model_id");
  args.voice = get_str(p, "voice");
  args.language = get_str(p, "language");
  args.response_format = get_str_or(p, "response_format", "mp3");
  args.emotion_prompt = get_str(p, "emotion");
  // Follows the rule of get_number: an integer speed of 1 gives 1.0, and a missing or non-numeric
  // value stays none.
  auto number = [&](std::string_view key) -> std::optional<double> {
    if (!p.is_object()) return std::nullopt;
    auto it = p.find(key);
    if (it == p.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  args.speed = number("speed");
  args.temperature = number("temperature");
  args.top_p = number("top_p");
  voice_provider::VoiceTtsResult result = voice_provider::voice_tts_dispatch(args);
  if (!result.success) return fail(result.error.value_or("Voice generation failed"));
  // The provider string was moved into args above, so the answer has to take it from there.
  return json{{"audio_url", string_or_null(result.audio_url)},
              {"saved_path", string_or_null(result.audio_path)},
              {"provider_id", args.provider_id},
              {"note", saved_note(result.audio_path)}};
}

Result<json> clone_voice(const ToolContext& ctx) {
  const json& p = ctx.parameters;
  auto provider = get_str(p, "provider_id");
  if (!provider) return fail("provider_id is required (the voice capability's provider)");
  auto name = get_str(p, "name");
  if (!name) return fail("name is required (the new voice's name)");
  auto agent = scoped_agent(ctx, "agentname is required");
  if (!agent) return fail(std::move(agent.error()));
  auto data = layout::DataDir::locate("QuillmereData directory not found");
  if (!data) return fail(std::move(data.error()));
  // The pool is the complete list of files that may be sent. The given text only selects from it,
  // and sample is set to the pool's own path, not to what the agent wrote.
  const std::vector<fs::path> pool = voice_provider::reference_voice_pool_in(*data, *agent);
  std::optional<fs::path> sample;
  if (auto given = get_str(p, "sample_path")) {
    // Matches a full path after "." and ".." are folded, or a bare file name: "a.wav" finds a pool
    // file of that name, while "x/a.wav" finds none unless it is the pool's whole path. The loop
    // has no break, so among equal names the last one wins.
    for (const fs::path& own : pool)
      if (own == fs::path(*given).lexically_normal() || own.filename() == fs::path(*given)) sample = own;
    if (!sample)
      return fail(fmt::format("sample_path '{}' is not one of this agent's reference voice samples "
                              "(References/Voice/Clean)", utils::utf8_lossy(*given)));
  } else if (!pool.empty()) {
    sample = pool.front();
  } else {
    return fail("this agent has no reference voice sample (References/Voice/Clean) to clone from");
  }
  voice_provider::VoiceCloneArgs args{.provider_id = std::move(*provider), .model_id = get_str(p, "model_id"),
                                      .name = std::move(*name), .description = get_str(p, "description"),
                                      .sample_path = sample->string()};
  voice_provider::VoiceCloneResult result = voice_provider::voice_clone_dispatch(args);
  if (!result.success) return fail(result.error.value_or("Voice cloning failed"));
  return json{{"voice_id", string_or_null(result.voice_id)}, {"provider_id", result.provider_id}};
}

Result<json> save_reference(const ToolContext& ctx) {
  auto agent = scoped_agent(ctx, "agentname is required");
  if (!agent) return fail(std::move(agent.error()));
  auto subfolder = reference_subfolder(ctx);
  if (!subfolder) return fail(std::move(subfolder.error()));
  auto image_url = get_str(ctx.parameters, "image_url");
  if (!image_url) return fail("image_url is required");
  // Without a filename the clock supplies one, such as ref-1700000000000.png. It passes through
  // the same plain-name check as a given name.
  const std::string filename =
      get_str_or(ctx.parameters, "filename", fmt::format("ref-{}.png", media_source::unix_millis()));
  if (auto ok = check_plain_name(filename, "filename"); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_local_source(*image_url, "image_url", *agent); !ok) return fail(std::move(ok.error()));
  const ms::MediaCall call = media_call(ctx, *agent);
  agent_media::SourcePolicy policy;
  // policy keeps a pointer into call, so call must outlive the save below. The dereference holds
  // because media_call sets the whitelist on each call it builds.
  policy.readable = &*call.reads.whitelist;
  policy.ca_file = ctx.remote.ca_file;
  auto saved = agent_media::save_reference_image_sync(*agent, *subfolder, filename, *image_url, policy);
  if (!saved) return fail(std::move(saved.error()));
  return json{{"saved_path", *saved}};
}

Result<json> list_references(const ToolContext& ctx) {
  auto agent = scoped_agent(ctx, "agentname is required");
  if (!agent) return fail(std::move(agent.error()));
  auto subfolder = reference_subfolder(ctx);
  if (!subfolder) return fail(std::move(subfolder.error()));
  auto listed = agent_media::list_reference_images_sync(*agent, *subfolder);
  if (!listed) return fail(std::move(listed.error()));
  return json{{"references", *listed}};
}

Result<json> delete_reference(const ToolContext& ctx) {
  auto agent = scoped_agent(ctx, "agentname is required");
  if (!agent) return fail(std::move(agent.error()));
  auto subfolder = reference_subfolder(ctx);
  if (!subfolder) return fail(std::move(subfolder.error()));
  // There is no default name here, unlike in save_reference: a call without a filename deletes
  // nothing. Subfolder and filename are both checked as plain names before the store sees them.
  auto filename = get_str(ctx.parameters, "filename");
  if (!filename) return fail("filename is required");
  if (auto ok = check_plain_name(*filename, "filename"); !ok) return fail(std::move(ok.error()));
  auto deleted = agent_media::delete_reference_image_sync(*agent, *subfolder, *filename);
  if (!deleted) return fail(std::move(deleted.error()));
  return json{{"deleted", true}};
}

}  // namespace quillmere::media_generation::tools
