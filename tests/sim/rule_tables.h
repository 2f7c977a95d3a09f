#pragma once
// The rules by which DOS refusals become run-time errors, one table each.
// The test of a rule goes through its rows; the fault matrix takes from the
// same rows what every failure of every DOS call of a run must give.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/dos_result.h"
#include "runtime/errors.h"
#include "sim_machine.h"

namespace verider::rules {

/// The text the report prints for each error number: the message store.
struct ErrorText {
  uint16_t number;
  std::string_view text;
};

inline constexpr ErrorText kErrorTexts[] = {
    {err::kIllegalFunctionCall, "Illegal function call"},
    {err::kOutOfMemory, "Out of memory"},
    {err::kOutOfStringSpace, "Out of string space"},
    {err::kDeviceTimeout, "Device timeout"},
    {err::kDeviceFault, "Device fault"},
    {err::kOutOfPaper, "Out of paper"},
    {err::kBadFileNameOrNumber, "Bad file name or number"},
    {err::kFileNotFound, "File not found"},
    {err::kBadFileMode, "Bad file mode"},
    {err::kFileAlreadyOpen, "File already open"},
    {err::kDeviceIoError, "Device I/O error"},
    {err::kDiskFull, "Disk full"},
    {err::kInputPastEnd, "Input past end of file"},
    {err::kBadFileName, "Bad file name"},
    {err::kTooManyFiles, "Too many files"},
    {err::kDeviceUnavailable, "Device unavailable"},
    {err::kPermissionDenied, "Permission denied"},
    {err::kDiskNotReady, "Disk not ready"},
    {err::kDiskMediaError, "Disk-media error"},
    {err::kFeatureUnavailable, "Feature unavailable"},
    {err::kPathFileAccessError, "Path/File access error"},
    {err::kPathNotFound, "Path not found"},
    {err::kFeatureRemoved, "Feature removed"},
    // The run-time's own fatal conditions, above the numbered errors.
    {err::kStringSpaceCorrupt, "String space corrupt"},
    {err::kDosMemoryArenaError, "DOS memory-arena error"},
    {err::kFarHeapCorrupt, "Far heap corrupt"},
};

/// The text of an error number of kErrorTexts; throws for any other.
inline std::string_view text_of(uint16_t number) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.number == number) return entry.text;
  }
  throw std::invalid_argument("no text for error " + std::to_string(number));
}

inline constexpr bool kDisk = false;
inline constexpr bool kCharacterDevice = true;

/// The critical-error conversion: every critical-error code DOS hands its
/// handler (00h-0Ch), on a disk and on a character device, and the sharing
/// and lock violations that the extended error tells (DOS 3 or later).
struct CriticalRow {
  uint8_t code;
  bool character_device;
  uint16_t extended;  // what extended_error() says; 0: what the failed call left
  uint16_t error;
};

inline constexpr CriticalRow kCriticalErrors[] = {
    // A sharing or lock violation, whatever the code.
    {critical_code::kNotReady, kDisk, dos_error::kSharingViolation, err::kPermissionDenied},
    {critical_code::kNotReady, kCharacterDevice, dos_error::kLockViolation, err::kPermissionDenied},
    {critical_code::kOutOfPaper, kCharacterDevice, dos_error::kLockViolation, err::kPermissionDenied},
    {critical_code::kWriteProtected, kDisk, 0, err::kPermissionDenied},
    {critical_code::kWriteProtected, kCharacterDevice, 0, err::kPermissionDenied},
    {critical_code::kBadUnit, kDisk, 0, err::kDeviceUnavailable},
    {critical_code::kBadUnit, kCharacterDevice, 0, err::kDeviceUnavailable},
    {critical_code::kNotReady, kDisk, 0, err::kDiskNotReady},
    {critical_code::kNotReady, kCharacterDevice, 0, err::kDeviceTimeout},
    {0x03, kDisk, 0, err::kDeviceIoError},  // unknown command
    {0x03, kCharacterDevice, 0, err::kDeviceIoError},
    {0x04, kDisk, 0, err::kDeviceIoError},  // data error (CRC)
    {0x04, kCharacterDevice, 0, err::kDeviceIoError},
    {0x05, kDisk, 0, err::kDeviceIoError},  // bad request structure length
    {0x05, kCharacterDevice, 0, err::kDeviceIoError},
    {0x06, kDisk, 0, err::kDeviceIoError},  // seek error
    {0x06, kCharacterDevice, 0, err::kDeviceIoError},
    {critical_code::kUnknownMedia, kDisk, 0, err::kDiskMediaError},
    {critical_code::kUnknownMedia, kCharacterDevice, 0, err::kDeviceIoError},
    {0x08, kDisk, 0, err::kDeviceIoError},  // sector not found
    {0x08, kCharacterDevice, 0, err::kDeviceIoError},
    {critical_code::kOutOfPaper, kDisk, 0, err::kOutOfPaper},
    {critical_code::kOutOfPaper, kCharacterDevice, 0, err::kOutOfPaper},
    {critical_code::kWriteFault, kDisk, 0, err::kDeviceFault},
    {critical_code::kWriteFault, kCharacterDevice, 0, err::kDeviceFault},
    {0x0B, kDisk, 0, err::kDeviceIoError},  // read fault
    {0x0B, kCharacterDevice, 0, err::kDeviceIoError},
    {critical_code::kGeneralFailure, kDisk, 0, err::kDeviceIoError},
    {critical_code::kGeneralFailure, kCharacterDevice, 0, err::kDeviceIoError},
};

