#include "platform/host/host_platform.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/exit_status.h"
#include "platform/host/console/console.h"
#include "platform/host/console/host_bios.h"
#include "platform/host/dos/host_dos.h"
#include "platform/host/sys/signals.h"
#include "platform/host/sys/system_calls.h"

namespace verider {

namespace {

constexpr std::string_view kOutOfMemory = "verider: out of memory\n";

std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

std::vector<std::string> process_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

// Writes to standard error without needing memory.
void tell(std::string_view text) {
  size_t written = 0;
  (void)host::write_fully(STDERR_FILENO, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                          written);
}

size_t command_line_length(int argc, char** argv) {
  size_t length = 0;
  for (int i = 1; i < argc; ++i) length += (i > 1 ? 1 : 0) + std::strlen(argv[i]);
  return length;
}

std::terminate_handler g_default_terminate = nullptr;
// The DOS of the run while it runs, for on_terminate() to know whether
// standard error leads into one of the run's files.
const HostDos* g_running_dos = nullptr;

// The C++ run-time ends the process this way, without an exception, when not
// even the exception for a failed allocation fits in memory, and with one
// when a destructor runs out of it.
[[noreturn]] void on_terminate() {
  const std::type_info* cause = abi::__cxa_current_exception_type();
  if (cause != nullptr && *cause != typeid(std::bad_alloc)) {
    if (g_default_terminate != nullptr) g_default_terminate();
    std::abort();
  }
  host::give_back_before_ending();
  if (g_running_dos == nullptr || !g_running_dos->standard_error_into_run_file()) tell(kOutOfMemory);
  host::end_process_now(exit_status::kFailure);
}

// The console, and the host DOS and BIOS that share it.
class HostPlatform {
 public:
  /// Takes the command line and the process environment, and sets the signal
  /// dispositions for the run: SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT and SIGHUP
  /// ignored, SIGTERM and the other signals that end a process giving the
  /// terminal back before they end it.
  HostPlatform(int argc, char** argv);
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  Platform platform() { return Platform{dos_, bios_}; }

  /// Runs the program and gives the exit status of the process: the
  /// program's own, unless standard output lost bytes to anything but a
  /// closed pipe, which is told once on standard error after the run and
  /// makes it 3 (a run-time error keeps 255). Out of memory where the
  /// program does not turn it into a run-time error: told on standard
  /// error, 255.
  int run(int (*program)(Platform&));

 private:
  /// Made first: a standard descriptor (0, 1 or 2) that the run was started
  /// without is opened on /dev/null, so that no file the program opens takes
  /// its number and receives what is meant for standard output.
  struct StandardDescriptors {
    StandardDescriptors();
    bool output_closed;
  } standard_descriptors_;
  /// Made before the DOS and the BIOS, which both use it.
  host::Console console_;
  HostDos dos_;
  HostBios bios_;
};

}  // namespace

HostPlatform::StandardDescriptors::StandardDescriptors() : output_closed(host::fill_standard_descriptors()) {}

HostPlatform::HostPlatform(int argc, char** argv)
    : console_(STDOUT_FILENO), dos_(console_, arguments_of(argc, argv), process_environment()), bios_(console_) {
  // /dev/null took the number of a closed standard output: what the run
  // writes there is lost, and told so, as on a write that fails.
  if (standard_descriptors_.output_closed) console_.standard_output().refuse_all(EBADF);
  host::install_signal_dispositions();
}

int HostPlatform::run(int (*program)(Platform&)) {
  Platform machine = platform();
  int status = 0;
  g_running_dos = &dos_;
  try {
    status = program(machine);
  } catch (const std::bad_alloc&) {
    // The program could not start, or not finish its end: the terminal is
    // given back here, the files when the platform goes.
    host::give_terminal_back();
    if (!dos_.standard_error_into_run_file()) tell(kOutOfMemory);
    status = exit_status::kFailure;
  }
  // Nothing of the run's own goes into its report or its summary file; the
  // status still tells.
  const bool quiet = dos_.standard_error_into_run_file();
  const int lost = console_.lost_output();
  if (lost != 0 && !quiet) {
    tell("verider: the echo on standard output is incomplete: ");
    tell(std::strerror(lost));
    tell("\n");
  }
  // Last, so that the last line tells why the status is what it is.
  tell(dos_.failure_to_tell());
  g_running_dos = nullptr;
  if (lost == 0) return status;
  return status == exit_status::kFailure ? exit_status::kFailure : exit_status::kOutputLost;
}

int run_on_host(int argc, char** argv, int (*program)(Platform&)) {
  g_default_terminate = std::set_terminate(on_terminate);
  // Cutting the command line would send the summary to a name nobody typed.
  if (const size_t length = command_line_length(argc, argv); length > HostDos::kTailLimit) {
    char text[128];
    const int size = std::snprintf(text, sizeof text,
                                   "verider: the command line is %zu bytes long; DOS takes at most %zu\n", length,
                                   HostDos::kTailLimit);
    tell(std::string_view(text, std::min(static_cast<size_t>(std::max(size, 0)), sizeof text - 1)));
    return exit_status::kCommandLineTooLong;
  }
  try {
    HostPlatform host(argc, argv);
    return host.run(program);
  } catch (const std::bad_alloc&) {
    tell(kOutOfMemory);
    return exit_status::kFailure;
  }
}

}  // namespace verider
