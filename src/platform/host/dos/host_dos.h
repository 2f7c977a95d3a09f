#pragma once
// The DOS services on Linux: drive C: is the host root, DOS names are the 8.3
// view of host names, and the devices DOS opens by name map onto host
// devices. Console output, the keyboard and standard output go through the
// console, which the host platform builds first and hands in.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_memory.h"
#include "platform/host/console/console.h"
#include "platform/host/dos/descriptor_names.h"
#include "platform/host/dos/handles.h"
#include "platform/host/dos/host_names.h"
#include "platform/host/dos/opening.h"

namespace verider {

class HostDos final : public Dos {
 public:
  /// `arguments`: the program's arguments without its name; `environment`:
  /// the "NAME=value" strings of the process, in order.
  HostDos(host::Console& console, std::vector<std::string> arguments, std::vector<std::string> environment,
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
  /// A descriptor name (host::descriptor_named()) finds what the descriptor
  /// holds: a regular file, or a pipe, FIFO or socket, as a normal file; a
  /// directory as a directory; nothing else.
  DosResult<void> find_first(std::string_view path, uint8_t attributes, FindRecord& record) override;

  /// As host::FileOpener::open() does it.
  DosResult<Handle> open(std::string_view path, uint8_t mode) override;
  /// As host::FileOpener::create() does it.
  DosResult<Handle> create(std::string_view path, uint16_t attributes) override;
  /// A serial port gets back the settings it had before the run set its line.
  DosResult<void> close(Handle handle) override;
  DosResult<uint16_t> read(Handle handle, std::span<uint8_t> into) override;
  /// The cut (an empty write) of a file that another run is writing waits
  /// for its turn, and fails as a sharing violation when it does not come.
  DosResult<uint16_t> write(Handle handle, std::span<const uint8_t> from) override;
  /// The block a regular file reads ahead, or the one a pipe, FIFO or
  /// socket held by a descriptor has read, seen in place; nothing for any
  /// other kind of handle.
  std::span<const uint8_t> read_view(Handle handle, uint16_t read_size) override;
  void take_reads(Handle handle, uint16_t read_size, size_t count) override;
  DosResult<uint16_t> device_info(Handle handle) override;
  DosResult<void> set_device_info(Handle handle, uint16_t info) override;
  /// Nothing is redirected to a network on Linux.
  DosResult<bool> handle_is_remote(Handle handle) override;
  /// Reaches the port's host device and sets its line (raw mode).
  DosResult<void> set_serial_settings(Handle handle, const SerialSettings& settings) override;
  uint16_t extended_error() override;
  /// For a descriptor name, the file the descriptor holds.
  std::optional<FileIdentity> identity(std::string_view path) override;
  /// The file of the descriptor (fstat).
  std::optional<FileIdentity> handle_identity(Handle handle) override;
  std::optional<FileIdentity> standard_output_identity() override;
  /// Direct console output goes to standard error from now on, or to the
  /// controlling terminal when standard error leads into one of the run's
  /// files too (the one standard output is, or one opened before).
  void send_console_output_to_standard_error() override;
  /// Kept for failure_to_tell().
  void tell_failure(std::string_view what) override;

  DosResult<uint16_t> allocate_memory(uint16_t paragraphs) override;
  DosResult<void> free_memory(uint16_t segment) override;
  std::span<uint8_t> memory_block(uint16_t segment) override;

  /// Through the console (host::Console::console_output()).
  void console_output(uint8_t byte) override;
  uint8_t flush_and_wait_key() override;
  void flush_keyboard() override;

  /// Recorded only: nothing changes on Linux.
  bool break_checking() override;
  void set_break_checking(bool on) override;
  /// A table of vectors, recorded only, starting with vector_at_start().
  FarPointer interrupt_vector(uint8_t number) override;
  void set_interrupt_vector(uint8_t number, FarPointer handler) override;

  void terminate(uint8_t exit_code) override;

  /// The line for standard error, "verider: " and what tell_failure() told
  /// and a line feed, when it is to be written after the run: when
  /// standard output is no terminal, and standard error is neither standard
  /// output's file nor one of the run's files, and the report did not go
  /// to standard error already. Empty otherwise.
  std::string_view failure_to_tell() const;
  /// Whether standard error leads into a file the run has opened, or into
  /// standard output's file when that turned out to be one of them: no
  /// message may be written there.
  bool standard_error_into_run_file() const { return error_into_run_file_; }

  /// The directory tree as this DOS resolves names in it, for a tool that
  /// names files as the program would.
  host::Directories& directories() { return directories_; }

  /// The command tail DOS passes holds at most this many bytes.
  static constexpr size_t kTailLimit = 126;
  static constexpr Handle kFirstFileHandle = host::HandleTable::kFirstFileHandle;

 private:
  template <class T>
  DosResult<T> recorded(DosResult<T> result);
  DosResult<Handle> installed(DosResult<std::unique_ptr<host::OpenHandle>> opened);
  DosResult<void> search(std::string_view path, uint8_t attributes, FindRecord& record);
  DosResult<void> search_descriptor(const host::DescriptorName& descriptor, uint8_t attributes, FindRecord& record);
  DosResult<uint16_t> read_from(host::OpenHandle& file, std::span<uint8_t> into);
  DosResult<uint16_t> write_to(host::OpenHandle& file, std::span<const uint8_t> from);
  DosResult<void> close_handle(Handle handle);

  host::Console& console_;
  HostDosSettings settings_;
  host::Directories directories_;
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  host::HandleTable handles_;
  host::FileOpener opener_;
  uint16_t last_error_ = 0;
  bool break_checking_ = false;
  std::array<FarPointer, 256> vectors_;
  DosMemory memory_;
  /// The file standard error leads to, taken at start.
  std::optional<FileIdentity> standard_error_;
  bool error_into_run_file_ = false;
  /// What tell_failure() told, as the line for standard error; kept in
  /// place, since the host may have run out of memory by then.
  std::array<char, 256> failure_line_{};
  size_t failure_size_ = 0;
};

}  // namespace verider
