/*
 * Turns each byte into a bell, a cursor move or a character in a cell; explicit line feeds and
 * wrapped rows share one helper, which scrolls on the last row.
 */
#include "platform/teletype.h"

namespace verider {

namespace {

void line_feed(CellPosition& cursor, unsigned rows, TeletypeScreen& screen) {
  if (cursor.row + 1u < rows) {
    ++cursor.row;
    return;
  }
  screen.scroll_one_row();
}

}  // namespace

void teletype(uint8_t byte, CellPosition& cursor, unsigned columns, unsigned rows, TeletypeScreen& screen) {
  switch (byte) {
    case 0x07:
      screen.ring();
      return;
    case 0x08:
      if (cursor.column > 0) --cursor.column;
      return;
    case 0x0A:
      line_feed(cursor, rows, screen);
      return;
    case 0x0D:
      cursor.column = 0;
      return;
    default:
      if (cursor.column >= columns) {
        cursor.column = 0;
        line_feed(cursor, rows, screen);
      }
      screen.put(cursor, byte);
      // On 80 columns a write at column 79 makes 80, so the wrap happens at once.
      if (++cursor.column == columns) {
        cursor.column = 0;
        line_feed(cursor, rows, screen);
      }
  }
}

}  // namespace verider
