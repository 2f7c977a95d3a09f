#pragma once
// The BIOS teletype (INT 10h function 0Eh), which DOS's console output ends
// in, on any screen: the host's terminal screen and the simulated machine's.

#include <cstdint>

#include "platform/bios.h"

namespace verider {

/// What the teletype writes on.
class TeletypeScreen {
 public:
  virtual ~TeletypeScreen() = default;
  virtual void ring() = 0;
  /// A character byte into the cell at `at`, in attribute 07h.
  virtual void put(CellPosition at, uint8_t character) = 0;
  /// The whole screen moves up a row; the last row comes in blank, in
  /// attribute 07h.
  virtual void scroll_one_row() = 0;
};

/// One byte through the teletype on a screen of `columns` x `rows`, the
/// cursor at `cursor`: BEL rings, BS moves the cursor left within its row, CR
/// to the start of the row, LF a row down; every other byte is a character at
/// the cursor, which then moves right. Past the last column a new row begins,
/// and past the last row the screen moves up a row.
void teletype(uint8_t byte, CellPosition& cursor, unsigned columns, unsigned rows, TeletypeScreen& screen);

}  // namespace verider
