// The BIOS teletype on a small screen that records what it is told.

#include "platform/teletype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verider {
namespace {

// A screen of 4 x 3 cells.
struct Recorded final : TeletypeScreen {
  std::vector<std::string> rows{"....", "....", "...."};
  int rings = 0;
  void ring() override { ++rings; }
  // The checked at() throws for a cell outside the 4 x 3 screen, so a wrong cursor fails the test
  // instead of writing past a row.
  void put(CellPosition at, uint8_t character) override { rows.at(at.row).at(at.column) = static_cast<char>(character); }
  void scroll_one_row() override {
    // Dropping the top row and adding a blank one below keeps the count at three.
    rows.erase(rows.begin());
    rows.push_back("....");
  }
};

TEST(Teletype, MovesTheCursorWrapsAndScrollsAsTheBiosDoes) {
  // Positions are row, then column. In the case "q\n" from {2, 1}, q lands in column 1, the cursor
  // moves to column 2, and LF scrolls q up to row 1 while the cursor keeps its row and column.
  const struct {
    const char* name;
    CellPosition from;
    std::string bytes;
    std::vector<std::string> rows;
    CellPosition to;
    int rings = 0;
  } cases[] = {
      {"characters move right", {0, 0}, "ab", {"ab..", "....", "...."}, {0, 2}},
      {"the last column ends the row", {0, 2}, "cd", {"..cd", "....", "...."}, {1, 0}},
      {"CR LF", {0, 3}, "\r\nx", {"....", "x...", "...."}, {1, 1}},
      {"BS stops at the first column", {1, 1}, "\b\bz", {"....", "z...", "...."}, {1, 1}},
      {"BEL rings and moves nothing", {2, 1}, "\a", {"....", "....", "...."}, {2, 1}, 1},
      {"LF on the last row scrolls", {2, 1}, "q\n", {"....", ".q..", "...."}, {2, 2}},
      {"the last cell scrolls", {2, 3}, "e", {"....", "...e", "...."}, {2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded screen;
    CellPosition cursor = c.from;
    // The cursor carries over from byte to byte, so the final position reflects the whole string.
    for (const char byte : c.bytes) teletype(static_cast<uint8_t>(byte), cursor, 4, 3, screen);
    EXPECT_EQ(screen.rows, c.rows);
    EXPECT_EQ(cursor, c.to);
    EXPECT_EQ(screen.rings, c.rings);
  }
}

}  // namespace
}  // namespace verider
