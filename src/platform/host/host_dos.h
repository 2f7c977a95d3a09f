#pragma once
// The DOS services on Linux: drive C: is the host root, DOS names are the 8.3
// view of host names, and the devices DOS opens by name map onto host
// devices.

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_devices.h"
#include "platform/dos_memory.h"
#include "platform/host/host_names.h"
#include "platform/host/terminal.h"

namespace verider {

class HostBios;

/// How the host DOS meets the machine where a test needs it otherwise.
struct HostDosSettings {
  /// How long a run waits for its turn at a file that another run is
  /// writing, before it fails as a sharing violation does.
  std::chrono::milliseconds turn_wait{10000};
  /// The host device behind a printer or serial port.
  std::function<std::string(const DosDevice&)> port_device = host::port_device;
};

class HostDos final : public Dos {
 public:
  /// `arguments`: the program's arguments without its name; `environment`:
  /// the "NAME=value" strings of the process, in order.
  HostDos(std::vector<std::string> arguments, std::vector<std::string> environment,
          HostDosSettings settings = {});
  /// Writes out standard output and closes every handle still open, giving
  /// serial ports their settings back.
  ~HostDos() override;
  HostDos(const HostDos&) = delete;
  HostDos& operator=(const HostDos&) = delete;

  DosVersion version() override;
  std::string command_tail() override;
  std::vector<std::string> environment() override;

  uint8_t current_drive() override;
  DosResult<bool> drive_exists(uint8_t drive) override;
  DosResult<std::string> current_directory(uint8_t drive) override;
  DosResult<void> find_first(std::string_view path, uint8_t attributes, FindRecord& record) override;

  /// A host path or link that leads to a terminal opens the console device.
  DosResult<Handle> open(std::string_view path, uint8_t mode) override;
  /// Never cuts a file that the run has open under another handle, nor one
  /// that another run is writing and does not give up within the turn wait:
  /// both fail as a sharing violation (critical error, extended error 20h).
  DosResult<Handle> create(std::string_view path, uint16_t attributes) override;
  /// A serial port gets back the settings it had before the run set its line.
  DosResult<void> close(Handle handle) override;
  DosResult<uint16_t> read(Handle handle, std::span<uint8_t> into) override;
  /// The cut (an empty write) of a file that another run is writing waits
  /// for its turn, and fails as a sharing violation when it does not come.
  DosResult<uint16_t> write(Handle handle, std::span<const uint8_t> from) override;
  DosResult<uint16_t> device_info(Handle handle) override;
  DosResult<void> set_device_info(Handle handle, uint16_t info) override;
  /// Nothing is redirected to a network on Linux.
  DosResult<bool> handle_is_remote(Handle handle) override;
  /// Reaches the port's host device and sets its line (raw mode).
  DosResult<void> set_serial_settings(Handle handle, const SerialSettings& settings) override;
  uint16_t extended_error() override;
  std::optional<FileIdentity> identity(std::string_view path) override;
  /// The file of the descriptor (fstat).
  std::optional<FileIdentity> handle_identity(Handle handle) override;
  std::optional<FileIdentity> standard_output_identity() override;
  void send_console_output_to_standard_error() override;

  DosResult<uint16_t> allocate_memory(uint16_t paragraphs) override;
  DosResult<void> free_memory(uint16_t segment) override;
  std::span<uint8_t> memory_block(uint16_t segment) override;

  /// To standard output, or to standard error once standard output has shown
  /// to be a file the run names (send_console_output_to_standard_error()).
  void console_output(uint8_t byte) override;
  uint8_t flush_and_wait_key() override;
  void flush_keyboard() override;

  /// Recorded only: nothing changes on Linux.
  bool break_checking() override;
  void set_break_checking(bool on) override;
  /// A table of vectors, recorded only, with fixed starting values.
  FarPointer interrupt_vector(uint8_t number) override;
  void set_interrupt_vector(uint8_t number, FarPointer handler) override;

  void terminate(uint8_t exit_code) override;

  /// The buffer in front of standard output.
  host::StdoutBuffer& standard_output() { return stdout_; }
  /// While the display is drawn on standard output's terminal, console
  /// output and the console device go onto it at its cursor, as DOS's
  /// console output goes through the BIOS, and the display is written out
  /// before a key wait and at the end.
  void show_console_on(HostBios& bios) { bios_ = &bios; }

  /// The command tail DOS passes holds at most this many bytes.
  static constexpr size_t kTailLimit = 126;
  /// DOS keeps handles 3 and 4 for AUX and PRN; files get 5 and up, and at
  /// most 255 handles are open in all.
  static constexpr Handle kFirstFileHandle = 5;
  static constexpr Handle kHandleLimit = 255;

 private:
  struct OpenFile;

  template <class T>
  DosResult<T> recorded(DosResult<T> result);
  OpenFile* find(Handle handle);
  /// Writes out standard output and the display before the program waits.
  void write_out_console();
  std::optional<Handle> free_handle() const;
  Handle install(std::unique_ptr<OpenFile> file);
  /// Opens a port's host device if that has not been done, non-blocking for
  /// good; its fd stays -1 when the device is not there.
  void reach_port(OpenFile& file);
  DosResult<Handle> open_device(const DosDevice& device, uint8_t access);
  DosResult<Handle> open_host_file(const std::string& host_path, uint8_t access);
  DosResult<Handle> create_file(std::string_view path, uint16_t attributes);
  DosResult<Handle> open_file(std::string_view path, uint8_t mode);
  DosResult<void> search(std::string_view path, uint8_t attributes, FindRecord& record);
  DosResult<uint16_t> read_file(OpenFile& file, std::span<uint8_t> into);
  DosResult<uint16_t> write_file(OpenFile& file, std::span<const uint8_t> from);
  DosResult<void> close_file(Handle handle);
  /// Whether a regular file is open under one of the run's handles.
  bool open_under_a_handle(const FileIdentity& file) const;

  HostDosSettings settings_;
  host::Directories directories_;
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  host::StdoutBuffer stdout_;
  HostBios* bios_ = nullptr;
  std::array<std::unique_ptr<OpenFile>, kHandleLimit> files_;
  uint16_t last_error_ = 0;
  bool break_checking_ = false;
  std::array<FarPointer, 256> vectors_;
  DosMemory memory_;
};

}  // namespace verider
