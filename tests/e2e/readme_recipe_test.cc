// The README's recipe for scripts, taken from the README itself and run as
// printed over a tree of reports under any host names, while another
// process keeps adding names beside them that share their aliases' bases:
// no report changes, every summary is right, and the pipeline succeeds.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::string_view kMarkerLine = "<!-- recipe: scripts -->";

// The block that follows the marker line, fenced or indented, as a shell
// script; empty when the README has none.
std::string recipe_in(const std::string& readme) {
  std::istringstream in(readme);
  std::string line;
  while (std::getline(in, line) && line != kMarkerLine) {
  }
  while (std::getline(in, line) && line.empty()) {
  }
  std::string script;
  if (line.starts_with("```")) {
    while (std::getline(in, line) && !line.starts_with("```")) script += line + "\n";
    return script;
  }
  for (; in && line.starts_with("    "); std::getline(in, line)) script += line.substr(4) + "\n";
  return script;
}

struct Report {
  std::string path;  // below the tree
  std::string bytes;
  std::string summary;
};

// 200 reports in four directories, under long names, names with blanks,
// mixed case, bytes that are no ASCII (UTF-8 and not), a line feed, and
// 8.3 names; each summary names its report, and the reports' sizes put
// their summaries at different places of a 512-byte read.
std::vector<Report> make_reports(const TempDir& dir) {
  const std::string directories[] = {"reports", "reports/North Branch", "reports/caf\xC3\xA9 2026",
                                     "reports/ARCHIVE/Old Reports"};
  for (const std::string& directory : directories) {
    fs::create_directories(dir.path() / directory);
    fs::permissions(dir.path() / directory, fs::perms::all);
  }
  std::vector<Report> reports;
  for (int n = 0; n < 200; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", n);
    const std::string names[] = {"monthly-report-2026-" + std::string(number), "Monthly Report " + std::string(number),
                                 "rapport-\xC3\xA9t\xC3\xA9-" + std::string(number),
                                 "bericht-\xE4-" + std::string(number),
                                 "a-report-with-a-rather-long-name-that-goes-on-and-on-" + std::string(number),
                                 "odd\nname " + std::string(number), "r" + std::string(number)};
    Report report;
    report.path = directories[n % 4] + "/" + names[n % std::size(names)] + ".txt";
    report.summary = "                    S U M M A R Y\r\n\xB3 " + report.path + " \xB3\r\n";
    for (int k = 0; k < n % 7; ++k) report.summary += "\xB3 line " + std::to_string(k) + " of report " + number + "\r\n";
    report.summary += "\xC0\xC4\xD9\r\n";
    report.bytes = "Monthly figures\r\n";
    for (int k = 0; k < n * 3; ++k) report.bytes += "figure " + std::to_string(k) + "\r\n";
    report.bytes += report.summary + "after the summary\r\n";
    testing::write_file(dir.path() / report.path, report.bytes);
    reports.push_back(std::move(report));
  }
  return reports;
}

// Another process that creates files in the report directories until it is
// stopped: names whose aliases share the reports' and the summaries' bases
// (MONTHL~N.TXT, MONTHL~N.SUM, ...), and more reports, found or not.
class Creator {
 public:
  explicit Creator(const TempDir& dir) {
    const std::vector<std::string> directories = {dir.host("reports"), dir.host("reports/North Branch"),
                                                  dir.host("reports/caf\xC3\xA9 2026"),
                                                  dir.host("reports/ARCHIVE/Old Reports")};
    pid_ = ::fork();
    if (pid_ != 0) return;
    const char* patterns[] = {"monthly-report-new-%d.txtx", "monthly-report-new-%d.summ", "Monthly Report new %d.txt",
                              "a-report-with-a-new-name-%d.sum~", "rapport-\xC3\xA9t\xC3\xA9-new-%d.txt"};
    for (unsigned n = 0;; ++n) {
      char name[128];
      std::snprintf(name, sizeof name, patterns[n % std::size(patterns)], n);
      const std::string path = directories[n % directories.size()] + "/" + name;
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
      ::usleep(200);
    }
  }
  ~Creator() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  /// How many files it has made by now.
  static size_t made(const TempDir& dir) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "reports")) {
      const std::string name = entry.path().filename().string();
      count += name.find("new") != std::string::npos;
    }
    return count;
  }

 private:
  pid_t pid_ = -1;
};

TEST(ReadmeRecipe, SummarisesEveryReportOfATreeWhileOthersAddNamesBesideThem) {
  const std::string recipe = recipe_in(testing::read_file(fs::path(VERIDER_SOURCE_DIR) / "README.md"));
  ASSERT_NE(recipe.find("verider"), std::string::npos) << "no recipe after the marker line in README.md";
  for (const std::string& user : testing::users()) {
    SCOPED_TRACE(user.empty() ? "as the tests' user" : "as " + user);
    TempDir dir;
    const std::vector<Report> reports = make_reports(dir);
    const std::string path = fs::path(testing::verider_binary(user)).parent_path().string() + ":/usr/bin:/bin";
    testing::ProcessResult result;
    {
      const Creator creator(dir);
      result = testing::run_process(dir.path(), {"/usr/bin/env", "PATH=" + path, "/bin/sh", "-c", recipe}, user);
    }
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_GT(Creator::made(dir), 0u);
    size_t wrong = 0;
    for (const Report& report : reports) {
      SCOPED_TRACE(report.path);
      EXPECT_EQ(dir.read(report.path), report.bytes) << "the report changed";
      const std::string summary = dir.read(report.path.substr(0, report.path.size() - 4) + ".sum");
      if (summary != report.summary && ++wrong <= 5) ADD_FAILURE() << "summary:\n" << summary;
    }
    EXPECT_EQ(wrong, 0u) << "of " << reports.size() << " summaries";
  }
}

}  // namespace
}  // namespace verider
