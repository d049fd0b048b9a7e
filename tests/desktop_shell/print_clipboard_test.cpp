// Printing through a hidden web view to a real PDF (read back with pdfinfo and pdftotext), a page
// that never loads is closed, and the window's clipboard read through GTK, all under Xvfb.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "desktop_shell/gtk_clipboard.h"
#include "desktop_shell/html_printer.h"

namespace quillmere::desktop_shell {
namespace {

namespace fs = std::filesystem;

// Prints HTML to real PDF files and judges them by the output of command-line tools, which run
// collects as text. print_html reports through a callback and needs the GTK main loop, so
// print_and_wait turns it into a plain call by running that loop until the callback has fired. The
// fixture makes sure there is a display and gives each test its own folder. The clipboard test
// puts text and then a picture on the real GTK clipboard and reads them back through the shell's
// functions.
std::string run(const std::string& command) {
  // unique_ptr skips pclose when popen gave null; the output is then empty and the checks on it
  // fail.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string out;
  std::array<char, 4096> buf{};
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

// Runs the main loop until the job reports back (or a minute passes).
std::string print_and_wait(HtmlPrintJob job) {
  std::string outcome;
  bool done = false;
  job.done = [&](const std::string& o) {
    outcome = o;
    done = true;
  };
  print_html(std::move(job));
  // The monotonic clock counts microseconds, hence the factor, and does not jump when the system
  // time is changed.
  const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!done && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  // Let the window's teardown run.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  return done ? outcome : "no answer";
}

class GtkFixture : public ::testing::Test {
 protected:
  // gtk_init_check returns false without a display, where gtk_init would end the process, so the
  // suite can report why it failed.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)"; }
  fs::path dir_ = [] {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qm-print-XXXXXX";
    return fs::path(mkdtemp(tmpl));
  }();
  void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(GtkFixture, ADocumentPrintsToAPdfOfThePagesItNeeds) {
  const fs::path pdf = dir_ / "chat.pdf";
  std::string html = "<html><body><h1>Chat with Ivra</h1><p>First answer</p>";
  html += "<p style='page-break-before: always'>Second page text</p></body></html>";
  HtmlPrintJob job{.html = html, .page_width_mm = 148, .page_height_mm = 210, .output_pdf = pdf.string()};
  EXPECT_EQ(print_and_wait(std::move(job)), "finished");
  ASSERT_TRUE(fs::exists(pdf));
  const std::string info = run("pdfinfo '" + pdf.string() + "'");
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  // pdfinfo gives points, 72 to the inch: 148 mm / 25.4 * 72 is about 420, and 210 mm comes to
  // about 595.
  EXPECT_NE(info.find("Page size:       420 x 595 pts (A5)"), std::string::npos) << info;
  const std::string text = run("pdftotext '" + pdf.string() + "' -");
  EXPECT_NE(text.find("Chat with Ivra"), std::string::npos) << text;
  EXPECT_NE(text.find("Second page text"), std::string::npos) << text;
}

TEST_F(GtkFixture, TheDefaultPageIsA4) {
  const fs::path pdf = dir_ / "a4.pdf";
  // No page size is set, so the default applies: 210 by 297 mm is 595 by 842 points.
  EXPECT_EQ(print_and_wait({.html = "<p>x</p>", .output_pdf = pdf.string()}), "finished");
  const std::string info = run("pdfinfo '" + pdf.string() + "'");
  EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
}

TEST_F(GtkFixture, APageThatNeverLoadsIsClosed) {
  // A style sheet from a server that takes the connection and never answers keeps the load going.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one, which getsockname reads back for the
  // style sheet's address.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The system completes connections for a listening socket by itself, so the web view connects
  // although accept is never called, and then waits for a reply.
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string html = "<link rel='stylesheet' href='http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                           "/never.css'><p>x</p>";
  HtmlPrintJob job{.html = html, .output_pdf = (dir_ / "n.pdf").string(),
                   .load_timeout = std::chrono::milliseconds(300)};
  // The job's own 300 ms limit has to end it, long before print_and_wait gives up with "no
  // answer".
  EXPECT_EQ(print_and_wait(std::move(job)), "load timed out");
  EXPECT_FALSE(fs::exists(dir_ / "n.pdf"));
  ::close(listener);
}

TEST_F(GtkFixture, TheWindowsClipboardGivesItsTextAndPicture) {
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clip, "copied \xC3\xA9", -1);
  EXPECT_EQ(clipboard_text(), "copied \xC3\xA9");
  // The picture has three bytes per pixel and no alpha, so reading it as RGBA has to add an opaque
  // alpha byte.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(pixbuf, 0xFF000000);  // opaque red
  gtk_clipboard_set_image(clip, pixbuf);
  // The clipboard holds its own reference, so the picture outlives this one.
  g_object_unref(pixbuf);
  auto image = clipboard_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  // 3 * 2 pixels * 4 bytes is 24, with no padding between rows; the pixbuf's own rows may be
  // padded, so they cannot be copied as one block.
  ASSERT_EQ(image->rgba.size(), 24u);
  // The length is given because the string would otherwise end at the first zero byte.
  EXPECT_EQ(image->rgba.substr(0, 4), std::string("\xFF\x00\x00\xFF", 4));
  gtk_clipboard_clear(clip);
  EXPECT_FALSE(clipboard_text());
}

}  // namespace
}  // namespace quillmere::desktop_shell
