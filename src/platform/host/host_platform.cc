#include "platform/host/host_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include "platform/host/terminal.h"

namespace verider {

namespace {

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

}  // namespace

HostPlatform::StandardDescriptors::StandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free number, which is this one.
      if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) break;
    }
  }
}

HostPlatform::HostPlatform(int argc, char** argv)
    : dos_(arguments_of(argc, argv), process_environment()), bios_(dos_.standard_output()) {
  dos_.show_console_on(bios_);
  host::install_signal_dispositions();
}

}  // namespace verider
