/*
 * Turns DOS printer and serial ports into host device paths and sets up a serial line through
 * termios. To get the old settings back, a caller takes them with line_settings() before
 * configure_serial_line() replaces them, and passes them to restore_line_settings() while the
 * descriptor is still open. No state is kept here between calls.
 */
#include "platform/host/sys/ports.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/host/sys/sys_result.h"
#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

std::optional<speed_t> speed_of(uint32_t baud) {
  switch (baud) {
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return std::nullopt;
  }
}

tcflag_t size_of(uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

}  // namespace

std::string port_device(const DosDevice& port) {
  return (port.kind == DosDeviceKind::serial ? "/dev/ttyS" : "/dev/lp") + std::to_string(port.number - 1);
}

SysResult<void> configure_serial_line(int fd, const SerialSettings& settings) {
  const std::optional<speed_t> speed = speed_of(settings.baud);
  if (!speed) return SysError{EINVAL};
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return last_error();
  ::cfmakeraw(&mode);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // The size bits must be cleared first: cfmakeraw() sets CS8, and CS7 ORed onto that would still
  // be CS8.
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  mode.c_cflag |= size_of(settings.data_bits) | CLOCAL | CREAD;
  // Any parity letter but N and O gives even parity: PARENB without PARODD.
  if (settings.parity != 'N') mode.c_cflag |= PARENB;
  if (settings.parity == 'O') mode.c_cflag |= PARODD;
  if (settings.stop_bits == 2) mode.c_cflag |= CSTOPB;
  // With both at zero a read returns at once, with whatever bytes have arrived or none.
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  if (::cfsetispeed(&mode, *speed) != 0 || ::cfsetospeed(&mode, *speed) != 0) return last_error();
  if (retrying([&] { return ::tcsetattr(fd, TCSANOW, &mode); }) != 0) return last_error();
  return {};
}

std::optional<termios> line_settings(int fd) {
  const SysResult<termios> mode = terminal_mode(fd);
  if (!mode) return std::nullopt;
  return mode.value();
}

SysResult<void> restore_line_settings(int fd, const termios& settings, int idle_limit_ms) {
  constexpr int kStepMs = 10;
  int waiting = 0;
  if (::ioctl(fd, TIOCOUTQ, &waiting) != 0) waiting = 0;
  int idle_ms = 0;
  while (waiting > 0 && idle_ms < idle_limit_ms) {
    const int before = waiting;
    ::usleep(kStepMs * 1000);
    if (::ioctl(fd, TIOCOUTQ, &waiting) != 0) break;
    // Only time without progress counts: with a limit of 50, five steps in a row without a shorter
    // queue end the wait, and any shrinking starts the count again.
    idle_ms = waiting < before ? 0 : idle_ms + kStepMs;
  }
  if (retrying([&] { return ::tcsetattr(fd, TCSANOW, &settings); }) != 0) return last_error();
  return {};
}

}  // namespace verider::host
