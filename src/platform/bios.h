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
};

}  // namespace verider
