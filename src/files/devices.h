#pragma once
// The device names that the file layer opens itself (KYBD:, SCRN:, CONS:,
// COM1:, COM2:, LPT1: to LPT3:, PIPE:), and their option lists. The DOS
// devices that DOS opens by name (CON, PRN, NUL, ...) are no such names.

#include <cstdint>
#include <optional>
#include <string_view>

#include "files/file_table.h"
#include "platform/bios.h"
#include "platform/dos.h"

namespace verider {

/// The four letters and the colon; what follows is the device's option list.
inline constexpr size_t kDeviceNameLength = 5;

/// The device that a name names: at least five bytes, the fifth a colon, and
/// the first four, with a-z taken as capitals, one of the device names.
/// None for every other name (a blank in front included).
std::optional<DeviceKind> device_named_by(std::string_view name);

bool is_printer(DeviceKind kind);
bool is_serial_port(DeviceKind kind);
/// 1-3 for LPT1: to LPT3:, 1-2 for COM1: and COM2:.
uint8_t port_number(DeviceKind kind);

/// A printer's option list: leading blanks, then nothing or the letters BIN
/// (any case) followed only by blanks. Gives whether BIN was given; none for
/// any other text.
std::optional<bool> printer_binary_option(std::string_view options);

/// A serial port's option list: up to four fields separated by commas,
/// baud rate, parity (N, E or O), data bits (5-8) and stop bits (1 or 2),
/// each with blanks around it allowed; a field left out or empty keeps its
/// default, 9600 baud, no parity, 8 data bits, 1 stop bit. None for any
/// other text.
std::optional<SerialSettings> serial_settings_of(std::string_view options);

/// Puts a character device in raw mode, given its device information.
DosResult<void> set_raw_mode(Dos& dos, Handle handle, uint16_t info);

/// The error for a refused device call: its critical error, else `otherwise`.
uint16_t device_error(Dos& dos, const DosFailure& failure, uint16_t otherwise);

/// The devices that the file layer opens itself, opened and closed as
/// entries of the file table.
class Devices {
 public:
  Devices(Dos& dos, Bios& bios, FileTable& table);

  /// Opens device `kind`, named by `name` (its option list after the
  /// colon), as file `number` in `mode` (the low byte of the open mode
  /// word). Raises 7, 54, 55, 64, 68 or 80, the error of a critical error,
  /// or a memory error for a serial port's buffer.
  void open(DeviceKind kind, std::string_view name, uint8_t number, uint8_t mode);
  /// Closes a device entry and removes it from the table. Raises 57, or a
  /// memory error when a serial port's buffer cannot be freed.
  void close(FileEntry& entry);

 private:
  void open_printer(DeviceKind kind, std::string_view options, uint8_t number, uint8_t mode);
  std::optional<uint16_t> printer_refusal(Handle handle, uint8_t printer);
  void open_serial_port(DeviceKind kind, std::string_view options, uint8_t number, uint8_t mode);
  /// The entry of a device opened: raises 7, giving back the port's handle
  /// and buffer, when there is no room for it.
  FileEntry& add_entry(uint8_t number, DeviceKind kind, uint8_t mode, std::optional<Handle> handle = std::nullopt,
                       std::optional<uint16_t> segment = std::nullopt);

  Dos& dos_;
  Bios& bios_;
  DosVersion version_;
  FileTable& table_;
};

}  // namespace verider
