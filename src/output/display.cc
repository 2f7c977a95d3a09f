/*
 * Shows text on the PC's text screen, writing runs of characters into display memory through the
 * Bios and acting on control bytes itself. The output position is kept 1-based in row_ and
 * column_, while bios_cursor_ remembers the BIOS's 0-based record, so that a move made by DOS can
 * be told from the display's own. Non-empty output passes through begin_output(), which takes in
 * such a move and does the work put off since start-up; put() ends by writing the position back to
 * the BIOS.
 */
#include "output/display.h"

#include <algorithm>

namespace verider {

namespace {

constexpr uint8_t kAttribute = 0x07;
constexpr uint8_t kMonochromeMode = 7;
constexpr CursorShape kHiddenShape{0x27, 0x07};
constexpr CursorShape kDefaultShape{0x07, 0x07};
constexpr CursorShape kDefaultMonochromeShape{0x0C, 0x0C};

bool is_text_mode(uint8_t mode) { return mode <= 3 || mode == kMonochromeMode; }

// A byte accepted here needs a case in control(), or it would vanish unshown. Bytes left out, such
// as 08h or 1Ah, are drawn as characters.
bool is_control(uint8_t byte) {
  return byte == 0x07 || (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F);
}

}  // namespace

Display::Display(Dos& dos, Bios& bios, CursorRead when) : dos_(dos), bios_(bios) {
  const VideoMode video = bios_.video_mode();
  page_ = video.page;
  const int rows = bios_.last_row().value_or(24) + 1;
  const Adapter adapter = bios_.adapter();
  const bool ega_or_vga = adapter == Adapter::ega || adapter == Adapter::vga;
  const bool rows_kept = rows == 25 || (rows == 43 && ega_or_vga) || (rows == 50 && adapter == Adapter::vga);
  if (is_text_mode(video.mode) && (video.columns == 40 || video.columns == 80) && rows_kept) {
    mode_ = video.mode;
    width_ = video.columns;
    height_ = static_cast<uint16_t>(rows);
  } else {
    width_ = video.columns >= 80 || adapter == Adapter::monochrome ? 80 : 40;
    height_ = 25;
    mode_ = adapter == Adapter::monochrome ? kMonochromeMode : width_ == 40 ? 1 : 3;
    replacement_ = mode_;
  }
  if (when == CursorRead::now) read_cursor();
}

void Display::read_cursor() {
  if (cursor_read_) return;
  cursor_read_ = true;
  const CursorState state = bios_.cursor(page_);
  bios_cursor_ = state.position;
  if (state.shape.start > state.shape.end) {
    saved_shape_ = mode_ == kMonochromeMode && height_ == 25 ? kDefaultMonochromeShape : kDefaultShape;
  } else {
    saved_shape_ = state.shape;
  }
  if (replacement_) return;
  take_cursor_from(state.position);
}

void Display::take_cursor_from(CellPosition position) {
  row_ = static_cast<uint16_t>(position.row + 1);
  // Column W + 1 stands for a full row: on 80 columns a BIOS column of 80 gives 81, and the next
  // character wraps.
  column_ = static_cast<uint16_t>(std::min<int>(position.column + 1, width_ + 1));
  // Output never goes into the last row: from there it starts one row up,
  // after the window has moved up to make room.
  if (row_ >= height_) {
    row_ = static_cast<uint16_t>(height_ - 1);
    scroll_pending_ = true;
  }
}

// DOS's console output moves the BIOS's cursor; the display goes on from
// there, so that neither writes over the other.
void Display::follow_bios_cursor() {
  const CellPosition position = bios_.cursor(page_).position;
  // The test is against the record and not cursor_cell(): on 25 rows, a start in BIOS row 24 puts
  // the output in row 23 although nothing moved the cursor.
  if (position == bios_cursor_) return;
  bios_cursor_ = position;
  take_cursor_from(position);
}

CellPosition Display::cursor_cell() const {
  return {static_cast<uint8_t>(row_ - 1), static_cast<uint8_t>(column_ - 1)};
}

void Display::update_bios_cursor() {
  const CellPosition position = cursor_cell();
  if (position == bios_cursor_) return;
  bios_.set_cursor_position(page_, position);
  bios_cursor_ = position;
}

void Display::begin_output() {
  read_cursor();
  follow_bios_cursor();
  const bool first = !written_;
  written_ = true;
  if (first && replacement_) {
    bios_.set_mode(*replacement_);
    bios_cursor_ = {};
  }
  // Reading the cursor only sets this flag, so column() leaves the screen as it is until there is
  // output.
  if (scroll_pending_) {
    scroll_pending_ = false;
    scroll_window();
  }
  // Hidden while the program runs; given back at the end.
  if (first) bios_.set_cursor_shape(kHiddenShape);
}

void Display::put(std::string_view text) {
  if (text.empty()) return;
  begin_output();
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (is_control(byte)) {
      control(byte);
      ++i;
      continue;
    }
    // The wrap waits for the next character, so 80 characters and then 0Dh on an 80-column row
    // move down one row, not two.
    if (column_ > width_) new_line_step();
    // A run of characters that fits the rest of the row goes into the
    // display memory at once.
    const size_t room = static_cast<size_t>(width_ + 1 - column_);
    // The room is at least 1 here, so byte i fits; at column 78 of 80 it is 3, and the run stops
    // after column 80.
    size_t end = i + 1;
    while (end < text.size() && end - i < room && !is_control(static_cast<uint8_t>(text[end]))) ++end;
    bios_.write_cells(page_, cursor_cell(), text.substr(i, end - i), kAttribute);
    column_ = static_cast<uint16_t>(column_ + (end - i));
    i = end;
  }
  update_bios_cursor();
}

