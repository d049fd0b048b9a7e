// The records of the Qwen media calls: each command's arguments, the service's answers (only the
// members read; others are skipped) and each command's result. Arguments also read from a JSON
// array of their values in field order; results are written with every member, absent ones as
// null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"

namespace quillmere::qwen_api {

// Embeddings.
struct QwenEmbedArgs {
  std::string model;
  // Sent as a JSON array even when it holds a single text.
  std::vector<std::string> input;
};
// Only the vector is read. Entries carry no position here, so the vectors keep the order in which
// the service lists them.
struct QwenEmbedEntry {
  std::vector<double> embedding;
};
struct QwenEmbedResponse {
  std::vector<QwenEmbedEntry> data;
};
// Has three states: success with vectors and their length, failure with `error` set, and the
// default value, which means the answer held no vectors.
struct QwenEmbedResult {
  bool success = false;
  // Leaves `success` false and the data members empty, so a failure never carries partial data.
  static QwenEmbedResult failed(std::string why) {
    QwenEmbedResult r;
    r.error = std::move(why);
    return r;
  }
  std::optional<std::vector<std::vector<double>>> embeddings;
  // The length of the first vector, set together with `embeddings`.
  std::optional<std::uint64_t> dimensions;
  std::optional<std::string> error;
};

// Reranking.
struct QwenRerankArgs {
  std::string model;
  std::string query;
  std::vector<std::string> documents;
  // Absent means as many results as there are documents.
  std::optional<std::uint32_t> top_n;
};
// An entry as the service sends it. The score may be missing here; the call replaces a missing one
// with 0.0.
struct QwenRerankApiEntry {
  std::uint32_t index = 0;
  std::optional<double> relevance_score;
};
// Optional so that a missing list can be told from an empty one: a missing list makes the call
// look under "output", while an empty list is taken as the answer.
struct QwenRerankResponse {
  std::optional<std::vector<QwenRerankApiEntry>> results;
};
// The native service's own form: the results under "output".
struct QwenRerankNested {
  // Reuses the top-level record for the inner object, so both forms share one entry type.
  std::optional<QwenRerankResponse> output;
};
// The entry handed to the caller. Unlike QwenRerankApiEntry it always has a score, so the reader
// needs no null check.
struct QwenRerankEntry {
  std::uint32_t index = 0;
  double relevance_score = 0;
};
// `results` is set only when at least one entry came back; an empty ranking is the default value,
// without an error.
struct QwenRerankResult {
  bool success = false;
  static QwenRerankResult failed(std::string why) {
    QwenRerankResult r;
    r.error = std::move(why);
    return r;
  }
  std::optional<std::vector<QwenRerankEntry>> results;
  std::optional<std::string> error;
};

// Image generation.
struct QwenImageArgs {
  std::string model;
  std::string prompt;
  // Absent means the caller wants only the address and no file is written.
  std::optional<std::string> save_path;
};
struct QwenImageResultEntry {
  std::string url;
};
// The call uses the first entry and ignores any further ones.
struct QwenImageOutput {
  std::optional<std::vector<QwenImageResultEntry>> results;
};
struct QwenImageResponse {
  std::optional<QwenImageOutput> output;
};
// Can be half filled: when the image was made but could not be saved, `image_url` and `error` are
// both set and `success` is false.
struct QwenImageResult {
  bool success = false;
  static QwenImageResult failed(std::string why) {
    QwenImageResult r;
    r.error = std::move(why);
    return r;
  }
  std::optional<std::string> image_url;
  // The caller's own `save_path`, given back only once the file has been saved.
  std::optional<std::string> image_path;
  std::optional<std::string> error;
};

// Video generation (submission only).
struct QwenVideoArgs {
  std::string model;
  std::string prompt;
};
struct QwenVideoOutput {
  std::optional<std::string> task_id;
};
struct QwenVideoSubmitResponse {
  std::optional<QwenVideoOutput> output;
};
// Success means the service accepted the job and named a task, not that a video exists.
struct QwenVideoResult {
  bool success = false;
  static QwenVideoResult failed(std::string why) {
    QwenVideoResult r;
    r.error = std::move(why);
    return r;
  }
  std::optional<std::string> task_id;
  std::optional<std::string> error;
};

// Speech-to-text.
struct QwenSttArgs {
  std::string model;
  // A local file whose contents are uploaded; it also supplies the upload's file name.
  std::string audio_path;
};
struct QwenSttOutput {
  std::optional<std::string> text;
};
struct QwenSttResponse {
  std::optional<QwenSttOutput> output;
};
// `text` may be an empty string on success; null means the answer held no transcript.
struct QwenSttResult {
  bool success = false;
  static QwenSttResult failed(std::string why) {
    QwenSttResult r;
    r.error = std::move(why);
    return r;
  }
  std::optional<std::string> text;
  std::optional<std::string> error;
};

// Text-to-speech.
struct QwenTtsArgs {
  std::string model;
  std::string input;
  // Not optional, unlike the image call's: the speech result has no member for an address, so the
  // file is the only output.
  std::string save_path;
};
// Both members are optional, so an answer with either one decodes; the call goes on only with
// `url`.
struct QwenTtsAudio {
  std::optional<std::string> url;
  std::optional<std::string> data;
};
struct QwenTtsOutput {
  std::optional<QwenTtsAudio> audio;
};
struct QwenTtsResponse {
  std::optional<QwenTtsOutput> output;
};
// On success `audio_path` repeats the `save_path` that was asked for; on failure only `error` is
// set.
struct QwenTtsResult {
  bool success = false;
  static QwenTtsResult failed(std::string why) {
    QwenTtsResult r;
    r.error = std::move(why);
    return r;
  }
  std::optional<std::string> audio_path;
  std::optional<std::string> error;
};

}  // namespace quillmere::qwen_api

