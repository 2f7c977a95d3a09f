#pragma once
// Every text the run-time prints, in one place, byte for byte.

#include <cstdint>
#include <string_view>

namespace verider::messages {

/// The text of a numbered run-time error, or "Unprintable error".
std::string_view error_text(uint16_t number);

inline constexpr std::string_view kIn = " in ";
inline constexpr std::string_view kModule = "module ";
inline constexpr std::string_view kModuleName = "VERIDER ";
inline constexpr std::string_view kAtAddress = " at address ";
inline constexpr std::string_view kHitAnyKey = "Hit any key to return to system";
inline constexpr std::string_view kRunTimeError = "run-time error ";
inline constexpr std::string_view kR6004 = "R6004";
inline constexpr std::string_view kDosTooOld = "- DOS 2.10 or later required";

// How a failed run ended, in the one line the host tells where scripts look.
inline constexpr std::string_view kFailureAt = " at ";
inline constexpr std::string_view kInputNotFound = ": input file not found";
inline constexpr std::string_view kNoInputName = "input file not found (no name given)";

}  // namespace verider::messages
