#pragma once
// The interrupt vectors a program finds when it starts.

#include <cstdint>

#include "platform/dos.h"

namespace verider {

/// The Ctrl-Break exit address, which DOS puts back from the PSP when the
/// program ends.
inline constexpr uint8_t kBreakExitVector = 0x23;

/// The handler vector `number` holds when the program starts: made up, as
/// nothing runs there on Linux or in the simulated machine, but fixed and
/// each vector's own, so that every run finds the same.
constexpr FarPointer vector_at_start(uint8_t number) {
  return FarPointer{0xF000, static_cast<uint16_t>(0x1000 + 0x10 * number)};
}

}  // namespace verider
