// The records of the Mistral media calls: what the page passes under "args", what each call
// answers (every key always written, an absent value as null) and the service's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "media_calls/record.h"

namespace quillmere::mistral_api {

// Used as the member initializer in MistralOcrArgs, so a record built without a document type
// already holds "image_url", and the field table marks that key defaulted rather than required.
inline std::string default_ocr_type() { return "image_url"; }
inline std::uint32_t default_fim_max_tokens() { return 256; }

// Both keys are required. `input` is a list even for one text, which comes as a list of one
// string.
struct MistralEmbedArgs {
  std::string model;
  std::vector<std::string> input;
};
// `success` starts false, so a record returned before it is filled reads as a failure, not as an
// empty success.
struct MistralEmbedResult {
  bool success = false;
  // Each value is a 32-bit float, held here widened to a double.
  std::optional<std::vector<std::vector<double>>> embeddings;
  // Held apart from `embeddings` as a value of its own; `failed` leaves both empty.
  std::optional<std::uint64_t> dimensions;
  std::optional<std::string> error;
  // The initializer names the members in the order they are declared, which C++ demands. Moving a
  // field in the struct means moving it here too, and the same holds for the other `failed`
  // functions below.
  static MistralEmbedResult failed(std::string e) { return {.success = false, .embeddings = {}, .dimensions = {}, .error = std::move(e)}; }
};
struct MistralEmbedEntry {
  std::vector<double> embedding;
};
// `data` is required but may be an empty list, so a successful decode does not prove that there is
// a first entry.
struct MistralEmbedResponse {
  std::vector<MistralEmbedEntry> data;
};

struct MistralFimArgs {
  std::string model;
  std::string prefix;
  std::string suffix;
  // Absent and empty are different values here: a missing key gives no value, while "" gives a
  // present, empty prompt.
  std::optional<std::string> system_prompt;
  std::uint32_t max_tokens = default_fim_max_tokens();
  // Without a default, unlike `max_tokens`: 0.0 is a present value and must not be taken for "not
  // given". Test the optional itself, not the number.
  std::optional<double> temperature;
};
struct MistralFimResult {
  bool success = false;
  std::optional<std::string> content;
  std::optional<std::string> finish_reason;
  std::optional<std::string> error;
  static MistralFimResult failed(std::string e) { return {.success = false, .content = {}, .finish_reason = {}, .error = std::move(e)}; }
};
struct MistralFimMessage {
  std::optional<std::string> content;
};
// Reaching the text takes three checks: `choices` is not empty, `message` is present, and its
// `content` is present. An answer that lacks one of the last two still decodes.
struct MistralFimChoice {
  std::optional<MistralFimMessage> message;
  std::optional<std::string> finish_reason;
};
struct MistralFimResponse {
  std::vector<MistralFimChoice> choices;
};

struct MistralOcrArgs {
  std::string model;
  std::string image_path;
  std::string document_type = default_ocr_type();
};
// One page as the caller receives it. A missing `markdown` stays distinct from a page whose text
// is empty.
struct MistralOcrPage {
  std::uint32_t index = 0;
  std::optional<std::string> markdown;
};
struct MistralOcrResult {
  bool success = false;
  std::optional<std::string> text;
  // Optional around the list, so "no pages were read" (absent) can be told from "the document has
  // no pages" (an empty list).
  std::optional<std::vector<MistralOcrPage>> pages;
  std::optional<std::string> error;
  static MistralOcrResult failed(std::string e) { return {.success = false, .text = {}, .pages = {}, .error = std::move(e)}; }
};
// Has the same two fields as MistralOcrPage but is a type of its own, so pages have to be carried
// over field by field. A change in the service's format then need not alter what the page
// receives.
struct MistralOcrApiPage {
  std::uint32_t index = 0;
  std::optional<std::string> markdown;
};
struct MistralOcrResponse {
  std::vector<MistralOcrApiPage> pages;
};

struct MistralSttArgs {
  std::string model;
  std::string audio_path;
};
struct MistralSttResult {
  bool success = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
  static MistralSttResult failed(std::string e) { return {.success = false, .text = {}, .error = std::move(e)}; }
};
// `text` may be missing without failing the decode, so the reader of this record has to handle an
// answer without a transcript.
struct MistralSttResponse {
  std::optional<std::string> text;
};

struct MistralTtsArgs {
  std::string model;
  std::string input;
  std::string save_path;
};
struct MistralTtsResult {
  bool success = false;
  // A path to the audio, not the audio itself.
  std::optional<std::string> audio_path;
  std::optional<std::string> error;
  static MistralTtsResult failed(std::string e) { return {.success = false, .audio_path = {}, .error = std::move(e)}; }
};

}  // namespace quillmere::mistral_api

