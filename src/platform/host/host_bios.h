#pragma once
// The BIOS services on Linux: the display is the terminal.

#include "platform/bios.h"

namespace verider {

class HostBios final : public Bios {
 public:
  /// 80 columns when the terminal has at least 80, else 40; 50, 43 or 25
  /// rows, the largest that fits, else 25. 80 x 25 without a terminal.
  VideoState video_state() override;
  /// Printer n has a port when /dev/lp(n-1) opens for writing.
  uint16_t printer_port(uint8_t printer) override;
};

}  // namespace verider
