#pragma once
// How the print statement's bytes reach the devices that the file layer
// opens itself: the display (SCRN:), the console (CONS:), the printers
// (LPT1: to LPT3:) and the serial ports (COM1:, COM2:).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "files/files.h"
#include "output/screen.h"

namespace verider {

/// The width and the 0-based column that the fit rule uses.
struct FitPlace {
  uint16_t width = 0;
  uint16_t column = 0;
};

class DeviceChannels {
 public:
  DeviceChannels(Files& files, Screen& screen);

  /// SCRN: the screen width and the display's column; a printer its width
  /// (80) and the column it shares with every entry open on it; none for
  /// CONS: and the serial ports, which have no width.
  std::optional<FitPlace> fit_place(const FileEntry& entry) const;
  /// Writes the bytes of a text. A printer takes one DOS write per byte and
  /// raises 68 when DOS refuses one; a serial port raises 57; a critical
  /// error becomes its run-time error.
  void put(FileEntry& entry, std::string_view bytes);
  /// The channel's line end: 0Dh alone on SCRN: and the serial ports, 0Dh
  /// 0Ah elsewhere. A serial port then sends what it holds.
  void line_end(FileEntry& entry);

 private:
  enum class Part { text, line_end };
  struct PrinterState {
    uint16_t width = 80;
    uint16_t column = 0;
    bool cr_sent = false;
  };

  void write(FileEntry& entry, std::string_view bytes, Part part);
  void printer_byte(FileEntry& entry, PrinterState& printer, uint8_t byte, Part part);
  void send_to_printer(const FileEntry& entry, uint8_t byte);
  void serial_byte(FileEntry& entry, uint8_t byte);
  void send_serial_buffer(FileEntry& entry);

  Files& files_;
  Screen& screen_;
  std::array<PrinterState, 3> printers_{};
};

}  // namespace verider
