/*
 * Runs programs as child processes and keeps scratch directories for the tests. A run starts in a
 * given directory with empty input, and its standard output and exit status come back together.
 * When the tests run as root, a run can be moved to another user; the program under test is then
 * started from a copy that this user can reach. Scratch directories are open to all users for the
 * same reason and are removed with their object.
 */
#include "process_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/dos_names.h"

namespace verider::testing {

namespace fs = std::filesystem;

ProcessResult run_process(const fs::path& directory, const std::vector<std::string>& argv, const std::string& as_user) {
  std::vector<std::string> command;
  // Only root can change user; otherwise the name is ignored and the command runs as the current
  // user.
  if (!as_user.empty() && running_as_root()) {
    command = {"/usr/bin/setpriv", "--reuid=" + as_user, "--regid=" + as_user, "--clear-groups", "--"};
  }
  command.insert(command.end(), argv.begin(), argv.end());

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // 126 and 127 follow the shell's convention: 126 when the directory cannot be entered, 127
    // when the program cannot be started.
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& a : command) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held this end open, the read loop would never see the end of the output.
  close(out[1]);
  ProcessResult result;
  char buffer[4096];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  // Waiting comes after reading: a child with more output than the pipe holds would otherwise
  // block for ever.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// The binary copied where any user can run it, for the runs that drop root;
// removed when the tests end.
class BinaryForEveryone {
 public:
  BinaryForEveryone() {
    char name[] = "/tmp/vrbXXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    directory_ = name;
    fs::copy_file(VERIDER_BINARY, directory_ / "verider");
    // mkdtemp makes the directory for its owner alone; others need read and search rights to start
    // the copy.
    fs::permissions(directory_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  }
  ~BinaryForEveryone() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  std::string path() const { return (directory_ / "verider").string(); }

 private:
  fs::path directory_;
};

std::string binary_for_everyone() {
  // Made on the first call that needs it and shared by later runs.
  static const BinaryForEveryone copy;
  return copy.path();
}

}  // namespace

ProcessResult run_verider(const fs::path& directory, const std::vector<std::string>& args, const std::string& as_user) {
  std::vector<std::string> argv{as_user.empty() || !running_as_root() ? std::string(VERIDER_BINARY)
                                                                       : binary_for_everyone()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(directory, argv, as_user);
}

TempDir::TempDir() {
  char name[] = "/tmp/vrXXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = name;
  // Ordinary users must reach it for the tests that drop root.
  fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
  // Errors are dropped because a destructor must not throw.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::all, ignored);
  fs::remove_all(path_, ignored);
}

std::string TempDir::dos_path() const {
  // The temporary directory and every directory above it have 8.3 names.
  std::string out;
  // For example, /tmp/vrAb12Cd becomes \TMP\VRAB12CD.
  for (const auto& component : fs::canonical(path_).relative_path()) out += "\\" + upper_bytes(component.string());
  return out;
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path_ / name, std::ios::binary) << bytes;
}

std::string TempDir::read(const std::string& name) const {
  // A file that cannot be opened reads as an empty string, so exists() is needed to tell it from
  // an empty file.
  std::ifstream in(path_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The link itself is looked at, so a dangling link counts as existing.
bool TempDir::exists(const std::string& name) const { return fs::exists(fs::symlink_status(path_ / name)); }

bool running_as_root() { return geteuid() == 0; }

}  // namespace verider::testing
