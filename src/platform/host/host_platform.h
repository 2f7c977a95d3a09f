#pragma once
// The machine verider runs on under Linux: the host DOS and BIOS services,
// sharing the terminal, with the signal dispositions of a run.

#include "platform/host/host_bios.h"
#include "platform/host/host_dos.h"
#include "platform/platform.h"

namespace verider {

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

 private:
  /// Made first: a standard descriptor (0, 1 or 2) that the run was started
  /// without is opened on /dev/null, so that no file the program opens takes
  /// its number and receives what is meant for standard output.
  struct StandardDescriptors {
    StandardDescriptors();
  } standard_descriptors_;
  HostDos dos_;
  HostBios bios_;
};

}  // namespace verider