inline std::string name_of(const CriticalRow& row) {
  return "critical " + std::to_string(row.code) + (row.character_device ? " (character device)" : " (disk)") +
         (row.extended != 0 ? ", extended " + std::to_string(row.extended) : "");
}

/// The open of a disk file, in the steps where DOS can refuse it: the
/// report's open; the summary file's first open, then its create, then the
/// open that follows the create.
enum class OpenStep { input_open, output_open, create, reopen };

inline const char* name_of(OpenStep step) {
  switch (step) {
    case OpenStep::input_open: return "input open";
    case OpenStep::output_open: return "output open";
    case OpenStep::create: return "create";
    case OpenStep::reopen: return "second open";
  }
  return "";
}

/// The open rules: each refusal of DOS, by its code and the extended error
/// behind it (the access-denied rule: 70 after a sharing or lock violation
/// on DOS 3 or later, else 75).
struct OpenRow {
  const char* name;
  OpenStep step;
  uint16_t code;
  uint16_t extended;
  DosVersion version;
  uint16_t error;  // 0: no error, the open goes on (a missing summary file is created)
};

inline constexpr DosVersion kDos5{5, 0};
inline constexpr DosVersion kDos2{2, 10};

inline constexpr bool is_dos5(DosVersion version) {
  return version.major == kDos5.major && version.minor == kDos5.minor;
}

