// Agent profile pictures: look-up order, setting from data URLs, files and the dialog, the
// archive and the pool, the gallery, and the refusals of unsafe names and paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agents/profile_pictures.h"
#include "crypto/base64.h"
#include "user/picture_dialog.h"
#include "support/picture_bytes.h"
#include "support/reply_probe.h"
#include "support/temp_dir.h"
#include "agent_data_test.h"

namespace quillmere::agents {
namespace {
namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::jpeg_bytes;
using quillmere::testing::png_bytes;
using quillmere::testing::write_file;

// Labels any bytes as PNG without looking at them, which lets a test pass off a page as a picture.
std::string png_url(const std::string& bytes) { return "data:image/png;base64," + crypto::base64_encode(bytes); }

// Stands in for the system's file dialog and answers from inside the call, before pick_single_file
// returns. A path plays a chosen file, and nullopt plays a cancelled dialog.
class ScriptedDialog : public user::PictureFileDialog {
 public:
  explicit ScriptedDialog(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
  void pick_single_file(const user::OpenFileRequest& r, Chosen chosen) override {
    title = r.title;
    chosen(answer_);
  }
  // Keeps the title of the latest request, so a test can read it after the pick; it stays empty if
  // the dialog was never opened.
  std::string title;

 private:
  std::optional<fs::path> answer_;
};

class Pictures : public testing::AgentDataTest {
 protected:
  // The agent's folder must exist before a picture can be saved, but it starts out empty so that
  // each test controls which pictures are found.
  void SetUp() override { fs::create_directories(dir()); }
  fs::path dir() const { return agents() / "nova"; }
};

TEST_F(Pictures, LookupOrder) {
  write_file(dir() / "profile_picture.png", "p");
  write_file(dir() / "ProfilePicture.webp", "w");
  // With both names present `ProfilePicture` wins, although `profile_picture.png` was written
  // first.
  EXPECT_EQ(find_agent_profile_picture(dir()), dir() / "ProfilePicture.webp");
  fs::remove(dir() / "ProfilePicture.webp");
  fs::remove(dir() / "profile_picture.png");
  write_file(dir() / "Pictures/ProfilePictures/profile_picture.png", "4");
  write_file(dir() / "Pictures/ProfilePictures/nova_profile_picture.jpg", "3");
  // Once the folder's top level holds no picture, the search goes on to the subfolder, where the
  // name with the agent's prefix comes before the plain one.
  EXPECT_EQ(find_agent_profile_picture(dir()), dir() / "Pictures/ProfilePictures/nova_profile_picture.jpg");
  write_file(dir() / "assets/images/profilepictures/nova_profile_picture.png", "5");
  // The copy under `assets` survives the removal and is what the next look-up finds.
  ASSERT_TRUE(remove_agent_profile_picture("nova"));
  EXPECT_EQ(find_agent_profile_picture(dir()), dir() / "assets/images/profilepictures/nova_profile_picture.png");
  // Reading does not demand real image bytes: the single character "5" comes back as a PNG URL.
  // Only the setters check the content.
  EXPECT_EQ(*get_agent_profile_picture_data_url("nova"), png_url("5"));
  // Removing is a success when there is nothing to remove, even for an agent without a folder.
  EXPECT_TRUE(remove_agent_profile_picture("ghost"));
}

TEST_F(Pictures, SaveAssignArchiveAndPool) {
  write_file(dir() / "profile_picture.jpg", "old");
  auto saved = save_agent_profile_picture_data("nova", png_url(png_bytes("new")));
  ASSERT_TRUE(saved) << saved.error();
  // The result is the bare file name, not a path, with the extension matching the picture's type.
  EXPECT_EQ(*saved, "ProfilePicture.png");
  EXPECT_EQ(read_file(dir() / "ProfilePicture.png"), png_bytes("new"));
  // The old picture had another name and extension, so writing the new file did not overwrite it;
  // it has to be deleted separately.
  EXPECT_FALSE(fs::exists(dir() / "profile_picture.jpg"));

  // The pool file holds plain "cand" while the URL carries PNG bytes, so the checks below can tell
  // that the picture comes from the URL and that the pool file is merely cleared away.
  write_file(dir() / ".meta/wizard_pool/Profile/cand.png", "cand");
  auto url = assign_agent_profile_picture("nova", png_url(png_bytes("cand")), std::string("cand.png"));
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, png_url(png_bytes("cand")));
  EXPECT_FALSE(fs::exists(dir() / ".meta/wizard_pool/Profile/cand.png"));
  std::vector<std::string> archived;
  for (const auto& e : fs::directory_iterator(dir() / ".meta/archived_pfps")) archived.push_back(e.path().filename());
  // Just one entry: assigning archived the "new" picture, while the plain save before it replaced
  // "old" without archiving it.
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_TRUE(archived[0].ends_with("_nova_pfp.png")) << archived[0];

