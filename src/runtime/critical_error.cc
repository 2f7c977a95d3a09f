/*
 * Maps a DOS critical error to a run-time error number, testing sharing and lock failures first,
 * then codes that read alike on every device, then those that depend on the kind of device.
 */
#include "runtime/critical_error.h"

#include "runtime/errors.h"

namespace verider {

uint16_t critical_error_number(Dos& dos, const CriticalError& error) {
  // Must precede the switch, which would otherwise number a sharing failure by its critical code.
  if (dos.version().major >= 3) {
    const uint16_t extended = dos.extended_error();
    if (extended == dos_error::kSharingViolation || extended == dos_error::kLockViolation) {
      return err::kPermissionDenied;
    }
  }
  switch (error.code) {
    case critical_code::kWriteProtected: return err::kPermissionDenied;
    case critical_code::kBadUnit: return err::kDeviceUnavailable;
    case critical_code::kOutOfPaper: return err::kOutOfPaper;
    case critical_code::kWriteFault: return err::kDeviceFault;
    default: break;
  }
  // Not ready gives 24 here, but 71 below.
  if (error.character_device) {
    return error.code == critical_code::kNotReady ? err::kDeviceTimeout : err::kDeviceIoError;
  }
  switch (error.code) {
    case critical_code::kNotReady: return err::kDiskNotReady;
    case critical_code::kUnknownMedia: return err::kDiskMediaError;
    default: return err::kDeviceIoError;
  }
}

void raise_if_critical(Dos& dos, const DosFailure& failure) {
  if (failure.critical) raise_error(critical_error_number(dos, *failure.critical));
}

}  // namespace verider
