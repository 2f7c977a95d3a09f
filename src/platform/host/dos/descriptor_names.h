#pragma once
// The names under which the process's own open descriptors are files, as
// the host names them: \DEV\FD\N, \PROC\SELF\FD\N and \DEV\STDIN.

#include <optional>
#include <string>
#include <string_view>

namespace verider::host {

struct DescriptorName {
  int descriptor = 0;
  /// The last component as DOS stores it ("3", "STDIN"), for a directory
  /// search that finds it.
  std::string name;
};

/// The descriptor that a full DOS path names: \DEV\FD\N and \PROC\SELF\FD\N
/// (N written as the host writes a descriptor's number: decimal, no leading
/// zero) and \DEV\STDIN (descriptor 0), in any case, with "\" or "/"
/// between the components, with or without the drive C:. Each component
/// counts in the form DOS stores it, as when it is matched against a
/// directory ("STDIN." is STDIN). None for any other path, a relative one
/// included.
std::optional<DescriptorName> descriptor_named(std::string_view dos_path);

/// The host path that reaches the file open under a descriptor anew, with
/// an offset of its own.
std::string descriptor_path(int descriptor);

}  // namespace verider::host
