// A typed 8.3 name reaches its entry whatever the case of the host name,
// also where the directory may be entered but not read.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "process_support.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

TEST(TypedNames, InADirectoryThatMayBeEnteredButNotReadAnEntryIsFoundInAnyCase) {
  // Like a home directory of mode 711: the ordinary user may only enter it,
  // so the entry is found by looking up each spelling of the name; root
  // reads the directory. Both find the entry that holds the DOS name.
  TempDir tree;
  fs::create_directory(tree.path() / "locked");
  for (const char* name : {"Report.Txt", "data.txt", "Data.txt", "sub.txt"}) {
    tree.write(std::string("locked/") + name, std::string("S U M M A R Y\r\n") + name + "\r\n");
  }
  fs::create_directory(tree.path() / "locked" / "SUB.TXT");
  fs::permissions(tree.path() / "locked",
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const struct {
    const char* typed;
    int status;
    std::string output;
  } cases[] = {
      {"locked\\report.txt", 0, "S U M M A R Y\r\nReport.Txt\r\n"},
      {"LOCKED\\DATA.TXT", 0, "S U M M A R Y\r\nData.txt\r\n"},  // first in byte order
      {"locked/Data.TXT", 0, "S U M M A R Y\r\nData.txt\r\n"},
      // The directory in capitals holds the name: no report.
      {"locked\\sub.txt", 1, testing::not_found_report("LOCKED\\SUB.TXT")},
  };
  for (const std::string& user : testing::users()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed + (" as " + (user.empty() ? std::string("the test's user") : user)));
      const auto result = testing::run_verider(tree.path(), {std::string(c.typed) + ",NUL"}, user);
      EXPECT_EQ(result.status, c.status) << result.errors;
      EXPECT_EQ(result.output, c.output);
    }
  }
  fs::permissions(tree.path() / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace verider
