/*
 * Opens and closes the devices a program can name like files, such as a printer or a serial port.
 * The name's part up to the colon selects the device and the rest is its options; mode and options
 * are checked before DOS is asked for anything. Keyboard, screen and console are entries in the
 * file table alone, while ports also own a DOS handle and serial ports a block of DOS memory. A
 * port refused midway gives back what it had taken before the error is raised, and closing frees
 * the table entry even when DOS reports a failure.
 */
#include "files/devices.h"

#include <array>
#include <charconv>
#include <string>

#include "platform/dos_names.h"
#include "runtime/critical_error.h"
#include "runtime/errors.h"

namespace verider {

namespace {

struct DeviceName {
  std::string_view name;
  DeviceKind kind;
};

// Kept in capitals and without the colon, because device_named_by compares them with a capitalised
// name.
constexpr std::array<DeviceName, 9> kDeviceTable{{
    {"KYBD", DeviceKind::keyboard},
    {"SCRN", DeviceKind::screen},
    {"CONS", DeviceKind::console},
    {"COM1", DeviceKind::com1},
    {"COM2", DeviceKind::com2},
    {"LPT1", DeviceKind::lpt1},
    {"LPT2", DeviceKind::lpt2},
    {"LPT3", DeviceKind::lpt3},
    {"PIPE", DeviceKind::pipe},
}};

constexpr uint8_t kDosOpenForWriting = 0x01;

// A serial port's transmit buffer: 16 paragraphs of DOS memory.
constexpr uint16_t kSerialBufferParagraphs = 16;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The whole field has to be the number: "8x" and "+8" are refused, as is a value too large for T,
// such as 300 for a uint8_t.
template <class T>
std::optional<T> number_in(std::string_view field) {
  T value{};
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

bool is_baud_rate(uint32_t baud) {
  constexpr uint32_t kRates[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  for (const uint32_t rate : kRates) {
    if (rate == baud) return true;
  }
  return false;
}

// DOS access code for a serial port's open, from the file mode.
uint8_t serial_access(uint8_t mode) {
  // DOS takes 0 for reading, 1 for writing and 2 for both; any mode not tested here gets both.
  if (mode == file_mode::kInput) return 0;
  if (mode == file_mode::kOutput || mode == file_mode::kAppend) return 1;
  return 2;
}

// A port refused after its handle (and a serial port's buffer) were had:
// what was had is given back, and the refusal is the error reported.
[[noreturn]] void give_back_and_raise(Dos& dos, std::optional<Handle> handle, std::optional<uint16_t> segment,
                                      uint16_t error) {
  // The results are dropped so that a failing clean-up cannot replace the error that caused it.
  if (handle) (void)dos.close(*handle);
  if (segment) (void)dos.free_memory(*segment);
  raise_error(error);
}

}  // namespace

std::optional<DeviceKind> device_named_by(std::string_view name) {
  // The length is tested first, which keeps the index inside the name. Text after the colon is
  // allowed here and judged later as options.
  if (name.size() < kDeviceNameLength || name[kDeviceNameLength - 1] != ':') return std::nullopt;
  const std::string letters = upper_bytes(name.substr(0, kDeviceNameLength - 1));
  for (const DeviceName& device : kDeviceTable) {
    if (device.name == letters) return device.kind;
  }
  return std::nullopt;
}

bool is_printer(DeviceKind kind) {
  return kind == DeviceKind::lpt1 || kind == DeviceKind::lpt2 || kind == DeviceKind::lpt3;
}

bool is_serial_port(DeviceKind kind) { return kind == DeviceKind::com1 || kind == DeviceKind::com2; }

// Relies on the codes of DeviceKind going down by one from port to port: a code one below that of
// lpt1 gives 2. Any kind that is not a printer is counted from com1, so only ports may be passed.
uint8_t port_number(DeviceKind kind) {
  const auto code = static_cast<int>(kind);
  if (is_printer(kind)) return static_cast<uint8_t>(static_cast<int>(DeviceKind::lpt1) - code + 1);
  return static_cast<uint8_t>(static_cast<int>(DeviceKind::com1) - code + 1);
}

// False means no options, true means BIN, and no value means options the open must refuse.
std::optional<bool> printer_binary_option(std::string_view options) {
  options = trim_blanks(options);
  if (options.empty()) return false;
  if (upper_bytes(options) == "BIN") return true;
  return std::nullopt;
}

// Fields are baud rate, parity, data bits and stop bits, and a blank one keeps its default:
// "9600,,7" sets the rate and seven data bits and leaves parity and stop bits alone.
std::optional<SerialSettings> serial_settings_of(std::string_view options) {
  SerialSettings settings;
  size_t index = 0;
  for (;;) {
    const size_t comma = options.find(',');
    // Without a comma the count is npos, so the field is all that remains.
    const std::string_view field = trim_blanks(options.substr(0, comma));
    if (!field.empty()) {
      switch (index) {
        case 0: {
          const auto baud = number_in<uint32_t>(field);
          if (!baud || !is_baud_rate(*baud)) return std::nullopt;
          settings.baud = *baud;
          break;
        }
        case 1: {
          const std::string parity = upper_bytes(field);
          if (parity != "N" && parity != "E" && parity != "O") return std::nullopt;
          settings.parity = parity[0];
          break;
        }
        case 2: {
          const auto bits = number_in<uint8_t>(field);
          if (!bits || *bits < 5 || *bits > 8) return std::nullopt;
          settings.data_bits = *bits;
          break;
        }
        case 3: {
          const auto bits = number_in<uint8_t>(field);
          if (!bits || *bits < 1 || *bits > 2) return std::nullopt;
          settings.stop_bits = *bits;
          break;
        }
      }
    }
    if (comma == std::string_view::npos) return settings;
    options.remove_prefix(comma + 1);
    // A fourth comma is refused even with nothing behind it, as in "9600,N,8,1,".
    if (++index > 3) return std::nullopt;
  }
}

DosResult<void> set_raw_mode(Dos& dos, Handle handle, uint16_t info) {
  // DOS wants the high byte clear when device information is set, though it returns bits there
  // when it is read.
  return dos.set_device_info(handle, static_cast<uint16_t>((info | device_bits::kRawMode) & 0x00FF));
}

// A failure that came through a critical error has a number of its own; the caller's number serves
// for the others.
uint16_t device_error(Dos& dos, const DosFailure& failure, uint16_t otherwise) {
  return failure.critical ? critical_error_number(dos, *failure.critical) : otherwise;
}

Devices::Devices(Dos& dos, Bios& bios, FileTable& table)
    : dos_(dos), bios_(bios), version_(dos.version()), table_(table) {}

// Takes over the handle and the memory block: if the table has no room, both are given back here,
// so callers must not release them again.
FileEntry& Devices::add_entry(uint8_t number, DeviceKind kind, uint8_t mode, std::optional<Handle> handle,
                              std::optional<uint16_t> segment) {
  // A device entry has no buffer of its own.
  FileEntry* entry = table_.add(number, 0);
  if (entry == nullptr) give_back_and_raise(dos_, handle, segment, err::kOutOfMemory);
  entry->mode = mode;
  entry->device_kind = kind;
  // Only the ports are opened through DOS, as character devices.
  entry->handle = handle.value_or(0);
  // A handle marks a port, so keyboard, screen and console stay false and their handle of 0 means
  // nothing.
  entry->character_device = handle.has_value();
  entry->memory_block = segment;
  return *entry;
}

// The name must be one that device_named_by accepted, since a shorter one would make substr throw.
void Devices::open(DeviceKind kind, std::string_view name, uint8_t number, uint8_t mode) {
  const std::string_view options = name.substr(kDeviceNameLength);
  switch (kind) {
    case DeviceKind::pipe: raise_error(err::kFeatureRemoved);
    case DeviceKind::keyboard:
      if (mode != file_mode::kInput) raise_error(err::kBadFileMode);
      add_entry(number, kind, mode);
      return;
    case DeviceKind::screen:
      if (mode != file_mode::kOutput && mode != file_mode::kRandom) raise_error(err::kBadFileMode);
      // Random mode is accepted for the screen but recorded as output, unlike a printer, which
      // keeps the mode it was given.
      add_entry(number, kind, file_mode::kOutput);
      return;
    case DeviceKind::console:
      if (mode != file_mode::kOutput) raise_error(err::kBadFileMode);
      add_entry(number, kind, mode);
      return;
    case DeviceKind::com1:
    case DeviceKind::com2: open_serial_port(kind, options, number, mode); return;
    default: open_printer(kind, options, number, mode); return;
  }
}

void Devices::open_printer(DeviceKind kind, std::string_view options, uint8_t number, uint8_t mode) {
  if (mode != file_mode::kOutput && mode != file_mode::kRandom) raise_error(err::kBadFileMode);
  const std::optional<bool> binary = printer_binary_option(options);
  if (!binary) raise_error(err::kBadFileName);
  const uint8_t printer = port_number(kind);
  const DosResult<Handle> opened = dos_.open("LPT" + std::to_string(printer), kDosOpenForWriting);
  if (!opened) raise_error(device_error(dos_, opened.failure(), err::kDeviceUnavailable));
  const Handle handle = opened.value();
  // The handle is open from here on, so a refusal has to close it before raising.
  if (const std::optional<uint16_t> refusal = printer_refusal(handle, printer)) {
    give_back_and_raise(dos_, handle, std::nullopt, *refusal);
  }
  add_entry(number, kind, mode, handle).binary_device = *binary;
}

std::optional<uint16_t> Devices::printer_refusal(Handle handle, uint8_t printer) {
  const DosResult<uint16_t> info = dos_.device_info(handle);
  if (!info) return device_error(dos_, info.failure(), err::kDeviceUnavailable);
  if ((info.value() & device_bits::kCharacterDevice) == 0) return err::kDeviceUnavailable;
  // In raw mode DOS passes bytes on without acting on control characters such as Ctrl-Z.
  if (const DosResult<void> set = set_raw_mode(dos_, handle, info.value()); !set) {
    return device_error(dos_, set.failure(), err::kDeviceUnavailable);
  }
  // A printer redirected to the network needs no port of its own.
  if (version_.major >= 3) {
    const DosResult<bool> remote = dos_.handle_is_remote(handle);
    // A failed query counts as a local printer and goes on to the port test.
    if (remote && remote.value()) return std::nullopt;
  }
  // The BIOS keeps a port address of 0 for a printer that is not there.
  if (bios_.printer_port(printer) == 0) return err::kDeviceUnavailable;
  return std::nullopt;
}

// Options and double use are checked first, as they need no clean-up. Then come the buffer, the
// handle and the settings, and each failure gives back what the steps before it took.
void Devices::open_serial_port(DeviceKind kind, std::string_view options, uint8_t number, uint8_t mode) {
  const std::optional<SerialSettings> settings = serial_settings_of(options);
  if (!settings) raise_error(err::kBadFileName);
  if (table_.holds(kind)) raise_error(err::kFileAlreadyOpen);
  const DosResult<uint16_t> block = dos_.allocate_memory(kSerialBufferParagraphs);
  if (!block) raise_error(memory_error(block.failure().code));
  const uint16_t segment = block.value();
  const DosResult<Handle> opened = dos_.open("COM" + std::to_string(port_number(kind)), serial_access(mode));
  if (!opened) {
    give_back_and_raise(dos_, std::nullopt, segment, device_error(dos_, opened.failure(), err::kDeviceUnavailable));
  }
  const Handle handle = opened.value();
  if (const DosResult<void> set = dos_.set_serial_settings(handle, *settings); !set) {
    give_back_and_raise(dos_, handle, segment, device_error(dos_, set.failure(), err::kDeviceUnavailable));
  }
  FileEntry& entry = add_entry(number, kind, mode, handle, segment);
  // The entry was added with a buffer size of 0; the real one is read from the block, where 16
  // paragraphs of 16 bytes make 256.
  entry.buffer_size = static_cast<uint16_t>(dos_.memory_block(segment).size());
}

void Devices::close(FileEntry& entry) {
  // These kinds hold no DOS handle; closing their 0 would close standard input.
  if (!is_printer(entry.device_kind) && !is_serial_port(entry.device_kind)) {
    table_.remove(entry.number);
    return;
  }
  const DosResult<void> closed = dos_.close(entry.handle);
  // Copied out because the entry must not be used once the table has removed it.
  const std::optional<uint16_t> block = entry.memory_block;
  table_.remove(entry.number);
  // Stays as made for a printer, which has no block, and so has to count as success below.
  DosResult<void> freed;
  if (block) freed = dos_.free_memory(*block);
  // Raised only after the entry and the memory are gone, so that a failed close does not keep the
  // file number in use. If both steps fail, the close is the one reported.
  if (!closed) raise_error(device_error(dos_, closed.failure(), err::kDeviceIoError));
  if (!freed) raise_error(memory_error(freed.failure().code));
}

}  // namespace verider
