// errno of a failed host call turned into the DOS failure it means there.

#include "platform/host/dos/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/host/sys/sys_result.h"

namespace verider {
namespace {

using host::HostCall;

// Passes errno values to host::dos_failure_for along with the call that failed and a device flag,
// and compares the whole answer with a table. The call matters as much as the number: ENOENT is a
// missing file for open but a missing path for list_directory, and EROFS denies access on open but
// is a critical failure on write.
TEST(HostErrors, ErrnoBecomesTheDosFailure) {
  const struct {
    int error;
    HostCall call;
    // Handed on inside critical failures: EIO gives the same code in both its rows, but with the
    // flag of that row.
    bool character_device;
    // Empty when the error is no DOS failure: DOS reports a full disk by a short count, not by an
    // error code.
    std::optional<DosFailure> expected;
  } cases[] = {
      {ENOENT, HostCall::open, false, dos_failure(dos_error::kFileNotFound)},
      {ENOENT, HostCall::list_directory, false, dos_failure(dos_error::kPathNotFound)},
      {ENOTDIR, HostCall::open, false, dos_failure(dos_error::kPathNotFound)},
      {EACCES, HostCall::open, false, dos_failure(dos_error::kAccessDenied)},
      {EPERM, HostCall::open, false, dos_failure(dos_error::kAccessDenied)},
      {EISDIR, HostCall::open, false, dos_failure(dos_error::kAccessDenied)},
      {EROFS, HostCall::open, false, dos_failure(dos_error::kAccessDenied)},
      {EMFILE, HostCall::open, false, dos_failure(dos_error::kTooManyOpenFiles)},
      {ENFILE, HostCall::open, false, dos_failure(dos_error::kTooManyOpenFiles)},
      {ENOSPC, HostCall::write, false, std::nullopt},
      {EFBIG, HostCall::write, false, std::nullopt},
      {EDQUOT, HostCall::write, false, std::nullopt},
      {EROFS, HostCall::write, false, critical_failure(critical_code::kWriteProtected, false)},
      {EIO, HostCall::write, false, critical_failure(critical_code::kGeneralFailure, false)},
      {EIO, HostCall::read, true, critical_failure(critical_code::kGeneralFailure, true)},
      {ENOMEDIUM, HostCall::read, false, critical_failure(critical_code::kNotReady, false)},
      {ENXIO, HostCall::write, true, critical_failure(critical_code::kNotReady, true)},
      {ETIMEDOUT, HostCall::write, true, critical_failure(critical_code::kNotReady, true)},
      {EBADF, HostCall::write, false, dos_failure(dos_error::kInvalidHandle)},
      {EPIPE, HostCall::write, false, dos_failure(dos_error::kAccessDenied)},
  };
  for (const auto& c : cases) {
    // ENOENT, EROFS and EIO each have two rows with the same text here.
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(host::dos_failure_for(host::SysError{c.error}, c.call, c.character_device), c.expected);
  }
}

}  // namespace
}  // namespace verider
