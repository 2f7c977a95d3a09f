#pragma once
// How the host DOS opens and makes files (functions 3Dh and 3Ch): DOS's own
// devices by name, host files by their DOS names, each checked on the
// descriptor actually opened, and new names made when other runs make the
// same name at the same moment. A file opened for writing or made is opened
// through its directory, as entry_directory.h says: in a sticky directory
// that others write, another user's link or file is refused as access denied.

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/dos_devices.h"
#include "platform/host/console/console.h"
#include "platform/host/dos/handles.h"
#include "platform/host/dos/host_names.h"
#include "platform/host/sys/ports.h"
#include "platform/host/sys/reading_thread.h"

namespace verider {

/// How the host DOS meets the machine where a test needs it otherwise.
struct HostDosSettings {
  /// How long a run waits for its turn at a file that another run is
  /// writing, before it fails as a sharing violation does.
  std::chrono::milliseconds turn_wait{10000};
  /// The host device behind a printer or serial port.
  std::function<std::string(const DosDevice&)> port_device = host::port_device;
  /// How a long report open for reading alone is read: asked when its
  /// first block has been read.
  host::ReadAhead (*read_ahead)() = host::read_ahead_here;
};

namespace host {

class FileOpener {
 public:
  /// Opens into `table`, which only tells which handles are free and which
  /// files are open: installing the file is the caller's.
  FileOpener(Console& console, Directories& directories, const HandleTable& table, const HostDosSettings& settings)
      : console_(console), directories_(directories), table_(table), settings_(settings) {}

  /// Function 3Dh; mode = access code in bits 0-2, sharing in bits 4-6
  /// (which Linux does not have). A host path or link that leads to a
  /// terminal opens the console device. Only a regular file opens for
  /// reading alone; FIFOs and device nodes open for writing, without waiting.
  /// A descriptor name (descriptor_named()) opens what the descriptor holds:
  /// a pipe, FIFO or socket for reading through a duplicate of it, which
  /// never waits for a writer; anything else anew through the host's
  /// descriptor directory, as by a host name.
  DosResult<std::unique_ptr<OpenHandle>> open(std::string_view path, uint8_t mode);
  /// Function 3Ch. Never cuts a file that the run has open under another
  /// handle, nor one that another run is writing and does not give up within
  /// the turn wait: both fail as a sharing violation (critical error,
  /// extended error 20h).
  DosResult<std::unique_ptr<OpenHandle>> create(std::string_view path, uint16_t attributes);

 private:
  DosResult<std::unique_ptr<OpenHandle>> open_device(const DosDevice& device, uint8_t access);
  DosResult<std::unique_ptr<OpenHandle>> open_host_file(const std::string& host_path, uint8_t access);
  DosResult<std::unique_ptr<OpenHandle>> open_descriptor(int descriptor, uint8_t access);
  /// The handle for a host file opened on `fd` (taken over), of the kind
  /// that `opened` shows.
  std::unique_ptr<OpenHandle> handle_for(int fd, const struct stat& opened, uint8_t access);

  Console& console_;
  Directories& directories_;
  const HandleTable& table_;
  const HostDosSettings& settings_;
};

}  // namespace host
}  // namespace verider
