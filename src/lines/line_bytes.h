#pragma once
// The bytes with a rule of their own in a line of an input file, and the
// longest line the line input gives.

#include <cstddef>
#include <cstdint>

namespace verider {

inline constexpr uint8_t kCr = 0x0D;
inline constexpr uint8_t kLf = 0x0A;
inline constexpr uint8_t kNul = 0x00;
inline constexpr uint8_t kCtrlZ = 0x1A;
inline constexpr size_t kMaxLine = 32766;

}  // namespace verider
