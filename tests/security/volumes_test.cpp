// Removable volumes from folders and a fake volume lister on PATH, ghost re-anchoring and the
// watcher's events.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "security/volumes.h"
#include "support/temp_dir.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/home.h"
#include "workspace_v1/recording_handle.h"
#include "workspace_v1/registry.h"

namespace quillmere::security {
namespace {

namespace fs = std::filesystem;
namespace ws = workspace_v1;
using quillmere::testing::write_file;

// Builds removable volumes out of plain folders and a shell script standing in for lsblk, so a
// test plugs or unplugs a drive by rewriting the text file the script prints. SetUp has to finish
// before a test touches sources_, because the script must already lead PATH and the root folders
// must be set. The tests then list the volumes, search one volume for a workspace marker, and let
// a running watcher do both in response to a change of that text file.
class Volumes : public ws::testing::Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    bin_ = place("bin");
    fs::create_directories(bin_);
    lister_out_ = place("lister.txt");
    // Written empty at once, since cat would fail on a missing file; empty output stands for no
    // drives.
    write_file(lister_out_, "");
    // The script exits with 3 and prints nothing unless it gets exactly these arguments, so a
    // changed call shows up as missing volumes. Each line it prints is the removable flag followed
    // by the mount point.
    write_file(bin_ / "lsblk", "#!/bin/sh\n[ \"$*\" = \"-o RM,MOUNTPOINT -n -l\" ] || exit 3\ncat '" +
                                   lister_out_.string() + "'\n");
    ::chmod((bin_ / "lsblk").c_str(), 0755);
    // bin_ comes first to shadow a real lsblk; the rest of PATH stays because the script needs
    // cat.
    path_.emplace("PATH", bin_.string() + ":" + std::getenv("PATH"));
    media_ = place("media/ada");
    run_media_ = place("run/media/ada");
    fs::create_directories(media_);
    // Only media_ exists at this point, so a root folder that is missing must be tolerated.
    sources_.roots = {media_, run_media_};
  }
  void lister(const std::string& text) { write_file(lister_out_, text); }

  fs::path bin_, lister_out_, media_, run_media_;
  std::optional<quillmere::testing::ScopedEnv> path_;
  VolumeSources sources_;
};

TEST_F(Volumes, FoldersAndListerMergedSortedUnique) {
  fs::create_directories(media_ / "USB-B");
  fs::create_directories(media_ / "empty");
  fs::create_directories(place("mnt/sd"));
  fs::create_directories(place("real-stick"));
  fs::create_directories(run_media_);
  fs::create_directory_symlink(place("real-stick"), run_media_ / "stick");
  write_file(media_ / "not-a-dir", "x");
  // Line by line: a duplicate of a folder, a flag without a mount point, a drive that is not
  // removable, a path with a trailing word to cut off, a relative path, a line without a flag, and
  // the root. Only the first, the fourth and the last name a volume.
  lister("1 " + (media_ / "USB-B").string() + "\n1\n0 " + place("mnt/internal").string() + "\n1 " +
         place("mnt/sd").string() + " extra\n1 relative/path\n RM-missing\n1 /\n");
  auto vols = list_removable_volumes(sources_);
  std::vector<std::string> paths;
  for (const auto& v : vols) paths.push_back(v.path);
  // The order is bytewise, so USB-B sorts before empty, and the linked stick appears under its
  // target's path rather than the link's.
  EXPECT_EQ(paths, (std::vector<std::string>{"/", (media_ / "USB-B").string(), (media_ / "empty").string(),
                                             place("mnt/sd").string(), fs::canonical(place("real-stick")).string()}));
  EXPECT_EQ(vols[0].label, "/");
  EXPECT_EQ(vols[1].label, "USB-B");
  EXPECT_EQ(volumes_signature(vols).substr(0, 2), "/|");
  EXPECT_EQ(volumes_signature({}), "");
  // Without the lister only the folders count.
  sources_.lister = (bin_ / "missing-lister").string();
  // USB-B, empty and the linked stick remain; "/" and mnt/sd came from the lister alone, and the
  // plain file never counts.
  EXPECT_EQ(list_removable_volumes(sources_).size(), 3u);
}

