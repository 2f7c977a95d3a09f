/*
 * Starts programs as child processes and collects their output, and gives the tests temporary
 * directories, files and sockets to work with. The run functions choose a binary or its copy, put
 * it before the arguments and pass the lot to StartedProcess, whose constructor forks and whose
 * finish() reads both pipes and reaps the child. The copies are one shared set, made when a run
 * first needs them and kept until the tests end.
 */
#include "process_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/dos_names.h"

namespace verider::testing {

namespace fs = std::filesystem;

StartedProcess::StartedProcess(const fs::path& directory, const std::vector<std::string>& argv,
                               const std::string& as_user) {
  std::vector<std::string> command;
  // Without root, `as_user` has no effect and the command runs as the current user. setpriv
  // replaces itself with the command, so pid_ stays the program's own.
  if (!as_user.empty() && running_as_root()) {
    command = {"/usr/bin/setpriv", "--reuid=" + as_user, "--regid=" + as_user, "--clear-groups", "--"};
  }
  command.insert(command.end(), argv.begin(), argv.end());

  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Descriptors 1 and 2 now refer to the pipes, so the originals go; a read end left open here
    // would keep the pipe from breaking when the parent closes its own.
    for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& a : command) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    // execv() returns only on failure, which shows as status 127; a failed chdir() shows as 126.
    // _exit() leaves without flushing the stdio buffers or running the exit handlers copied from
    // the test process.
    _exit(127);
  }
  // The parent must give up its write ends, or its reads would never see the end of the output.
  close(out[1]);
  close(err[1]);
  output_ = out[0];
  errors_ = err[0];
}

StartedProcess::~StartedProcess() {
  // finish() sets pid_ to -1 once it has reaped the child, so this does not signal a number the
  // system may have given to another process.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) close(output_);
  if (errors_ >= 0) close(errors_);
}

bool StartedProcess::wait_until_output_is_full(std::chrono::milliseconds deadline) {
  const int capacity = fcntl(output_, F_GETPIPE_SZ);
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    int waiting = 0;
    if (ioctl(output_, FIONREAD, &waiting) == 0 && waiting >= capacity) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != 0) return false;
    usleep(2000);
  }
  return false;
}

