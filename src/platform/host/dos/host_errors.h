#pragma once
// The one place where a host errno becomes a DOS error code.

#include <optional>

#include "platform/dos_result.h"
#include "platform/host/sys/sys_result.h"

namespace verider::host {

/// The kind of host call that failed: one errno means different things to
/// DOS at different calls (EROFS refuses an open, but is a write-protected
/// disk during a write).
enum class HostCall { open, list_directory, read, write, close };

/// The DOS failure for the errno of a failed host call. For a write, a full
/// disk, a file-size limit or a quota (ENOSPC, EFBIG, EDQUOT) gives none:
/// DOS reports those as a short write. `character_device` tells whether a
/// critical error concerns a character device; ETIMEDOUT, a port that takes
/// nothing for too long, is "not ready". EINTR never reaches here.
std::optional<DosFailure> dos_failure_for(SysError error, HostCall call, bool character_device);

/// dos_failure_for() for a call that has no short count to report: a full
/// disk there is access denied.
DosFailure host_failure(SysError error, HostCall call, bool character_device);

}  // namespace verider::host
