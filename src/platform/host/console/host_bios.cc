/*
 * Answers the BIOS's video calls from the console's screen and its printer query by opening the
 * host device. The cursor's position lives in the console, which the teletype moves too; only its
 * shape is kept here. Page, mode and attribute arguments are ignored.
 */
#include "platform/host/console/host_bios.h"

#include <fcntl.h>

#include <array>
#include <string>

#include "platform/host/sys/ports.h"
#include "platform/host/sys/system_calls.h"

namespace verider {

namespace {

// Bit 5 of the start line hides the cursor, and so does a start past the end: 07h to 06h is
// hidden, 06h to 07h shown.
bool hides_cursor(CursorShape shape) { return (shape.start & 0x20) != 0 || shape.start > shape.end; }

}  // namespace

VideoMode HostBios::video_mode() {
  const host::Console::Size s = console_.size();
  return VideoMode{static_cast<uint8_t>(s.columns == 40 ? 1 : 3), s.columns, 0};
}

// Counted from 0: 25 rows give 24.
std::optional<uint8_t> HostBios::last_row() { return static_cast<uint8_t>(console_.size().rows - 1); }

CursorState HostBios::cursor(uint8_t) { return CursorState{console_.cursor(), shape_}; }

void HostBios::set_mode(uint8_t) {
  host::TerminalScreen& s = console_.screen();
  // Zero lines blank the whole window, its corners inclusive, so setting any mode clears the
  // screen.
  s.scroll_up({0, 0, static_cast<uint8_t>(s.rows() - 1), static_cast<uint8_t>(s.columns() - 1)}, 0);
  console_.set_cursor({});
}

void HostBios::set_cursor_shape(CursorShape shape) {
  shape_ = shape;
  console_.screen().show_cursor(!hides_cursor(shape));
}

void HostBios::set_cursor_position(uint8_t, CellPosition position) { console_.set_cursor(position); }

void HostBios::scroll_up(Window window, uint8_t lines, uint8_t) { console_.screen().scroll_up(window, lines); }

// Attributes are all 07h, the terminal's own colours.
void HostBios::write_cells(uint8_t, CellPosition at, std::string_view characters, uint8_t) {
  console_.screen().write(at, characters);
}

uint16_t HostBios::printer_port(uint8_t printer) {
  // The port addresses a PC's BIOS finds for its printers.
  constexpr std::array<uint16_t, 3> kPortAddresses = {0x378, 0x278, 0x3BC};
  // Printers count from 1; 0 would index before the table.
  if (printer < 1 || printer > kPortAddresses.size()) return 0;
  const std::string path = host::port_device({DosDeviceKind::printer, printer});
  // Not waiting for a printer that is switched off.
  const host::SysResult<int> fd = host::open_file(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (!fd) return 0;
  (void)host::close_descriptor(fd.value());
  return kPortAddresses[printer - 1];
}

}  // namespace verider
