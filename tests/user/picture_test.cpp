/*
 * Covers storing the profile picture from a data URL, from a file in the data directory and from a
 * file dialog, and reading pictures back as data URLs. A successful store leaves one file in the
 * assets folder, named profile_picture plus an extension, and records that name in the
 * configuration. The tests therefore look at the folder, the configuration and the returned URL.
 * The real dialog is replaced by a scripted one that the fixture installs before each test and
 * removes afterwards.
 */
#include "user/profile_picture.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "support/fifo_watchdog.h"
#include "support/picture_bytes.h"
#include "fsio/fault.h"
#include "support/reply_probe.h"
#include "user/picture_dialog.h"
#include "user/user_config.h"
#include "user_fixture.h"

namespace quillmere::user {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::gif_bytes;
using quillmere::testing::jpeg_bytes;
using quillmere::testing::png_bytes;
using quillmere::testing::webp_bytes;
using test::UserTest;

// Answers each dialog with the next scripted choice and remembers what it was asked.
class ScriptedDialog : public PictureFileDialog {
 public:
  // One answer must be queued for each dialog a test opens, since the front is taken without
  // checking for an empty queue. An empty optional stands for a cancelled dialog.
  std::deque<std::optional<fs::path>> answers;
  std::vector<OpenFileRequest> asked;
  // Answers before returning, so no event loop is needed. The answer is removed from the queue
  // before the callback runs.
  void pick_single_file(const OpenFileRequest& request, Chosen chosen) override {
    asked.push_back(request);
    auto next = answers.front();
    answers.pop_front();
    chosen(next);
  }
};

class PictureTest : public UserTest {
 protected:
  // The fixture keeps its own reference to the dialog, so a test can still queue answers and read
  // the requests after it is installed.
  void SetUp() override {
    UserTest::SetUp();
    dialog_ = std::make_shared<ScriptedDialog>();
    set_picture_file_dialog(dialog_);
  }
  // The dialog is uninstalled first, so nothing can reach this test's script once the base fixture
  // is torn down.
  void TearDown() override {
    set_picture_file_dialog(nullptr);
    UserTest::TearDown();
  }
  fs::path assets() const { return data_.data() / "user/USER/assets"; }
  // Directory iteration has no fixed order, hence the sort. A missing assets folder counts as no
  // pictures, because iterating over it would throw.
  std::vector<std::string> pictures() const {
    std::vector<std::string> out;
    if (!fs::exists(assets())) return out;
    for (const auto& e : fs::directory_iterator(assets())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::shared_ptr<ScriptedDialog> dialog_;
};

// The picker's answer as its command gives it.
nlohmann::json pick(std::optional<std::string> start) {
  // The command answers through a reply object, not a return value; the helper captures that as
  // JSON. It expects success, so tests of refusals have to call the probe themselves.
  auto a = quillmere::testing::answer_through_reply("pick_profile_picture",
                                                     [&](app::Reply r) { pick_profile_picture(std::move(r), start); });
  EXPECT_TRUE(a.ok) << a.value.dump();
  return a.value;
}

// Builds both the input of a save and the expected result of a read. For example, type image/png
// with the bytes "OLD" gives data:image/png;base64,T0xE.
std::string url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + crypto::base64_encode(bytes);
}

TEST_F(PictureTest, EachSetterReplacesThePictureAndRecordsItsName) {
  ASSERT_EQ(save_profile_picture_data(url("image/png", png_bytes("PNG"))).value(), "profile_picture.png");
  EXPECT_EQ(load_user_config(data_.located()).profile_picture, "profile_picture.png");
  EXPECT_EQ(get_profile_picture_data_url().value(), url("image/png", png_bytes("PNG")));

  ASSERT_EQ(save_profile_picture_data(url("image/jpeg", jpeg_bytes("JPG"))).value(), "profile_picture.jpg");
  // The new file has another extension, so writing it does not overwrite the png; the old picture
  // has to be removed separately.
  EXPECT_EQ(pictures(), std::vector<std::string>{"profile_picture.jpg"});

  write(data_.data() / "pictures/logo.gif", gif_bytes("GIF"));
  ASSERT_EQ(copy_instance_file_as_profile_picture("pictures/logo.gif").value(), "profile_picture.gif");
  EXPECT_EQ(load_user_config(data_.located()).profile_picture, "profile_picture.gif");
  EXPECT_EQ(get_profile_picture_data_url().value(), std::nullopt);  // gif is not looked up

  // The dialog may pick a file outside the data directory, and the upper-case extension is stored
  // as .jpg.
  write(data_.root() / "Photo.JPG", jpeg_bytes("PHOTO"));
  dialog_->answers = {data_.root() / "Photo.JPG"};
  ASSERT_EQ(pick(std::string("/start")), "profile_picture.jpg");
  ASSERT_EQ(dialog_->asked.size(), 1u);
  EXPECT_EQ(dialog_->asked[0].title, "Select a profile picture");
  // The dialog does not offer gif, although the other two setters accept it.
  EXPECT_EQ(dialog_->asked[0].filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp"}));
  EXPECT_EQ(dialog_->asked[0].start_dir, fs::path("/start"));
  EXPECT_EQ(get_profile_picture_data_url().value(), url("image/jpeg", jpeg_bytes("PHOTO")));
}

// A page, a script or any other file is no picture, whatever its name or media type says: every
// setter refuses it before the stored picture or the configuration changes.
TEST_F(PictureTest, SettersTakeOnlyPictures) {
  // This picture is the marker: if any refused call below changed the folder or the configuration,
  // the checks after the loop would see it.
  ASSERT_TRUE(save_profile_picture_data(url("image/png", png_bytes("OLD"))).has_value());
  const std::string page = "<html><script>fetch('/auth.json')</script></html>";
  write(data_.data() / "pictures/page.png", page);
  write(data_.root() / "page.webp", page);
  dialog_->answers = {data_.root() / "page.webp"};
  const std::string refusal = "Not a picture: only PNG, JPEG, GIF and WebP images are accepted.";
  // The list is built completely before the loop starts, so all four refusals have happened by the
  // first check. The routes are a data URL with an honest type, one with a false type, a copy and
  // the dialog. Comparing only the ending allows for text in front of the refusal.
  for (const std::string& error : {save_profile_picture_data(url("text/html", page)).error(),
                                   save_profile_picture_data(url("image/png", page)).error(),
                                   copy_instance_file_as_profile_picture("pictures/page.png").error(),
                                   quillmere::testing::answer_through_reply(
                                       "pick_profile_picture",
                                       [](app::Reply r) { pick_profile_picture(std::move(r), std::nullopt); })
                                       .value.get<std::string>()}) {
    EXPECT_TRUE(error.ends_with(refusal)) << error;
  }
  EXPECT_EQ(pictures(), std::vector<std::string>{"profile_picture.png"});
  EXPECT_EQ(get_profile_picture_data_url().value(), url("image/png", png_bytes("OLD")));
  EXPECT_EQ(load_user_config(data_.located()).profile_picture, "profile_picture.png");
  // The bytes decide, not the name: a WebP named .jpeg is taken.
  write(data_.data() / "pictures/real.jpeg", webp_bytes("W"));
  EXPECT_TRUE(copy_instance_file_as_profile_picture("pictures/real.jpeg").has_value());
}

TEST_F(PictureTest, CancellingTheDialogTouchesNothing) {
  dialog_->answers = {std::nullopt};
  // Cancelling is a successful answer with a null value, not an error.
  EXPECT_EQ(pick(std::nullopt), nullptr);
  EXPECT_FALSE(fs::exists(assets()));
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(PictureTest, HandPlacedPicturesAreFoundInExtensionOrder) {
  // Neither file holds real image bytes and no configuration exists, so the lookup goes by file
  // name alone: jpg is tried before webp.
  write(assets() / "profile_picture.webp", "W");
  write(assets() / "profile_picture.jpg", "J");
  EXPECT_EQ(get_profile_picture_data_url().value(), url("image/jpeg", "J"));
}

// A failed save used to delete the old picture first and leave none.
TEST_F(PictureTest, AFailedSaveKeepsTheOldPicture) {
  ASSERT_TRUE(save_profile_picture_data(url("image/png", png_bytes("OLD"))).has_value());
  {
    // The fault ends with this block, so the reads after it run normally.
    fsio::ScopedFault fault({fsio::FaultPoint::kShortWrite, 0, "profile_picture", false});
    // A jpeg is saved over a png so that the two have different file names; losing the old file
    // would then show even though the new one was never completed.
    auto failed = save_profile_picture_data(url("image/jpeg", jpeg_bytes("NEW")));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to write profile picture: ")) << failed.error();
  }
  EXPECT_EQ(get_profile_picture_data_url().value(), url("image/png", png_bytes("OLD")));
  EXPECT_EQ(load_user_config(data_.located()).profile_picture, "profile_picture.png");

  // A folder as source fails the copy before anything is replaced.
  fs::create_directories(data_.data() / "folder.png");
  auto folder = copy_instance_file_as_profile_picture("folder.png");
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().starts_with("Failed to copy: ")) << folder.error();
  EXPECT_EQ(get_profile_picture_data_url().value(), url("image/png", png_bytes("OLD")));

  // The current picture itself as source is kept, not deleted before it is read.
  ASSERT_EQ(copy_instance_file_as_profile_picture("user/USER/assets/profile_picture.png").value(),
            "profile_picture.png");
  EXPECT_EQ(get_profile_picture_data_url().value(), url("image/png", png_bytes("OLD")));
}

// Both commands read any path before; they are now confined to the data directory.
TEST_F(PictureTest, InstanceFilesAreConfinedToTheDataDirectory) {
  const fs::path outside = data_.root() / "secret.png";
  write(outside, "SECRET");
  // The path text of this link is harmless; only resolving it shows that it leads outside.
  fs::create_symlink(outside, data_.data() / "escape.png");
  write(data_.data() / "inside/pic.jpeg", "IN");

  // Reading does not check the content: the media type comes from the .jpeg extension, and the
  // bytes "IN" are returned as they are.
  EXPECT_EQ(read_instance_file_data_url("inside/pic.jpeg").value(), url("image/jpeg", "IN"));
  const struct {
    const char* path;
    const char* error;
  } refused[] = {
      {"../secret.png", "Invalid path: '..' is not allowed."},
      {"inside/a..b.png", "Invalid path: '..' is not allowed."},
      {"missing.png", "File not found: missing.png"},
      {"escape.png", "Path escapes QuillmereData directory."},
  };
  // Here two dots are refused anywhere in the path, even inside a name such as a..b.png, which is
  // stricter than the directory listing.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(read_instance_file_data_url(c.path).error(), c.error);
  }
  // The file exists, so the refusal is due to the form of the path and not to a missing file.
  auto absolute = read_instance_file_data_url(outside.string());
  ASSERT_FALSE(absolute.has_value());
  EXPECT_EQ(absolute.error(), "Invalid path: absolute paths and '..' are not allowed.");

  for (const std::string& path : {std::string("../secret.png"), outside.string(), std::string("escape.png")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(copy_instance_file_as_profile_picture(path).has_value());
  }
  EXPECT_EQ(copy_instance_file_as_profile_picture("nope.png").error(), "File not found: nope.png");
  EXPECT_FALSE(fs::exists(assets() / "profile_picture.png"));
}

// A named pipe inside the data directory has no end to read to: both commands used to wait on it
// for as long as no program wrote to it, holding their worker.
TEST_F(PictureTest, ANamedPipeIsRefusedWithoutWaiting) {
  // The picture extension makes sure that the name gives no reason to refuse it.
  const fs::path pipe = data_.data() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::function<bool()> calls[] = {
      [] { return read_instance_file_data_url("pipe.png").has_value(); },
      [] { return copy_instance_file_as_profile_picture("pipe.png").has_value(); },
  };
  // Both checks are needed: opening a pipe for reading normally waits for a writer, and a call
  // could still fail after such a wait.
  for (const auto& call : calls) {
    bool blocked = false;
    EXPECT_FALSE(quillmere::testing::run_past_fifo(pipe, blocked, call));
    EXPECT_FALSE(blocked) << "the read waited on the pipe";
  }
  EXPECT_FALSE(fs::exists(assets() / "profile_picture.png"));
}

}  // namespace
}  // namespace quillmere::user
