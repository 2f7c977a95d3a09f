#pragma once
// The devices that DOS opens by name in every directory, shared by the host
// layer and the simulated machine.

#include <optional>
#include <string>
#include <string_view>

namespace verider {

/// The kinds of device that DOS names: NUL, CON, the printers LPTn (PRN is
/// LPT1) and the serial ports COMn (AUX is COM1).
enum class DosDeviceKind { nul, console, printer, serial };

struct DosDevice {
  DosDeviceKind kind = DosDeviceKind::nul;
  /// 1-3 for LPTn, 1-4 for COMn; 0 for NUL and CON.
  int number = 0;
  friend bool operator==(const DosDevice&, const DosDevice&) = default;
};

/// The DOS device that a path names: the name part of its last component,
/// cut to 8 bytes and its trailing blanks dropped as DOS stores it, is NUL,
/// CON, AUX, PRN, LPT1-LPT3 or COM1-COM4 in any case, whatever the extension.
/// Whether the directory part exists is for the caller to check.
std::optional<DosDevice> device_named(std::string_view dos_path);

/// The device's own name: NUL, CON, LPTn or COMn.
std::string device_name(const DosDevice& device);

}  // namespace verider
