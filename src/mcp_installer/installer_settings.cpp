/*
 * Ties the installer's settings record to its JSON file under the data directory and works out the
 * forge origin that release addresses start with. Loading finds the data directory first, then
 * reads the file through the field table declared here.
 */
#include "mcp_installer/installer_settings.h"

#include <tuple>

#include "codec/record.h"
#include "layout/data_folders.h"
#include "settings/settings_file.h"

namespace quillmere::codec {

template <>
struct RecordTraits<mcp_installer::InstallerSettings> {
  using M = mcp_installer::InstallerSettings;
  static constexpr std::string_view name = "InstallerSettings";
  static constexpr auto fields = std::tuple{
      field("forge_origin", &M::forge_origin).optional().omit_when_absent(),
      field("release_signing_key", &M::release_signing_key).optional().omit_when_absent(),
  };
};

}  // namespace quillmere::codec

namespace quillmere::mcp_installer {

std::string InstallerSettings::origin() const {
  // An empty string counts as unset and gives the default. Trailing slashes are dropped because
  // release addresses are joined with "/" after the origin.
  std::string o = forge_origin && !forge_origin->empty() ? *forge_origin : std::string(kDefaultForgeOrigin);
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

std::filesystem::path installer_settings_file(const layout::DataDir& data_dir) {
  return data_dir / "system" / "tessel_installer.json";
}

Result<InstallerSettings> load_installer_settings() {
  const auto data = layout::DataDir::find();
  // Without a data directory there is no path to read, so the defaults are a normal result, not an
  // error.
  if (!data) return InstallerSettings{};
  settings::SettingsFile<InstallerSettings> file("tessel_installer",
                                                 layout::RecordFile{.path = installer_settings_file(*data)});
  return file.load();
}

}  // namespace quillmere::mcp_installer