// Bytes taken here are kept in output_read_, even when the call fails, and finish() puts them in
// front of the rest. No more than `count` bytes leave the pipe: of 70,000, one read takes at most
// 65,536.
bool StartedProcess::read_output(size_t count, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buffer[65536];
  while (count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd stream{output_, POLLIN, 0};
    if (poll(&stream, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = read(output_, buffer, std::min(count, sizeof buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    output_read_.append(buffer, static_cast<size_t>(got));
    count -= static_cast<size_t>(got);
  }
  return true;
}

ProcessResult StartedProcess::finish(std::chrono::milliseconds deadline) {
  ProcessResult result;
  result.output = std::move(output_read_);
  // Both pipes are read as data comes, so that neither can fill up and stop
  // the program.
  pollfd streams[] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
  std::string* texts[] = {&result.output, &result.errors};
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
    if (poll(streams, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll() passes over a negative descriptor, so the other stream goes on alone, and the
        // loop ends when both are -1.
        streams[i].fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A program ended by a signal, as after the deadline, gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessResult run_process(const fs::path& directory, const std::vector<std::string>& argv, const std::string& as_user) {
  return StartedProcess(directory, argv, as_user).finish(std::chrono::seconds(20));
}

namespace {

constexpr fs::perms kEveryoneRuns = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;

// The binaries copied where any user can run them, for the runs that drop
// root; removed when the tests end. Under an emulator each name is a
// script that runs the copy in bin/ there, so that a test can start it as
// it starts the binary: from a shell, through setpriv or prlimit, in tmux.
class BinariesForEveryone {
 public:
  BinariesForEveryone() {
    char name[] = "/tmp/vrbXXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    directory_ = name;
    for (const char* binary : {VERIDER_BINARY, VERIDER_NAMES_BINARY}) {
      const fs::path program = fs::path(binary).filename();
      if (emulator().empty()) {
        fs::copy_file(binary, directory_ / program);
        continue;
      }
      fs::create_directories(directory_ / "bin");
      fs::permissions(directory_ / "bin", kEveryoneRuns);
      fs::copy_file(binary, directory_ / "bin" / program);
      // write_file() makes a file without the execute bits, so they are added below. "$@" hands
      // the arguments on unchanged, spaces included.
      write_file(directory_ / program,
                 "#!/bin/sh\nexec " + emulator() + " '" + (directory_ / "bin" / program).string() + "' \"$@\"\n");
      fs::permissions(directory_ / program, kEveryoneRuns);
    }
    fs::permissions(directory_, kEveryoneRuns);
  }
  ~BinariesForEveryone() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  std::string path(const char* binary) const { return (directory_ / fs::path(binary).filename()).string(); }

 private:
  fs::path directory_;
};

const BinariesForEveryone& binaries_for_everyone() {
  static const BinariesForEveryone copies;
  return copies;
}

// Root running as itself without an emulator gets the binary in place; root naming a user, or an
// emulator, leads to the copy.
std::string binary_for(const char* binary, const std::string& as_user) {
  const bool copy = !emulator().empty() || (!as_user.empty() && running_as_root());
  return copy ? binaries_for_everyone().path(binary) : std::string(binary);
}

ProcessResult run_binary(const char* binary, const fs::path& directory, const std::vector<std::string>& args,
                         const std::string& as_user) {
  std::vector<std::string> argv{binary_for(binary, as_user)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(directory, argv, as_user);
}

}  // namespace

const std::string& emulator() {
#ifdef VERIDER_CROSS_EMULATOR
  constexpr const char* kBuilt = VERIDER_CROSS_EMULATOR;
#else
  constexpr const char* kBuilt = "";
#endif
  // An unset or empty VERIDER_EMULATOR leaves the built-in value. The choice is made once, so a
  // later change of the variable has no effect.
  static const std::string chosen = [&] {
    const char* set = std::getenv("VERIDER_EMULATOR");
    return std::string(set != nullptr && *set != '\0' ? set : kBuilt);
  }();
  return chosen;
}

bool tests_under_emulator() {
#ifdef VERIDER_CROSS_EMULATOR
  return true;
#else
  return false;
#endif
}

std::vector<std::string> under_emulator(std::vector<std::string> argv) {
  if (emulator().empty()) return argv;
  // The last "sh" becomes $0, so that "$@" starts at the program. The emulator text is not quoted,
  // so it may carry options: "emu -v" with {"prog", "a"} runs emu -v prog a.
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec " + emulator() + " \"$@\"", "sh"});
  return argv;
}

std::string verider_binary(const std::string& as_user) { return binary_for(VERIDER_BINARY, as_user); }

std::string verider_names_binary(const std::string& as_user) { return binary_for(VERIDER_NAMES_BINARY, as_user); }

ProcessResult run_verider(const fs::path& directory, const std::vector<std::string>& args, const std::string& as_user) {
  return run_binary(VERIDER_BINARY, directory, args, as_user);
}

ProcessResult run_verider_names(const fs::path& directory, const std::vector<std::string>& args,
                                const std::string& as_user) {
  return run_binary(VERIDER_NAMES_BINARY, directory, args, as_user);
}

TempDir::TempDir() {
  // "vr" and six characters make 8, which keeps the name within the 8.3 form that dos_path()
  // counts on.
  char name[] = "/tmp/vrXXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = name;
  // Ordinary users must reach it for the tests that drop root.
  fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::all, ignored);
  fs::remove_all(path_, ignored);
}

std::string TempDir::dos_path() const {
  // The temporary directory and every directory above it have 8.3 names.
  std::string out;
  // relative_path() drops the root, so /tmp/vrAb12Cd gives \TMP\VRAB12CD, with no drive letter.
  for (const auto& component : fs::canonical(path_).relative_path()) {
    out += '\\';
    out += upper_bytes(component.string());
  }
  return out;
}

void TempDir::write(const std::string& name, const std::string& bytes) const { write_file(path_ / name, bytes); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The socket file stays after the descriptor is closed. A path that already exists makes bind()
// fail.
bool make_socket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// Takes only what is there now: the first read that would wait ends the loop. O_NONBLOCK stays set
// afterwards.
std::string drain(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// Waits until every write end is closed, unlike drain(), and reads on after a signal.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::string TempDir::read(const std::string& name) const { return read_file(path_ / name); }

// symlink_status() does not follow links, so a dangling link counts as there.
bool TempDir::exists(const std::string& name) const { return fs::exists(fs::symlink_status(path_ / name)); }

bool running_as_root() { return geteuid() == 0; }

bool drop_to(uid_t user, gid_t group) {
  // The order matters: once the user is given up, the process may no longer change its groups.
  // Setting the saved ids too leaves no way back to root.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 && ::setresuid(user, user, user) == 0;
}

std::vector<std::string> users() {
  std::vector<std::string> out{""};
  if (running_as_root()) out.push_back(kOrdinaryUser);
  return out;
}

uid_t uid_of(const std::string& user) { return user.empty() ? ::geteuid() : static_cast<uid_t>(std::stoul(user)); }

bool have_command(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

bool statically_linked(const std::string& binary) {
  // env looks readelf up in PATH and fails when it is missing, which makes the answer false. A
  // dynamically linked program names its loader in an INTERP header.
  const ProcessResult headers = run_process("/", {"/usr/bin/env", "readelf", "--wide", "--program-headers", binary});
  return headers.status == 0 && headers.output.find(" INTERP ") == std::string::npos;
}

bool device_opens_for_writing(const char* path) {
  // O_NONBLOCK keeps the open from waiting on a device, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

}  // namespace verider::testing
