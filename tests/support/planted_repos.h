// Repositories whose own configuration carries commands, for the tests that prove git never runs
// them: a superproject holding a submodule "sub" (named in .gitmodules), a submodule "sub/deep"
// nested in it, and a gitlink "lone" (a repository recorded in the index with no .gitmodules
// entry). Each inner repository has a filter driver of its own, named after it, that appends that
// name to a marker file whenever git runs it. The drivers are set after the last commit and the
// inner files are then touched (same bytes, another time), so only a later git run that enters
// an inner repository, and must hash its files again, runs them. A git run that hashed them with
// its drivers off may have noted them clean: touch them again before showing that plain git
// runs the drivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::testing {

// Runs `git -C dir args` with the test's own rights; fails the test when git fails.
inline void git_at(const std::filesystem::path& dir, const std::string& args) {
  const std::string line = "git -C '" + dir.string() + "' " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// The names of the inner repositories, as their drivers write them into the marker.
inline constexpr const char* kPlantedInner[] = {"sub", "deep", "lone"};

// Gives the inner files another time (same bytes), so the next git that enters an inner
// repository must hash them again, through its driver.
inline void touch_inner_files(const std::filesystem::path& top, const char* when = "2002-03-04 05:06:07") {
  for (const char* repo : {"sub", "sub/deep", "lone"}) {
    const std::string touch = std::string("touch -d '") + when + "' '" + (top / repo / "f.txt").string() + "'";
    ASSERT_EQ(std::system(touch.c_str()), 0) << touch;
  }
}

// `top` is a repository with at least one commit; adds the inner repositories to it (committed)
// and plants their drivers, which write into `marker`.
inline void plant_inner_repositories(const std::filesystem::path& top, const std::filesystem::path& marker) {
  namespace fs = std::filesystem;
  const fs::path sub = top / "sub", deep = sub / "deep", lone = top / "lone";
  auto start = [](const fs::path& repo, const std::string& name) {
    fs::create_directories(repo);
    git_at(repo, "init -q");
    write_file(repo / "f.txt", "inner " + name + "\n");
    write_file(repo / ".gitattributes", "* filter=" + name + "\n");
  };
  start(sub, "sub");
  start(deep, "deep");
  git_at(deep, "add -A");
  git_at(deep, "commit -q -m deep");
  git_at(sub, "add f.txt .gitattributes deep");
  write_file(sub / ".gitmodules", "[submodule \"deep\"]\n\tpath = deep\n\turl = ./deep\n");
  git_at(sub, "add .gitmodules");
  git_at(sub, "commit -q -m sub");
  start(lone, "lone");
  git_at(lone, "add -A");
  git_at(lone, "commit -q -m lone");
  git_at(top, "add sub lone");
  write_file(top / ".gitmodules", "[submodule \"sub\"]\n\tpath = sub\n\turl = ./sub\n");
  git_at(top, "add .gitmodules");
  git_at(top, "commit -q -m inner");
  for (const auto& [repo, name] : {std::pair{sub, "sub"}, std::pair{deep, "deep"}, std::pair{lone, "lone"}}) {
    const std::string note = std::string("\"echo ") + name + " >> '" + marker.string() + "'; cat\"";
    git_at(repo, std::string("config filter.") + name + ".clean " + note);
    git_at(repo, std::string("config filter.") + name + ".smudge " + note);
  }
  touch_inner_files(top, "2001-02-03 04:05:06");
}

}  // namespace quillmere::testing
