#include "platform/host/host_bios.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/host/terminal.h"

namespace verider {

VideoState HostBios::video_state() {
  const auto size = host::terminal_size();
  if (!size) return VideoState{80, 25};
  VideoState state;
  state.columns = size->columns >= 80 ? 80 : 40;
  state.rows = size->rows >= 50 ? 50 : size->rows >= 43 ? 43 : 25;
  return state;
}

uint16_t HostBios::printer_port(uint8_t printer) {
  // The port addresses a PC's BIOS finds for its printers.
  constexpr std::array<uint16_t, 3> kPortAddresses = {0x378, 0x278, 0x3BC};
  if (printer < 1 || printer > kPortAddresses.size()) return 0;
  const std::string path = "/dev/lp" + std::to_string(printer - 1);
  // Not waiting for a printer that is switched off.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  ::close(fd);
  return kPortAddresses[printer - 1];
}

}  // namespace verider
