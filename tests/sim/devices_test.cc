// The device names that the file layer opens itself: how a name is
// recognised, the option lists, each device's open and its close.

#include "files/devices.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/files.h"
#include "runtime/errors.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::calls_after;
using testing::raised;

// Checks names, option lists, opens and closes of devices against tables of expected results,
// using a simulated machine in place of DOS. The parsing functions are called directly first; the
// later tests go through open_file and close_files, then look at the error raised, the file entry,
// and the machine's handles, memory blocks and log of calls. Where the log matters, its length is
// noted after Files is built, so only the calls of the step under test are compared. Each table
// loop that opens files builds a new machine per row, so no injected failure or open handle
// reaches the next row.
constexpr uint16_t kOutput = file_mode::kOutput;

// The match is anchored at the first character, so a blank, a tab, a drive or a backslash in front
// makes it no device. What follows the colon does not matter here: "com2:1200" is com2 whatever
// its options.
TEST(DeviceNames, AreTheFirstFourLettersInAnyCaseAndAColon) {
  const struct {
    const char* name;
    std::optional<DeviceKind> kind;
  } cases[] = {
      {"KYBD:", DeviceKind::keyboard}, {"Scrn:", DeviceKind::screen}, {"cons:", DeviceKind::console},
      {"COM1:", DeviceKind::com1},     {"com2:1200", DeviceKind::com2}, {"lpt1:", DeviceKind::lpt1},
      {"LPT2: BIN", DeviceKind::lpt2}, {"LpT3:x", DeviceKind::lpt3},  {"PIPE:", DeviceKind::pipe},
      {"LPT1", std::nullopt},          {" LPT1:", std::nullopt},      {"\tLPT1:", std::nullopt},
      {"LPT:", std::nullopt},          {"LPT4:", std::nullopt},       {"COM3:", std::nullopt},
      {"CON:", std::nullopt},          {"PRN:", std::nullopt},        {"LPT1X:", std::nullopt},
      {"C:LPT1:", std::nullopt},       {"\\LPT1:", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_named_by(c.name), c.kind);
  }
}

TEST(DeviceNames, OptionListsOfPrintersAndSerialPorts) {
  const struct {
    const char* options;
    // Three results are kept apart: true for BIN, false for an empty or blank list, and nullopt
    // for a list that is refused. An accepted false therefore never equals a refusal.
    std::optional<bool> binary;
  } printer_cases[] = {
      {"", false},   {"   ", false},        {"BIN", true},         {"  bin  ", true},  {"Bin", true},
      {"X", std::nullopt}, {"BINX", std::nullopt}, {"B IN", std::nullopt}, {"BIN X", std::nullopt},
      {"BIN,", std::nullopt},
  };
  for (const auto& c : printer_cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(printer_binary_option(c.options), c.binary);
  }

  // An omitted field keeps its default, as the rows below show: ",E" changes only the parity and
  // gives 9600, E, 8, 1, while ",,,2" changes only the stop bits.
  const SerialSettings defaults;
  const struct {
    const char* options;
    // nullopt means the whole list is refused; one bad field is enough. Blanks around a field are
    // dropped and the parity comes out in upper case, but a sign, a second word in a field or a
    // comma after the fourth field is refused.
    std::optional<SerialSettings> settings;
  } serial_cases[] = {
      {"", defaults},
      {"  ", defaults},
      {"1200", SerialSettings{1200, 'N', 8, 1}},
      {"115200,e,7,2", SerialSettings{115200, 'E', 7, 2}},
      {" 300 , O , 5 , 1 ", SerialSettings{300, 'O', 5, 1}},
      {",E", SerialSettings{9600, 'E', 8, 1}},
      {",,,2", SerialSettings{9600, 'N', 8, 2}},
      {"9601", std::nullopt},
      {"fast", std::nullopt},
      {"+9600", std::nullopt},
      {"9600 N", std::nullopt},
      {"9600,X", std::nullopt},
      {"9600,NO", std::nullopt},
      {"9600,N,9", std::nullopt},
      {"9600,N,4", std::nullopt},
      {"9600,N,8,3", std::nullopt},
      {"9600,N,8,1,", std::nullopt},
  };
  for (const auto& c : serial_cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(serial_settings_of(c.options), c.settings);
  }
}

