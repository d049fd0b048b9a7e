// ActionLogEvent: one event of a session's action log, what the interface reports while agents
// work (steps of a run, tool-call updates, thinking-chip positions, file-change decisions, a
// mail duty's outcome). An object whose `kind` names the variant, written first; the variant's
// fields follow in table order. Also read in the positional form (the tag, then the fields).
//
//   step_appended          turn_id, step (any JSON value)
//   call_updated           call_id, patch (any JSON value)
//   file_change_added      change (any JSON value)
//   file_change_resolved   key, reverted_on_disk (flag)
//   approval_resolved      call_id, decision, registered_rules (any JSON value)
//   permission_rule_added  rule (any JSON value)
//   thinking_chip_markers  turn_id, markers (list of ThinkingChipMarker: call_id, offset u32)
//   duty_outcome           verdict, statement (optional text, left out when absent), ts (u64, 0)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "codec/tagged.h"
#include "codec/value.h"

namespace quillmere::chat_store {

struct ThinkingChipMarker {
  std::string call_id;
  std::uint32_t offset = 0;  // UTF-16 code units of the turn's thinking text before the chip
  friend bool operator==(const ThinkingChipMarker&, const ThinkingChipMarker&) = default;
};

struct StepAppended {
  std::string turn_id;
  codec::Value step;
  friend bool operator==(const StepAppended&, const StepAppended&) = default;
};
struct CallUpdated {
  std::string call_id;
  codec::Value patch;
  friend bool operator==(const CallUpdated&, const CallUpdated&) = default;
};
struct FileChangeAdded {
  codec::Value change;
  friend bool operator==(const FileChangeAdded&, const FileChangeAdded&) = default;
};
struct FileChangeResolved {
  std::string key;
  bool reverted_on_disk = false;
  friend bool operator==(const FileChangeResolved&, const FileChangeResolved&) = default;
};
struct ApprovalResolved {
  std::string call_id;
  std::string decision;
  codec::Value registered_rules;
  friend bool operator==(const ApprovalResolved&, const ApprovalResolved&) = default;
};
struct PermissionRuleAdded {
  codec::Value rule;
  friend bool operator==(const PermissionRuleAdded&, const PermissionRuleAdded&) = default;
};
struct ThinkingChipMarkers {
  std::string turn_id;
  std::vector<ThinkingChipMarker> markers;
  friend bool operator==(const ThinkingChipMarkers&, const ThinkingChipMarkers&) = default;
};
struct DutyOutcome {
  std::string verdict;
  std::optional<std::string> statement;
  std::uint64_t ts = 0;  // milliseconds since the epoch
  friend bool operator==(const DutyOutcome&, const DutyOutcome&) = default;
};

using ActionLogEvent = std::variant<StepAppended, CallUpdated, FileChangeAdded, FileChangeResolved, ApprovalResolved,
                                    PermissionRuleAdded, ThinkingChipMarkers, DutyOutcome>;

}  // namespace quillmere::chat_store

namespace quillmere::codec {

template <>
struct RecordTraits<chat_store::ThinkingChipMarker> {
  using T = chat_store::ThinkingChipMarker;
  static constexpr std::string_view name = "ThinkingChipMarker";
  static constexpr auto fields = std::tuple{field("call_id", &T::call_id), field("offset", &T::offset)};
};
template <>
struct RecordTraits<chat_store::StepAppended> {
  using T = chat_store::StepAppended;
  static constexpr std::string_view name = "ActionLogEvent::StepAppended";
  static constexpr auto fields = std::tuple{field("turn_id", &T::turn_id), field("step", &T::step)};
};
template <>
struct RecordTraits<chat_store::CallUpdated> {
  using T = chat_store::CallUpdated;
  static constexpr std::string_view name = "ActionLogEvent::CallUpdated";
  static constexpr auto fields = std::tuple{field("call_id", &T::call_id), field("patch", &T::patch)};
};
template <>
struct RecordTraits<chat_store::FileChangeAdded> {
  using T = chat_store::FileChangeAdded;
  static constexpr std::string_view name = "ActionLogEvent::FileChangeAdded";
  static constexpr auto fields = std::tuple{field("change", &T::change)};
};
template <>
struct RecordTraits<chat_store::FileChangeResolved> {
  using T = chat_store::FileChangeResolved;
  static constexpr std::string_view name = "ActionLogEvent::FileChangeResolved";
  static constexpr auto fields = std::tuple{field("key", &T::key), field("reverted_on_disk", &T::reverted_on_disk)};
};
template <>
struct RecordTraits<chat_store::ApprovalResolved> {
  using T = chat_store::ApprovalResolved;
  static constexpr std::string_view name = "ActionLogEvent::ApprovalResolved";
  static constexpr auto fields = std::tuple{field("call_id", &T::call_id), field("decision", &T::decision),
                                            field("registered_rules", &T::registered_rules)};
};
template <>
struct RecordTraits<chat_store::PermissionRuleAdded> {
  using T = chat_store::PermissionRuleAdded;
  static constexpr std::string_view name = "ActionLogEvent::PermissionRuleAdded";
  static constexpr auto fields = std::tuple{field("rule", &T::rule)};
};
template <>
struct RecordTraits<chat_store::ThinkingChipMarkers> {
  using T = chat_store::ThinkingChipMarkers;
  static constexpr std::string_view name = "ActionLogEvent::ThinkingChipMarkers";
  static constexpr auto fields = std::tuple{field("turn_id", &T::turn_id), field("markers", &T::markers)};
};
template <>
struct RecordTraits<chat_store::DutyOutcome> {
  using T = chat_store::DutyOutcome;
  static constexpr std::string_view name = "ActionLogEvent::DutyOutcome";
  static constexpr auto fields = std::tuple{
      field("verdict", &T::verdict),
      field("statement", &T::statement).optional().omit_when_absent(),
      field("ts", &T::ts).defaulted(),
  };
};

template <>
struct TaggedTraits<chat_store::ActionLogEvent> {
  static constexpr std::string_view name = "ActionLogEvent";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 8> tags = {
      "step_appended", "call_updated", "file_change_added", "file_change_resolved",
      "approval_resolved", "permission_rule_added", "thinking_chip_markers", "duty_outcome"};
};

}  // namespace quillmere::codec
