#include "platform/host/host_platform.h"

#include <unistd.h>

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

HostPlatform::HostPlatform(int argc, char** argv)
    : dos_(arguments_of(argc, argv), process_environment()) {
  host::install_signal_dispositions();
}

}  // namespace verider
