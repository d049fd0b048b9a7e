// The workspace readers of outside bytes: the marker directory's files travel with folders from
// anywhere (another machine, a hand edit, a half-written save), and the file-change payload comes
// from the page. Every decoded record must survive its own write and read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/codec.h"
#include "workspace_v1/file_events.h"
#include "workspace_v1/records.h"

using namespace quillmere;

namespace {

template <class T, class Eq>
void round_trip(std::string_view text, Eq equal) {
  auto first = codec::decode_text<T>(text);
  if (!first) return;
  auto pretty = codec::decode_text<T>(codec::write_pretty(*first));
  auto compact = codec::decode_text<T>(codec::write_compact(*first));
  if (!pretty || !compact || !equal(*pretty, *first) || !equal(*compact, *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto same = [](const auto& a, const auto& b) { return a == b; };
  round_trip<workspace_v1::WorkspaceMarker>(text, same);
  round_trip<workspace_v1::MembersFile>(text, [](const auto& a, const auto& b) {
    return a.version == b.version && a.members == b.members;
  });
  round_trip<workspace_v1::PermissionFile>(text, [](const auto& a, const auto& b) {
    return a.version == b.version && a.entries == b.entries;
  });
  round_trip<workspace_v1::RecentWorkspacesFile>(text, [](const auto& a, const auto& b) { return a.entries == b.entries; });
  round_trip<workspace_v1::AgentWorkspaceIndex>(text, [](const auto& a, const auto& b) { return a.by_agent == b.by_agent; });
  round_trip<workspace_v1::WorkspaceFileChangedPayload>(text, same);
  (void)codec::decode_text<workspace_v1::V1DisplayPreferences>(text);
  return 0;
}
