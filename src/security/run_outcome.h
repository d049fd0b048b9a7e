// How one run of a task ended, as the interface reports it: an internally tagged record
// ({"kind": ..., fields beside it}, or the array [kind, fields...]) read strictly, every
// field required.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>

#include "codec/record.h"
#include "codec/tagged.h"

namespace quillmere::security {

// `class` is a C++ keyword, hence the trailing underscore; the record traits below map the member
// to the key "class".
struct RunCompleted {
  std::string class_;
};
struct RunInterrupted {
  std::string class_;
  std::uint32_t attempts = 0;
};
struct RunFailed {
  std::string class_;
  std::string reason;
};
// Carries no data, yet needs its own type so that the variant can hold it as a distinct
// alternative.
struct RunAborted {};

using RunOutcome = std::variant<RunCompleted, RunInterrupted, RunFailed, RunAborted>;

}  // namespace quillmere::security

namespace quillmere::codec {

template <>
struct RecordTraits<security::RunCompleted> {
  static constexpr std::string_view name = "RunOutcome::Completed";
  static constexpr auto fields = std::tuple{field("class", &security::RunCompleted::class_)};
};
template <>
struct RecordTraits<security::RunInterrupted> {
  static constexpr std::string_view name = "RunOutcome::Interrupted";
  // The order of this tuple is the order of the array form, so ["interrupted", "x", 3] gives
  // class_ "x" and attempts 3; swapping the entries would change that form.
  static constexpr auto fields = std::tuple{field("class", &security::RunInterrupted::class_),
                                            field("attempts", &security::RunInterrupted::attempts)};
};
template <>
struct RecordTraits<security::RunFailed> {
  static constexpr std::string_view name = "RunOutcome::Failed";
  static constexpr auto fields =
      std::tuple{field("class", &security::RunFailed::class_), field("reason", &security::RunFailed::reason)};
};
template <>
struct RecordTraits<security::RunAborted> {
  static constexpr std::string_view name = "RunOutcome::Aborted";
  // No fields: the tag alone describes this outcome, as in {"kind": "aborted"}.
  static constexpr auto fields = std::tuple{};
};
template <>
struct TaggedTraits<security::RunOutcome> {
  static constexpr std::string_view name = "RunOutcome";
  static constexpr std::string_view tag_key = "kind";
  // Matched by position with the alternatives of RunOutcome: index 2, "failed", is RunFailed.
  // Adding or moving an alternative means changing both lists alike.
  static constexpr std::array<std::string_view, 4> tags = {"completed", "interrupted", "failed", "aborted"};
};

}  // namespace quillmere::codec
