#pragma once
// The PC's text screen drawn on a terminal: its cells, and a renderer that
// writes to the terminal only what changed, on the bottom-left of the
// terminal, with the terminal's own scrolling inside a scroll region.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios.h"

namespace verider::host {

class TerminalScreen {
 public:
  /// A screen of `columns` x `rows` cells drawn on the terminal on `fd`
  /// (none for -1): its last row on the terminal's last row, its first
  /// column on the terminal's first. Cells start as whatever the terminal
  /// shows there, which is never drawn over until the program writes it.
  TerminalScreen(int fd, unsigned columns, unsigned rows);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  unsigned columns() const { return columns_; }
  unsigned rows() const { return static_cast<unsigned>(rows_.size()); }
  /// The cell shown at a place of the terminal (1-based): a place above the
  /// screen is its first row, one right of it its last column.
  CellPosition cell_at(unsigned terminal_row, unsigned terminal_column) const;

  /// Character bytes into consecutive cells of one row, within the row.
  void write(CellPosition at, std::string_view characters);
  /// The rows of the window move up by `lines`, the rows that come in
  /// blank; 0 lines blanks the window. A window of whole rows scrolls on the
  /// terminal too, so only the new rows are drawn.
  void scroll_up(Window window, unsigned lines);
  /// Where the terminal's cursor stands when output is written out.
  void place_cursor(CellPosition at);
  void show_cursor(bool shown);
  void bell();
  /// Draws what changed and writes everything out.
  void flush();
  /// Flushes, then gives the terminal back: no scroll region, the cursor
  /// shown at its place.
  void release();
  /// The errno of the write that failed, after which nothing more is drawn;
  /// 0 while every write went out.
  int write_error() const { return write_error_; }

 private:
  /// A cell: the character byte, or kForeign for what the terminal showed
  /// before.
  using Cell = uint16_t;
  static constexpr Cell kForeign = 0x100;
  static constexpr Cell kBlank = 0x20;
  struct Row {
    std::vector<Cell> cells;
    /// What the terminal shows in these cells.
    std::vector<Cell> shown;
    bool dirty = false;
  };

  void follow_terminal_changes();
  void place_terminal_cursor();
  void draw_changes();
  void move_to(int row, int column);
  void set_region(int top, int bottom);
  /// The terminal's default colours, once until the terminal changes.
  void set_colours();
  /// The scroll region or hidden cursor is noted for a signal that ends the
  /// run, until give_back().
  void take();
  void give_back();
  void emit(std::string_view bytes);
  void write_out();
  bool drawing() const { return fd_ >= 0; }
  /// The terminal row (0-based) of the screen's first row; below 0 when the
  /// terminal has fewer rows than the screen.
  int origin() const { return terminal_rows_ - static_cast<int>(rows()); }

  int fd_;
  unsigned columns_;
  std::vector<Row> rows_;
  int terminal_rows_ = 0;
  int terminal_columns_ = 0;
  /// The terminal's cursor (0-based), -1 where unknown.
  int cursor_row_ = -1;
  int cursor_column_ = -1;
  /// The scroll region set on the terminal, -1 for none known.
  int region_top_ = -1;
  int region_bottom_ = -1;
  /// A scroll region was set or the cursor hidden, which the end undoes.
  bool taken_ = false;
  CellPosition cursor_;
  bool cursor_shown_ = true;
  bool cursor_shown_on_terminal_ = true;
  /// The terminal's default colours are set (SGR 0).
  bool colours_set_ = false;
  int write_error_ = 0;
  std::string out_;
};

}  // namespace verider::host
