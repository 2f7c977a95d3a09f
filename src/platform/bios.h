#pragma once
// The PC BIOS services the program uses.

#include <cstdint>

namespace verider {

/// The text display as the BIOS reports it at start-up (INT 10h).
struct VideoState {
  uint8_t columns = 80;
  uint8_t rows = 25;
};

class Bios {
 public:
  virtual ~Bios() = default;
  /// INT 10h functions 0Fh and 11h/30h: the columns and rows of the display.
  virtual VideoState video_state() = 0;
  /// The BIOS data area word at 0040h:0008h + 2 x (printer - 1): the port
  /// address of printer 1-3, 0 when there is no such printer.
  virtual uint16_t printer_port(uint8_t printer) = 0;
};

}  // namespace verider
