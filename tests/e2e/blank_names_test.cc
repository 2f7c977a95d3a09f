// Summary names that DOS would store as no name at all: blanks alone, or
// blanks before an extension. They name no file, as a trailing separator
// names none, and are refused as that one is.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/main_routine.h"
#include "process_support.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kReport = "title\r\nS U M M A R Y\r\nline\r\n\xC0\r\n";

TEST(BlankNames, ASummaryNameOfBlanksIsAPathNotFound) {
  const char* const tails[] = {
      "r.txt, ",       // one blank after the comma
      "r.txt,   ",     // several
      "r.txt, .txt",   // blanks before an extension
      "r.txt,sub\\ ",  // blanks behind a directory that exists
      "r.txt,sub\\",   // a trailing separator, for comparison
  };
  for (const std::string& user : testing::users()) {
    for (const char* tail : tails) {
      SCOPED_TRACE(std::string("[") + tail + "]" + (user.empty() ? "" : ", as an ordinary user"));
      TempDir dir;
      dir.write("r.txt", kReport);
      fs::create_directory(dir.path() / "sub");
      fs::permissions(dir.path() / "sub", fs::perms::all);
      const testing::ProcessResult result = testing::run_verider(dir.path(), {tail}, user);
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(result.output, testing::failure_report("Path not found", call_site::kOpenOutput));
      EXPECT_EQ(dir.read("r.txt"), kReport);
      // Nothing made, in the directory or in sub.
      size_t entries = 0;
      for (const auto& entry : fs::recursive_directory_iterator(dir.path())) entries += entry.exists();
      EXPECT_EQ(entries, 2u);
    }
  }
}

}  // namespace
}  // namespace verider
