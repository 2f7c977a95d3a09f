#pragma once
// The 8.3 names that DOS sees for the entries of a directory whose names may
// be long, spelled in any case or named like a device: a valid 8.3 name is
// itself, every other one a NAME~N alias. The host layer names host
// directories with these rules; they need no host.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace verider {

/// A directory entry with the name DOS sees for it.
struct DosEntry {
  /// The entry's own name, as the host directory holds it.
  std::string host_name;
  /// NAME or NAME.EXT in capitals.
  std::string dos_name;
  /// Seen through a NAME~N alias rather than as itself.
  bool alias = false;
};

/// True when a name is a valid DOS name as it stands: 1-8 name bytes,
/// optionally a dot and 1-3 extension bytes, none of them a byte DOS
/// refuses, neither part ending in a blank, not starting with a dot, and not
/// the name of a DOS device (such a file is seen through an alias).
bool is_short_name(std::string_view host_name);

/// The DOS names of a directory's entries, in byte order of their names; no
/// two entries share a DOS name. Names starting with a dot are hidden and
/// left out. Among 8.3 names that differ only in case the first in byte order
/// (the one in capitals, when there is one) is seen as itself; the others get
/// NAME~N aliases, numbered together with the long names of the same basis:
/// from 1, in byte order, skipping an alias that a real 8.3 name of the
/// directory already is. This is the one rule that names the entries of a
/// directory for DOS.
std::vector<DosEntry> dos_entries(std::vector<std::string> host_names);

/// The first NAME~N alias of `name` (its basis and extension as dos_entries()
/// forms them) that `taken` does not hold.
std::string first_free_alias(std::string_view name, std::unordered_set<std::string> taken);

/// The entry of a listing whose DOS name a typed component is, matched in
/// its stored form (stored_form()) without regard to case; none when no
/// entry has it.
const DosEntry* find_entry(const std::vector<DosEntry>& entries, std::string_view component);

}  // namespace verider
