#include "platform/host/console/terminal_screen.h"

#include <algorithm>
#include <span>

#include "platform/host/console/cp437.h"
#include "platform/host/console/terminal_modes.h"
#include "platform/host/sys/signals.h"
#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

constexpr size_t kWriteOutSize = 64 * 1024;
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kNoRegion = "\x1b[r";
constexpr std::string_view kDefaultColours = "\x1b[0m";
constexpr std::string_view kClearTerminal = "\x1b[H\x1b[2J";

}  // namespace

TerminalScreen::TerminalScreen(int fd, unsigned columns, unsigned rows) : fd_(fd), columns_(columns), rows_(rows) {
  for (Row& row : rows_) {
    row.cells.assign(columns, kForeign);
    row.shown.assign(columns, kForeign);
  }
  const auto size = fd >= 0 ? terminal_size_of(fd) : std::nullopt;
  if (!size) fd_ = -1;
  terminal_rows_ = size ? static_cast<int>(size->rows) : static_cast<int>(rows);
  terminal_columns_ = size ? static_cast<int>(size->columns) : static_cast<int>(columns);
}

TerminalScreen::~TerminalScreen() { give_back(); }

CellPosition TerminalScreen::cell_at(unsigned terminal_row, unsigned terminal_column) const {
  const int row = std::clamp(static_cast<int>(terminal_row) - 1 - origin(), 0, static_cast<int>(rows()) - 1);
  const int column = std::clamp(static_cast<int>(terminal_column) - 1, 0, static_cast<int>(columns_) - 1);
  return {static_cast<uint8_t>(row), static_cast<uint8_t>(column)};
}

void TerminalScreen::write(CellPosition at, std::string_view characters) {
  Row& row = rows_[at.row];
  for (size_t i = 0; i < characters.size(); ++i) row.cells[at.column + i] = static_cast<uint8_t>(characters[i]);
  row.dirty = true;
}

void TerminalScreen::scroll_up(Window window, unsigned lines) {
  const unsigned height = window.bottom - window.top + 1u;
  const bool whole_rows = lines > 0 && lines < height && window.left == 0 && window.right + 1u >= columns_;
  // What the rows hold now must be on the terminal before it moves them.
  if (whole_rows && drawing()) draw_changes();
  const int top = std::max(0, origin() + window.top);
  const int bottom = origin() + window.bottom;
  // A scroll region needs two rows; with fewer on the terminal, and for part
  // of a row, the cells are moved here and drawn anew.
  if (!whole_rows || (drawing() && bottom == top)) {
    for (unsigned r = window.top; r <= window.bottom; ++r) {
      const bool moves = lines != 0 && r + lines <= window.bottom;
      for (unsigned c = window.left; c <= window.right; ++c) {
        rows_[r].cells[c] = moves ? rows_[r + lines].cells[c] : kBlank;
      }
      rows_[r].dirty = true;
    }
    return;
  }
  if (drawing() && bottom > top) {
    set_region(top, bottom);
    if (cursor_row_ != bottom) move_to(bottom, 0);
    // The terminal fills the rows that come in with its current colours.
    set_colours();
    for (unsigned i = 0; i < lines; ++i) emit("\n");
    cursor_column_ = -1;
  }
  std::rotate(rows_.begin() + window.top, rows_.begin() + window.top + lines, rows_.begin() + window.bottom + 1);
  for (unsigned r = window.bottom + 1 - lines; r <= window.bottom; ++r) {
    rows_[r].cells.assign(columns_, kBlank);
    rows_[r].shown.assign(columns_, kBlank);
    rows_[r].dirty = false;
  }
}

void TerminalScreen::place_cursor(CellPosition at) { cursor_ = at; }

void TerminalScreen::show_cursor(bool shown) {
  cursor_shown_ = shown;
  if (!drawing() || shown == cursor_shown_on_terminal_) return;
  emit(shown ? kShowCursor : kHideCursor);
  cursor_shown_on_terminal_ = shown;
  if (!shown) take();
}

void TerminalScreen::bell() {
  if (!drawing()) return;
  draw_changes();
  emit("\a");
}

void TerminalScreen::flush() {
  if (!drawing()) return;
  draw_changes();
  place_terminal_cursor();
  write_out();
}

