#include "output/screen.h"

#include <span>

namespace verider {

Screen::Screen(Dos& dos, VideoState video) : dos_(dos), width_(video.columns) {}

void Screen::write(std::string_view bytes) {
  // Writes to standard output are not checked, as DOS does not check them.
  (void)dos_.write(kStdout, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void Screen::screen_put(std::string_view text) {
  for (const char c : text) {
    switch (static_cast<uint8_t>(c)) {
      case 0x0D:
      case 0x0A:
        write("\r\n");
        output_column_ = 1;
        break;
      case 0x0B:
      case 0x0C:
        write(std::string_view(&c, 1));
        output_column_ = 1;
        break;
      case 0x09:
        write(std::string_view(&c, 1));
        output_column_ = static_cast<uint16_t>(((output_column_ - 1) / 8 + 1) * 8 + 1);
        break;
      default:
        write(std::string_view(&c, 1));
        ++output_column_;
        break;
    }
  }
}

void Screen::screen_new_line() { screen_put("\r"); }

}  // namespace verider