  // A malformed URL is refused before the current picture is archived: it stays in place.
  auto bad = assign_agent_profile_picture("nova", "nope", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid data URL: missing data: prefix");
  EXPECT_EQ(read_file(dir() / "ProfilePicture.png"), png_bytes("cand"));

  write_file(dir() / ".meta/wizard_pool/Profile/spare.png", "s");
  ASSERT_TRUE(archive_misc_image("nova", "spare.png"));
  EXPECT_FALSE(fs::exists(dir() / ".meta/wizard_pool/Profile/spare.png"));
  // Names that lead out of the pool get the same answer as missing ones. ".." does exist as a
  // directory, so an existence test alone would not refuse it.
  EXPECT_EQ(archive_misc_image("nova", "../../config.json").error(), "Pool image not found: ../../config.json");
  EXPECT_EQ(archive_misc_image("nova", "..").error(), "Pool image not found: ..");
}

TEST_F(Pictures, CopyFromInstanceFileRefusesEscapes) {
  // The upper-case extension shows that the saved name is normalised to `.jpg`.
  write_file(dd.data() / "Files/Photo.JPG", jpeg_bytes("jpg"));
  write_file(dd.root() / "outside.png", "secret");
  // The link's own path looks harmless and lies inside the data folder, so only resolving it
  // reveals the target outside.
  fs::create_symlink(dd.root() / "outside.png", dd.data() / "link.png");
  auto ok = copy_instance_file_as_agent_profile_picture("nova", "Files/Photo.JPG");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "ProfilePicture.jpg");
  EXPECT_EQ(read_file(dir() / "ProfilePicture.jpg"), jpeg_bytes("jpg"));
  // The agent's own picture as the source is not lost by the removal of the known pictures.
  auto self = copy_instance_file_as_agent_profile_picture("nova", "agents/nova/ProfilePicture.jpg");
  ASSERT_TRUE(self) << self.error();
  EXPECT_EQ(read_file(dir() / "ProfilePicture.jpg"), jpeg_bytes("jpg"));

