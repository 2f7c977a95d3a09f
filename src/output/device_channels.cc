/*
 * Routes text and line ends to a device by the kind of its entry. Both go through write, except
 * that the display and the serial ports take their line ends directly. Printer bytes go out one at
 * a time and update a column and a carriage return flag kept per port, so entries open on one
 * printer affect each other. Serial bytes gather in the entry's memory block until a byte finds it
 * full or a line ends.
 */
#include "output/device_channels.h"

#include <span>

#include "files/devices.h"
#include "output/line_end.h"
#include "runtime/critical_error.h"
#include "runtime/errors.h"

namespace verider {

namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kFirstPrintable = 0x20;

}  // namespace

DeviceChannels::DeviceChannels(Files& files, Screen& screen) : files_(files), screen_(screen) {}

std::optional<FitPlace> DeviceChannels::fit_place(const FileEntry& entry) const {
  if (entry.device_kind == DeviceKind::screen) return FitPlace{screen_.screen_width(), screen_.display_column()};
  if (is_printer(entry.device_kind)) {
    // Port numbers count from 1, the slots from 0.
    const PrinterState& printer = printers_[port_number(entry.device_kind) - 1];
    return FitPlace{printer.width, printer.column};
  }
  return std::nullopt;
}

void DeviceChannels::put(FileEntry& entry, std::string_view bytes) { write(entry, bytes, Part::text); }

void DeviceChannels::line_end(FileEntry& entry) {
  if (entry.device_kind == DeviceKind::screen) {
    // The line end 0Dh, which the display takes as a new line.
    screen_.display_new_line();
    return;
  }
  if (is_serial_port(entry.device_kind)) {
    serial_byte(entry, kCr);
    send_serial_buffer(entry);
    return;
  }
  write(entry, kLineEnd, Part::line_end);
}

void DeviceChannels::write(FileEntry& entry, std::string_view bytes, Part part) {
  if (entry.device_kind == DeviceKind::screen) {
    screen_.display_put(bytes);
  } else if (entry.device_kind == DeviceKind::console) {
    // Nothing is checked on the console.
    for (const char c : bytes) files_.dos().console_output(static_cast<uint8_t>(c));
  } else if (is_printer(entry.device_kind)) {
    PrinterState& printer = printers_[port_number(entry.device_kind) - 1];
    for (const char c : bytes) printer_byte(entry, printer, static_cast<uint8_t>(c), part);
  } else if (is_serial_port(entry.device_kind)) {
    for (const char c : bytes) serial_byte(entry, static_cast<uint8_t>(c));
  }
}

void DeviceChannels::printer_byte(FileEntry& entry, PrinterState& printer, uint8_t byte, Part part) {
  if (byte >= kFirstPrintable) {
    ++printer.column;
  } else if (byte == kCr) {
    printer.column = 0;
  } else if (byte == kBackspace && printer.column > 0) {
    --printer.column;
  }
  // The column is counted even here, but a binary entry gets no added line feed and no wrap.
  if (entry.binary_device) {
    send_to_printer(entry, byte);
    return;
  }
  // The line feed of a line end that follows the carriage return the
  // printer rules completed themselves is not sent again.
  if (byte != kLf || part != Part::line_end || !printer.cr_sent) send_to_printer(entry, byte);
  // In a line end, 0Dh sends 0Dh 0Ah and sets the flag; the 0Ah after it is skipped and clears it.
  printer.cr_sent = false;
  if (byte == kCr) {
    send_to_printer(entry, kLf);
    printer.cr_sent = true;
  }
  // At width 80 the 80th character makes the column 80, and the nested call sends 0Dh 0Ah and
  // resets it to 0. The test is >= because a binary entry on the same port can leave the column
  // past the width.
  if (byte >= kFirstPrintable && printer.column >= printer.width) printer_byte(entry, printer, kCr, part);
}

void DeviceChannels::send_to_printer(const FileEntry& entry, uint8_t byte) {
  Dos& dos = files_.dos();
  const DosResult<uint16_t> written = dos.write(entry.handle, std::span<const uint8_t>(&byte, 1));
  if (!written) {
    raise_if_critical(dos, written.failure());
    raise_error(err::kDeviceUnavailable);
  }
  // A byte that the printer did not take is as lost as a refused one.
  if (written.value() != 1) raise_error(err::kDeviceUnavailable);
}

void DeviceChannels::serial_byte(FileEntry& entry, uint8_t byte) {
  // The test comes before the store, so a full buffer waits for the next byte or line end: with
  // room for 4, the fifth byte sends the first four.
  if (entry.buffer_position == entry.buffer_size) send_serial_buffer(entry);
  files_.dos().memory_block(*entry.memory_block)[entry.buffer_position++] = byte;
}

void DeviceChannels::send_serial_buffer(FileEntry& entry) {
  const uint16_t count = entry.buffer_position;
  // Emptied before the write, so bytes of a failed write are dropped, not sent again.
  entry.buffer_position = 0;
  if (count == 0) return;
  Dos& dos = files_.dos();
  const std::span<uint8_t> block = dos.memory_block(*entry.memory_block);
  const DosResult<uint16_t> written = dos.write(entry.handle, block.first(count));
  if (!written) {
    raise_if_critical(dos, written.failure());
    raise_error(err::kDeviceIoError);
  }
  if (written.value() != count) raise_error(err::kDeviceIoError);
}

}  // namespace verider
