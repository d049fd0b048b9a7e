/*
 * Checks the commands that move files between the user's device and the program: saving,
 * exporting, picking, reading and deleting. Scripted dialogs stand in for the real ones; a test
 * queues the answers, runs a command, and then looks at the recorded requests as well as at the
 * files. An optional without a value, or a queue that has run out, plays the part of a cancelled
 * dialog. The last test removes the dialogs altogether and calls the functions directly.
 */
#include "thimra_editor/device_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <fstream>

#include "fixture.h"
#include "scripted_dialogs.h"

namespace quillmere::thimra_editor {
namespace {

using Json = nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

class DeviceCommandsTest : public EditorFixture {
 protected:
  DeviceCommandsTest() { fs::create_directories(device_); }
  // Must be declared before dialogs_: members are initialised in the order of declaration, and the
  // reference binds to an object reached through this one.
  ScopedDialogs scoped_;
  ScriptedDeviceDialogs& dialogs_ = *scoped_.dialogs;
  fs::path device_ = env_.root() / "device";
};

TEST_F(DeviceCommandsTest, SavesWriteWhereTheUserChose) {
  const std::string target = (device_ / "out.txt").string();
  // One answer for each save below, used in order; the empty optional is the cancelled one.
  dialogs_.save_answers = {target, target, std::nullopt};
  // The rows of other lengths also keep the filter list an array: nlohmann::json turns a braced
  // list made only of pairs that start with a string into an object.
  EXPECT_EQ(ok("save_file_to_device", {{"content", "héllo"}, {"defaultName", "notes.txt"},
                                       {"filters", {{"Text", "txt"}, {"Three", "a", "b"}, {"One"}}}}),
            target);
  EXPECT_EQ(read_file(target), "héllo");
  // Only pairs become filters.
  ASSERT_EQ(dialogs_.saves[0].filters.size(), 1u);
  EXPECT_EQ(dialogs_.saves[0].filters[0].extensions, std::vector<std::string>{"txt"});
  EXPECT_EQ(dialogs_.saves[0].title, "Save As");
  EXPECT_EQ(dialogs_.saves[0].file_name, "notes.txt");

  EXPECT_EQ(ok("save_binary_file_to_device", {{"contentBase64", "AAEC"}}), target);
  // The length is given because the content starts with a zero byte, at which a plain literal
  // would end. "AAEC" decodes to the bytes 0, 1, 2.
  EXPECT_EQ(read_file(target), std::string("\x00\x01\x02", 3));
  // Cancelled: null, and nothing is written.
  EXPECT_TRUE(ok("save_file_to_device", {{"content", "lost"}}).is_null());
  EXPECT_EQ(read_file(target), std::string("\x00\x01\x02", 3));
}

TEST_F(DeviceCommandsTest, WrongInputFailsBeforeAnyDialog) {
  EXPECT_TRUE(error("save_binary_file_to_device", {{"contentBase64", "A==="}}).starts_with("Invalid base64: "));
  fs::create_directories(device_ / "folder");
  for (const std::string& source : {(device_ / "folder").string(), (device_ / "missing.bin").string()})
    EXPECT_EQ(error("export_file_to_device", {{"sourcePath", source}}), "Source file not found: " + source);
  // Bad base64, a folder as source and a missing source were all found before the user was asked
  // for a target.
  EXPECT_TRUE(dialogs_.saves.empty());
}

TEST_F(DeviceCommandsTest, ExportsCopyBytesAndModeUnderTheSourcesName) {
  const fs::path source = device_ / "run.sh";
  write_file(source, "#!/bin/sh\n");
  ::chmod(source.c_str(), 0750);
  const std::string target = (device_ / "copy.sh").string();
  dialogs_.save_answers = {target};
  EXPECT_EQ(ok("export_file_to_device", {{"sourcePath", source.string()}}), target);
  EXPECT_EQ(dialogs_.saves[0].file_name, "run.sh");
  EXPECT_EQ(read_file(target), "#!/bin/sh\n");
  // 0750 is not a mode that a newly created file would normally get, so this fails if only the
  // bytes are copied.
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0750));
  // The local save checks its source only after the dialog.
  dialogs_.save_answers = {(device_ / "x").string()};
  EXPECT_TRUE(error("save_local_file_to_device", {{"path", (device_ / "gone").string()}}).starts_with("Failed to copy file: "));
  // Unlike the export, this command suggests no file name to the dialog.
  EXPECT_FALSE(dialogs_.saves[1].file_name.has_value());
}

