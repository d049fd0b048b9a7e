// Settings files: one typed record of settings (editor, voice, updates, ...) stored as a record
// file, with its defaults, a merge of a partial update and an event when it changes.
//
// T is a codec record (codec/record.h) whose fields are all defaulted or optional, so that an
// empty object reads as the defaults and a file written by an older version, which lacks newer
// keys, reads with their defaults.
//
//   load    the stored settings; the defaults when no file exists (nothing is written then). A
//           file that is there but cannot be read or is not a valid record is an error: it is
//           never taken for the defaults, so a later save cannot overwrite it unseen.
//   merge   applies a partial update under the file's lock (layout::RecordUpdateLock): the update
//           is an object of some of the record's keys; an object value merges into the stored
//           object key by key, any other value replaces the stored one, and null puts the key
//           back to its default. The result must decode as T (a wrong type or an unknown variant
//           fails, and nothing is written). It is written only when it differs from what was
//           stored, and then sent to the page as "settings-changed" {name, settings}.
//
// Errors name the file: "Settings file {path} is unusable: {why}" for a stored file that cannot
// be used, "Invalid settings update: {why}" for an update that does not fit, and the writer's
// text for a failed write.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/event_catalog.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "layout/record_file.h"

namespace quillmere::settings {

// `patch` merged into `base` as described above (both objects; the result is in Value form).
codec::Value merge_settings_value(codec::Value base, const codec::Value& patch);

// "Settings file {path} is unusable: {why}".
std::string unusable_text(const layout::RecordFile& file, std::string_view why);

template <class T>
class SettingsFile {
 public:
  // `name` is how the page knows the file ("editor", "updates"); `file` where it is stored.
  SettingsFile(std::string name, layout::RecordFile file) : name_(std::move(name)), file_(std::move(file)) {}

  const std::string& name() const { return name_; }
  const layout::RecordFile& file() const { return file_; }

  Result<T> load() const {
    Result<std::optional<T>> stored = read_stored();
    if (!stored) return fail(stored.error());
    return *stored ? std::move(**stored) : defaults();
  }

  Result<T> merge(const codec::Value& partial, const app::AppHandlePtr& events = nullptr) const {
    if (!partial.is_object()) return fail("Invalid settings update: expected an object of settings");
    T merged;
    {
      layout::RecordUpdateLock lock(file_);
      Result<std::optional<T>> stored = read_stored();
      if (!stored) return fail(stored.error());
      const codec::Value before = codec::to_value(*stored ? **stored : defaults());
      Result<T> decoded = codec::decode<T>(merge_settings_value(before, partial));
      if (!decoded) return fail("Invalid settings update: " + decoded.error());
      merged = std::move(*decoded);
      if (codec::to_value(merged) == before) return merged;
      if (Status st = layout::save_record(file_, merged); !st) return fail(st.error());
    }
    app::emit_event(events, app::events::SettingsChanged{name_, codec::to_plain_json(codec::to_value(merged))});
    return merged;
  }

  // The record an empty object reads as.
  static T defaults() {
    Result<T> empty = codec::decode<T>(codec::Value::object());
    return empty ? std::move(*empty) : T{};
  }

 private:
  // The stored record, none when no file exists.
  Result<std::optional<T>> read_stored() const {
    Result<std::optional<std::string>> text = layout::read_record_text(file_);
    if (!text) return fail(unusable_text(file_, text.error()));
    if (!*text) return std::optional<T>{};
    Result<codec::Value> tree = codec::parse(**text);
    if (!tree) return fail(unusable_text(file_, tree.error()));
    Result<T> record = codec::decode<T>(*tree);
    if (!record) return fail(unusable_text(file_, record.error()));
    return std::optional<T>(std::move(*record));
  }

  std::string name_;
  layout::RecordFile file_;
};

}  // namespace quillmere::settings
