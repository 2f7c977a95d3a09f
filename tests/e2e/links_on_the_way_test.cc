// The built binary writing its summary along a path that passes through a
// link in a sticky directory that others write: another user's link there is
// refused wherever it stands on the way (a directory of the summary's path,
// inside the text of a link, or after a link from a directory that is not
// shared), as the caller's own link there is followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/main_routine.h"
#include "process_support.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::failure_report;
using testing::run_verider;
using testing::TempDir;

const std::string kReport = "Monthly report\r\nS U M M A R Y\r\nfirst line\r\n\xC0\r\nafter\r\n";
const std::string kSummary = "S U M M A R Y\r\nfirst line\r\n\xC0\r\n";

// The places of a case: a sticky world-writable directory of another user,
// a directory of the caller's own, and one elsewhere holding the file a
// link on the way leads to.
struct Places {
  TempDir shared;
  TempDir mine;
  TempDir elsewhere;
};

void link_as(const std::string& text, const std::string& at, uid_t owner) {
  fs::create_symlink(text, at);
  ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

TEST(LinksOnTheWay, AnotherUsersLinkInAStickyDirectoryIsRefusedWhereverItStandsOnThePath) {
  if (!testing::running_as_root()) GTEST_SKIP() << "planting links of other users needs root";
  // `job` (in the shared directory) is the link a case turns on: planted by
  // another user, or made by the caller.
  const struct {
    const char* name;
    std::function<void(const Places&, uid_t job_owner, uid_t caller)> make;
    std::function<std::string(const Places&)> output;  // the summary's DOS name
  } routes[] = {
      {"a directory of the summary's path",
       [](const Places& p, uid_t job, uid_t) { link_as(p.elsewhere.path().string(), p.shared.host("job"), job); },
       [](const Places& p) { return p.shared.dos("JOB\\VICTIM.SUM"); }},
      {"the caller's link beside it, whose text passes through it",
       [](const Places& p, uid_t job, uid_t caller) {
         link_as(p.elsewhere.path().string(), p.shared.host("job"), job);
         link_as("job/VICTIM.SUM", p.shared.host("OUT.SUM"), caller);
       },
       [](const Places& p) { return p.shared.dos("OUT.SUM"); }},
      {"the caller's link in a directory of its own, whose chain goes on through it",
       [](const Places& p, uid_t job, uid_t caller) {
         link_as(p.elsewhere.host("VICTIM.SUM"), p.shared.host("job"), job);
         link_as(p.shared.host("job"), p.mine.host("OUT.SUM"), caller);
       },
       [](const Places& p) { return p.mine.dos("OUT.SUM"); }},
  };
  for (const std::string& user : testing::users()) {
    const uid_t caller = testing::uid_of(user);
    for (const auto& route : routes) {
      for (const bool planted : {true, false}) {
        SCOPED_TRACE(std::string(route.name) + (planted ? ", planted by another user" : ", the caller's") +
                     (user.empty() ? ", as root" : ", as an ordinary user"));
        Places p;
        p.elsewhere.write("VICTIM.SUM", "precious\n");
        ASSERT_EQ(::chmod(p.elsewhere.host("VICTIM.SUM").c_str(), 0666), 0);
        ASSERT_EQ(::chown(p.mine.path().c_str(), caller, caller), 0);
        route.make(p, planted ? testing::kPlanter : caller, caller);
        ASSERT_EQ(::chown(p.shared.path().c_str(), testing::kDirectoryOwner, testing::kDirectoryOwner), 0);
        ASSERT_EQ(::chmod(p.shared.path().c_str(), 01777), 0);
        p.mine.write("r.txt", kReport);

        const testing::ProcessResult result = run_verider(p.mine.path(), {"r.txt," + route.output(p)}, user);
        if (planted) {
          EXPECT_EQ(result.status, 255) << result.output << result.errors;
          EXPECT_EQ(result.output, failure_report("Path/File access error", call_site::kOpenOutput));
          EXPECT_EQ(p.elsewhere.read("VICTIM.SUM"), "precious\n");
        } else {
          EXPECT_EQ(result.status, 0) << result.output << result.errors;
          EXPECT_EQ(result.output, kSummary);
          EXPECT_EQ(p.elsewhere.read("VICTIM.SUM"), kSummary);
        }
        EXPECT_EQ(p.mine.read("r.txt"), kReport);
      }
    }
  }
}

}  // namespace
}  // namespace verider