namespace quillmere::codec {

// These tables tie each JSON key to its member; a member not listed takes no part in reading or
// writing. The `optional` marks stand on std::optional members. An initializer alone does not make
// a key defaulted: `index` starts at 0 but is still required, while `max_tokens` and
// `document_type` carry the mark. A new field needs its entry here as well as in the struct.
QM_MEDIA_RECORD(mistral_api, MistralEmbedArgs, field("model", &M::model), field("input", &M::input))
QM_MEDIA_RECORD(mistral_api, MistralEmbedResult, field("success", &M::success), field("embeddings", &M::embeddings).optional(),
                  field("dimensions", &M::dimensions).optional(), field("error", &M::error).optional())
QM_MEDIA_RECORD(mistral_api, MistralEmbedEntry, field("embedding", &M::embedding))
QM_MEDIA_RECORD(mistral_api, MistralEmbedResponse, field("data", &M::data))
QM_MEDIA_RECORD(mistral_api, MistralFimArgs, field("model", &M::model), field("prefix", &M::prefix), field("suffix", &M::suffix),
                  field("system_prompt", &M::system_prompt).optional(), field("max_tokens", &M::max_tokens).defaulted(),
                  field("temperature", &M::temperature).optional())
QM_MEDIA_RECORD(mistral_api, MistralFimResult, field("success", &M::success), field("content", &M::content).optional(),
                  field("finish_reason", &M::finish_reason).optional(), field("error", &M::error).optional())
QM_MEDIA_RECORD(mistral_api, MistralFimMessage, field("content", &M::content).optional())
QM_MEDIA_RECORD(mistral_api, MistralFimChoice, field("message", &M::message).optional(),
                  field("finish_reason", &M::finish_reason).optional())
QM_MEDIA_RECORD(mistral_api, MistralFimResponse, field("choices", &M::choices))
QM_MEDIA_RECORD(mistral_api, MistralOcrArgs, field("model", &M::model), field("image_path", &M::image_path),
                  field("document_type", &M::document_type).defaulted())
QM_MEDIA_RECORD(mistral_api, MistralOcrPage, field("index", &M::index), field("markdown", &M::markdown).optional())
QM_MEDIA_RECORD(mistral_api, MistralOcrResult, field("success", &M::success), field("text", &M::text).optional(),
                  field("pages", &M::pages).optional(), field("error", &M::error).optional())
QM_MEDIA_RECORD(mistral_api, MistralOcrApiPage, field("index", &M::index), field("markdown", &M::markdown).optional())
QM_MEDIA_RECORD(mistral_api, MistralOcrResponse, field("pages", &M::pages))
QM_MEDIA_RECORD(mistral_api, MistralSttArgs, field("model", &M::model), field("audio_path", &M::audio_path))
QM_MEDIA_RECORD(mistral_api, MistralSttResult, field("success", &M::success), field("text", &M::text).optional(),
                  field("error", &M::error).optional())
QM_MEDIA_RECORD(mistral_api, MistralSttResponse, field("text", &M::text).optional())
QM_MEDIA_RECORD(mistral_api, MistralTtsArgs, field("model", &M::model), field("input", &M::input), field("save_path", &M::save_path))
QM_MEDIA_RECORD(mistral_api, MistralTtsResult, field("success", &M::success), field("audio_path", &M::audio_path).optional(),
                  field("error", &M::error).optional())

}  // namespace quillmere::codec
