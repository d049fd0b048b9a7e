// The clipboard ladders with recording stand-ins for the utilities (which one answered, which
// answers are passed over, that a hung utility is cut off), the text rules for copied files, and
// the real xclip against a real X selection under Xvfb.
#include "desktop_integration/clipboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "crypto/base64.h"
#include "program/modules.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_integration {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

// The signature's length is given explicitly. With 8 more bytes after it the value is 16 long,
// enough to count as a PNG although it holds no real picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDRdata";

class ClipboardLadder : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override { program::register_module_commands(table_, "desktop_integration"); }
  // A stand-in that records its arguments and answers with `output` (as printf writes it) and
  // `status`; a "hang" stand-in never ends.
  void stand_in(const std::string& name, const std::string& body) {
    // The script writes its name and arguments to the log before it runs the body, so a utility
    // that fails still leaves its line. A second call with the same name replaces the script.
    const fs::path p = bin_.path() / name;
    write_file(p, "#!/bin/sh\necho \"" + name + " $*\" >> '" + calls().string() + "'\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path calls() const { return bin_.path() / "calls"; }
  // Without a log the list is empty, which is how a test proves that no utility was started.
  std::vector<std::string> called() const {
    std::vector<std::string> out;
    std::ifstream in(calls());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  quillmere::testing::TempDir bin_;
  ScopedEnv path_{"PATH", bin_.path().string()};
  ScopedEnv timeout_{"QUILLMERE_CLIPBOARD_TIMEOUT_MS", "1500"};
};

TEST_F(ClipboardLadder, NothingInstalledGivesEmptyAnswersNotErrors) {
  EXPECT_EQ(ok("read_clipboard_text"), "");
  EXPECT_EQ(ok("read_clipboard_image"), Json(nullptr));
  EXPECT_EQ(ok("read_clipboard_file_paths"), Json::array());
}

TEST_F(ClipboardLadder, TextComesFromTheFirstUtilityThatAnswersUntrimmed) {
  stand_in("wl-paste", "exit 1");
  // This one succeeds with no output while wl-paste fails by its status; both count as no answer,
  // and the ladder moves on.
  stand_in("xclip", "printf ''");
  // Octal 377 is the byte 0xFF, which is not valid UTF-8. It comes out as U+FFFD, and the newline
  // before it is kept.
  stand_in("xsel", "printf 'hello\\n\\377'");
  EXPECT_EQ(ok("read_clipboard_text"), "hello\n\xEF\xBF\xBD");
  // The space after "wl-paste" comes from the script's echo, which puts one before an empty
  // argument list.
  EXPECT_EQ(called(), (std::vector<std::string>{"wl-paste ", "xclip -selection clipboard -o", "xsel --clipboard --output"}));
}

TEST_F(ClipboardLadder, AnImageMustBeAPngOfMoreThanEightBytes) {
  write_file(bin_.path() / "png", kPng);
  stand_in("wl-paste", "printf '\\211PNG\\r\\n'");  // the signature, but only 6 bytes
  stand_in("xclip", "/bin/cat '" + (bin_.path() / "png").string() + "'");
  // The expected URL encodes the very bytes of the file, so a utility's PNG has to be passed on
  // without being encoded again.
  EXPECT_EQ(ok("read_clipboard_image"), "data:image/png;base64," + crypto::base64_encode(kPng));
  EXPECT_EQ(called(), (std::vector<std::string>{"wl-paste --type image/png",
                                                "xclip -selection clipboard -o -target image/png"}));
  // Replaces the xclip script. wl-paste still gives its 6 bytes, so no utility has a usable image
  // and the answer is null, not an error.
  stand_in("xclip", "printf 'GIF89a not a png at all'");
  EXPECT_EQ(ok("read_clipboard_image"), Json(nullptr));
}

TEST_F(ClipboardLadder, CopiedFilesSkipAnswersWithoutPaths) {
  // "$2" is the type after --type. The URI list has a comment and no path, so it counts as no
  // answer, and the same utility is asked for the file manager's type next.
  stand_in("wl-paste", "case \"$2\" in text/uri-list) printf '# only a comment\\n';; *) printf 'copy\\nfile:///tmp/x\\n';; esac");
  EXPECT_EQ(ok("read_clipboard_file_paths"), Json::array({"/tmp/x"}));
  EXPECT_EQ(called(), (std::vector<std::string>{"wl-paste --type text/uri-list",
                                                "wl-paste --type x-special/gnome-copied-files"}));
}

TEST_F(ClipboardLadder, AHungUtilityIsCutOffAndTheNextOneAsked) {
  stand_in("wl-paste", "exec sleep 600");
  stand_in("xclip", "printf 'after the hang'");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("read_clipboard_text"), "after the hang");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(ClipboardText, UriListsAndCopiedFilesGivePaths) {
  struct Case {
    std::string text;
    // An escape is decoded when two hex digits follow the percent sign: "%20" becomes a space,
    // while "100%", "%zz" and "%4" stay as written. Bytes that are not UTF-8 after decoding, such
    // as "%FF", become U+FFFD.
    std::vector<std::string> paths;
  } cases[] = {
      {"# comment\r\nfile:///tmp/a%20b\r\nhttps://example.org/x\r\n/tmp/c\r\n", {"/tmp/a b", "/tmp/c"}},
      {"copy\nfile:///tmp/x", {"/tmp/x"}},
      {"COPY\n", {}},
      {"Cut\n  /tmp/y  \n\nrelative/z\n", {"/tmp/y"}},
      {"file:///tmp/100%\nfile:///tmp/%zz\nfile:///tmp/%4", {"/tmp/100%", "/tmp/%zz", "/tmp/%4"}},
      {"file:///tmp/%C3%A9\nfile:///tmp/\xC3\xA9", {"/tmp/\xC3\xA9", "/tmp/\xC3\xA9"}},
      {"file://host/x", {"host/x"}},
      {"file:///tmp/%FF", {"/tmp/\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_clipboard_text(c.text), c.paths) << c.text;
}

// A platform clipboard that hands back a fixed image.
struct FixedClipboard : PlatformClipboard {
  // Empty until a test fills it, which means that the clipboard holds no image.
  std::optional<RgbaImage> held;
  Result<std::optional<std::string>> text() override { return std::optional<std::string>("from the window"); }
  Result<std::optional<RgbaImage>> image() override { return held; }
};

TEST_F(ClipboardLadder, TheWindowsClipboardComesFirstAndADegenerateImageStopsTheLadder) {
  auto clip = std::make_shared<FixedClipboard>();
  set_platform_clipboard(clip);
  stand_in("xclip", "/bin/cat '" + (bin_.path() / "png").string() + "'");
  write_file(bin_.path() / "png", kPng);
  EXPECT_EQ(ok("read_clipboard_text"), "from the window");
  // Two pixels of four bytes each, an opaque red and an opaque green one. The length of 8 is
  // needed because the text has zeros inside.
  clip->held = RgbaImage{2, 1, std::string("\xFF\0\0\xFF\0\xFF\0\xFF", 8)};
  const std::string url = ok("read_clipboard_image").get<std::string>();
  ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
  // 22 is the length of "data:image/png;base64,". The signature behind it shows that the raw
  // pixels were encoded as a PNG.
  EXPECT_EQ(crypto::base64_decode(url.substr(22)).value().substr(0, 4), "\x89PNG");
  clip->held = RgbaImage{0, 5, ""};
  EXPECT_EQ(ok("read_clipboard_image"), Json(nullptr));
  EXPECT_TRUE(called().empty());  // no utility was asked
  // The clipboard is set for the whole process, so it is taken away again to let later tests reach
  // the utilities.
  set_platform_clipboard(nullptr);
}

// The real xclip, owning a real selection on an Xvfb display.
class RealXclip : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  // A missing program fails the test instead of skipping it. The body is then not run, but
  // TearDown is, with xvfb_ still at -1.
  void SetUp() override {
    if (::access("/usr/bin/xclip", X_OK) != 0 || ::access("/usr/bin/Xvfb", X_OK) != 0)
      GTEST_FAIL() << "xclip and Xvfb are needed (scripts/install-deps.sh installs them)";
    program::register_module_commands(table_, "desktop_integration");
    // Gives a display from :180 to :779, so test processes running side by side seldom meet:
    // process 12345 gets 180 + 345 = :525.
    display_ = ":" + std::to_string(180 + ::getpid() % 600);
    xvfb_ = ::fork();
    // If the exec fails, _exit ends the child at once; otherwise a second copy of the test program
    // would run on from here.
    if (xvfb_ == 0) {
      ::execl("/usr/bin/Xvfb", "Xvfb", display_.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    // The server's socket appears once it listens. The wait is at most 500 times 10 ms, about 5
    // seconds, and after that the first own() reports the failure.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    display_env_.emplace("DISPLAY", display_);
  }
  void TearDown() override {
    display_env_.reset();
    // The check matters: kill with -1 would signal every process this user may signal. The waitpid
    // collects the child so that no zombie is left.
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }
  // xclip serves the selection from a child of its own until another owner takes it.
  void own(const std::string& target, const fs::path& file) {
    // The display is named in the command itself. The single quotes keep a path with spaces whole,
    // but a quote in the path would end them.
    const std::string cmd = "DISPLAY=" + display_ + " /usr/bin/xclip -selection clipboard -t " + target + " -i '" +
                            file.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  quillmere::testing::TempDir dir_;
  std::string display_;
  pid_t xvfb_ = -1;
  std::optional<ScopedEnv> display_env_;
  ScopedEnv path_{"PATH", "/usr/bin:/bin"};
};

TEST_F(RealXclip, TextPicturesAndCopiedFilesComeThroughTheRealUtility) {
  write_file(dir_.path() / "t", "copied words \xC3\xA9");
  own("UTF8_STRING", dir_.path() / "t");
  EXPECT_EQ(ok("read_clipboard_text"), "copied words \xC3\xA9");

  write_file(dir_.path() / "p", kPng);
  // Each own() takes the selection from the xclip before it, so every read below finds a single
  // target on offer.
  own("image/png", dir_.path() / "p");
  EXPECT_EQ(ok("read_clipboard_image"), "data:image/png;base64," + crypto::base64_encode(kPng));

  write_file(dir_.path() / "u", "file:///tmp/one%20file\nfile:///tmp/two\n");
  own("text/uri-list", dir_.path() / "u");
  // The escape in the first name is decoded, so the result holds a plain path and not a URI.
  EXPECT_EQ(ok("read_clipboard_file_paths"), Json::array({"/tmp/one file", "/tmp/two"}));
  // Ending Xvfb ends the xclip servers.
}

}  // namespace
}  // namespace quillmere::desktop_integration
