// The print statement on the device channels: the printer rules with the
// shared printer column, the console, the screen device and the serial
// ports, each with its fit rule and line end.

#include "output/device_channels.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "output/print.h"
#include "runtime/errors.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::calls_after;
using testing::raised;

// Each test prints through Printer on a simulated machine and then compares the bytes a device
// received, or the recorded calls, with the expected ones. A statement first selects its file
// number, which picks the device behind it, and then passes text whose Ending decides whether the
// line stays open. Columns, buffers and injected failures live in the machine and its parts, so
// the cases build a fresh Machine.
constexpr uint16_t kOutput = file_mode::kOutput;

/// The program's parts on a machine whose first printer has its port, with
/// standard output redirected.
struct Machine {
  // The body runs after all members are built, so Files, Screen and Printer already exist when the
  // port and the redirection are set.
  Machine() {
    sim.printer_ports = {0x378, 0, 0};
    sim.stdout_redirected = true;
  }
  sim::SimMachine sim;
  // Members are built in the order of declaration: sim must come before the parts that use it, and
  // files and screen before printer.
  Files files{sim, sim};
  Screen screen{sim, sim, ScreenOutput::redirected};
  Printer printer{files, screen};

  /// One print statement of a whole line to file `number`.
  void print_line(uint16_t number, const std::string& text) {
    // Selecting before each statement is necessary, because a statement that ends its line gives
    // the channel back to the screen.
    printer.select_output(number);
    printer.print_text(text, Ending::end_line);
  }
};

std::string text(size_t count, char c = 'P') { return std::string(count, c); }

TEST(PrinterChannel, BreaksLinesAtTheSharedColumnAndEndsThemWithCrLf) {
  const std::string crlf = "\r\n";
  const struct {
    const char* name;
    std::function<void(Machine&)> steps;
    std::string printed;
    uint16_t error = 0;
  } cases[] = {
      {"80 bytes: the break, then the line end",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         // The 80th byte fills the line and brings a CR LF of its own. The end of the statement
         // adds a second one, so an empty line follows.
         m.print_line(2, text(80));
       },
       text(80) + crlf + crlf},
      {"79 bytes",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         m.print_line(2, text(79));
       },
       text(79) + crlf},
      {"200 bytes",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         // 200 bytes are 80 + 80 + 40: the two full lines break by themselves, and the last 40 get
         // only the statement's line end.
         m.print_line(2, text(200));
       },
       text(80) + crlf + text(80) + crlf + text(40) + crlf},
      {"BIN: the bytes unchanged and no break",
       [](Machine& m) {
         m.files.open_file("lpt1: bin", 2, -1, kOutput);
         m.print_line(2, text(80));
         m.print_line(2, text(79));
         m.print_line(2, text(200) + "\r\n\b");
       },
       text(80) + crlf + text(79) + crlf + text(200) + "\r\n\b" + crlf},
      {"08h takes a column back, other control bytes none",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         // Column 79 goes back to 78 with 08h, then x makes 79 and y makes 80, which brings the
         // break before the line end.
         m.print_line(2, text(79) + "\bxy");
         // At column 0 the 08h is sent but the column stays 0. The three control bytes add
         // nothing, so 40 + 40 reaches exactly 80 and breaks.
         m.print_line(2, text(1, '\b') + text(40) + "\x07\x1B\t" + text(40));
       },
       text(79) + "\bxy" + crlf + crlf + "\b" + text(40) + "\x07\x1B\t" + text(40) + crlf + crlf},
      {"a CR in a text sets the column to 0 and gets its LF",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         // Without the reset at the CR the column would pass 80 in the second half and put a break
         // inside it.
         m.print_line(2, text(50) + "\r" + text(50));
       },
       text(50) + crlf + text(50) + crlf},
      {"a LF of the text itself is always sent",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         // The CR already got its LF, so the text's own LF follows as a second one. The last LF
         // does not replace the statement's CR LF either.
         m.print_line(2, "a\r\nb\n");
       },
       "a\r\n\nb\n" + crlf},
      {"two entries on one printer share its column",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         m.files.open_file("lpt1:", 3, -1, kOutput);
         m.printer.select_output(2);
         m.printer.print_text(text(50, 'a'), Ending::keep_line);
         // Column 50 of 80: the text of 40 does not fit and starts a new line.
         m.printer.select_output(3);
         m.printer.print_text(text(40, 'b'), Ending::end_line);
         // The line end through number 3 set the column to 0, so 30 bytes fit. A column kept for
         // each number would still be 50 here, and 50 + 30 = 80 would add a break.
         m.print_line(2, text(30, 'c'));
       },
       text(50, 'a') + crlf + text(40, 'b') + crlf + text(30, 'c') + crlf},
      {"a printer redirected to the network needs no port",
       [](Machine& m) {
         m.sim.printer_ports = {};
         m.sim.remote_devices = {"LPT1"};
         m.files.open_file("LPT1:", 2, -1, kOutput);
         m.print_line(2, "net");
       },
       "net" + crlf},
      {"no printer port",
       [](Machine& m) {
         m.sim.printer_ports = {};
         m.files.open_file("LPT1:", 2, -1, kOutput);
       },
       "", err::kDeviceUnavailable},
      {"a write that DOS refuses",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         // The third write fails. With one write per byte, a and b are already on the printer when
         // the error is raised.
         m.sim.fail(sim::Op::write, dos_failure(dos_error::kAccessDenied), 3);
         m.print_line(2, "abcd");
       },
       "ab", err::kDeviceUnavailable},
      {"a byte the printer does not take",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         // The second write succeeds but takes 0 bytes, which must count as an error just like a
         // refusal.
         m.sim.short_write(2, 0);
         m.print_line(2, "abcd");
       },
       "a", err::kDeviceUnavailable},
      {"out of paper",
       [](Machine& m) {
         m.files.open_file("LPT1:", 2, -1, kOutput);
         m.sim.fail(sim::Op::write, critical_failure(critical_code::kOutOfPaper, true));
         m.print_line(2, "abcd");
       },
       "", err::kOutOfPaper},
      {"a serial port open under another number",
       [](Machine& m) {
         // The first open succeeds. The second names the same port in other letters and with
         // options, and is still refused.
         m.files.open_file("COM1:", 2, -1, kOutput);
         m.files.open_file("com1:1200", 3, -1, kOutput);
       },
       "", err::kFileAlreadyOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // No error raised reads as 0, the default of the cases that succeed.
    EXPECT_EQ(raised([&] { c.steps(m); }).value_or(0), c.error);
    // The output is compared after an error too, which shows how much was sent before it.
    EXPECT_EQ(m.sim.device_output("LPT1"), c.printed);
  }
}

