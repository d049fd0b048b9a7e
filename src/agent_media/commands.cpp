/*
 * Exposes the agent media functions to callers as named commands. Each table entry joins a command
 * name, a lambda and one descriptor per parameter; the lambda hands its arguments to a store or
 * data URL function inside run_guarded and answers with what that gives. The lambdas hold no state
 * and no media rules of their own, so checks and error texts come from the functions they call.
 * The two pickers are the exception: their logic is here, shared through one helper that talks to
 * the desktop's dialog service.
 */
#include "agent_media/commands.h"

#include <nlohmann/json.hpp>

#include "agent_media/data_url.h"
#include "agent_media/picture_stores.h"
#include "agent_media/voice_store.h"
#include "thimra_editor/device_dialogs.h"
#include "utils/task_guard.h"
#include "utils/utf8.h"

namespace quillmere::agent_media {

namespace {

// Three outcomes stay distinct: an error when no dialog service exists, a success without a value
// when nothing was chosen, and a success with the path.
Result<std::optional<std::string>> pick_one(const char* title, const char* filter,
                                            std::vector<std::string> extensions) {
  auto dialogs = thimra_editor::device_dialogs();
  // A missing service has to be an error, since an empty success would look like a cancelled
  // dialog.
  if (!dialogs) return std::unexpected(std::string(thimra_editor::kNoDialogs));
  auto chosen = dialogs->open({title, std::nullopt, {{filter, std::move(extensions)}}, false});
  // An absent answer and an empty list both count as no choice, which also makes the front() below
  // valid.
  if (!chosen || chosen->empty()) return std::optional<std::string>();
  // The answer must be well-formed UTF-8 text, while a native path may hold other bytes; those are
  // replaced here, so such a path differs from the one on disk.
  return std::optional<std::string>(utils::utf8_lossy(chosen->front()));
}

}  // namespace

// The extensions only narrow what the dialog offers. Whether a non-empty file really is an image
// is decided from its bytes when image_file_to_data_url reads it.
Result<std::optional<std::string>> pick_image_file() {
  return pick_one("Select an image", "Images", {"png", "jpg", "jpeg", "webp", "gif", "bmp"});
}

Result<std::optional<std::string>> pick_audio_file() {
  return pick_one("Select an audio file", "Audio", {"wav", "mp3", "m4a", "ogg", "flac"});
}

// The command names and argument keys are the contract with the callers, so renaming one breaks
// them. Descriptors stand in the order of the lambda's parameters; nearly all are strings, so two
// swapped descriptors would still compile and put, say, a file name where the agent belongs.
void register_commands(app::CommandTable& table) {
  using app::arg;
  using S = std::string;
  using utils::run_guarded;
  using Paths = Result<std::vector<std::string>>;

  // Reference pictures.
  table.add(
      "save_agent_reference_image",
      [](S agent, S sub, S name, S source) {
        // The inner lambda captures the outer one's parameters by reference, so it may run only
        // while this call is in progress. Work that outlives the call would need copies. The same
        // holds for the other entries that capture.
        return run_guarded([&] { return save_reference_image_sync(agent, sub, name, source); });
      },
      arg<S>("agentname"), arg<S>("subfolder"), arg<S>("filename"), arg<S>("imageUrl"));
  // The spelled-out Paths return type fixes the guarded result as a list of strings or an error,
  // whatever type the listing function itself declares.
  table.add(
      "list_agent_reference_images",
      [](S agent, S sub) { return run_guarded([&]() -> Paths { return list_reference_images_sync(agent, sub); }); },
      arg<S>("agentname"), arg<S>("subfolder"));
  table.add(
      "delete_agent_reference_image",
      [](S agent, S sub, S name) { return run_guarded([&] { return delete_reference_image_sync(agent, sub, name); }); },
      arg<S>("agentname"), arg<S>("subfolder"), arg<S>("filename"));

  // Voice samples and candidates.
  table.add(
      "save_agent_reference_audio",
      [](S agent, S slot, S name, S source) {
        return run_guarded([&] { return save_agent_reference_audio(agent, slot, name, source); });
      },
      arg<S>("agentname"), arg<S>("slot"), arg<S>("filename"), arg<S>("audioSource"));
  table.add(
      "list_agent_reference_audio",
      [](S agent, S slot) { return run_guarded([&]() -> Paths { return list_agent_reference_audio(agent, slot); }); },
      arg<S>("agentname"), arg<S>("slot"));
  table.add(
      "delete_agent_reference_audio",
      [](S agent, S slot, S name) { return run_guarded([&] { return delete_agent_reference_audio(agent, slot, name); }); },
      arg<S>("agentname"), arg<S>("slot"), arg<S>("filename"));
  table.add(
      "list_agent_voice_candidates",
      [](S agent) { return run_guarded([&]() -> Paths { return list_agent_voice_candidates(agent); }); },
      arg<S>("agentname"));
  table.add(
      "delete_agent_voice_candidate",
      [](S agent, S name) { return run_guarded([&] { return delete_agent_voice_candidate(agent, name); }); },
      arg<S>("agentname"), arg<S>("filename"));
  table.add(
      "clear_agent_voice_candidates",
      [](S agent) { return run_guarded([&] { return clear_agent_voice_candidates(agent); }); }, arg<S>("agentname"));
  table.add(
      "save_voice_candidate",
      [](S agent, S name, S source) { return run_guarded([&] { return save_voice_candidate(agent, name, source); }); },
      arg<S>("agentname"), arg<S>("filename"), arg<S>("audioSource"));

  // The wizard's picture pool.
  table.add(
      "save_wizard_image",
      [](S agent, S type, S name, S source) {
        return run_guarded([&] { return save_wizard_image(agent, type, name, source); });
      },
      arg<S>("agentname"), arg<S>("assetType"), arg<S>("filename"), arg<S>("imageSource"));
  table.add(
      "list_wizard_images",
      [](S agent, S type) { return run_guarded([&]() -> Paths { return list_wizard_images(agent, type); }); },
      arg<S>("agentname"), arg<S>("assetType"));
  table.add(
      "delete_wizard_image",
      [](S agent, S type, S name) { return run_guarded([&] { return delete_wizard_image(agent, type, name); }); },
      arg<S>("agentname"), arg<S>("assetType"), arg<S>("filename"));
  table.add(
      "clear_wizard_images",
      [](S agent, S type) { return run_guarded([&] { return clear_wizard_images(agent, type); }); },
      arg<S>("agentname"), arg<S>("assetType"));

  // Voice metadata and the reference status.
  table.add(
      "save_voice_meta",
      [](S agent, codec::Value meta) { return run_guarded([&] { return save_voice_meta(agent, meta); }); },
      arg<S>("agentname"), arg<codec::Value>("meta"));
  table.add(
      "read_voice_meta", [](S agent) { return run_guarded([&] { return read_voice_meta(agent); }); },
      arg<S>("agentname"));
  table.add(
      "voice_reference_status",
      [](S agent) {
        // The return type has to be written out because the body returns both an unexpected and a
        // JSON value, from which no single type can be deduced.
        return run_guarded([&]() -> Result<nlohmann::ordered_json> {
          auto status = voice_reference_status(agent);
          if (!status) return std::unexpected(status.error());
          // Every inner pair starts with a string, so the braces build an object, not an array:
          // true and 2 give {"has_reference":true,"sample_count":2}. The ordered type keeps the
          // keys in this order.
          return nlohmann::ordered_json{{"has_reference", status->has_reference},
                                        {"sample_count", status->sample_count}};
        });
      },
      arg<S>("agentname"));
  table.add(
      "delete_voice_meta", [](S agent) { return run_guarded([&] { return delete_voice_meta(agent); }); },
      arg<S>("agentname"));

  // Media files as data URLs, and the pickers.
  table.add(
      "read_audio_as_data_url", [](S path) { return run_guarded([&] { return audio_file_to_data_url(path); }); },
      arg<S>("path"));
  // The pickers take no arguments, so there are no descriptors and nothing to capture.
  table.add("pick_image_file", [] { return run_guarded([] { return pick_image_file(); }); });
  table.add("pick_audio_file", [] { return run_guarded([] { return pick_audio_file(); }); });
  table.add(
      "read_image_as_data_url", [](S path) { return run_guarded([&] { return image_file_to_data_url(path); }); },
      arg<S>("path"));
}

}  // namespace quillmere::agent_media
