#pragma once
// The one place where a host errno becomes a DOS error code.

#include <cerrno>
#include <optional>

#include "platform/dos_result.h"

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
std::optional<DosFailure> dos_failure_for(int error, HostCall call, bool character_device);

/// What `call` returns, its host call made again for as long as it fails
/// (-1) with EINTR: an interrupted call is retried, never reported.
template <class Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace verider::host