  // The expected message tells which check caught the path: the first three fail on their text
  // alone, the link once it is resolved, and the last because no such file exists.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(dd.root() / "outside.png").string(), "Invalid path: absolute paths and '..' are not allowed."},
      {"../outside.png", "Invalid path: absolute paths and '..' are not allowed."},
      {"Files/../../outside.png", "Invalid path: absolute paths and '..' are not allowed."},
      {"link.png", "Path escapes data directory."},
      {"missing.png", "File not found: missing.png"},
  };
  for (const auto& c : cases) {
    auto r = copy_instance_file_as_agent_profile_picture("nova", c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  // None of the refused copies may have touched the picture set earlier.
  EXPECT_EQ(read_file(dir() / "ProfilePicture.jpg"), jpeg_bytes("jpg"));
}

// A page or any other file is no picture, whatever its name or media type says: every setter
// refuses it before the current picture is replaced, removed or archived.
TEST_F(Pictures, SettersTakeOnlyPictures) {
  write_file(dir() / "ProfilePicture.png", png_bytes("current"));
  const std::string page = "<html><script>fetch('/auth.json')</script></html>";
  write_file(dd.data() / "Files/page.png", page);
  write_file(dd.root() / "page.jpg", page);
  // Must be installed before the list below is built, because the last entry there opens the
  // dialog.
  user::set_picture_file_dialog(std::make_shared<ScriptedDialog>(dd.root() / "page.jpg"));
  const std::string html_url = "data:text/html;base64," + crypto::base64_encode(page);
  const std::string refusal = "Not a picture: only PNG, JPEG, GIF and WebP images are accepted.";
  // All five setters run while this list is built, before the first check. The same page comes in
  // under an HTML type, a PNG type, a `.png` name and a `.jpg` name. The dialog route has no
  // return value to inspect, so its error is taken from the reply.
  for (const std::string& error : {save_agent_profile_picture_data("nova", html_url).error(),
                                   save_agent_profile_picture_data("nova", png_url(page)).error(),
                                   assign_agent_profile_picture("nova", html_url, std::nullopt).error(),
                                   copy_instance_file_as_agent_profile_picture("nova", "Files/page.png").error(),
                                   quillmere::testing::answer_through_reply("pick_agent_profile_picture",
                                                                            [](app::Reply r) {
                                                                              pick_agent_profile_picture(std::move(r), "nova");
                                                                            })
                                       .value.get<std::string>()}) {
    // Only the end is compared, which leaves room for a setter to put its own words in front.
    EXPECT_TRUE(error.ends_with(refusal)) << error;
  }
  user::set_picture_file_dialog(nullptr);
  EXPECT_EQ(read_file(dir() / "ProfilePicture.png"), png_bytes("current"));
  EXPECT_FALSE(fs::exists(dir() / ".meta/archived_pfps"));
  // The current picture must be the sole entry, so a refused attempt may leave no partial file or
  // new folder behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(Pictures, NamesAreCheckedBeforeTheyBecomePaths) {
  // This picture is a real target: "../agents/x" and "nova/../x" both lead to it from the agents
  // folder, so an unchecked name would read or delete it.
  write_file(dd.data() / "agents/x/ProfilePicture.png", "x");
  for (const char* bad : {"../agents/x", "nova/../x", "/etc", "Nova", ""}) {
    EXPECT_FALSE(get_agent_profile_picture_data_url(bad)) << bad;
    EXPECT_FALSE(remove_agent_profile_picture(bad)) << bad;
    EXPECT_FALSE(save_agent_profile_picture_data(bad, png_url("z"))) << bad;
    EXPECT_FALSE(list_agent_face_images(bad)) << bad;
  }
  EXPECT_TRUE(fs::exists(dd.data() / "agents/x/ProfilePicture.png"));
  // "z" is no PNG either, yet the message is about the folder: a missing agent is reported before
  // the content is judged.
  EXPECT_EQ(save_agent_profile_picture_data("ghost", png_url("z")).error(), "Agent directory not found: ghost");
}

TEST_F(Pictures, GalleryAndDialogAndIvraFallback) {
  write_file(dir() / "ProfilePicture.png", "same");
  // Two face images share the bytes of the current picture under other names, and both must be
  // marked current, so the mark follows content and not name or path.
  write_file(dir() / "References/Images/Face/b.png", "same");
  write_file(dir() / "References/Images/Face/A.png", "same");
  write_file(dir() / "References/Images/Face/a.webp", "other");
  write_file(dir() / "References/Images/Face/notes.txt", "t");
  auto faces = list_agent_face_images("nova");
  ASSERT_TRUE(faces) << faces.error();
  // The text file is left out, and the names come back sorted although `b.png` was written first.
  ASSERT_EQ(faces->size(), 3u);
  EXPECT_EQ((*faces)[0].name, "A.png");
  EXPECT_EQ((*faces)[1].name, "a.webp");
  EXPECT_EQ((*faces)[2].name, "b.png");
  EXPECT_TRUE((*faces)[0].isCurrent);
  EXPECT_FALSE((*faces)[1].isCurrent);
  EXPECT_TRUE((*faces)[2].isCurrent);

  // The file has no extension, so the `.png` of the saved name can only come from its bytes.
  const fs::path picked = dd.root() / "pick";
  write_file(picked, png_bytes("raw"));
  auto dialog = std::make_shared<ScriptedDialog>(picked);
  user::set_picture_file_dialog(dialog);
  auto pick = [](std::string agent) {
    return quillmere::testing::answer_through_reply(
        "pick_agent_profile_picture", [&](app::Reply r) { pick_agent_profile_picture(std::move(r), agent); });
  };
  auto name = pick("nova");
  ASSERT_TRUE(name.ok) << name.value.dump();
  EXPECT_EQ(name.value, "ProfilePicture.png");
  EXPECT_EQ(dialog->title, "Select a profile picture");
  // Cancelling is a successful reply with a null value, which keeps it apart from a failed pick.
  user::set_picture_file_dialog(std::make_shared<ScriptedDialog>(std::nullopt));
  auto cancelled = pick("nova");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, nullptr);
  // A bad name is refused before any dialog opens.
  EXPECT_FALSE(pick("../nova").ok);
  user::set_picture_file_dialog(nullptr);

  write_file(dd.root() / "res/public/ivra-avatar-1.png", "avatar");
  set_builtin_avatar_root(dd.root() / "res");
  EXPECT_EQ(*get_ivra_profile_picture_data_url(), png_url("avatar"));
  // The agent's own picture takes precedence over the built-in avatar as soon as it exists.
  write_file(dd.data() / "agents/ivra/ProfilePicture.png", "own");
  EXPECT_EQ(*get_ivra_profile_picture_data_url(), png_url("own"));
  // The avatar root outlives this test, as the dialog does, so it is put back for the tests that
  // follow.
  set_builtin_avatar_root(std::nullopt);
}

// The program ships Ivra's fallback avatar among its resources.
TEST(ProfilePictures, ShippedResourcesHoldIvrasFallbackAvatar) {
  TempDataDir dd;
  set_builtin_avatar_root(fs::path(QM_SOURCE_TREE) / "resources");
  auto url = get_ivra_profile_picture_data_url();
  // Reset ahead of the assertions, since a failing ASSERT leaves the test at once and would keep
  // the root set.
  set_builtin_avatar_root(std::nullopt);
  ASSERT_TRUE(url) << url.error();
  // The outer result can succeed and still hold no picture, so both layers are checked before the
  // double dereference.
  ASSERT_TRUE(*url);
  EXPECT_EQ((*url)->rfind("data:image/png;base64,", 0), 0u);
}

}  // namespace
}  // namespace quillmere::agents