namespace quillmere::codec {

// Writes the codec's description of one record. It specialises RecordTraits, so it must be used
// inside this namespace, and the alias T keeps the member pointers short. The field list is
// variadic because it contains commas. The closing semicolon comes from each use.
#define QM_QWEN_RECORD(Type, ...)                              \
  template <>                                                  \
  struct RecordTraits<qwen_api::Type> {                        \
    using T = qwen_api::Type;                                  \
    static constexpr std::string_view name = #Type;            \
    static constexpr auto fields = std::tuple{__VA_ARGS__};    \
  }

// Field order matters, because arguments may also arrive as an array: ["m", ["a", "b"]] reads as
// model "m" with two inputs. Reordering fields would change what such an array means.
QM_QWEN_RECORD(QwenEmbedArgs, field("model", &T::model), field("input", &T::input));
QM_QWEN_RECORD(QwenEmbedEntry, field("embedding", &T::embedding));
QM_QWEN_RECORD(QwenEmbedResponse, field("data", &T::data));
// Each std::optional member is marked optional() here; a new member needs an entry in this list as
// well as in the struct.
QM_QWEN_RECORD(QwenEmbedResult, field("success", &T::success), field("embeddings", &T::embeddings).optional(),
               field("dimensions", &T::dimensions).optional(), field("error", &T::error).optional());

QM_QWEN_RECORD(QwenRerankArgs, field("model", &T::model), field("query", &T::query), field("documents", &T::documents),
               field("top_n", &T::top_n).optional());
QM_QWEN_RECORD(QwenRerankApiEntry, field("index", &T::index), field("relevance_score", &T::relevance_score).optional());
// Optional at this level too, so that a nested answer decodes with `results` absent instead of
// failing.
QM_QWEN_RECORD(QwenRerankResponse, field("results", &T::results).optional());
QM_QWEN_RECORD(QwenRerankNested, field("output", &T::output).optional());
QM_QWEN_RECORD(QwenRerankEntry, field("index", &T::index), field("relevance_score", &T::relevance_score));
QM_QWEN_RECORD(QwenRerankResult, field("success", &T::success), field("results", &T::results).optional(),
               field("error", &T::error).optional());

QM_QWEN_RECORD(QwenImageArgs, field("model", &T::model), field("prompt", &T::prompt),
               field("save_path", &T::save_path).optional());
QM_QWEN_RECORD(QwenImageResultEntry, field("url", &T::url));
QM_QWEN_RECORD(QwenImageOutput, field("results", &T::results).optional());
QM_QWEN_RECORD(QwenImageResponse, field("output", &T::output).optional());
// A success without a save path is written as {"success": true, "image_url": "...", "image_path":
// null, "error": null}.
QM_QWEN_RECORD(QwenImageResult, field("success", &T::success), field("image_url", &T::image_url).optional(),
               field("image_path", &T::image_path).optional(), field("error", &T::error).optional());

QM_QWEN_RECORD(QwenVideoArgs, field("model", &T::model), field("prompt", &T::prompt));
QM_QWEN_RECORD(QwenVideoOutput, field("task_id", &T::task_id).optional());
// The wrapper and the id inside it are both optional, so an answer without a task decodes and is
// reported by the call, not as a parse failure.
QM_QWEN_RECORD(QwenVideoSubmitResponse, field("output", &T::output).optional());
QM_QWEN_RECORD(QwenVideoResult, field("success", &T::success), field("task_id", &T::task_id).optional(),
               field("error", &T::error).optional());

QM_QWEN_RECORD(QwenSttArgs, field("model", &T::model), field("audio_path", &T::audio_path));
QM_QWEN_RECORD(QwenSttOutput, field("text", &T::text).optional());
QM_QWEN_RECORD(QwenSttResponse, field("output", &T::output).optional());
QM_QWEN_RECORD(QwenSttResult, field("success", &T::success), field("text", &T::text).optional(),
               field("error", &T::error).optional());

// All three fields are unmarked, matching the plain string members: there is no absent state for
// any of them to hold.
QM_QWEN_RECORD(QwenTtsArgs, field("model", &T::model), field("input", &T::input), field("save_path", &T::save_path));
QM_QWEN_RECORD(QwenTtsAudio, field("url", &T::url).optional(), field("data", &T::data).optional());
QM_QWEN_RECORD(QwenTtsOutput, field("audio", &T::audio).optional());
// Three records describe the one path output.audio.url, with each step optional so that the call
// can word the missing address itself.
QM_QWEN_RECORD(QwenTtsResponse, field("output", &T::output).optional());
QM_QWEN_RECORD(QwenTtsResult, field("success", &T::success), field("audio_path", &T::audio_path).optional(),
               field("error", &T::error).optional());

#undef QM_QWEN_RECORD

}  // namespace quillmere::codec