TEST_F(Volumes, MarkerSearchDepthHiddenAndLinks) {
  // Leaves the JSON broken after the id, so a folder made here does not match until its marker is
  // rewritten below.
  auto mk = [&](const fs::path& dir, const std::string& id) {
    fs::create_directories(ws::quillmere_marker_dir(dir));
    write_file(ws::marker_file_path(dir), "{\"workspace_id\":\"" + id + "\", broken");
  };
  const fs::path vol = media_ / "vol";
  mk(vol, "root-id");
  mk(vol / "1/2/3/4", "deep4");
  mk(vol / "1/2/3/4/5", "deep5");
  mk(vol / ".hidden", "hidden");
  mk(vol / ".hidden/inner", "below-hidden");
  mk(place("elsewhere"), "linked");
  fs::create_directory_symlink(place("elsewhere"), vol / "link");
  // A marker that is otherwise corrupt still matches when its id reads: this one does not parse.
  EXPECT_FALSE(scan_volume_for_marker(vol, "root-id", 3));
  write_file(ws::marker_file_path(vol / "1/2/3/4"), R"({"workspace_id":"deep4","junk":[}{]})");
  EXPECT_FALSE(scan_volume_for_marker(vol, "deep4", 3));
  // This text parses, and a number where the type's text belongs does not stop the id from
  // matching.
  write_file(ws::marker_file_path(vol / "1/2/3/4"), R"({"workspace_id":"deep4","type":7})");
  EXPECT_EQ(scan_volume_for_marker(vol, "deep4", 3), (vol / "1/2/3/4").string());
  write_file(ws::marker_file_path(vol / "1/2/3/4/5"), R"({"workspace_id":"deep5"})");
  // With a limit of 3 the folder four levels below the volume, 1/2/3/4, is still checked, but the
  // one five levels below is not.
  EXPECT_FALSE(scan_volume_for_marker(vol, "deep5", 3));
  write_file(ws::marker_file_path(vol / ".hidden"), R"({"workspace_id":"hidden"})");
  write_file(ws::marker_file_path(vol / ".hidden/inner"), R"({"workspace_id":"below-hidden"})");
  write_file(ws::marker_file_path(place("elsewhere")), R"({"workspace_id":"linked"})");
  EXPECT_EQ(scan_volume_for_marker(vol, "hidden", 3), (vol / ".hidden").string());
  // A hidden folder's own marker is read, but the search does not go down into it. Linked folders
  // are not followed either, as the next check shows.
  EXPECT_FALSE(scan_volume_for_marker(vol, "below-hidden", 3));
  EXPECT_FALSE(scan_volume_for_marker(vol, "linked", 3));
}

TEST_F(Volumes, WatcherReanchorsAGhostAndEmitsInOrder) {
  auto m = create(place("ws-original"));
  auto home = ws::ensure_home_workspace_sync("ada", std::nullopt);
  ASSERT_TRUE(home) << home.error();
  const std::string home_path = *ws::resolve_workspace_path_sync(located(), home->workspace_id);
  fs::remove_all(place("ws-original"));
  fs::remove_all(home_path);
  auto handle = std::make_shared<ws::testing::RecordingHandle>();
  {
    HotPlugWatcher watcher(handle, HotPlugOptions{std::chrono::milliseconds(50), sources_});
    ASSERT_TRUE(watcher.wait_armed(std::chrono::seconds(5)));
    // Armed with no volumes; a drive appears (the lister reports it) holding the workspace.
    const fs::path mounted = place("usb-mounted/projects");
    fs::create_directories(mounted / "ws-original" / ".quillmere");
    write_file(ws::marker_file_path(mounted / "ws-original"), "{\"workspace_id\":\"" + m.workspace_id + "\"}");
    // The lister changes last: the marker must be on the drive before the drive is reported, or a
    // search could come too early. The workspace lies two folders below the mount point.
    lister("1 " + place("usb-mounted").string() + "\n");
    ASSERT_TRUE(handle->wait_for([](const auto& ev) { return ev.size() >= 2; }));
    auto ev = handle->events();
    EXPECT_EQ(ev[0].name, "qm-removable-volumes-changed");
    EXPECT_TRUE(ev[0].payload.is_null());
    EXPECT_EQ(ev[1].name, "qm-workspaces-changed");
    // The lookup follows directly on the second event, so the new path must be stored by the time
    // that event is sent.
    auto folder = ws::resolve_workspace_path_sync(located(), m.workspace_id);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, (mounted / "ws-original").string());
    // The Home workspace is never a ghost.
    EXPECT_EQ(ws::resolve_workspace_path_sync(located(), home->workspace_id), home_path);

    // The drive vanishes: both events again.
    handle->clear();
    // The folder stays on disk; only the lister stops naming it, and that alone must count as an
    // unplugged drive.
    lister("");
    ASSERT_TRUE(handle->wait_for([](const auto& e) { return e.size() >= 2; }));
    EXPECT_EQ(handle->events()[0].name, "qm-removable-volumes-changed");
  }
}

}  // namespace
}  // namespace quillmere::security