TEST(PrinterChannel, SendsOneDosWritePerByte) {
  Machine m;
  m.files.open_file("LPT1:", 2, -1, kOutput);
  const size_t before = m.sim.calls.size();
  m.print_line(2, "ab");
  // Four writes of one byte to handle 5: a, b, CR and LF. The line end is not sent as a pair.
  EXPECT_EQ(sim::texts(calls_after(m.sim, before)), std::vector<std::string>(4, "write 5 1"));
  // The statement to the printer leaves the screen as the channel.
  m.printer.print_text("echo", Ending::end_line);
  EXPECT_EQ(m.sim.standard_output, "echo\r\n");
}

TEST(ConsoleChannel, EveryByteGoesToDirectConsoleOutputWithoutWidth) {
  Machine m;
  m.files.open_file("CONS:", 2, -1, kOutput);
  const size_t before = m.sim.calls.size();
  m.print_line(2, "a\x1A");
  EXPECT_EQ(
      sim::texts(calls_after(m.sim, before)),
      (std::vector<std::string>{"console_output 61", "console_output 1a", "console_output 0d", "console_output 0a"}));
  m.sim.standard_output.clear();
  m.printer.select_output(2);
  // keep_line leaves file 2 selected, so the next text needs no new selection. 70 + 300 bytes come
  // out as one line of 370, with no break at 80.
  m.printer.print_text(text(70), Ending::keep_line);
  m.printer.print_text(text(300), Ending::end_line);
  EXPECT_EQ(m.sim.standard_output, text(370) + "\r\n");
}

TEST(ScreenChannel, UsesTheScreenWidthAndTheDisplayColumnAndEndsWithCr) {
  // The display, although standard output is redirected.
  Machine m;
  m.files.open_file("SCRN:", 2, -1, kOutput);
  m.printer.select_output(2);
  m.printer.print_text(text(70, 'a'), Ending::keep_line);
  // 70 + 20 would pass the width of 80, so the second text starts on a new row as a whole.
  m.printer.print_text(text(20, 'b'), Ending::end_line);
  m.printer.print_text("echo", Ending::end_line);
  EXPECT_EQ(m.sim.screen(), text(70, 'a') + "\n" + text(20, 'b'));
  EXPECT_EQ(m.sim.cursor_state.position, (CellPosition{2, 0}));
  EXPECT_EQ(m.sim.standard_output, "echo\r\n");
}

TEST(SerialChannel, SendsEachStatementFromItsBufferWithCrAsLineEnd) {
  Machine m;
  m.files.open_file("COM1:", 2, -1, kOutput);
  const size_t before = m.sim.calls.size();
  m.print_line(2, "abc");
  m.printer.select_output(2);
  m.printer.print_text(text(70), Ending::keep_line);
  m.printer.print_text(text(230), Ending::end_line);
  // The first statement is one write of 4 bytes, the CR included. The 70 bytes cause no write yet;
  // with the next 230 and the CR they make 301, sent as a full buffer of 256 and a rest of 45.
  EXPECT_EQ(sim::texts(calls_after(m.sim, before)),
            (std::vector<std::string>{"write 5 4", "write 5 256", "write 5 45"}));
  EXPECT_EQ(m.sim.device_output("COM1"), "abc\r" + text(300) + "\r");

  const struct {
    DosFailure failure;
    uint16_t error;
  } failures[] = {
      {dos_failure(dos_error::kAccessDenied), err::kDeviceIoError},
      {critical_failure(critical_code::kNotReady, true), err::kDeviceTimeout},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.error);
    Machine f;
    f.files.open_file("COM2:", 2, -1, kOutput);
    f.sim.fail(sim::Op::write, c.failure);
    EXPECT_EQ(raised([&] { f.print_line(2, "abc"); }), c.error);
    // A failed write does not close the file: the entry stays.
    EXPECT_NE(f.files.find(2), nullptr);
  }
  Machine short_port;
  short_port.files.open_file("COM2:", 2, -1, kOutput);
  // The first write takes only 2 of the 4 bytes of "abc" and its CR, and a partly taken buffer is
  // an error too.
  short_port.sim.short_write(1, 2);
  EXPECT_EQ(raised([&] { short_port.print_line(2, "abc"); }), err::kDeviceIoError);
}

}  // namespace
}  // namespace verider
