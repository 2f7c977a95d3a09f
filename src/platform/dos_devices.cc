/*
 * Maps the last component of a DOS path to a device, and a device back to its name. The component
 * goes through stored_name() first, so it is compared as a directory entry would hold it. PRN and
 * AUX are aliases: they come back from device_name() as LPT1 and COM1.
 */
#include "platform/dos_devices.h"

#include "platform/dos_names.h"

namespace verider {

std::optional<DosDevice> device_named(std::string_view dos_path) {
  std::string_view last = dos_path;
  const size_t separator = last.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    last.remove_prefix(separator + 1);
  } else if (last.size() >= 2 && last[1] == ':') {
    // With no separator, a drive prefix is all that can precede the name: "C:con" leaves "con".
    last.remove_prefix(2);
  }
  const std::string stored = stored_name(last);
  // Without a dot, find() gives npos and substr() keeps the whole name; "lpt2.txt" becomes "LPT2".
  const std::string name = upper_bytes(std::string_view(stored).substr(0, stored.find('.')));
  // Every device name has three or four bytes.
  if (name.size() != 3 && name.size() != 4) return std::nullopt;
  if (name == "NUL") return DosDevice{DosDeviceKind::nul, 0};
  if (name == "CON") return DosDevice{DosDeviceKind::console, 0};
  if (name == "PRN") return DosDevice{DosDeviceKind::printer, 1};
  if (name == "AUX") return DosDevice{DosDeviceKind::serial, 1};
  if (name.size() == 4) {
    // A byte that is no digit falls outside both ranges: "COMX" gives 88 - 48 = 40.
    const int number = name[3] - '0';
    if (name.starts_with("LPT") && number >= 1 && number <= 3) return DosDevice{DosDeviceKind::printer, number};
    if (name.starts_with("COM") && number >= 1 && number <= 4) return DosDevice{DosDeviceKind::serial, number};
  }
  return std::nullopt;
}

std::string device_name(const DosDevice& device) {
  switch (device.kind) {
    case DosDeviceKind::nul: return "NUL";
    case DosDeviceKind::console: return "CON";
    case DosDeviceKind::printer: return "LPT" + std::to_string(device.number);
    case DosDeviceKind::serial: return "COM" + std::to_string(device.number);
  }
  return "";
}

}  // namespace verider
