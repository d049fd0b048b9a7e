// The job-description commands of the workspace's page: read_jobdescription, read_jobdesc_label
// and save_jobdescription, each taking its request under "req". Each finds the data directory,
// resolves the workspace id to its folder (refused while the vault is locked) and then reads or
// writes the member's files (jobdescriptions.h).
#pragma once

#include <optional>
#include <string>

#include "app/command_table.h"
#include "codec/record.h"
#include "utils/result.h"

namespace quillmere::jobdescriptions {

struct ReadJobDescriptionRequest {
  std::string workspace_id;
  std::string who;
};

struct SaveJobDescriptionRequest {
  std::string workspace_id;
  std::string who;
  std::string content;
  std::optional<std::string> label;
};

struct JobDescriptionData {
  std::optional<std::string> content;
  std::optional<std::string> label;
  friend bool operator==(const JobDescriptionData&, const JobDescriptionData&) = default;
};

inline constexpr std::string_view kEmptyContent = "JOBDESCRIPTION content cannot be empty.";

// The command bodies.
Result<JobDescriptionData> read_jobdescription_command(const ReadJobDescriptionRequest& req);
Result<std::optional<std::string>> read_jobdesc_label_command(const ReadJobDescriptionRequest& req);
// Blank content (white space only) is refused; other content is saved exactly as sent.
Status save_jobdescription_command(const SaveJobDescriptionRequest& req);

void register_commands(app::CommandTable& table);

}  // namespace quillmere::jobdescriptions

namespace quillmere::codec {

template <>
struct RecordTraits<jobdescriptions::ReadJobDescriptionRequest> {
  using T = jobdescriptions::ReadJobDescriptionRequest;
  static constexpr std::string_view name = "ReadJobDescriptionRequest";
  static constexpr auto fields = std::tuple{
      field("workspace_id", &T::workspace_id),
      field("who", &T::who),
  };
};

template <>
struct RecordTraits<jobdescriptions::SaveJobDescriptionRequest> {
  using T = jobdescriptions::SaveJobDescriptionRequest;
  static constexpr std::string_view name = "SaveJobDescriptionRequest";
  static constexpr auto fields = std::tuple{
      field("workspace_id", &T::workspace_id),
      field("who", &T::who),
      field("content", &T::content),
      field("label", &T::label).optional(),
  };
};

template <>
struct RecordTraits<jobdescriptions::JobDescriptionData> {
  using T = jobdescriptions::JobDescriptionData;
  static constexpr std::string_view name = "JobDescriptionData";
  static constexpr auto fields = std::tuple{
      field("content", &T::content).optional(),
      field("label", &T::label).optional(),
  };
};

}  // namespace quillmere::codec
