// verider-names where its surroundings fail it: a working directory that
// has been removed, and a standard output that takes no bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::TempDir;

TEST(VeriderNamesFailures, AnAbsolutePathNeedsNoWorkingDirectory) {
  if (!testing::emulator().empty()) {
    GTEST_SKIP() << "the commands are started under the emulator by a shell script, and the shell tells on "
                    "standard error that its working directory is gone";
  }
  for (const std::string& user : testing::users()) {
    SCOPED_TRACE(user.empty() ? "as the tests' user" : "as an ordinary user");
    TempDir dir;
    dir.write("report.txt", "S U M M A R Y\r\n");
    fs::create_directory(dir.path() / "gone");
    // Entering the directory needs execute permission on it, which the umask could have withheld
    // from the ordinary user.
    fs::permissions(dir.path() / "gone", fs::perms::all);
    // From inside a directory removed meanwhile: the absolute path is named,
    // and verider run there reads the file by it; the relative one cannot be.
    const std::string script =
        "cd \"$2/gone\" && rmdir \"$2/gone\" || exit 9\n"
        "\"$0\" --dos-path \"$2/report.txt\" \"$2\" report.txt\n"
        "echo \"status $?\"\n"
        "\"$1\" \"$(\"$0\" --dos-path \"$2/report.txt\"),/NUL\"\n";
    const std::string verider = testing::verider_binary(user);
    const std::string names = (fs::path(verider).parent_path() / "verider-names").string();
    // The words after the script become its $0, $1 and $2: verider-names, verider and the
    // temporary directory. If the cd or rmdir fails, the script exits with 9 before printing
    // anything, so the output check below fails.
    const auto result = run_process(dir.path(), {"/bin/sh", "-c", script, names, verider, dir.path()}, user);
    // Two of the three paths get a line, the file's and the directory's; the relative one makes
    // the status 1. The last line is verider's echo of the report, reached through the path that
    // the command substitution put in its argument.
    EXPECT_EQ(result.output, dir.dos("REPORT.TXT") + "\nC:" + dir.dos_path() + "\nstatus 1\nS U M M A R Y\r\n");
    EXPECT_EQ(result.errors,
              "verider-names: no DOS path for 'report.txt': cannot read the working directory: "
              "No such file or directory\n");
  }
}

TEST(VeriderNamesFailures, AFailedWriteTellsItsReason) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  // The file has to exist: without a DOS path to print, the --dos-path case would end with status
  // 1 before any write could fail.
  dir.write("report.txt", "");
  const struct {
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {{}, "the listing"},
      {{"--dos-path", "report.txt"}, "the DOS paths"},
      {{"--help"}, "the help text"},
      {{"--version"}, "the version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only standard output goes to /dev/full, where each write fails with ENOSPC, so the message
    // still arrives on standard error. The exec makes the status that of verider-names itself.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full",
                                     testing::verider_names_binary()};
    // These become "$@" in the script; the empty first case runs verider-names bare, which lists
    // the working directory.
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = run_process(dir.path(), argv);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, std::string("verider-names: cannot write ") + c.what + ": No space left on device\n");
  }
}

}  // namespace
}  // namespace verider