inline constexpr OpenRow kOpenRefusals[] = {
    {"input: path not found", OpenStep::input_open, dos_error::kPathNotFound, dos_error::kPathNotFound, kDos5,
     err::kPathNotFound},
    {"input: no handle", OpenStep::input_open, dos_error::kTooManyOpenFiles, dos_error::kTooManyOpenFiles, kDos5,
     err::kTooManyFiles},
    {"input: denied", OpenStep::input_open, dos_error::kAccessDenied, dos_error::kAccessDenied, kDos5,
     err::kPathFileAccessError},
    {"input: sharing", OpenStep::input_open, dos_error::kAccessDenied, dos_error::kSharingViolation, kDos5,
     err::kPermissionDenied},
    {"input: lock", OpenStep::input_open, dos_error::kAccessDenied, dos_error::kLockViolation, kDos5,
     err::kPermissionDenied},
    {"input: not found", OpenStep::input_open, dos_error::kFileNotFound, dos_error::kFileNotFound, kDos5,
     err::kFileNotFound},
    {"input: other", OpenStep::input_open, dos_error::kInvalidAccessCode, dos_error::kInvalidAccessCode, kDos5,
     err::kFileNotFound},
    {"output: not found, so made", OpenStep::output_open, dos_error::kFileNotFound, dos_error::kFileNotFound, kDos5, 0},
    {"output: path not found", OpenStep::output_open, dos_error::kPathNotFound, dos_error::kPathNotFound, kDos5,
     err::kPathNotFound},
    {"output: no handle", OpenStep::output_open, dos_error::kTooManyOpenFiles, dos_error::kTooManyOpenFiles, kDos5,
     err::kTooManyFiles},
    {"output: denied", OpenStep::output_open, dos_error::kAccessDenied, dos_error::kAccessDenied, kDos5,
     err::kPathFileAccessError},
    {"output: sharing", OpenStep::output_open, dos_error::kAccessDenied, dos_error::kSharingViolation, kDos5,
     err::kPermissionDenied},
    {"output: lock", OpenStep::output_open, dos_error::kAccessDenied, dos_error::kLockViolation, kDos5,
     err::kPermissionDenied},
    {"output: denied, DOS 2", OpenStep::output_open, dos_error::kAccessDenied, dos_error::kSharingViolation, kDos2,
     err::kPathFileAccessError},
    {"output: other", OpenStep::output_open, dos_error::kInvalidAccessCode, dos_error::kInvalidAccessCode, kDos5,
     err::kTooManyFiles},
    {"create: directory full", OpenStep::create, dos_error::kAccessDenied, dos_error::kCannotMake, kDos5,
     err::kTooManyFiles},
    {"create: denied", OpenStep::create, dos_error::kAccessDenied, dos_error::kAccessDenied, kDos5,
     err::kPathFileAccessError},
    {"create: denied, sharing", OpenStep::create, dos_error::kAccessDenied, dos_error::kSharingViolation, kDos5,
     err::kPathFileAccessError},
    {"create: denied, lock", OpenStep::create, dos_error::kAccessDenied, dos_error::kLockViolation, kDos5,
     err::kPathFileAccessError},
    {"create: denied, DOS 2", OpenStep::create, dos_error::kAccessDenied, dos_error::kAccessDenied, kDos2,
     err::kTooManyFiles},
    {"create: not found", OpenStep::create, dos_error::kFileNotFound, dos_error::kFileNotFound, kDos5,
     err::kFileNotFound},
    {"create: path not found", OpenStep::create, dos_error::kPathNotFound, dos_error::kPathNotFound, kDos5,
     err::kPathNotFound},
    {"create: no handle", OpenStep::create, dos_error::kTooManyOpenFiles, dos_error::kTooManyOpenFiles, kDos5,
     err::kTooManyFiles},
    {"second open: denied", OpenStep::reopen, dos_error::kAccessDenied, dos_error::kAccessDenied, kDos5,
     err::kPathFileAccessError},
    {"second open: sharing", OpenStep::reopen, dos_error::kAccessDenied, dos_error::kSharingViolation, kDos5,
     err::kPermissionDenied},
    {"second open: lock", OpenStep::reopen, dos_error::kAccessDenied, dos_error::kLockViolation, kDos5,
     err::kPermissionDenied},
    {"second open: not found", OpenStep::reopen, dos_error::kFileNotFound, dos_error::kFileNotFound, kDos5,
     err::kFileNotFound},
    {"second open: path not found", OpenStep::reopen, dos_error::kPathNotFound, dos_error::kPathNotFound, kDos5,
     err::kPathNotFound},
    {"second open: no handle", OpenStep::reopen, dos_error::kTooManyOpenFiles, dos_error::kTooManyOpenFiles, kDos5,
     err::kTooManyFiles},
    {"second open: other", OpenStep::reopen, dos_error::kInvalidAccessCode, dos_error::kInvalidAccessCode, kDos5,
     err::kTooManyFiles},
};

/// A read from the report that DOS refuses: the access-denied rule.
struct ReadRow {
  const char* name;
  uint16_t code;
  uint16_t extended;
  uint16_t error;
};

inline constexpr ReadRow kReadRefusals[] = {
    {"refused", dos_error::kAccessDenied, dos_error::kAccessDenied, err::kPathFileAccessError},
    {"sharing violation", dos_error::kAccessDenied, dos_error::kSharingViolation, err::kPermissionDenied},
    {"lock violation", dos_error::kAccessDenied, dos_error::kLockViolation, err::kPermissionDenied},
    {"invalid handle", dos_error::kInvalidHandle, dos_error::kInvalidHandle, err::kPathFileAccessError},
};

/// What a write-out goes to: a file on disk, a DOS device opened by name
/// (NUL), or DOS's console device (CON), which may swallow a write's last
/// byte.
enum class Channel { disk, dos_device, console };

/// How much of a write DOS takes when it takes fewer bytes than asked.
enum class Taken { none, half, all_but_one };

inline uint16_t bytes_taken(Taken taken, size_t asked) {
  switch (taken) {
    case Taken::none: return 0;
    case Taken::half: return static_cast<uint16_t>(asked / 2);
    case Taken::all_but_one: return static_cast<uint16_t>(asked - 1);
  }
  return 0;
}

/// A write-out that fails: refused with a DOS code (the access-denied rule
/// on a disk, 57 on a device), or taking fewer bytes (61 on a disk, 57 on a
/// device).
struct WriteRow {
  const char* name;
  Channel channel;
  uint16_t code;  // the refusal's DOS code; 0 for a write that takes `taken`
  uint16_t extended;
  Taken taken;
  DosVersion version;
  uint16_t error;  // 0: the write counts as done
};

