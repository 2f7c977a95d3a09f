#pragma once
// How a run of the program ends. A step that fails calls raise_error, which
// never returns: the run's failure path catches the error once and reports
// it. The normal end is the main routine's last step, end_program, whose
// result the main routine returns to the run for its end sequence.

#include <cstdint>

#include "platform/exit_status.h"

namespace verider {

/// The numbered run-time errors the program can raise.
namespace err {
inline constexpr uint16_t kIllegalFunctionCall = 5;
inline constexpr uint16_t kOutOfMemory = 7;
inline constexpr uint16_t kOutOfStringSpace = 14;
inline constexpr uint16_t kDeviceTimeout = 24;
inline constexpr uint16_t kDeviceFault = 25;
inline constexpr uint16_t kOutOfPaper = 27;
inline constexpr uint16_t kBadFileNameOrNumber = 52;
inline constexpr uint16_t kFileNotFound = 53;
inline constexpr uint16_t kBadFileMode = 54;
inline constexpr uint16_t kFileAlreadyOpen = 55;
inline constexpr uint16_t kDeviceIoError = 57;
inline constexpr uint16_t kDiskFull = 61;
inline constexpr uint16_t kInputPastEnd = 62;
inline constexpr uint16_t kBadFileName = 64;
inline constexpr uint16_t kTooManyFiles = 67;
inline constexpr uint16_t kDeviceUnavailable = 68;
inline constexpr uint16_t kPermissionDenied = 70;
inline constexpr uint16_t kDiskNotReady = 71;
inline constexpr uint16_t kDiskMediaError = 72;
inline constexpr uint16_t kFeatureUnavailable = 73;
inline constexpr uint16_t kPathFileAccessError = 75;
inline constexpr uint16_t kPathNotFound = 76;
inline constexpr uint16_t kFeatureRemoved = 80;
// Fatal conditions of the run-time's own, above the numbered errors; only a
// damaged string store gives "String space corrupt".
inline constexpr uint16_t kStringSpaceCorrupt = 256;
inline constexpr uint16_t kDosMemoryArenaError = 257;
inline constexpr uint16_t kFarHeapCorrupt = 258;
}  // namespace err

/// The failure for a DOS memory call (allocate or free) refused with a DOS
/// error code: 7 (memory control blocks destroyed) gives "DOS memory-arena
/// error", 8 (not enough memory) 7 "Out of memory", any other "Far heap
/// corrupt".
uint16_t memory_error(uint16_t dos_code);

/// The memory-damage conditions: reported without a location, and the run
/// ends without the key prompt, leaving the display and BREAK as they are.
bool is_memory_damage(uint16_t number);

/// What raise_error throws; caught only by the run's failure path.
struct RunTimeError {
  uint16_t number;
};

/// The normal end of the main routine, with the exit status the run's end
/// sequence ends the process with.
struct [[nodiscard]] ProgramEnd {
  uint8_t exit_code;
};

/// Ends the run through the failure path with the numbered error.
[[noreturn]] void raise_error(uint16_t number);

/// The main routine's last step at its normal end: the end it returns to the
/// run, with the exit status (0, or 1 after the not-found report).
constexpr ProgramEnd end_program(uint8_t exit_code = exit_status::kSuccess) { return ProgramEnd{exit_code}; }

}  // namespace verider
