#pragma once
// A serial port's line on Linux: raw mode with the settings of a COM port.

#include "platform/dos.h"

namespace verider::host {

/// Puts the terminal device `fd` in raw mode with the baud rate, parity,
/// data and stop bits of `settings`, modem lines and flow control ignored,
/// so that neither a missing carrier nor a handshake can hold a transfer.
/// Returns 0, or the errno of the refusal (EINVAL for a baud rate that
/// Linux does not have).
int configure_serial_line(int fd, const SerialSettings& settings);

}  // namespace verider::host
