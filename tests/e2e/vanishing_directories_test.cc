// The built program when a directory is removed while the report or the
// summary file is being opened: held up inside the open (a library loaded
// with LD_PRELOAD, so the program linked with the shared C library), the run
// finds the directory gone, and says so as it does for a directory missing
// from the start, also when it goes while a new summary file is being made
// (its create, after the open found no file).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/main_routine.h"
#include "process_support.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::failure_report;
using testing::StartedProcess;
using testing::TempDir;

const std::string kReport = "S U M M A R Y\r\nfirst line\r\n\xC0\r\n";

TEST(VanishingDirectories, ADirectoryRemovedDuringTheOpenIsAMissingPath) {
  const struct {
    const char* name;
    const char* args;
    const char* held;     // the host name whose open is held up
    const char* removed;  // what goes meanwhile
    const char* text;
    uint16_t site;
  } cases[] = {
      {"the report's directory", "sub\\r.txt,s.txt", "r.txt", "sub", "Path not found", call_site::kOpenInput},
      {"a directory on the report's way", "sub\\deep\\r.txt,s.txt", "r.txt", "sub", "Path not found",
       call_site::kOpenInput},
      {"the report alone", "sub\\r.txt,s.txt", "r.txt", "sub/r.txt", "File not found", call_site::kOpenInput},
      {"the directory of a summary file that is there", "r.txt,sub\\old.txt", "OLD.TXT", "sub", "Path not found",
       call_site::kOpenOutput},
      {"the directory of a new summary file, during its create", "r.txt,sub\\s.txt", "S.TXT", "sub",
       "Path not found", call_site::kOpenOutput},
  };
  for (const std::string& user : testing::users()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (user.empty() ? ", as this user" : ", as an ordinary user"));
      TempDir dir;
      fs::create_directories(dir.path() / "sub" / "deep");
      for (const char* report : {"r.txt", "sub/r.txt", "sub/deep/r.txt"}) dir.write(report, kReport);
      dir.write("sub/OLD.TXT", "old summary");
      fs::permissions(dir.path() / "sub" / "OLD.TXT", fs::perms::all & ~fs::perms::owner_exec &
                                                          ~fs::perms::group_exec & ~fs::perms::others_exec);
      for (const char* directory : {"sub", "sub/deep"}) fs::permissions(dir.path() / directory, fs::perms::all);
      // Where the user the run drops to can load and run them.
      fs::copy_file(VERIDER_OPEN_DELAY, dir.path() / "delay.so");
      fs::copy_file(VERIDER_PRELOADABLE_BINARY, dir.path() / "verider");
      const fs::path mark = dir.path() / "held";
      // Any options the sanitizers already have are kept; a preloaded
      // library ahead of a sanitizer's run-time is expected here.
      const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
      std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=" + dir.host("delay.so"),
                                       std::string("OPEN_DELAY_NAME=") + c.held, "OPEN_DELAY_MARK=" + mark.string(),
                                       std::string("ASAN_OPTIONS=") + (sanitizer_options ? sanitizer_options : "") +
                                           ":verify_asan_link_order=0"};
      for (std::string& word : testing::under_emulator({dir.host("verider"), c.args})) argv.push_back(std::move(word));
      StartedProcess run(dir.path(), argv, user);
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      const bool held = fs::exists(mark);
      fs::remove_all(dir.path() / c.removed);
      fs::remove(mark);
      const testing::ProcessResult result = run.finish(20s);
      ASSERT_TRUE(held) << "the open was not held up: " << result.status << "\n" << result.output << result.errors;
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(result.output, failure_report(c.text, c.site));
      EXPECT_FALSE(dir.exists("S.TXT"));
    }
  }
}

}  // namespace
}  // namespace verider
