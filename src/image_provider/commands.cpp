/*
 * Answers the page's image calls by moving each generation onto a thread of a shared group, which
 * sends the reply when the run ends. Both commands meet in run, which calls the dispatch with the
 * edit flag and turns an error or an exception into a failure record. The stop token goes from the
 * reply into the media call, so an abort can reach the network work. The two plain functions take
 * the same path on the caller's own thread.
 */
#include "image_provider/commands.h"

#include <exception>

#include "app/lanes.h"
#include "app/reply.h"
#include "app/stop_signal.h"
#include "fal_api/request_body.h"

namespace quillmere::image_provider {

namespace {

// One thread per running generation: a run waits on the network for minutes and must not hold a
// command worker meanwhile. Destroyed at exit, which stops the runs and joins them.
app::ThreadGroup& generation_threads() {
  static app::ThreadGroup group("image-generation");
  return group;
}

FalGenerateImageResult panicked(std::string_view why) {
  return FalGenerateImageResult::failure("Task panicked: " + std::string(why));
}

FalGenerateImageResult run(const FalGenerateImageArgs& args, bool edit, std::stop_token stop) {
  try {
    media_source::MediaCall call;
    call.remote.stop = std::move(stop);
    // A dispatch error keeps its own text in the record, while an exception is caught below and
    // marked as a panic.
    auto result = generate_image_dispatch(args, edit, call);
    if (!result) return FalGenerateImageResult::failure(std::move(result.error()));
    return std::move(*result);
  } catch (const std::exception& e) {
    return panicked(e.what());
  }
}

// Runs the generation on its own thread and answers the call from there.
void answer_later(app::Reply reply, FalGenerateImageArgs args, bool edit) {
  // The lambda takes a copy of the reply, because the original is still needed below to answer
  // when the group refuses the run.
  const bool started = generation_threads().spawn(
      [reply, args = std::move(args), edit](std::stop_token stop) { reply.finish(run(args, edit, std::move(stop))); },
      reply.stop()->token());
  if (!started) reply.finish(panicked("the program is shutting down"));
}

}  // namespace

FalGenerateImageResult fal_generate_image(const FalGenerateImageArgs& args, std::stop_token stop) {
  return run(args, false, std::move(stop));
}

FalGenerateImageResult fal_transform_image(const FalGenerateImageArgs& args, std::stop_token stop) {
  if (fal_api::request_sources(args).empty()) return missing_source_record();
  return run(args, true, std::move(stop));
}

FalGenerateImageResult missing_source_record() {
  return FalGenerateImageResult::failure("source_image_url (or source_image_urls) is required for image-to-image");
}

void register_commands(app::CommandTable& table) {
  table.add(
      "fal_generate_image", [](app::Reply reply, FalGenerateImageArgs args) { answer_later(reply, std::move(args), false); },
      app::reply(), app::arg<FalGenerateImageArgs>("args"));
  table.add(
      "fal_transform_image",
      [](app::Reply reply, FalGenerateImageArgs args) {
        // Checked before a thread is started, so a call with no source is answered at once.
        if (fal_api::request_sources(args).empty()) return reply.finish(missing_source_record());
        answer_later(reply, std::move(args), true);
      },
      app::reply(), app::arg<FalGenerateImageArgs>("args"));
}

}  // namespace quillmere::image_provider
