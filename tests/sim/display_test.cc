// The PC text display on the simulated machine: cells, cursor, wrapping,
// the scrolling window, the control bytes, the start-up and the end.

#include "output/display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files/files.h"
#include "output/print.h"
#include "output/screen.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::run_program;

// Each line echoed as the copy loop echoes it: a print statement to the screen.
void echo(sim::SimMachine& machine, const std::vector<std::string>& lines) {
  // Files is here because Printer needs it. No file is opened or selected, so the text goes to the
  // screen, the channel a Printer starts with.
  Files files(machine, machine);
  Screen screen(machine, machine, ScreenOutput::display);
  Printer printer(files, screen);
  for (const std::string& line : lines) printer.print_text(line, Ending::end_line);
  // Puts the cursor back in a visible shape. A later echo on the same machine builds a new Screen
  // and goes on from the state left here.
  screen.give_back();
}

// Rows "old00", "old01", ... on every row of the screen.
void fill_screen(sim::SimMachine& machine) {
  for (size_t r = 0; r < machine.screen_text.size(); ++r) {
    const std::string text = "old" + std::string(r < 10 ? "0" : "") + std::to_string(r);
    // Overwrites the first five cells and keeps the length of the row, which has to stay as wide
    // as the screen.
    machine.screen_text[r].replace(0, text.size(), text);
  }
}

// The screen text of rows joined by "\n", as SimMachine::screen() gives it.
std::string rows(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "\n" : "") + texts[i];
  return out;
}

