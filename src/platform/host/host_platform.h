#pragma once
// The machine verider runs on under Linux: the console, and the host DOS
// and BIOS services that share it, with the signal dispositions of a run.
// It sits on the host's rooms: sys (system calls, signals) < console < dos.

#include "platform/host/console/console.h"
#include "platform/host/console/host_bios.h"
#include "platform/host/dos/host_dos.h"
#include "platform/platform.h"

namespace verider {

/// What the process ends with besides the program's own exit status.
namespace host_exit {
/// A command line longer than the 126 bytes DOS can pass.
inline constexpr int kCommandLineTooLong = 2;
/// The run completed, but standard output lost bytes.
inline constexpr int kOutputLost = 3;
/// A run-time error, or no memory for the run to start.
inline constexpr int kFailure = 255;
}  // namespace host_exit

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
  } standard_descriptors_;
  /// Made before the DOS and the BIOS, which both use it.
  host::Console console_;
  HostDos dos_;
  HostBios bios_;
};

/// The whole process: a command line (the arguments joined by single blanks)
/// longer than HostDos::kTailLimit bytes is refused with a message on
/// standard error and status 2 before anything is read or written;
/// otherwise the host platform is made and runs `program`
/// (HostPlatform::run). No memory for making the platform: a message on
/// standard error and status 255. Nothing ends with an uncaught exception:
/// when not even an exception fits in memory, the run ends at once with the
/// message and 255, its summary's waiting bytes written and the terminal
/// given back.
int run_on_host(int argc, char** argv, int (*program)(Platform&));

}  // namespace verider