void TerminalScreen::release() {
  if (!drawing()) return;
  draw_changes();
  if (taken_) {
    emit(kNoRegion);
    region_top_ = region_bottom_ = -1;
    cursor_row_ = cursor_column_ = -1;
  }
  place_terminal_cursor();
  if (taken_) emit(kShowCursor);
  cursor_shown_on_terminal_ = true;
  write_out();
  give_back();
}

void TerminalScreen::take() {
  if (taken_) return;
  taken_ = true;
  note_display_taken(fd_);
}

void TerminalScreen::give_back() {
  if (!taken_) return;
  taken_ = false;
  note_display_given_back();
}

void TerminalScreen::place_terminal_cursor() {
  const int row = std::clamp(origin() + cursor_.row, 0, terminal_rows_ - 1);
  const int last_column = std::min(static_cast<int>(columns_), terminal_columns_) - 1;
  move_to(row, std::min(static_cast<int>(cursor_.column), last_column));
}

// After a resize the terminal has moved or reflowed what it showed, and
// during a stop the shell has used it: where its copy of the screen now lies
// is not known. So the terminal's whole screen (not its scrollback) is
// cleared and every cell the program wrote is drawn again where the screen
// now lies, each once; what the terminal showed outside the screen's area
// goes with the clear.
void TerminalScreen::follow_terminal_changes() {
  if (!terminal_changed()) return;
  if (const auto size = terminal_size_of(fd_)) {
    terminal_rows_ = static_cast<int>(size->rows);
    terminal_columns_ = static_cast<int>(size->columns);
  }
  colours_set_ = false;
  set_colours();
  emit(kClearTerminal);
  for (Row& row : rows_) {
    row.shown.assign(columns_, kBlank);
    row.dirty = true;
  }
  cursor_row_ = cursor_column_ = -1;
  region_top_ = region_bottom_ = -1;
  emit(cursor_shown_ ? kShowCursor : kHideCursor);
  cursor_shown_on_terminal_ = cursor_shown_;
}

// Attribute 07h is the terminal's own default colours, whatever was set on
// it before: a cell, a scroll and a clear use them.
void TerminalScreen::set_colours() {
  if (colours_set_) return;
  emit(kDefaultColours);
  colours_set_ = true;
}

void TerminalScreen::draw_changes() {
  follow_terminal_changes();
  const int visible_columns = std::min(static_cast<int>(columns_), terminal_columns_);
  for (size_t r = 0; r < rows_.size(); ++r) {
    Row& row = rows_[r];
    if (!row.dirty) continue;
    row.dirty = false;
    const int terminal_row = origin() + static_cast<int>(r);
    if (terminal_row < 0) continue;
    for (int c = 0; c < visible_columns; ++c) {
      const Cell cell = row.cells[c];
      if (cell == row.shown[c] || cell == kForeign) continue;
      set_colours();
      move_to(terminal_row, c);
      emit(cell_glyph(static_cast<uint8_t>(cell)));
      row.shown[c] = cell;
      // In the terminal's last column the cursor waits to wrap: place it anew.
      cursor_column_ = c + 1 < terminal_columns_ ? c + 1 : -1;
    }
  }
}

void TerminalScreen::move_to(int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  emit("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalScreen::set_region(int top, int bottom) {
  if (top == region_top_ && bottom == region_bottom_) return;
  emit("\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r");
  region_top_ = top;
  region_bottom_ = bottom;
  take();
  // Setting a region puts the cursor home.
  cursor_row_ = cursor_column_ = -1;
}

void TerminalScreen::emit(std::string_view bytes) {
  out_.append(bytes);
  if (out_.size() >= kWriteOutSize) write_out();
}

void TerminalScreen::write_out() {
  if (out_.empty()) return;
  size_t written = 0;
  // A terminal that has gone away takes nothing more.
  const SysResult<void> out = write_fully(fd_, std::span(reinterpret_cast<const uint8_t*>(out_.data()), out_.size()), written);
  if (!out) {
    write_error_ = out.error().code;
    fd_ = -1;
    give_back();
  }
  out_.clear();
}

}  // namespace verider::host