// "oldFF" to "oldLL" (first to last, inclusive).
std::vector<std::string> old_rows(int first, int last) {
  std::vector<std::string> out;
  for (int r = first; r <= last; ++r) out.push_back("old" + std::string(r < 10 ? "0" : "") + std::to_string(r));
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  // The left operand is a copy, so a chain of old rows, new rows and old rows grows from left to
  // right without changing its parts.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Rows two cells short, one cell short and exactly full at 80 columns, the lengths at which
// wrapping and tabs change their result.
const std::string k78(78, 'A');
const std::string k79(79, 'A');
const std::string k80(80, 'A');

TEST(Display, ShowsTheEchoByTheRulesOfThePcScreen) {
  struct Case {
    const char* name;
    // May be empty: the case then starts on the machine as it is built.
    std::function<void(sim::SimMachine&)> set_up;
    std::vector<std::string> lines;
    std::string screen;
    CellPosition cursor;
    uint8_t mode = 3;
    // What reaches standard output while the display is in use. Only the bell case expects a byte
    // here.
    std::string console = "";
  };
  const auto full_screen = [](VideoMode mode, uint8_t rows, Adapter adapter, CellPosition cursor) {
    // Captures by value, because the returned function runs after the parameters are gone. The
    // mode is set before the rows are filled, since it decides how many there are.
    return [=](sim::SimMachine& m) {
      m.set_display(mode, rows, adapter);
      fill_screen(m);
      m.cursor_state.position = cursor;
    };
  };
  // Rows count from 0, so cursor {24, 0} is row 25, below the scrolling window. In the full-screen
  // case the window moves up once to make room for "new" on row 24 and once more at the line end.
  // That drops old00 and old01, leaves "new" on row 23 and an empty row 24, and old24 never moves.
  const Case cases[] = {
      {"an 80-byte line fills one row", nullptr, {k80, "b"}, k80 + "\nb", {2, 0}},
      {"an 81-byte line takes two rows", nullptr, {k80 + "A", "b"}, k80 + "\nA\nb", {3, 0}},
      {"a full screen: the window moves up and row 25 stays",
       full_screen({3, 80, 0}, 25, Adapter::vga, {24, 0}),
       {"new"},
       rows(old_rows(2, 23) + std::vector<std::string>{"new", ""} + old_rows(24, 24)),
       {23, 0}},
      {"0Ch clears every row, the last one too", full_screen({3, 80, 0}, 25, Adapter::vga, {5, 0}),
       {"ab\x0C" "cd"}, "cd", {1, 0}},
      {"0Dh and 0Ah inside a line start new rows", nullptr, {"ab\rcd\nef", "g\r\nh"},
       "ab\ncd\nef\ng\n\nh", {6, 0}},
      {"09h moves to the tab stops 9, 17, ...", nullptr, {"\tx", "1234567\ty", "12345678\tz"},
       "        x\n1234567 y\n12345678        z", {3, 0}},
      {"09h at the end of a row fills it", nullptr, {k78 + "\tq"}, k78 + "\nq", {2, 0}},
      {"07h rings the bell and the cursor stays", nullptr, {"a\x07" "b"}, "ab", {1, 0}, 3, "\x07"},
      {"0Bh goes home", nullptr, {"abc", "x\x0By"}, "ybc\nx", {1, 0}},
      {"1Eh and 1Dh stay at the window's top left", nullptr, {"\x1E\x1D" "A"}, "A", {1, 0}},
      {"1Ch from the last column goes on to the next row", nullptr, {k79 + "\x1C" "B"}, k79 + "\nB", {2, 0}},
      {"1Dh from column 1 goes to the last column of the row above", nullptr, {"a", "\x1D" "B"},
       "a" + std::string(78, ' ') + "B", {1, 0}},
      {"1Fh and 1Ch stay on the window's last row", nullptr, {std::string(30, '\x1F') + k79 + "\x1C\x1C" "B"},
       std::string(22, '\n') + k79 + "B", {23, 0}},
      {"40 columns", [](sim::SimMachine& m) { m.set_display({1, 40, 0}, 25, Adapter::cga); },
       {std::string(41, 'A')}, std::string(40, 'A') + "\nA", {2, 0}, 1},
      {"50 rows on a VGA, the cursor on row 50", full_screen({3, 80, 0}, 50, Adapter::vga, {49, 0}), {"new"},
       rows(old_rows(2, 48) + std::vector<std::string>{"new", ""} + old_rows(49, 49)), {48, 0}},
      {"43 rows on an EGA are kept", [](sim::SimMachine& m) {
         m.set_display({3, 80, 0}, 43, Adapter::ega);
         // Row 43 is the last one and outside the window. The x is written on row 42 and the line
         // end moves it to row 41, hence the 40 empty rows above it.
         m.cursor_state.position = {42, 0};
       },
       {"x"}, std::string(40, '\n') + "x", {41, 0}},
      {"50 rows on an EGA give way to 25", full_screen({3, 80, 0}, 50, Adapter::ega, {10, 3}), {"new"}, "new",
       {1, 0}},
      {"a graphics mode of 80 columns gives way to mode 3", full_screen({0x12, 80, 0}, 30, Adapter::vga, {29, 5}),
       {"new"}, "new", {1, 0}},
      {"a graphics mode of 40 columns gives way to mode 1", full_screen({0x13, 40, 0}, 25, Adapter::vga, {3, 3}),
       {std::string(41, 'A')}, std::string(40, 'A') + "\nA", {2, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine;
    if (c.set_up) c.set_up(machine);
    echo(machine, c.lines);
    EXPECT_EQ(machine.screen(), c.screen);
    // The machine answers with the number of the last row, counted from 0, so 25 rows answer 24.
    // This checks that the rows and the answer still agree after a change of mode.
    EXPECT_EQ(machine.screen_text.size(), machine.last_row_answer.value() + 1u);
    EXPECT_EQ(machine.cursor_state.position, c.cursor);
    EXPECT_EQ(machine.video.mode, c.mode);
    EXPECT_EQ(machine.standard_output, c.console);
  }
}

TEST(Display, WritesAndBlanksWithAttribute07h) {
  sim::SimMachine machine;
  fill_screen(machine);
  // A colour other than 07h in every cell tells rows that moved or stayed from rows that were
  // blanked or written.
  for (std::string& row : machine.screen_attributes) row.assign(80, '\x1E');
  machine.cursor_state.position = {24, 0};
  echo(machine, {"ab"});
  // Rows 1-23 moved up twice with their colours; the new rows are 07h, row 25 kept.
  EXPECT_EQ(machine.screen_attributes[21], std::string(80, '\x1E'));
  EXPECT_EQ(machine.screen_attributes[22], std::string(80, '\x07'));
  EXPECT_EQ(machine.screen_attributes[23], std::string(80, '\x07'));
  EXPECT_EQ(machine.screen_attributes[24], std::string(80, '\x1E'));
  // Clearing reaches row 25 as well, which scrolling leaves alone, so no cell keeps the old
  // colour.
  echo(machine, {"\x0C" "cd"});
  for (const std::string& row : machine.screen_attributes) EXPECT_EQ(row, std::string(80, '\x07'));
}

TEST(Display, HidesTheCursorWhileWritingAndGivesItBackWithItsShape) {
  const struct {
    const char* name;
    VideoMode mode;
    Adapter adapter;
    // The second shape is hidden by its start of 27h, and the third starts at 0Eh, past its end
    // 0Dh. Neither comes back as it was: each gets the default of its adapter.
    CursorShape at_start;
    CursorShape at_end;
  } cases[] = {
      {"a visible shape is kept", {3, 80, 0}, Adapter::vga, {0x06, 0x07}, {0x06, 0x07}},
      {"a hidden cursor comes back in the default shape", {3, 80, 0}, Adapter::vga, {0x27, 0x07}, {0x07, 0x07}},
      {"on the monochrome display its own default", {7, 80, 0}, Adapter::monochrome, {0x0E, 0x0D}, {0x0C, 0x0C}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine;
    machine.set_display(c.mode, 25, c.adapter);
    machine.cursor_state.shape = c.at_start;
    machine.cursor_state.position = {3, 0};
    echo(machine, {"a", "b"});
    // Room for four hex digits and the closing zero.
    char end_shape[8];
    std::snprintf(end_shape, sizeof end_shape, "%02x%02x", c.at_end.start, c.at_end.end);
    // The cursor is hidden once before the first write, not for each line. Every text moves it to
    // its end and every line end to the next row. The second move to row 5 comes from give_back,
    // which places the cursor before it shows it again.
    const std::vector<std::string> expected = {
        "set_cursor_shape 2707",    "write_cells 3 0 07 a",    "set_cursor_position 3 1",
        "set_cursor_position 4 0",  "write_cells 4 0 07 b",    "set_cursor_position 4 1",
        "set_cursor_position 5 0",  "set_cursor_position 5 0", std::string("set_cursor_shape ") + end_shape,
    };
    EXPECT_EQ(sim::texts(machine.bios_calls), expected);
  }
  // A run that shows nothing leaves the display alone.
  sim::SimMachine untouched;
  // With no line to print, the Screen is built and given back without a BIOS call, so the display
  // is taken over at the first output only.
  echo(untouched, {});
  EXPECT_TRUE(untouched.bios_calls.empty());
}

TEST(Display, TheFailureReportGoesOnBelowAPartialEcho) {
  sim::SimMachine machine =
      testing::machine_with_report("S U M M A R Y\r\none\r\n" + std::string(600, 'x') + "\r\n");
  machine.stdout_redirected = false;
  // The second read fails. The line of 600 bytes is not complete by then and is not shown, while
  // the two lines before it are.
  machine.fail(sim::Op::read, critical_failure(critical_code::kNotReady, false), 2);
  EXPECT_EQ(run_program(machine), exit_status::kFailure);
  // The report leaves one empty row below the last echoed line and does not clear the screen.
  EXPECT_EQ(machine.screen(),
            "S U M M A R Y\none\n\nDisk not ready in module VERIDER  at address 1F3C:00DE\n\n"
            "Hit any key to return to system");
  // The cursor stays below the prompt, shown again.
  EXPECT_EQ(machine.cursor_state.position, (CellPosition{6, 0}));
  EXPECT_EQ(machine.cursor_state.shape, (CursorShape{6, 7}));
}

TEST(Display, DosConsoleOutputAndTheDisplayShareTheCursor) {
  sim::SimMachine machine;
  machine.cursor_state.position = {23, 0};
  Screen screen(machine, machine, ScreenOutput::display);
  screen.screen_put("one");
  // DOS writes from where the display left the cursor, directly after "one", and its line end
  // takes the cursor out of the window to row 25.
  for (const char c : std::string("-dos\r\n")) machine.console_output(static_cast<uint8_t>(c));
  // DOS left the cursor on row 25: the display goes on one row up, after
  // moving the window.
  EXPECT_EQ(screen.screen_column(), 0);
  screen.screen_put("two");
  screen.screen_new_line();
  // The window moved twice, once to bring the cursor back for "two" and once at the line end. So
  // "one-dos" went from row 24 to row 22.
  EXPECT_EQ(machine.screen(), std::string(21, '\n') + "one-dos\ntwo");
}

TEST(Display, RedirectedOutputLeavesTheDisplayToTheDeviceScrn) {
  sim::SimMachine machine;
  machine.stdout_redirected = true;
  machine.cursor_state.position = {7, 0};
  Screen screen(machine, machine, ScreenOutput::redirected);
  // Redirected text is passed on byte for byte: 0Ch clears nothing here.
  screen.screen_put("echo\x0C");
  screen.screen_new_line();
  EXPECT_EQ(machine.standard_output, "echo\x0C\r\n");
  EXPECT_EQ(screen.screen_column(), 0);
  EXPECT_TRUE(machine.bios_calls.empty());
  // Not even the cursor is read, so redirected output depends on nothing that the display shows.
  EXPECT_EQ(machine.cursor_reads, 0);
  // The device SCRN uses the display all the same.
  EXPECT_EQ(screen.screen_width(), 80);
  screen.display_put("scrn");
  // The display has a column of its own: 4 after "scrn", although the redirected output stands at
  // column 0.
  EXPECT_EQ(screen.display_column(), 4);
  screen.display_new_line();
  EXPECT_EQ(screen.display_column(), 0);
  // The text starts on the row where the cursor was found, row 8, with seven empty rows above it.
  EXPECT_EQ(machine.screen(), std::string(7, '\n') + "scrn");
  EXPECT_EQ(machine.standard_output, "echo\x0C\r\n");
  screen.give_back();
  EXPECT_EQ(machine.cursor_state.position, (CellPosition{8, 0}));
}

TEST(Display, AConsoleThatCannotShowTheDisplayGetsTheRedirectedForm) {
  sim::SimMachine machine = testing::machine_with_report("S U M M A R Y\r\na\tb\x0C\r\n", "r.txt,*.txt");
  machine.stdout_redirected = false;
  machine.shows_display = false;
  EXPECT_EQ(run_program(machine), exit_status::kFailure);
  // The wildcard in the second name makes this run fail. It still waits for a key, although the
  // display is not used.
  EXPECT_EQ(machine.key_waits, 1);
  machine.tail = "r.txt,s.txt";
  // Drops the first run's messages, so that the comparison below sees the second run alone.
  machine.standard_output.clear();
  EXPECT_EQ(run_program(machine), exit_status::kSuccess);
  EXPECT_EQ(machine.standard_output, "S U M M A R Y\r\na\tb\x0C\r\n");
  // Covers both runs: neither the failure report nor the echo asked for the cursor.
  EXPECT_EQ(machine.cursor_reads, 0);
}

}  // namespace
}  // namespace verider
