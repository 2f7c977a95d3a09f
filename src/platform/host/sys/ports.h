#pragma once
// The host devices behind DOS's printer and serial ports, and a serial
// port's line on Linux: raw mode with the settings of a COM port, and the
// line's own settings given back afterwards.

#include <termios.h>

#include <optional>
#include <string>

#include "platform/dos.h"
#include "platform/dos_devices.h"
#include "platform/host/sys/sys_result.h"

namespace verider::host {

/// The host device behind a printer or serial port: /dev/lp(n-1) for LPTn,
/// /dev/ttyS(n-1) for COMn.
std::string port_device(const DosDevice& port);

/// Puts the terminal device `fd` in raw mode with the baud rate, parity,
/// data and stop bits of `settings`, modem lines and flow control ignored,
/// so that neither a missing carrier nor a handshake can hold a transfer.
/// Fails with the errno of the refusal (EINVAL for a baud rate that Linux
/// does not have).
SysResult<void> configure_serial_line(int fd, const SerialSettings& settings);

/// The terminal settings that the line `fd` has now; none when it is no
/// terminal.
std::optional<termios> line_settings(int fd);

/// Gives the line `fd` the settings back once the bytes written to it have
/// gone out, or once none has gone out for `idle_limit_ms`, so that neither
/// the end of the output changes speed on the way nor a line that takes
/// nothing holds the close.
SysResult<void> restore_line_settings(int fd, const termios& settings, int idle_limit_ms);

}  // namespace verider::host
