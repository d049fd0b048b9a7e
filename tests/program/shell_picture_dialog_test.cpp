#include "program/desktop/shell_picture_dialog.h"

#include <thread>

#include <gtest/gtest.h>

#include "support/reply_probe.h"
#include "user/profile_picture.h"
#include "support/picture_bytes.h"
#include "user/user_config.h"
#include "user/user_fixture.h"

namespace quillmere::user {
namespace {

using test::UserTest;
using program::desktop::ShellPictureDialog;

// The picker on the shell's scripted dialogs, posted to a thread of its own as the GTK main
// thread would run them.
TEST_F(UserTest, PickerRunsTheShellDialogOnItsThread) {
  desktop_shell::ScriptedFileDialogs dialogs;
  std::vector<std::thread> dialog_threads;
  set_picture_file_dialog(std::make_shared<ShellPictureDialog>(
      dialogs, [&](std::function<void()> task) { dialog_threads.emplace_back(std::move(task)); }));

  write(data_.root() / "me.webp", quillmere::testing::webp_bytes("me"));
  dialogs.script_open(std::vector<std::string>{(data_.root() / "me.webp").string()});
  dialogs.script_open(std::nullopt);
  // The dialog answers on its own thread; the call's answer follows from there.
  auto pick = [](std::optional<std::string> start) {
    return quillmere::testing::answer_through_reply(
        "pick_profile_picture", [&](app::Reply r) { pick_profile_picture(std::move(r), start); });
  };
  auto chosen = pick(std::string("/pictures"));
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.value, "profile_picture.webp");
  auto cancelled = pick(std::nullopt);
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, nullptr);
  for (auto& t : dialog_threads) t.join();
  set_picture_file_dialog(nullptr);

  ASSERT_EQ(dialogs.opened().size(), 2u);
  const auto opened = dialogs.opened();
  const auto& asked = opened[0];
  EXPECT_EQ(asked.title, "Select a profile picture");
  EXPECT_EQ(asked.default_path, "/pictures");
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].name, "Images");
  EXPECT_FALSE(asked.multiple);
  EXPECT_FALSE(asked.directory);
  EXPECT_EQ(load_user_config(data_.located()).profile_picture, "profile_picture.webp");
}

}  // namespace
}  // namespace quillmere::user