inline constexpr WriteRow kWriteOutFailures[] = {
    {"disk refused", Channel::disk, dos_error::kAccessDenied, dos_error::kAccessDenied, Taken::none, kDos5,
     err::kPathFileAccessError},
    {"disk sharing", Channel::disk, dos_error::kAccessDenied, dos_error::kSharingViolation, Taken::none, kDos5,
     err::kPermissionDenied},
    {"disk lock", Channel::disk, dos_error::kAccessDenied, dos_error::kLockViolation, Taken::none, kDos5,
     err::kPermissionDenied},
    {"disk lock, DOS 2", Channel::disk, dos_error::kAccessDenied, dos_error::kLockViolation, Taken::none, kDos2,
     err::kPathFileAccessError},
    {"disk invalid handle", Channel::disk, dos_error::kInvalidHandle, dos_error::kInvalidHandle, Taken::none, kDos5,
     err::kPathFileAccessError},
    {"disk takes nothing", Channel::disk, 0, 0, Taken::none, kDos5, err::kDiskFull},
    {"disk takes half", Channel::disk, 0, 0, Taken::half, kDos5, err::kDiskFull},
    {"disk short by one", Channel::disk, 0, 0, Taken::all_but_one, kDos5, err::kDiskFull},
    {"device refused", Channel::dos_device, dos_error::kAccessDenied, dos_error::kAccessDenied, Taken::none, kDos5,
     err::kDeviceIoError},
    {"device sharing", Channel::dos_device, dos_error::kAccessDenied, dos_error::kSharingViolation, Taken::none, kDos5,
     err::kDeviceIoError},
    {"device lock", Channel::dos_device, dos_error::kAccessDenied, dos_error::kLockViolation, Taken::none, kDos5,
     err::kDeviceIoError},
    {"device invalid handle", Channel::dos_device, dos_error::kInvalidHandle, dos_error::kInvalidHandle, Taken::none,
     kDos5, err::kDeviceIoError},
    {"device takes nothing", Channel::dos_device, 0, 0, Taken::none, kDos5, err::kDeviceIoError},
    {"device takes half", Channel::dos_device, 0, 0, Taken::half, kDos5, err::kDeviceIoError},
    {"device short by one", Channel::dos_device, 0, 0, Taken::all_but_one, kDos5, err::kDeviceIoError},
    {"console short by one", Channel::console, 0, 0, Taken::all_but_one, kDos5, 0},
    {"console takes half", Channel::console, 0, 0, Taken::half, kDos5, err::kDeviceIoError},
};

/// A close that DOS refuses: 57 for a character device, else the
/// access-denied rule.
struct CloseRow {
  const char* name;
  Channel channel;
  uint16_t code;
  uint16_t extended;
  uint16_t error;
};

inline constexpr CloseRow kCloseRefusals[] = {
    {"a file", Channel::disk, dos_error::kInvalidHandle, dos_error::kInvalidHandle, err::kPathFileAccessError},
    {"a DOS device", Channel::dos_device, dos_error::kInvalidHandle, dos_error::kInvalidHandle, err::kDeviceIoError},
};

/// Raw mode refused for a DOS device opened by name.
struct RawModeRow {
  const char* name;
  uint16_t code;
  uint16_t error;
};

inline constexpr RawModeRow kRawModeRefusals[] = {
    {"invalid function", dos_error::kInvalidFunction, err::kDeviceIoError},
    {"access denied", dos_error::kAccessDenied, err::kDeviceIoError},
    {"invalid handle", dos_error::kInvalidHandle, err::kDeviceIoError},
};

/// The input lookup refused: the current directory (for a name without its
/// own) is 68; a directory search that DOS refuses finds nothing, so the
/// input is not found.
struct LookupRow {
  const char* name;
  sim::Op op;
  uint16_t code;
  uint16_t error;  // 0: nothing matches
};

inline constexpr LookupRow kLookupRefusals[] = {
    {"current directory: invalid drive", sim::Op::current_directory, dos_error::kInvalidDrive, err::kDeviceUnavailable},
    {"search: file not found", sim::Op::find_first, dos_error::kFileNotFound, 0},
    {"search: path not found", sim::Op::find_first, dos_error::kPathNotFound, 0},
    {"search: no more files", sim::Op::find_first, dos_error::kNoMoreFiles, 0},
};

}  // namespace verider::rules
