// The rules of single DOS names: the stored form of a typed component and
// the devices that DOS opens by name.

#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/dos_devices.h"

namespace verider {
namespace {

// A name is cut to eight bytes and an extension to three, and spaces at the end of either part go:
// "LONGFILENAME.TEXT" gives "LONGFILE.TEX". Letters keep their case.
TEST(DosNames, AComponentIsStoredInItsEightAndThreePlaces) {
  const struct {
    const char* typed;
    // Expected even for a component that names no entry: ".PROFILE" still gives ".PRO", while its
    // form is none.
    const char* stored;
    std::optional<std::string> form;  // none: names no entry
  } cases[] = {
      {"REPORT.TXT", "REPORT.TXT", "REPORT.TXT"},
      {"report.txt", "report.txt", "report.txt"},
      {"F.", "F", "F"},
      {"REPORT  . ", "REPORT", "REPORT"},
      {"NAME  .T  ", "NAME.T", "NAME.T"},
      {"LONGFILENAME.TEXT", "LONGFILE.TEX", "LONGFILE.TEX"},
      {"A.B.C", "A.B.C", std::nullopt},
      {"   .TXT", ".TXT", std::nullopt},
      {"    ", "", std::nullopt},
      {"", "", std::nullopt},
      {".PROFILE", ".PRO", std::nullopt},
      {"X+Y.TXT", "X+Y.TXT", std::nullopt},
      {"*.TXT", "*.TXT", std::nullopt},
      {"A?", "A?", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(stored_name(c.typed), c.stored);
    EXPECT_EQ(stored_form(c.typed), c.form);
  }
}

// Only the last component counts, so "NUL\X.TXT" is no device although its directory is called
// NUL.
TEST(DosNames, DeviceNamesInAnyCaseDirectoryAndExtension) {
  const struct {
    const char* path;
    // Printers and serial ports count from 1, with PRN as printer 1 and AUX as serial port 1; NUL
    // and CON carry 0.
    std::optional<DosDevice> device;
    // Empty in the rows without a device, where it is not compared.
    const char* own_name;
  } cases[] = {
      {"NUL", DosDevice{DosDeviceKind::nul, 0}, "NUL"},
      {"nul.txt", DosDevice{DosDeviceKind::nul, 0}, "NUL"},
      {"C:\\WORK\\Con", DosDevice{DosDeviceKind::console, 0}, "CON"},
      {"c:con.x", DosDevice{DosDeviceKind::console, 0}, "CON"},
      {"sub/PRN.DOC", DosDevice{DosDeviceKind::printer, 1}, "LPT1"},
      {"LPT3  .X", DosDevice{DosDeviceKind::printer, 3}, "LPT3"},
      {"aux", DosDevice{DosDeviceKind::serial, 1}, "COM1"},
      {"COM4", DosDevice{DosDeviceKind::serial, 4}, "COM4"},
      {"CON     X", DosDevice{DosDeviceKind::console, 0}, "CON"},  // the name is cut to 8 bytes
      {"NUL\\X.TXT", std::nullopt, ""},
      {"NULL", std::nullopt, ""},
      {"LPT4", std::nullopt, ""},
      {"LPT0", std::nullopt, ""},
      {"COM5", std::nullopt, ""},
      {"CONFIG.SYS", std::nullopt, ""},
      {"CONSOLE", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(device_named(c.path), c.device);
    // Tests the expected device, not the returned one, so the name is checked even when the lookup
    // above fails.
    if (c.device) {
      EXPECT_EQ(device_name(*c.device), c.own_name);
    }
  }
}

}  // namespace
}  // namespace verider
