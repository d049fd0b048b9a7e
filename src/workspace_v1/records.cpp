/*
 * Converts member access levels and member records from their stored JSON forms, and turns
 * workspace records into JSON for the interface. Access text from a file must match exactly,
 * whereas parse_member_access trims its input first. Both ways of reading a member, from text and
 * from an already parsed value, meet in member_from_value, so they accept the same forms.
 */
#include "workspace_v1/records.h"

#include <fmt/format.h>

#include "utils/text.h"

namespace quillmere::workspace_v1 {

std::string default_generic() { return std::string(kTypeGeneric); }

std::string_view as_str(MemberAccess access) { return access == MemberAccess::Read ? "read" : "read_write"; }

Result<MemberAccess> parse_member_access(std::string_view text) {
  std::string_view t = utils::trim_whitespace(text);
  if (t == "read_write") return MemberAccess::ReadWrite;
  if (t == "read") return MemberAccess::Read;
  return fail(fmt::format("Invalid access level '{}'. Must be 'read' or 'read_write'.", t));
}

// Going through the codec's own text, instead of building the object by hand, keeps keys, nulls
// and omitted fields equal to those of the files.
nlohmann::json to_ui_json(const WorkspaceMarker& marker) { return nlohmann::json::parse(codec::write_compact(marker)); }
nlohmann::json to_ui_json(const RecentWorkspaceEntry& entry) {
  return nlohmann::json::parse(codec::write_compact(entry));
}

}  // namespace quillmere::workspace_v1

namespace quillmere::codec {

namespace {

constexpr std::string_view kAccessExpected = "variant identifier";

Status access_from_text(const std::string& s, workspace_v1::MemberAccess& out) {
  if (s == "read_write") {
    out = workspace_v1::MemberAccess::ReadWrite;
    return {};
  }
  if (s == "read") {
    out = workspace_v1::MemberAccess::Read;
    return {};
  }
  return fail(fmt::format("unknown variant `{}`, expected `read_write` or `read`", s));
}

constexpr std::string_view kUntaggedMismatch = "data did not match any variant of untagged enum Raw";

// A bare "ann" becomes {ann, ReadWrite}; {"agentname": "ann", "access": "read"} becomes {ann,
// Read}. For the object form, `out` is assigned only after the whole value has been accepted.
Status member_from_value(const Value& v, workspace_v1::MemberRecord& out) {
  if (v.is_string()) {
    out.agentname = v.as_string();
    out.access = workspace_v1::MemberAccess::ReadWrite;
    return {};
  }
  MemberRecordObject o;
  // Records can also be read from an array of their values, so the is_object test is what refuses
  // ["ann", "read"] as a member.
  if (!Codec<MemberRecordObject>::from_value(v, o, ValueSource{true}) || !v.is_object())
    return fail(std::string(kUntaggedMismatch));
  out.agentname = std::move(o.agentname);
  out.access = o.access.value_or(workspace_v1::MemberAccess::ReadWrite);
  return {};
}

}  // namespace

Status Codec<workspace_v1::MemberAccess>::read(TextReader& r, workspace_v1::MemberAccess& out) {
  std::string s;
  if (auto st = r.read_string(s, kAccessExpected); !st) return st;
  if (auto st = access_from_text(s, out); !st) return r.fail(st.error());
  return {};
}

Status Codec<workspace_v1::MemberAccess>::from_value(const Value& v, workspace_v1::MemberAccess& out,
                                                      const ValueSource&) {
  if (!v.is_string()) return fail(invalid_type(describe(v), kAccessExpected));
  return access_from_text(v.as_string(), out);
}

Status Codec<workspace_v1::MemberRecord>::read(TextReader& r, workspace_v1::MemberRecord& out) {
  // The whole value is read first because its kind, string or object, decides which form applies.
  Value v;
  if (auto st = r.read_value(v, true); !st) return st;
  if (auto st = member_from_value(v, out); !st) return r.fail(st.error());
  return {};
}

Status Codec<workspace_v1::MemberRecord>::from_value(const Value& v, workspace_v1::MemberRecord& out,
                                                      const ValueSource&) {
  return member_from_value(v, out);
}

}  // namespace quillmere::codec
