/*
 * Lays the hosts stored in the data directory over the built-in live ones, so the caller gets a
 * complete set whichever entries are present. A record struct with optional fields and its codec
 * traits describe the stored form; load_media_hosts locates the data directory, loads that record
 * through the settings module and copies each present value into the defaults.
 */
#include "media_source/media_hosts.h"

#include <optional>

#include "codec/record.h"
#include "layout/data_folders.h"
#include "layout/record_file.h"
#include "settings/settings_file.h"

namespace quillmere::media_source {
namespace {
struct StoredMediaHosts {
  std::optional<std::string> fal_queue, fal_storage, venice;
};
}  // namespace
}  // namespace quillmere::media_source

namespace quillmere::codec {
// The specialization has to stand in the codec namespace, so media_source is closed before it and
// reopened after it.
template <>
struct RecordTraits<media_source::StoredMediaHosts> {
  using M = media_source::StoredMediaHosts;
  static constexpr std::string_view name = "MediaHosts";
  static constexpr auto fields = std::tuple{
      field("fal_queue", &M::fal_queue).optional().omit_when_absent(),
      field("fal_storage", &M::fal_storage).optional().omit_when_absent(),
      field("venice", &M::venice).optional().omit_when_absent(),
  };
};
}  // namespace quillmere::codec

namespace quillmere::media_source {

namespace fs = std::filesystem;

fs::path media_hosts_file(const layout::DataDir& data_dir) { return data_dir / "system" / "media" / "hosts.json"; }

Result<MediaHosts> load_media_hosts() {
  MediaHosts hosts;
  auto data = layout::DataDir::find();
  if (!data) return hosts;
  settings::SettingsFile<StoredMediaHosts> file("media_hosts", layout::RecordFile{.path = media_hosts_file(*data)});
  auto stored = file.load();
  if (!stored) return fail(std::move(stored.error()));
  auto take = [](std::string& slot, const std::optional<std::string>& value) {
    if (!value) return;
    slot = *value;
    while (slot.ends_with('/')) slot.pop_back();
  };
  take(hosts.fal_queue, stored->fal_queue);
  take(hosts.fal_storage, stored->fal_storage);
  take(hosts.venice_api, stored->venice);
  return hosts;
}

}  // namespace quillmere::media_source
