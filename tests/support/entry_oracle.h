#pragma once
// The plain reading of how a typed component names an entry of a listing,
// which the tests and the names fuzzer hold the program's own lookups
// against.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"
#include "platform/short_names.h"

namespace verider::testing {

/// The entry of a listing whose DOS name a typed component is, matched in
/// its stored form (stored_form()) without regard to case; none when no
/// entry has it.
inline const DosEntry* find_entry(const std::vector<DosEntry>& entries, std::string_view component) {
  const std::optional<std::string> form = stored_form(component);
  if (!form) return nullptr;
  const std::string wanted = upper_bytes(*form);
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&wanted](const DosEntry& entry) { return entry.dos_name == wanted; });
  return found == entries.end() ? nullptr : &*found;
}

}  // namespace verider::testing
