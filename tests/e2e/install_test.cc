// What an installation holds: both commands in bin/ and both manual pages in
// share/man/man1/, and pages that render without a single warning or a
// hyphenated word; and the one version that the commands, the pages and the
// changelog show.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

// The pages as configured into the build, with the version in their footers.
const fs::path kPages = fs::path(VERIDER_BUILD_DIR) / "man";
const std::string kVersion = VERIDER_VERSION;

TEST(Install, PutsBothCommandsAndBothPagesInPlace) {
  TempDir prefix;
  const auto installed =
      run_process(prefix.path(), {VERIDER_CMAKE_COMMAND, "--install", VERIDER_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(installed.status, 0) << installed.errors;
  for (const char* command : {"bin/verider", "bin/verider-names"}) {
    SCOPED_TRACE(command);
    const fs::perms perms = fs::status(prefix.path() / command).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
  }
  for (const char* page : {"verider.1", "verider-names.1"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(read_file(prefix.path() / "share/man/man1" / page), read_file(kPages / page));
  }
  // The installed commands run from where they were put.
  const auto help = run_process(prefix.path(), testing::under_emulator({prefix.host("bin/verider-names"), "--help"}));
  EXPECT_EQ(help.status, 0);
  prefix.write("r.txt", "S U M M A R Y\r\n");
  const auto run = run_process(prefix.path(), testing::under_emulator({prefix.host("bin/verider"), "r.txt,NUL"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "S U M M A R Y\r\n");
}

TEST(ManualPages, RenderWithoutWarnings) {
  if (!testing::have_command("groff")) GTEST_SKIP() << "groff is not installed";
  for (const char* page : {"verider.1", "verider-names.1"}) {
    SCOPED_TRACE(page);
    const auto rendered = run_process("/", {"/usr/bin/env", "groff", "-ww", "-z", "-man", (kPages / page).string()});
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.errors, "");
  }
}

// DOS names and messages are copied from the pages: no word may be
// hyphenated at a line end, after an example as before it. A page renders
// the same as with hyphenation forbidden from the start.
TEST(ManualPages, BreakNoWordAcrossLines) {
  if (!testing::have_command("groff")) GTEST_SKIP() << "groff is not installed";
  for (const char* page : {"verider.1", "verider-names.1"}) {
    SCOPED_TRACE(page);
    const auto rendered = run_process("/", {"/usr/bin/env", "groff", "-Tascii", "-man", (kPages / page).string()});
    const auto unhyphenated =
        run_process("/", {"/usr/bin/env", "groff", "-Tascii", "-man", "-rHY=0", (kPages / page).string()});
    ASSERT_EQ(rendered.status, 0);
    ASSERT_NE(rendered.output, "");
    EXPECT_TRUE(rendered.output == unhyphenated.output) << "a word is hyphenated somewhere in the page";
  }
}

TEST(Version, IsShownByVeriderNamesThePagesAndTheChangelog) {
  const auto shown = run_process("/", {testing::verider_names_binary(), "--version"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.output, "verider-names (verider) " + kVersion + "\n");
  EXPECT_EQ(shown.errors, "");
  const auto closed = run_process("/", {"/bin/sh", "-c", "exec \"$0\" --version >&-", testing::verider_names_binary()});
  EXPECT_EQ(closed.status, 2);
  EXPECT_EQ(closed.errors, "verider-names: cannot write the version\n");
  // After -- it is a directory's name; to verider, which has no options, a file's.
  EXPECT_EQ(run_process("/", {testing::verider_names_binary(), "--", "--version"}).errors,
            "verider-names: cannot enter '--version': No such file or directory\n");
  TempDir dir;
  EXPECT_EQ(run_process(dir.path(), {testing::verider_binary(), "--version"}).status, 1);

  for (const char* page : {"verider.1", "verider-names.1"}) {
    SCOPED_TRACE(page);
    const std::string text = read_file(kPages / page);
    const std::string title = text.substr(0, text.find('\n'));
    EXPECT_TRUE(title.starts_with(".TH ")) << title;
    EXPECT_NE(title.find(" \"verider " + kVersion + "\" "), std::string::npos) << title;
  }
  // A new version comes with its entry at the top of the changelog.
  const std::string changelog = read_file(fs::path(VERIDER_SOURCE_DIR) / "packaging" / "changelog");
  EXPECT_TRUE(changelog.starts_with("verider (" + kVersion + ") ")) << changelog.substr(0, changelog.find('\n'));
}

std::string hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

TEST(ManualPages, NameTheStepOfEveryErrorAddress) {
  const std::string page = read_file(kPages / "verider.1");
  EXPECT_NE(page.find("at address " + hex4(kCodeSegment) + ":"), std::string::npos);
  std::vector<std::string> step_lines;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(".B 0")) step_lines.push_back(line);
  }
  for (const uint16_t site :
       {call_site::kFirstMatch, call_site::kNotFoundBlank, call_site::kNotFoundPrefix, call_site::kNotFoundName,
        call_site::kNotFoundSuffix, call_site::kOpenInput, call_site::kOpenOutput, call_site::kEndOfFile,
        call_site::kReadLine, call_site::kPrintToFile, call_site::kPrintToScreen, call_site::kCloseFiles}) {
    const std::string offset = hex4(site);
    EXPECT_TRUE(std::any_of(step_lines.begin(), step_lines.end(),
                            [&](const std::string& line) { return line.find(offset) != std::string::npos; }))
        << offset << " is not in the list of steps";
  }
}

}  // namespace
}  // namespace verider
