// How workspace records reach the disk:
//
//   write_json   pretty JSON through a fresh temporary sibling and a rename (atomic, synced);
//                creates no folder: "write {tmp}: {e}" / "rename {tmp} → {target}: {e}"
//   read_json    the plain bytes decoded strictly: "read {path}: {e}" / "parse {path}: {e}"
//   load_json    read_json that tells a missing file (none) from one that exists but cannot be
//                read (an error): writers refuse to replace a file they could not read.
//   update_json  load_json, change, write_json under the file's writer lock.
//
// All of them read, write and lock through the record-file layer (layout/record_file.h) and
// only word its errors as the workspace messages quote them. The sealed instance-wide files
// (registry, agent index) go through sealed_json.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "codec/codec.h"
#include "layout/record_file.h"
#include "utils/result.h"

namespace quillmere::workspace_v1 {

namespace detail {
layout::RecordFile plain_record(const std::filesystem::path& path);
Status write_json_text(const std::filesystem::path& path, std::string_view text);
// The file's bytes, none when nothing exists at the path, or "read {path}: {e}".
Result<std::optional<std::string>> load_plain_bytes(const std::filesystem::path& path);
Result<std::string> read_plain_bytes(const std::filesystem::path& path);
}  // namespace detail

// The name write_json's messages give the temporary sibling where the file module named none
// (a missing folder, a failed rename): the target's extension replaced by "json.tmp".
std::filesystem::path json_temp_path(const std::filesystem::path& target);

// Replaces a plain document (profile, identity file, picture) atomically: temporary sibling,
// sync, rename. The error is the operating system's error alone (os_error_text form), for the
// caller's own wording.
Status write_document_atomically(const std::filesystem::path& path, std::string_view bytes);

// The refusal of a writer that found `path` present but unreadable.
std::string refuse_unreadable(const std::filesystem::path& path, std::string_view why);

// An operating-system error as the messages quote it: "<text> (os error <n>)".
std::string os_error_text(const std::error_code& ec);
// The same for an error text as the file module words it (the system's text alone); any other
// text comes back unchanged.
std::string with_os_error_code(std::string_view text);

template <class T>
Status write_json(const std::filesystem::path& path, const T& record) {
  return detail::write_json_text(path, codec::write_pretty(record));
}

template <class T>
Result<T> read_json(const std::filesystem::path& path) {
  auto bytes = detail::read_plain_bytes(path);
  if (!bytes) return fail(bytes.error());
  auto record = codec::decode_text<T>(*bytes);
  if (!record) return fail(fmt::format("parse {}: {}", path.string(), record.error()));
  return record;
}

// None when nothing exists at the path; the record; or the error of read_json.
template <class T>
Result<std::optional<T>> load_json(const std::filesystem::path& path) {
  auto bytes = detail::load_plain_bytes(path);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return std::optional<T>{};
  auto record = codec::decode_text<T>(**bytes);
  if (!record) return fail(fmt::format("parse {}: {}", path.string(), record.error()));
  return std::optional<T>(std::move(*record));
}

// Read-modify-write of one record under the file's writer lock, so concurrent changes never lose
// one another. A missing file starts as `fresh`; one that exists but cannot be read is refused
// (refuse_unreadable). `change` edits the record and says (bool or Result<bool>) whether to write
// it; the result says whether it was written.
template <class T, class Change>
Result<bool> update_json(const std::filesystem::path& path, T fresh, Change&& change) {
  layout::RecordUpdateLock lock(detail::plain_record(path));
  auto loaded = load_json<T>(path);
  if (!loaded) return fail(refuse_unreadable(path, loaded.error()));
  T record = *loaded ? std::move(**loaded) : std::move(fresh);
  Result<bool> decision = change(record);
  if (!decision) return fail(decision.error());
  if (!*decision) return false;
  if (auto st = write_json(path, record); !st) return fail(st.error());
  return true;
}

}  // namespace quillmere::workspace_v1
