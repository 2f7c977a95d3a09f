// DOS's devices by name on the host: NUL, the console with and without a
// terminal, a terminal reached by a host name, printers and serial ports
// and their lines.

#include "platform/host/dos/handles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/console/host_bios.h"
#include "platform/host/dos/host_dos.h"
#include "platform/host/sys/ports.h"
#include "host_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::drain;
using testing::in_child;
using testing::Pty;
using testing::have_pseudo_terminals;

// Opens DOS device names, and host terminals reached through a path, and checks how each handle
// describes itself and where its bytes go. A device name opens even if the hardware behind it is
// absent; the failure then comes from the first call that needs the hardware. Pseudo terminals
// stand in for the console and for serial ports, so the tests can read back both the output and
// the line settings. Settings that a run makes on a port last until its close or the end of
// HostDos, after which the line is as it was found.
TEST(HostDosDevices, DeviceNamesOpenInEveryDirectoryWithAnyExtension) {
  testing::TempDir tree;
  host::Console console;
  HostDos dos(console, {}, {});
  // The whole name before the extension has to match, so NULL and CONFIG.SYS are ordinary files
  // that do not exist, and the numbers stop at LPT3 and COM4. A directory in front must exist even
  // for a device: NOSUCH\NUL.DAT fails by its path.
  const struct {
    std::string path;
    uint16_t info;  // 0: no device, so no such file
    uint16_t error = dos_error::kFileNotFound;
  } cases[] = {
      {"NUL", 0x8084},
      {"nul.txt", 0x8084},
      {tree.dos("NUL.DAT"), 0x8084},
      {tree.dos("NOSUCH\\NUL.DAT"), 0, dos_error::kPathNotFound},
      {"C:\\Con", 0x8083},
      {"PRN", 0x8080},
      {"lpt1", 0x8080},
      {"LPT3.X", 0x8080},
      {"AUX", 0x8080},
      {"COM4", 0x8080},
      {tree.dos("NULL"), 0},
      {tree.dos("LPT4"), 0},
      {tree.dos("COM5"), 0},
      {tree.dos("CONFIG.SYS"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DosResult<Handle> h = dos.open(c.path, 1);
    if (c.info == 0) {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.failure(), dos_failure(c.error));
      continue;
    }
    ASSERT_TRUE(h.ok());
    // A device is no file on the disk, so there is nothing by which two names could be found to be
    // the same file.
    EXPECT_FALSE(dos.identity(c.path).has_value());
    EXPECT_EQ(dos.device_info(h.value()).value(), c.info);
    // Passes the low byte alone. The check below expects the high byte to be kept: a device at
    // 0x8084 still answers with 0x80 on top, plus the raw mode bit.
    ASSERT_TRUE(dos.set_device_info(h.value(), (c.info | device_bits::kRawMode) & 0xFF).ok());
    EXPECT_EQ(dos.device_info(h.value()).value(), c.info | device_bits::kRawMode);
    EXPECT_TRUE(dos.close(h.value()).ok());
  }

  const DosResult<Handle> nul = dos.create(tree.dos("NUL.TXT"), 0);
  ASSERT_TRUE(nul.ok());
  // Creating a device name opens the device and must leave no file in the directory.
  EXPECT_FALSE(tree.exists("NUL.TXT"));
  // NUL reports all 9 bytes as written, and a read from it reports 0, the end of the file.
  EXPECT_EQ(dos.write(nul.value(), bytes("swallowed")).value(), 9);
  uint8_t buffer[8];
  EXPECT_EQ(dos.read(nul.value(), buffer).value(), 0);
  EXPECT_TRUE(dos.close(nul.value()).ok());
}

TEST(HostDosDevices, APrinterThatIsNotThereIsNotReady) {
  // LPT numbers start at 1 and the host's lp nodes at 0, so LPT3 is /dev/lp2. If that opens, the
  // write below could succeed.
  if (testing::device_opens_for_writing("/dev/lp2")) GTEST_SKIP() << "this machine has a third printer port";
  host::Console console;
  HostDos dos(console, {}, {});
  const DosResult<Handle> h = dos.open("LPT3", 1);
  // The open succeeds without a printer; programs learn of it from the write.
  ASSERT_TRUE(h.ok());
  const DosResult<uint16_t> written = dos.write(h.value(), bytes("x"));
  ASSERT_FALSE(written.ok());
  // This is a critical failure, not an ordinary DOS error code such as the ones a failed open
  // gives.
  EXPECT_EQ(written.failure(), critical_failure(critical_code::kNotReady, true));
  EXPECT_EQ(dos.extended_error(), 0x15);
  EXPECT_TRUE(dos.close(h.value()).ok());
}

TEST(HostDosDevices, ConsoleWithoutTerminalWritesInOrderWithStandardOutput) {
  const std::string result = in_child([] {
    ::setsid();  // no controlling terminal any more
    int out[2];
    if (::pipe(out) != 0) return std::string("no pipe");
    ::dup2(out[1], STDOUT_FILENO);
    // The inner block ends the console and HostDos before the pipe is drained, so output that they
    // still hold is part of the result.
    std::string seen;
    {
      host::Console console;
      HostDos dos(console, {}, {});
      (void)dos.write(kStdout, bytes("a"));
      const DosResult<Handle> con = dos.open("CON", 1);
      if (!con.ok()) return std::string("no CON");
      seen = std::to_string(dos.device_info(con.value()).value()) + " ";
      (void)dos.write(con.value(), bytes("b"));
      // The third way out: a handle for standard output, a handle for CON and direct console
      // output share one pipe, and their bytes must not overtake each other.
      dos.console_output('c');
      (void)dos.write(kStdout, bytes("\xC0"));
      dos.terminate(0);
    }
    return seen + drain(out[0]);
  });
  // Without a terminal the byte 0xC0 passes unchanged, where a terminal would get a character in
  // UTF-8. CON still describes itself as the console.
  EXPECT_EQ(result, std::to_string(0x8083) + " abc\xC0");
}

TEST(HostDosDevices, ATerminalReachedThroughAHostNameIsTheConsole) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  const Pty pty;
  testing::TempDir tree;
  // The link gives the terminal a name that DOS can spell; what it leads to decides, not the name.
  fs::create_symlink(::ptsname(pty.master), tree.host("TTY"));
  host::Console console;
  HostDos dos(console, {}, {});
  const DosResult<Handle> opened = dos.open(tree.dos("TTY"), 1);
  // Create on a terminal opens it as open does; it must not put a regular file in place of the
  // link.
  const DosResult<Handle> created = dos.create(tree.dos("TTY"), 0);
  for (const DosResult<Handle>* handle : {&opened, &created}) {
    ASSERT_TRUE(handle->ok());
    EXPECT_EQ(dos.device_info(handle->value()).value(), 0x8083);
    EXPECT_EQ(dos.handle_identity(handle->value()), std::nullopt);
    // The count is in DOS bytes: 4 are taken, though they become 7 bytes of UTF-8 on the terminal.
    EXPECT_EQ(dos.write(handle->value(), bytes("\x1B[c\x9B")).value(), 4);
    // Control bytes are shown as the characters of the DOS code page, 0x1B as an arrow and 0x9B as
    // a cent sign, so the terminal does not obey them as the start of a command.
    EXPECT_EQ(drain(pty.master), "←[c¢");
    EXPECT_TRUE(dos.close(handle->value()).ok());
  }
}

