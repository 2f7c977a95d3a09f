#pragma once
// Running the built binary on real files, for the end-to-end tests.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace verider::testing {

struct ProcessResult {
  int status = -1;      // exit status, or -1 when killed by a signal
  std::string output;   // everything written to standard output
  std::string errors;   // everything written to standard error
  bool timed_out = false;  // killed for running past the deadline
};

/// A program started in `directory` with standard input from /dev/null and
/// standard output and error on pipes, for a test that acts while it runs.
/// `as_user` runs it through setpriv as that ordinary user and group (a
/// numeric id) when the tests run as root. Killed if still running at the end.
class StartedProcess {
 public:
  StartedProcess(const std::filesystem::path& directory, const std::vector<std::string>& argv,
                 const std::string& as_user = "");
  ~StartedProcess();
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  /// Waits until the pipe on standard output holds all it can take, so that
  /// the program is stopped in a write; false when it ended or the deadline
  /// passed first.
  bool wait_until_output_is_full(std::chrono::milliseconds deadline);
  /// Reads `count` bytes of standard output, which finish() then gives at
  /// the front of the rest; false when the output ended or the deadline
  /// passed first.
  bool read_output(size_t count, std::chrono::milliseconds deadline);
  /// Reads both pipes to their end and waits for the program; one still
  /// running after the deadline is killed.
  ProcessResult finish(std::chrono::milliseconds deadline);
  /// The program's process, for signals and /proc.
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string output_read_;
};

/// Runs `argv` (argv[0] is the program) in `directory` with standard input
/// from /dev/null and standard output and error captured. A run that has not
/// ended after 20 seconds is killed, so that a hang fails its test instead of
/// stopping the tests. `as_user` runs it through setpriv as that ordinary
/// user and group (a numeric id) when the tests run as root.
ProcessResult run_process(const std::filesystem::path& directory, const std::vector<std::string>& argv,
                          const std::string& as_user = "");

/// The emulator that the built commands run under, as the first words of a
/// shell command: the environment's VERIDER_EMULATOR when set (e.g.
/// "qemu-x86_64 -cpu Nehalem", to run them as on a processor that lacks
/// some of this one's instructions), else a cross build's own (qemu-user);
/// "" where they run as they are.
const std::string& emulator();

/// Whether the tests themselves run under an emulator: a cross build's
/// test binaries do.
bool tests_under_emulator();

/// `argv` run under the emulator, when there is one: for a built command
/// that a test finds elsewhere than verider_binary() does.
std::vector<std::string> under_emulator(std::vector<std::string> argv);

/// Whether the tests are built with AddressSanitizer, which reserves
/// terabytes of address space and builds the commands without the static
/// run-time libraries.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

/// Why a test that needs the program to know its controlling terminal is
/// skipped under the emulator: qemu-user (7.2, for x86-64 and arm64 alike)
/// answers tcgetsid() without the session's id.
inline constexpr const char* kNoSessionUnderEmulator =
    "under qemu-user tcgetsid() gives no session id, so the program never takes the terminal for its "
    "controlling terminal (no cursor query, \\dev\\tty no console)";

/// The built verider, where `as_user` can run it; under an emulator, a
/// script that runs it there.
std::string verider_binary(const std::string& as_user = "");

/// The built verider-names, likewise.
std::string verider_names_binary(const std::string& as_user = "");

/// Runs the built verider with the given arguments.
ProcessResult run_verider(const std::filesystem::path& directory, const std::vector<std::string>& args,
                          const std::string& as_user = "");

/// Runs the built verider-names with the given arguments.
ProcessResult run_verider_names(const std::filesystem::path& directory, const std::vector<std::string>& args,
                                const std::string& as_user = "");

/// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// Makes the file at `path` hold `bytes` and nothing else.
void write_file(const std::filesystem::path& path, const std::string& bytes);

/// A socket entry at `path`, as a server leaves it; false when it cannot be
/// made.
bool make_socket(const std::filesystem::path& path);

/// Everything waiting in a pipe or on a terminal, without blocking; `fd` is
/// left non-blocking.
std::string drain(int fd);

/// Everything read from `fd` up to its end or a failure.
std::string read_to_end(int fd);

/// A fresh directory below /tmp with an 8.3 name, removed at the end. The
/// tests expect /tmp itself to be reached by 8.3 names.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// The host path of an entry below the directory.
  std::string host(const std::string& relative) const { return (path_ / relative).string(); }
  /// The directory as DOS names it from the root, e.g. "\TMP\VRAB12CD".
  std::string dos_path() const;
  /// An entry below the directory as DOS names it, with the drive.
  std::string dos(const std::string& relative) const { return "C:" + dos_path() + "\\" + relative; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  /// Whether the entry exists (a link counts, wherever it points).
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

bool running_as_root();

/// An ordinary user and group (nobody's numeric id), for `as_user`.
constexpr const char* kOrdinaryUser = "65534";

/// Users that are neither the caller nor root, for entries of other users
/// in a directory that others write: the directory's owner, and one who
/// plants entries in it. Each has the group of its own number.
constexpr uid_t kDirectoryOwner = 4343;
constexpr uid_t kPlanter = 4242;

/// Makes the calling process `user` of group `group` alone (real, effective
/// and saved ids, no supplementary groups), for good; false when it cannot
/// (only root can).
bool drop_to(uid_t user, gid_t group);

/// The users a case runs as: "" for the user running the tests and, when
/// that is root, kOrdinaryUser besides.
std::vector<std::string> users();

/// The user id a case of users() runs as.
uid_t uid_of(const std::string& user);

/// Whether the shell finds `command`.
bool have_command(const std::string& command);

/// Whether the executable `binary` is linked statically: its program
/// headers name no dynamic loader (readelf, from binutils, reads them).
bool statically_linked(const std::string& binary);

/// Whether the host device at `path` (a printer, a serial port) opens for
/// writing, so that a test sends nothing to hardware that is there.
bool device_opens_for_writing(const char* path);

}  // namespace verider::testing