TEST_F(DeviceCommandsTest, AttachmentPickersClassifyWhatTheyRead) {
  write_file(device_ / "photo.JPG", "jpg");
  write_file(device_ / "empty.txt", "");
  fs::create_directories(device_ / "dir");
  // Four paths are picked but two results are expected: the folder and the missing path are left
  // out without an error, and the order of the others is kept.
  dialogs_.open_answers = {std::vector<std::string>{(device_ / "photo.JPG").string(), (device_ / "dir").string(),
                                                    (device_ / "nope").string(), (device_ / "empty.txt").string()}};
  const Json picked = ok("pick_files_for_attach", {{"fileFilter", "Image"}});
  EXPECT_TRUE(dialogs_.opens[0].filters.empty());  // "Image" is not "image"
  EXPECT_TRUE(dialogs_.opens[0].multiple);
  ASSERT_EQ(picked.size(), 2u);
  // The type comes out as an image although the extension is in upper case. "anBn" is the base64
  // form of the three bytes "jpg".
  EXPECT_EQ(picked[0], (Json{{"path", (device_ / "photo.JPG").string()}, {"fileName", "photo.JPG"}, {"fileSize", 3},
                             {"contentBase64", "anBn"}, {"fileType", "image"}, {"mimeType", "image/jpeg"}}));
  EXPECT_EQ(picked[1]["fileSize"], 0);
  // An empty file and one too large to send both carry empty content, so a reader has to look at
  // fileSize to tell them apart.
  EXPECT_EQ(picked[1]["contentBase64"], "");
  EXPECT_EQ(picked[1]["fileType"], "document");

  EXPECT_EQ(ok("pick_files_for_attach", {{"fileFilter", "video"}}), Json::array());  // cancelled
  EXPECT_EQ(dialogs_.opens[1].filters[0].name, "Videos");

  const Json host = ok("read_host_files_for_attach",
                       {{"paths", {(device_ / "dir").string(), (device_ / "nope").string(), (device_ / "empty.txt").string()}}});
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0]["fileName"], "empty.txt");

  // A file larger than any message may carry is named with its size and never read.
  const fs::path big = device_ / "film.mkv";
  { std::ofstream(big).flush(); }
  // resize_file needs an existing file, hence the stream above. Only the length is set, so no 3
  // GiB of data are written. The size is 3221225472, beyond a 32-bit int, which is why the product
  // starts with 3ull.
  fs::resize_file(big, 3ull * 1024 * 1024 * 1024);
  dialogs_.open_answers = {std::vector<std::string>{big.string()}};
  // Both commands run while the list is being built, before the first pass of the loop, so the one
  // queued answer goes to the picker.
  for (const Json& listed : {ok("pick_files_for_attach", {{"fileFilter", "video"}}),
                             ok("read_host_files_for_attach", {{"paths", {big.string()}}})}) {
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["fileSize"], 3ull * 1024 * 1024 * 1024);
    EXPECT_EQ(listed[0]["contentBase64"], "");
    EXPECT_EQ(listed[0]["fileType"], "video");
  }
}