void Display::new_line() { put("\r"); }

uint16_t Display::column() {
  read_cursor();
  follow_bios_cursor();
  return static_cast<uint16_t>(column_ - 1);
}

void Display::character(uint8_t byte) {
  if (column_ > width_) new_line_step();
  const char c = static_cast<char>(byte);
  bios_.write_cells(page_, cursor_cell(), std::string_view(&c, 1), kAttribute);
  ++column_;
}

void Display::control(uint8_t byte) {
  const uint16_t last_row = static_cast<uint16_t>(height_ - 1);
  switch (byte) {
    case 0x07:
      // DOS's console output starts from the BIOS's cursor, which may lag behind row_ and column_
      // in mid-text.
      update_bios_cursor();
      dos_.console_output(0x07);
      break;
    case 0x09:
      // Blanks overwrite the cells passed, at least one: from column 5 four are written and
      // column_ ends at 9.
      do {
        character(' ');
      } while ((column_ - 1) % 8 != 0);
      break;
    case 0x0A:
    // Each byte makes a new line of its own, so CR LF would go down two rows; new_line() sends 0Dh
    // alone.
    case 0x0D:
      new_line_step();
      break;
    case 0x0B:
      row_ = column_ = 1;
      break;
    case 0x0C:
      bios_.scroll_up({0, 0, static_cast<uint8_t>(height_ - 1), static_cast<uint8_t>(width_ - 1)}, 0, kAttribute);
      row_ = column_ = 1;
      break;
    case 0x1C:
      if (column_ < width_) {
        ++column_;
      } else if (row_ < last_row) {
        column_ = 1;
        ++row_;
      }
      break;
    case 0x1D:
      if (column_ > 1) {
        --column_;
      } else if (row_ > 1) {
        column_ = width_;
        --row_;
      }
      break;
    case 0x1E:
      if (row_ > 1) --row_;
      break;
    case 0x1F:
      if (row_ < last_row) ++row_;
      break;
  }
}

void Display::new_line_step() {
  column_ = 1;
  if (row_ >= height_ - 1) {
    row_ = static_cast<uint16_t>(height_ - 1);
    scroll_window();
  } else {
    ++row_;
  }
}

void Display::scroll_window() {
  // On 25 rows this moves rows 0 to 23 and leaves row 24 alone.
  bios_.scroll_up({0, 0, static_cast<uint8_t>(height_ - 2), static_cast<uint8_t>(width_ - 1)}, 1, kAttribute);
}

void Display::give_back() {
  if (!written_) return;
  // Where DOS's console output went on after the display, the cursor stays.
  if (bios_.cursor(page_).position == bios_cursor_) {
    // After a full row column_ is W + 1, which is no cell, so the cursor goes to the last column.
    bios_.set_cursor_position(page_, {static_cast<uint8_t>(row_ - 1),
                                      static_cast<uint8_t>(std::min(column_, width_) - 1)});
  }
  bios_.set_cursor_shape(saved_shape_);
}

}  // namespace verider