TEST(HostDosDevices, PrinterPortsRemoteHandlesAndSerialSettings) {
  host::Console console;
  HostDos dos(console, {}, {});
  HostBios bios(console);
  // A printer has a port exactly when its device opens for writing.
  EXPECT_EQ(bios.printer_port(1) != 0, testing::device_opens_for_writing("/dev/lp0"));
  // There is no fourth printer, whatever the host has.
  EXPECT_EQ(bios.printer_port(4), 0);
  const DosResult<Handle> nul = dos.open("NUL", 1);
  ASSERT_TRUE(nul.ok());
  EXPECT_FALSE(dos.handle_is_remote(nul.value()).value());
  // Handle 200 was never opened, so the question itself fails instead of being answered with
  // false.
  EXPECT_EQ(dos.handle_is_remote(200).failure(), dos_failure(dos_error::kInvalidHandle));
  // A device that is no serial port refuses the call as such; the COM4 case below is a port, but
  // one whose host device is missing.
  EXPECT_EQ(dos.set_serial_settings(nul.value(), {}).failure(), dos_failure(dos_error::kInvalidFunction));
  // COM4 is /dev/ttyS3, as the host counts from 0. On a machine that has it the settings could
  // succeed, so this part is left out.
  if (!testing::device_opens_for_writing("/dev/ttyS3")) {
    const DosResult<Handle> port = dos.open("COM4", 1);
    ASSERT_TRUE(port.ok());
    EXPECT_EQ(dos.set_serial_settings(port.value(), {}).failure(), dos_failure(dos_error::kFileNotFound));
    EXPECT_TRUE(dos.close(port.value()).ok());
  }
  EXPECT_TRUE(dos.close(nul.value()).ok());
}