TEST(DeviceOpen, EachDeviceTakesOnlyItsModes) {
  const struct {
    const char* name;
    uint16_t mode;
    uint16_t error;  // 0: opened
    // Refused rows leave this at 0, which is not compared because they have no entry. It differs
    // from the requested mode for SCRN: opened as random, whose entry records output.
    uint8_t entry_mode = 0;
  } cases[] = {
      {"KYBD:", file_mode::kInput, 0, file_mode::kInput},
      {"KYBD:", kOutput, err::kBadFileMode},
      {"SCRN:", kOutput, 0, kOutput},
      {"SCRN:", file_mode::kRandom, 0, kOutput},
      {"SCRN:", file_mode::kInput, err::kBadFileMode},
      {"SCRN:", file_mode::kAppend, err::kBadFileMode},
      {"CONS:", kOutput, 0, kOutput},
      {"CONS:", file_mode::kRandom, err::kBadFileMode},
      {"CONS:", file_mode::kInput, err::kBadFileMode},
      {"COM1:", file_mode::kInput, 0, file_mode::kInput},
      {"COM1:", file_mode::kAppend, 0, file_mode::kAppend},
      {"COM2:", file_mode::kRandom, 0, file_mode::kRandom},
      {"LPT1:", kOutput, 0, kOutput},
      {"LPT1:", file_mode::kRandom, 0, file_mode::kRandom},
      {"LPT1:", file_mode::kInput, err::kBadFileMode},
      {"LPT1:", file_mode::kAppend, err::kBadFileMode},
      // The mode is checked before the option list.
      {"LPT1:X", file_mode::kInput, err::kBadFileMode},
      {"PIPE:", kOutput, err::kFeatureRemoved},
      {"pipe:", file_mode::kInput, err::kFeatureRemoved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
    sim::SimMachine machine;
    // Only the first printer has a port, which the LPT1: rows need in order to open; without one
    // the open ends in kDeviceUnavailable.
    machine.printer_ports = {0x378, 0, 0};
    Files files(machine, machine);
    // raised gives no value when nothing was raised, and value_or(0) turns that into the table's 0
    // for an opened device.
    EXPECT_EQ(raised([&] { files.open_file(c.name, 2, -1, c.mode); }).value_or(0), c.error);
    const FileEntry* entry = files.find(2);
    // An entry must exist exactly when the open succeeded. The assertion ends the test on a
    // mismatch, so the rows after it are not run.
    ASSERT_EQ(entry != nullptr, c.error == 0);
    if (entry != nullptr) {
      EXPECT_EQ(entry->device_kind, device_named_by(c.name));
      EXPECT_EQ(entry->mode, c.entry_mode);
    }
    // Only printers and serial ports hold a DOS handle.
    const DeviceKind kind = *device_named_by(c.name);
    // The && binds tighter than the ?:, so one handle is expected only for a successful open of a
    // printer or port: 1 for COM2: as random, 0 for SCRN: and 0 for LPT1: refused as input.
    EXPECT_EQ(machine.open_handles(), c.error == 0 && (is_printer(kind) || is_serial_port(kind)) ? 1u : 0u);
  }
}

TEST(DeviceOpen, NamesAreNotConvertedButNumbersAndRecordLengthAreChecked) {
  sim::SimMachine machine;
  Files files(machine, machine);
  const size_t before = machine.calls.size();
  // No path conversion: a wildcard or a second colon in the option list is no bad name.
  files.open_file("scrn:*?:", 2, -1, kOutput);
  EXPECT_EQ(files.find(2)->device_kind, DeviceKind::screen);
  EXPECT_TRUE(calls_after(machine, before).empty());
  EXPECT_EQ(raised([&] { files.open_file("CONS:", 0, -1, kOutput); }), err::kBadFileNameOrNumber);
  // Number 2 is still held by the screen opened above, so the number is refused although the
  // device differs.
  EXPECT_EQ(raised([&] { files.open_file("CONS:", 2, -1, kOutput); }), err::kFileAlreadyOpen);
  // A record length of 0 is refused, while the -1 used elsewhere passes. The refusal must leave
  // number 3 free, since the next open takes it.
  EXPECT_EQ(raised([&] { files.open_file("CONS:", 3, 0, kOutput); }), err::kIllegalFunctionCall);
  // The other devices may be open under several numbers at once.
  files.open_file("SCRN:", 3, -1, kOutput);
  files.open_file("cons:", 4, -1, kOutput);
  files.open_file("CONS:", 5, -1, kOutput);
}

TEST(PrinterOpen, OpensTheDosPrinterDeviceInRawModeAndChecksItsPort) {
  sim::SimMachine machine;
  // The ports are listed from LPT1 on, so only LPT2 has one here; the log's "printer_port 2"
  // counts from one.
  machine.printer_ports = {0, 0x278, 0};
  Files files(machine, machine);
  const size_t before = machine.calls.size();
  files.open_file("lpt2:  Bin ", 2, -1, kOutput);
  // The order matters: the handle must exist before its device information can be read, and the
  // information is read before it is written back with the raw bit. In 00a0, 80h marks a character
  // device and 20h is raw mode. Handle 5 is the first after DOS's five standard handles.
  EXPECT_EQ(sim::texts(calls_after(machine, before)),
            (std::vector<std::string>{"open LPT2 01", "device_info 5", "set_device_info 5 00a0", "handle_is_remote 5",
                                      "printer_port 2"}));
  const FileEntry& entry = *files.find(2);
  EXPECT_EQ(entry.handle, 5);
  EXPECT_TRUE(entry.binary_device);
  files.close_files({2});
  EXPECT_EQ(machine.calls.back(), (sim::Call{.op = sim::Op::close, .handle = 5}));
  EXPECT_EQ(machine.open_handles(), 0u);

  // Every refusal leaves no entry and no handle.
  const struct {
    const char* name;
    // Prepares the machine before Files is built and the open is made, so that an injected failure
    // meets the open's own calls.
    std::function<void(sim::SimMachine&)> setup;
    uint16_t error;
  } refusals[] = {
      {"no port", [](sim::SimMachine&) {}, err::kDeviceUnavailable},
      {"another printer's port", [](sim::SimMachine& m) { m.printer_ports = {0x378, 0, 0x3BC}; },
       err::kDeviceUnavailable},
      {"DOS refuses the open",
       [](sim::SimMachine& m) { m.fail(sim::Op::open, dos_failure(dos_error::kAccessDenied)); },
       err::kDeviceUnavailable},
      {"out of paper at the open",
       [](sim::SimMachine& m) { m.fail(sim::Op::open, critical_failure(critical_code::kOutOfPaper, true)); },
       err::kOutOfPaper},
      {"no device information",
       [](sim::SimMachine& m) { m.fail(sim::Op::device_info, dos_failure(dos_error::kAccessDenied)); },
       err::kDeviceUnavailable},
      {"raw mode refused",
       [](sim::SimMachine& m) { m.fail(sim::Op::set_device_info, dos_failure(dos_error::kAccessDenied)); },
       err::kDeviceUnavailable},
      // DOS 2 cannot tell a redirected printer: only the port counts.
      {"redirected on DOS 2",
       [](sim::SimMachine& m) {
         // This machine has no printer port, so the redirected LPT2 is all that could speak for
         // the printer, and on this version it must not be enough.
         m.dos_version = {2, 10};
         m.remote_devices = {"LPT2"};
       },
       err::kDeviceUnavailable},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    sim::SimMachine refused;
    c.setup(refused);
    Files refused_files(refused, refused);
    EXPECT_EQ(raised([&] { refused_files.open_file("LPT2:", 2, -1, kOutput); }), c.error);
    EXPECT_EQ(refused_files.find(2), nullptr);
    // Rows that fail after DOS has granted the open, such as a refused raw mode, hold a handle by
    // then, and the open must close it before raising its error.
    EXPECT_EQ(refused.open_handles(), 0u);
  }

  // A bad option list is refused before DOS is asked anything.
  sim::SimMachine bad_option;
  Files bad_option_files(bad_option, bad_option);
  const size_t start = bad_option.calls.size();
  // The option must be BIN as a whole word, so BINARY is refused. The error is kBadFileName
  // although this machine has no printer port either, which shows that the list is judged first.
  EXPECT_EQ(raised([&] { bad_option_files.open_file("LPT1:BINARY", 2, -1, kOutput); }), err::kBadFileName);
  EXPECT_TRUE(calls_after(bad_option, start).empty());
}

TEST(SerialOpen, SetsTheLineAndTakesItsBufferFromDosMemory) {
  sim::SimMachine machine;
  Files files(machine, machine);
  const size_t before = machine.calls.size();
  files.open_file("com2:1200,E,7,2", 2, -1, kOutput);
  // The buffer is obtained before the port is opened, and the line is set last, through the new
  // handle. DOS counts memory in paragraphs of 16 bytes, so the 16 asked for are the 256 bytes of
  // buffer_size.
  EXPECT_EQ(sim::texts(calls_after(machine, before)),
            (std::vector<std::string>{"allocate_memory 16", "open COM2 01", "set_serial_settings 5 1200 E 7 2"}));
  EXPECT_EQ(machine.serial_settings["COM2"], (SerialSettings{1200, 'E', 7, 2}));
  EXPECT_EQ(files.find(2)->buffer_size, 256);
  files.open_file("COM1:", 3, -1, file_mode::kRandom);
  EXPECT_EQ(machine.serial_settings["COM1"], SerialSettings{});
  // The open is the last call but one because setting the line follows it. Random mode opens the
  // port for reading and writing, 02h, where output used 01h.
  EXPECT_EQ(machine.calls[machine.calls.size() - 2], (sim::Call{.op = sim::Op::open, .path = "COM1", .mode = 0x02}));
  EXPECT_EQ(machine.memory_blocks(), 2u);
  files.close_files({2, 3});
  EXPECT_EQ(machine.memory_blocks(), 0u);
  EXPECT_EQ(machine.open_handles(), 0u);

  const struct {
    const char* name;
    std::function<void(sim::SimMachine&)> setup;
    uint16_t error;
  } refusals[] = {
      {"bad options", [](sim::SimMachine&) {}, err::kBadFileName},
      {"port not there", [](sim::SimMachine& m) { m.missing_ports = {"COM1"}; }, err::kDeviceUnavailable},
      {"not ready", [](sim::SimMachine& m) {
         // Setting the line is the last of the three calls, so this failure finds both a buffer
         // and a handle to give back.
         m.fail(sim::Op::set_serial_settings, critical_failure(critical_code::kNotReady, true));
       }, err::kDeviceTimeout},
      {"DOS refuses the open",
       [](sim::SimMachine& m) { m.fail(sim::Op::open, dos_failure(dos_error::kTooManyOpenFiles)); },
       err::kDeviceUnavailable},
      {"memory arena damaged",
       [](sim::SimMachine& m) { m.fail(sim::Op::allocate_memory, dos_failure(dos_error::kArenaDamaged)); },
       err::kDosMemoryArenaError},
      {"not enough memory",
       [](sim::SimMachine& m) { m.fail(sim::Op::allocate_memory, dos_failure(dos_error::kNotEnoughMemory)); },
       err::kOutOfMemory},
      {"other memory failure",
       [](sim::SimMachine& m) { m.fail(sim::Op::allocate_memory, dos_failure(dos_error::kInvalidBlock)); },
       err::kFarHeapCorrupt},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    sim::SimMachine refused;
    c.setup(refused);
    Files refused_files(refused, refused);
    // The row for bad options is told by its expected error and gets a list with a fifth field;
    // the other rows use a plain name, so that only their setup can make the open fail.
    const char* name = c.error == err::kBadFileName ? "COM1:9600,N,8,1,1" : "COM1:";
    EXPECT_EQ(raised([&] { refused_files.open_file(name, 2, -1, kOutput); }), c.error);
    EXPECT_EQ(refused_files.find(2), nullptr);
    EXPECT_EQ(refused.open_handles(), 0u);
    // Since the buffer is allocated before the open, a refused open must free it again.
    EXPECT_EQ(refused.memory_blocks(), 0u);
  }
}

TEST(DeviceClose, ClosesPrinterAndPortHandlesAndFreesThePortBuffer) {
  sim::SimMachine machine;
  machine.printer_ports = {0x378, 0, 0};
  Files files(machine, machine);
  // The screen and the console take no DOS handle, so the printer gets handle 5 and the port 6.
  files.open_file("SCRN:", 1, -1, kOutput);
  files.open_file("LPT1:", 2, -1, kOutput);
  files.open_file("COM1:", 3, -1, kOutput);
  files.open_file("CONS:", 4, -1, kOutput);
  const size_t before = machine.calls.size();
  files.close_files({1, 2, 3, 4});
  // The port is closed before the printer although the list names the printer first, so the calls
  // do not follow the order of the list. The port's handle is closed before its buffer is freed.
  EXPECT_EQ(sim::texts(calls_after(machine, before)),
            (std::vector<std::string>{"close 6", "free_memory 2000", "close 5"}));
  EXPECT_FALSE(testing::any_open(files));

  const struct {
    sim::Op op;
    DosFailure failure;
    uint16_t error;
  } cases[] = {
      {sim::Op::close, dos_failure(dos_error::kInvalidHandle), err::kDeviceIoError},
      {sim::Op::free_memory, dos_failure(dos_error::kArenaDamaged), err::kDosMemoryArenaError},
      {sim::Op::free_memory, dos_failure(dos_error::kInvalidBlock), err::kFarHeapCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    sim::SimMachine refused;
    Files refused_files(refused, refused);
    refused_files.open_file("COM1:", 2, -1, kOutput);
    // Set only after the open has succeeded, so that the failure strikes while closing.
    refused.fail(c.op, c.failure);
    EXPECT_EQ(raised([&] { refused_files.close_files({2}); }), c.error);
    // The entry must go even when the close raises an error; otherwise the number would stay
    // taken.
    EXPECT_FALSE(testing::any_open(refused_files));
  }
}

}  // namespace
}  // namespace verider
