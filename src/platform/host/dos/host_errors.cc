/*
 * Sorts a failed host call's errno into two kinds of DOS result: a plain error code that the call
 * returns, or a critical failure that also says whether a character device is concerned. The
 * choice rests mainly on the errno, and the kind of call decides where one errno has several
 * meanings. The second function wraps the first for callers that need a failure in every case.
 */
#include "platform/host/dos/host_errors.h"

#include <cerrno>

namespace verider::host {

std::optional<DosFailure> dos_failure_for(SysError error, HostCall call, bool character_device) {
  const bool writing = call == HostCall::write;
  switch (error.code) {
    case ENOENT:
      // When a directory is being listed, the missing thing is the directory itself, so it counts
      // as a path and not as a file.
      return dos_failure(call == HostCall::list_directory ? dos_error::kPathNotFound : dos_error::kFileNotFound);
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return dos_failure(dos_error::kPathNotFound);
    case EMFILE:
    case ENFILE:
      return dos_failure(dos_error::kTooManyOpenFiles);
    case EBADF:
      return dos_failure(dos_error::kInvalidHandle);
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      if (writing) return std::nullopt;
      return dos_failure(dos_error::kAccessDenied);
    case EROFS:
      if (writing) return critical_failure(critical_code::kWriteProtected, false);
      return dos_failure(dos_error::kAccessDenied);
    case EIO:
      return critical_failure(critical_code::kGeneralFailure, character_device);
    case ENOMEDIUM:
    case ETIMEDOUT:
      return critical_failure(critical_code::kNotReady, character_device);
    case ENXIO:
    case ENODEV:
      // A device node whose hardware is missing or switched off.
      if (call == HostCall::read || writing) return critical_failure(critical_code::kNotReady, character_device);
      // At an open, a listing or a close the same two codes are a plain refusal.
      return dos_failure(dos_error::kAccessDenied);
    default:
      // EACCES, EPERM, EISDIR, ETXTBSY, EPIPE and anything unforeseen: DOS
      // has no finer word for a refusal than access denied.
      return dos_failure(dos_error::kAccessDenied);
  }
}

DosFailure host_failure(SysError error, HostCall call, bool character_device) {
  return dos_failure_for(error, call, character_device).value_or(dos_failure(dos_error::kAccessDenied));
}

}  // namespace verider::host
