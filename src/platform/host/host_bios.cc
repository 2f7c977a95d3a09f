/*
 * Draws the PC's text screen on a terminal and finds printer ports by opening their host devices.
 * Nothing touches the terminal at construction: size() fixes the dimensions at first use, and
 * screen() then picks a descriptor, builds the screen and learns the cursor. The drawing calls go
 * through screen(). The cursor is kept here as well as on the screen, so code that moves it must
 * pass it on with place_cursor().
 */
#include "platform/host/host_bios.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/host/host_names.h"

namespace verider {

namespace {

// Hidden when bit 5 of the start line is set (20h) or when the start lies below the end, as with
// start 7, end 6.
bool hides_cursor(CursorShape shape) { return (shape.start & 0x20) != 0 || shape.start > shape.end; }

}  // namespace

HostBios::HostBios(host::StdoutBuffer& written_first) : written_first_(written_first) {}

HostBios::~HostBios() {
  // The screen goes before the descriptor it was given is closed.
  screen_.reset();
  if (own_fd_ >= 0) ::close(own_fd_);
}

HostBios::Size HostBios::size() {
  if (!size_) {
    const auto terminal = host::terminal_size();
    if (!terminal) {
      size_ = Size{80, 25};
    } else {
      // Rounds down to a PC size, kept for the whole run: 132 x 60 becomes 80 x 50, and 79 x 45
      // becomes 40 x 43. Fewer than 25 rows still count as 25.
      size_ = Size{static_cast<uint8_t>(terminal->columns >= 80 ? 80 : 40),
                   static_cast<uint8_t>(terminal->rows >= 50 ? 50 : terminal->rows >= 43 ? 43 : 25)};
    }
  }
  return *size_;
}

VideoMode HostBios::video_mode() {
  const Size s = size();
  return VideoMode{static_cast<uint8_t>(s.columns == 40 ? 1 : 3), s.columns, 0};
}

std::optional<uint8_t> HostBios::last_row() { return static_cast<uint8_t>(size().rows - 1); }

bool HostBios::console_shows_display() {
  // A terminal that knows no size (a new pseudo-terminal) has no bottom rows
  // to place the screen on.
  return host::terminal_takes_control_sequences() && host::terminal_size_of(STDOUT_FILENO);
}

// The terminal is taken up at the first question about the cursor or the
// first change, and asked where its cursor is, once.
host::TerminalScreen& HostBios::screen() {
  if (screen_) return *screen_;
  const Size s = size();
  // Must come before the cursor question, since this output can move the cursor.
  written_first_.flush();
  int fd = -1;
  if (console_shows_display()) {
    fd = STDOUT_FILENO;
    on_standard_output_ = true;
  } else if (host::terminal_takes_control_sequences()) {
    own_fd_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    fd = own_fd_;
  }
  // With no terminal fd is still -1, yet a screen is made, so callers need no check.
  screen_ = std::make_unique<host::TerminalScreen>(fd, s.columns, s.rows);
  const auto answer = fd >= 0 ? host::ask_cursor_position(fd) : std::nullopt;
  cursor_ = answer ? screen_->cell_at(answer->row, answer->column) : CellPosition{static_cast<uint8_t>(s.rows - 1), 0};
  screen_->place_cursor(cursor_);
  return *screen_;
}

CursorState HostBios::cursor(uint8_t) {
  screen();
  return CursorState{cursor_, shape_};
}

void HostBios::set_mode(uint8_t) {
  host::TerminalScreen& s = screen();
  s.scroll_up({0, 0, static_cast<uint8_t>(s.rows() - 1), static_cast<uint8_t>(s.columns() - 1)}, 0);
  cursor_ = {};
  s.place_cursor(cursor_);
}

void HostBios::set_cursor_shape(CursorShape shape) {
  shape_ = shape;
  screen().show_cursor(!hides_cursor(shape));
}

void HostBios::set_cursor_position(uint8_t, CellPosition position) {
  cursor_ = position;
  screen().place_cursor(position);
}

void HostBios::scroll_up(Window window, uint8_t lines, uint8_t) { screen().scroll_up(window, lines); }

// Attributes are all 07h, the terminal's own colours.
void HostBios::write_cells(uint8_t, CellPosition at, std::string_view characters, uint8_t) {
  screen().write(at, characters);
}

void HostBios::teletype(uint8_t byte) {
  host::TerminalScreen& s = screen();
  switch (byte) {
    case 0x07:
      s.bell();
      return;
    case 0x08:
      // A backspace in column 0 stays there and does not go back a row.
      if (cursor_.column > 0) --cursor_.column;
      break;
    case 0x0A:
      line_feed();
      break;
    case 0x0D:
      cursor_.column = 0;
      break;
    default: {
      // set_cursor_position() stores columns unchecked, so the cursor can already be past the
      // edge.
      if (cursor_.column >= s.columns()) {
        cursor_.column = 0;
        line_feed();
      }
      const char c = static_cast<char>(byte);
      s.write(cursor_, std::string_view(&c, 1));
      // The wrap comes at once: on 80 columns, a character at column 79 leaves the cursor at
      // column 0 of the next row.
      if (++cursor_.column == s.columns()) {
        cursor_.column = 0;
        line_feed();
      }
    }
  }
  s.place_cursor(cursor_);
}

void HostBios::line_feed() {
  host::TerminalScreen& s = screen();
  if (cursor_.row + 1u < s.rows()) {
    ++cursor_.row;
    return;
  }
  s.scroll_up({0, 0, static_cast<uint8_t>(s.rows() - 1), static_cast<uint8_t>(s.columns() - 1)}, 1);
}

void HostBios::flush() {
  // Tests the member, as calling screen() would take up the terminal just to flush it.
  if (screen_) screen_->flush();
}

void HostBios::release() {
  if (screen_) screen_->release();
}

uint16_t HostBios::printer_port(uint8_t printer) {
  // The port addresses a PC's BIOS finds for its printers.
  constexpr std::array<uint16_t, 3> kPortAddresses = {0x378, 0x278, 0x3BC};
  // Printers count from 1, so 2 gives 278h; 0 and numbers above 3 have no port.
  if (printer < 1 || printer > kPortAddresses.size()) return 0;
  const std::string path = host::port_device({DosDeviceKind::printer, printer});
  // Not waiting for a printer that is switched off.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  ::close(fd);
  return kPortAddresses[printer - 1];
}

}  // namespace verider