TEST_F(DeviceCommandsTest, TheDocumentPickerReadsOneFile) {
  write_file(device_ / "doc.typ", "= Doc");
  dialogs_.open_answers = {std::vector<std::string>{(device_ / "doc.typ").string()}};
  // Here a filter is a name with one or more extensions, so the row of three is kept whole,
  // whereas saving accepts pairs only. A name without extensions is dropped in both.
  EXPECT_EQ(ok("pick_and_read_document_file", {{"filters", {{"Typst", "typ", "txt"}, {"Bare"}}}, {"defaultDir", device_.string()}}),
            (Json{{"path", (device_ / "doc.typ").string()}, {"fileName", "doc.typ"}, {"contentBase64", "PSBEb2M="}}));
  ASSERT_EQ(dialogs_.opens[0].filters.size(), 1u);
  EXPECT_EQ(dialogs_.opens[0].filters[0].extensions, (std::vector<std::string>{"typ", "txt"}));
  EXPECT_EQ(dialogs_.opens[0].title, "Open Document");
  // The only answer is used up, so this is a cancelled pick; it gives null, not the empty array of
  // the attachment picker.
  EXPECT_TRUE(ok("pick_and_read_document_file").is_null());
}

TEST_F(DeviceCommandsTest, DeletingByPathStaysInsideTheDataDirectory) {
  put("f.txt", "x");
  fs::create_directories(data() / "folder");
  ok("delete_local_file_by_path", {{"path", (data() / "f.txt").string()}});
  EXPECT_FALSE(fs::exists(data() / "f.txt"));
  // Deleting a file that is already gone counts as success.
  ok("delete_local_file_by_path", {{"path", (data() / "missing.txt").string()}});
  const std::string refused = "Refusing to delete a file outside QuillmereData.";
  write_file(env_.root() / "victim.txt", "v");
  // The last path is relative, and is refused even though it seems to name a file in the data
  // directory.
  for (const std::string& p : {(data() / ".." / "victim.txt").string(), (env_.root() / "victim.txt").string(),
                               std::string("QuillmereData/f.txt")})
    EXPECT_EQ(error("delete_local_file_by_path", {{"path", p}}), refused) << p;
  // A link on the way that leads out is refused; a link as the file itself is removed, not its target.
  fs::create_symlink(env_.root(), data() / "out");
  EXPECT_EQ(error("delete_local_file_by_path", {{"path", (data() / "out" / "victim.txt").string()}}), refused);
  fs::create_symlink(env_.root() / "victim.txt", data() / "alias.txt");
  ok("delete_local_file_by_path", {{"path", (data() / "alias.txt").string()}});
  EXPECT_FALSE(fs::is_symlink(data() / "alias.txt"));
  // The file outlived both the refused deletion through the "out" link and the removal of the link
  // that pointed at it.
  EXPECT_TRUE(fs::exists(env_.root() / "victim.txt"));
  // The folder lies inside the data directory, so the location check passes; it is the deletion
  // that fails, as this command does not remove folders.
  EXPECT_TRUE(error("delete_local_file_by_path", {{"path", (data() / "folder").string()}}).starts_with("Failed to delete file: "));
}

TEST_F(DeviceCommandsTest, LocalFilesReadAsBase64) {
  write_file(device_ / "b.bin", "hi");
  EXPECT_EQ(ok("read_local_file_base64", {{"path", (device_ / "b.bin").string()}}), "aGk=");
  EXPECT_TRUE(error("read_local_file_base64", {{"path", (device_ / "none").string()}}).starts_with("Failed to read file: "));
}

// A plain TEST, because the fixture above would put scripted dialogs in place.
TEST(DeviceCommandsHeadless, DialogsThatAreNotThereAreNamed) {
  set_device_dialogs(nullptr);
  EXPECT_EQ(pick_save_file_path(std::nullopt, std::nullopt, std::nullopt).error(), kNoDialogs);
  EXPECT_EQ(pick_files_for_attach(std::nullopt).error(), kNoDialogs);
}

}  // namespace
}  // namespace quillmere::thimra_editor
