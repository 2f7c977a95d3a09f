#pragma once
// The exit statuses of a run: those the program ends with (DOS function
// 4Ch), and those the host gives a process that DOS could not have run or
// whose standard output lost bytes.

#include <cstdint>

namespace verider::exit_status {

/// The summary copied, possibly empty.
inline constexpr uint8_t kSuccess = 0;
/// The not-found report: no normal file matches the input name.
inline constexpr uint8_t kNotFound = 1;
/// A command line longer than the 126 bytes DOS can pass: nothing was run.
inline constexpr uint8_t kCommandLineTooLong = 2;
/// The run completed, but standard output lost bytes.
inline constexpr uint8_t kOutputLost = 3;
/// A run-time error, a DOS too old for the program, or no memory for the run.
inline constexpr uint8_t kFailure = 255;

}  // namespace verider::exit_status