TEST(HostSerialLine, RawModeWithTheSettingsAndNoHandshake) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  const Pty pty;
  const int line = pty.terminal;
  ASSERT_GE(line, 0);
  ASSERT_TRUE(host::configure_serial_line(line, SerialSettings{1200, 'O', 7, 2}).ok());
  termios mode{};
  ASSERT_EQ(::tcgetattr(line, &mode), 0);
  EXPECT_EQ(::cfgetospeed(&mode), B1200);
  // A pseudo terminal keeps 8 data bits without parity whatever it is told;
  // odd parity and the stop bits show that the settings reached it.
  EXPECT_EQ(mode.c_cflag & (PARODD | CSTOPB | CLOCAL), static_cast<tcflag_t>(PARODD | CSTOPB | CLOCAL));
  EXPECT_EQ(mode.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  EXPECT_EQ(mode.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  // The default settings have to clear what the first call set: odd parity and the second stop bit
  // must be gone, and the speed goes from 1200 to 9600.
  ASSERT_TRUE(host::configure_serial_line(line, SerialSettings{}).ok());
  ASSERT_EQ(::tcgetattr(line, &mode), 0);
  EXPECT_EQ(::cfgetospeed(&mode), B9600);
  EXPECT_EQ(mode.c_cflag & (PARODD | CSTOPB), 0u);
  // termios has no constant for 9601, so it is refused and not rounded to 9600. The next line uses
  // a descriptor number far above the open ones.
  EXPECT_EQ(host::configure_serial_line(line, SerialSettings{9601, 'N', 8, 1}).error().code, EINVAL);
  EXPECT_EQ(host::configure_serial_line(pty.master + 1000, SerialSettings{}).error().code, EBADF);
}

TEST(HostSerialLine, APortGetsItsOwnSettingsBackAtItsCloseAndAtTheEnd) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  const Pty pty;
  ASSERT_GE(pty.terminal, 0);
  const std::string line = ::ptsname(pty.master);
  // The line starts at 2400, a speed that neither run_settings nor the default uses, so settings
  // left over from the run cannot pass for the original ones.
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.terminal, &before), 0);
  ::cfsetospeed(&before, B2400);
  ::cfsetispeed(&before, B2400);
  ASSERT_EQ(::tcsetattr(pty.terminal, TCSANOW, &before), 0);
  // Read back because a terminal may keep something other than what it was told; the comparison
  // needs what it really reports.
  ASSERT_EQ(::tcgetattr(pty.terminal, &before), 0);
  const auto settings_now = [&pty] {
    termios now{};
    EXPECT_EQ(::tcgetattr(pty.terminal, &now), 0);
    return now;
  };
  // Compares field by field, since padding or unused bytes in termios could differ without meaning
  // anything.
  const auto same = [](const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && ::cfgetospeed(&a) == ::cfgetospeed(&b);
  };
  // Sends any port name to the pseudo terminal. The path is captured by value, so the function
  // does not depend on the local string.
  const HostDosSettings on_the_pty{.port_device = [line](const DosDevice&) { return line; }};
  const SerialSettings run_settings{19200, 'E', 7, 1};
  {
    host::Console console;
    HostDos dos{console, {}, {}, on_the_pty};
    const DosResult<Handle> port = dos.open("COM1", 1);
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(dos.set_serial_settings(port.value(), run_settings).ok());
    const termios during = settings_now();
    EXPECT_EQ(::cfgetospeed(&during), B19200);
    // A second change before the close: what comes back must be the state before the first one,
    // not run_settings.
    ASSERT_TRUE(dos.set_serial_settings(port.value(), SerialSettings{}).ok());
    ASSERT_TRUE(dos.write(port.value(), bytes("summary\r\n")).ok());
    EXPECT_TRUE(dos.close(port.value()).ok());
    EXPECT_TRUE(same(settings_now(), before));
    // A port that the run leaves open gets them back at the end of the run.
    const DosResult<Handle> left_open = dos.open("COM1", 1);
    ASSERT_TRUE(left_open.ok());
    ASSERT_TRUE(dos.set_serial_settings(left_open.value(), run_settings).ok());
    // Shows that the settings really were changed, so the check after the block proves a
    // restoration.
    EXPECT_FALSE(same(settings_now(), before));
  }
  EXPECT_TRUE(same(settings_now(), before));
  // The text arrives with its single carriage return: with output processing off, the line feed is
  // not expanded into another pair.
  EXPECT_EQ(drain(pty.master), "summary\r\n");
}

}  // namespace
}  // namespace verider
