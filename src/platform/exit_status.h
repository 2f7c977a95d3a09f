#pragma once
// The exit statuses the program ends a run with (DOS function 4Ch).

#include <cstdint>

namespace verider::exit_status {

/// The summary copied, possibly empty.
inline constexpr uint8_t kSuccess = 0;
/// The not-found report: no normal file matches the input name.
inline constexpr uint8_t kNotFound = 1;
/// A run-time error, or a DOS too old for the program.
inline constexpr uint8_t kFailure = 255;

}  // namespace verider::exit_status
