// Reading a terminal's screen as an agent: escape sequences replayed away, the tail cut at a
// character, the prompt heuristics and the sandbox prompt's colour.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "terminal/agent_shell.h"

namespace quillmere::terminal {
namespace {

// Fixed byte strings go in and whole results are compared, with no shell started. The last test
// also reads the theme from a settings file, so its temporary data folder has to exist before the
// first read.
TEST(Screen, CleaningReplaysTheTerminal) {
  struct Case {
    std::string raw, clean;
  };
  // A carriage return only moves the cursor, so X overwrites just the a in "abc". A backspace
  // likewise erases nothing, and a lone escape at the end is dropped.
  const Case cases[] = {
      {"abc\rX", "Xbc"},
      {"a\x1b[31mb\x1b[0m", "ab"},
      {"\x1b]0;title\x07", ""},
      {"\x1b]0;title\x1b\\done", "done"},
      {"one\r\ntwo\n", "one\ntwo\n"},
      {"a\x1b(Bb", "ab"},
      {"a\x1b=b\x08\x1b", "ab"},
      {"x\ty", "x\ty"},
      {"\xff!", "\xEF\xBF\xBD!"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_ansi(c.raw), c.clean) << c.raw;
}

TEST(Screen, TailStartsAtAWholeCharacter) {
  std::string text(3999, 'a');
  text += "\u00e9";  // two bytes: the cut of the last 4000 falls inside it
  text = "b" + text;
  std::string tail = screen_tail_of(text);
  // The text is 1 + 3999 + 2 = 4002 bytes, so the cut drops the b and one a.
  EXPECT_EQ(tail.size(), 4000u);
  EXPECT_EQ(screen_tail_of("short"), "short");
  // Of 4011 bytes the cut falls at offset 11, the second byte of the accented letter, so the tail
  // moves on to the first y.
  std::string cut = std::string(10, 'x') + "\u00e9" + std::string(3999, 'y');
  EXPECT_EQ(screen_tail_of(cut), std::string(3999, 'y'));
}

TEST(Screen, PromptHeuristics) {
  struct Case {
    std::string screen;
    bool prompt;
  };
  const Case cases[] = {
      {"ls\nfile\nuser@h:~$", true},
      {"Continue? \n\n", true},
      {"Overwrite (Y/n) it", true},
      {"Password:", true},
      {"\u276f pick one", true},
      {"root#", true},
      {"building\u2026", false},
      {"compiling 3/10", false},
      {"\n \n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_prompt(c.screen), c.prompt) << c.screen;
  // A prompt on an earlier line is enough here, even with output after it.
  EXPECT_TRUE(screen_carries_prompt("x\n  /w $  \nrunning"));
  EXPECT_TRUE(screen_carries_prompt("# make all"));
  EXPECT_FALSE(screen_carries_prompt(" \n\n"));
}

TEST(SandboxPrompt, ColourFollowsTheActiveTheme) {
  // The \[ and \] pairs keep bash from counting the colour codes in the line's width.
  EXPECT_EQ(build_sandbox_ps1(147), "\\[\\e[38;5;147m\\][sandbox]\\[\\e[0m\\] \\w $ ");
  testing::TempDataDir data;
  EXPECT_EQ(read_active_theme_accent(), 208);
  testing::write_file(data.data() / "editor_settings.json", R"({"activeTheme": "saffron-night"})");
  EXPECT_EQ(read_active_theme_accent(), 147);
  // A theme that is not text gives the same accent as having no settings file.
  testing::write_file(data.data() / "editor_settings.json", R"({"activeTheme": 3})");
  EXPECT_EQ(read_active_theme_accent(), 208);
  EXPECT_EQ(theme_accent_256("saffron"), 105);
}

}  // namespace
}  // namespace quillmere::terminal
