#pragma once
// Typed file names as DOS sees them: the conversion into a full DOS path by
// the 8.3 rules, for opening a file and for the input test.

#include <string>
#include <string_view>

#include "platform/dos.h"

namespace verider {

inline constexpr size_t kMaxFullPath = 129;

struct FullPath {
  std::string path;
  /// "*" or "?" in the last component.
  bool wildcard = false;
};

/// The full path of a typed name: drive, directory chain, 8.3 components in
/// capitals. Raises 64 "Bad file name" or 68 "Device unavailable".
FullPath full_path_conversion(Dos& dos, std::string_view name);

}  // namespace verider
