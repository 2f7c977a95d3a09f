#pragma once
// The line end of every line the program ends itself: on a file or a DOS
// device, on redirected standard output, and in DOS's console output.

#include <string_view>

namespace verider {

/// CR LF.
inline constexpr std::string_view kLineEnd = "\r\n";

}  // namespace verider
