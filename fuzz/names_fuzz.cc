// Names: the conversion of typed names into full DOS paths and the search
// for the input on the simulated machine, and the DOS names that the host
// gives the entries of a directory, looked up among all of them and among
// the names that bear on one lookup.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/input_lookup.h"
#include "files/full_path.h"
#include "platform/dos_devices.h"
#include "entry_oracle.h"
#include "platform/dos_names.h"
#include "platform/short_names.h"
#include "runtime/errors.h"
#include "sim_machine.h"

namespace verider {
namespace {

// Prints the offending name as hex bytes, since a fuzzed name may hold control or non-ASCII bytes,
// then aborts so that libFuzzer treats the input as a crash and keeps it.
[[noreturn]] void fault(const char* what, const std::string& about) {
  std::fprintf(stderr, "names fuzzer: %s:", what);
  for (const char c : about) std::fprintf(stderr, " %02x", static_cast<uint8_t>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

bool separator(char c) { return c == '\\' || c == '/'; }

// Starts with one empty component and opens another at each separator, so the result is never
// empty and back() can be called on it. "A\B\" gives "A", "B" and "": an empty last component
// means the path ends in a separator.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out(1);
  for (const char c : path) {
    if (separator(c)) {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// A name DOS can store and find: 1-8 name bytes, optionally a dot and 1-3
// extension bytes, neither part ending in a blank, in capitals, without a
// byte that names refuse, a wildcard or a separator.
bool valid_dos_name(std::string_view name) {
  // Without a dot, substr(0, npos) takes the whole name as the base; the extension is then empty
  // and allowed, while "A." is refused because its dot has nothing after it.
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || base.back() == ' ') return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3 || extension.back() == ' ')) {
    return false;
  }
  // The split is at the first dot, so a second one lands in the extension: "A.B.C" leaves "B.C",
  // short enough to pass the length test above.
  if (extension.find('.') != std::string_view::npos) return false;
  // The dot is exempt from the illegal-byte test because the checks above have already limited it
  // to one.
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return (byte >= 'a' && byte <= 'z') || (c != '.' && is_illegal_name_byte(byte)) || c == '*' || c == '?' ||
           separator(c);
  });
}

// Turns the conversion's run-time error into a value: empty on success, else the error number. On
// an error the assignment to out is not reached, so callers must not use it then.
std::optional<uint16_t> conversion_error(sim::SimMachine& machine, std::string_view name, FullPath& out) {
  try {
    out = full_path_conversion(machine, name);
  } catch (const RunTimeError& error) {
    return error.number;
  }
  return std::nullopt;
}

// A machine whose current directory is C:\WORK\SUB, with drive A: not ready.
sim::SimMachine machine_with(const std::vector<std::pair<std::string, uint8_t>>& entries) {
  sim::SimMachine machine;
  machine.set_current_directory('C', "WORK\\SUB");
  machine.set_drive_not_ready('A');
  for (const auto& [name, attributes] : entries) {
    // Only names that a DOS directory can hold.
    if (!valid_dos_name(upper_bytes(name))) continue;
    try {
      // Only the directory bit matters for a directory; the other fuzzed attribute bits are passed
      // on for files alone.
      if ((attributes & attribute::kDirectory) != 0) {
        machine.add_directory("C:\\WORK\\SUB\\" + name);
      } else {
        machine.add_file("C:\\WORK\\SUB\\" + name, "x", attributes);
      }
    } catch (const std::invalid_argument&) {
      // A name the machine cannot hold: leave it out.
    }
  }
  return machine;
}

// Runs the conversion and the file search on one machine with the same typed name, then uses the
// full path to judge what the search found or missed.
void check_conversion(const std::vector<std::pair<std::string, uint8_t>>& entries, const std::string& typed) {
  sim::SimMachine machine = machine_with(entries);
  FullPath full;
  const std::optional<uint16_t> error = conversion_error(machine, typed, full);
  std::optional<uint16_t> search_error;
  std::string found;
  try {
    found = first_match(machine, typed);
  } catch (const RunTimeError& e) {
    search_error = e.number;
  }
  // The optionals are equal when both are empty or both hold the same number, so the search must
  // fail exactly when the conversion does, and with the same error.
  if (error != search_error) fault("the search and the conversion disagree about the name", typed);
  if (error) {
    if (*error != err::kBadFileName && *error != err::kDeviceUnavailable && *error != err::kDiskNotReady) {
      fault("an error the conversion cannot raise", typed);
    }
    return;
  }
  const std::string& path = full.path;
  if (path.size() > kMaxFullPath) fault("a full path longer than 129 bytes", typed);
  // The length is tested first, which makes the indexing after it valid and lets the code below
  // skip the three bytes of drive, colon and root.
  if (path.size() < 3 || path[1] != ':' || !separator(path[2]) || path[0] < 'A' || path[0] > 'Z') {
    fault("a full path without drive and root", path);
  }
  const std::vector<std::string> parts = components(std::string_view(path).substr(3));
  for (const std::string& part : parts) {
    if (part == "." || part == "..") fault("a dot component left in a full path", path);
    const size_t dot = part.find('.');
    // Looks for a second dot just past the first: in "A.B.C" the search starts at 2 and finds 3.
    // Without a dot it starts at the end and finds nothing.
    if (part.find('.', dot == std::string::npos ? part.size() : dot + 1) != std::string::npos) {
      fault("two dots in a component", path);
    }
    // In "ABC.TXTX" the dot is at 3, so the extension has 8 - 3 - 1 = 4 bytes and is too long.
    if (part.substr(0, dot).size() > 8 || (dot != std::string::npos && part.size() - dot - 1 > 3)) {
      fault("a component beyond 8.3", path);
    }
    for (const char c : part) {
      const auto byte = static_cast<uint8_t>(c);
      if ((byte >= 'a' && byte <= 'z') || (c != '.' && is_illegal_name_byte(byte))) {
        fault("a bad byte in a full path", path);
      }
    }
  }
  const std::string& last = parts.back();
  // Checked one way only: a wildcard in the last component must be flagged, but a flag without one
  // is not a fault here.
  if (last.find_first_of("*?") != std::string::npos && !full.wildcard) fault("a wildcard not flagged", path);
  FullPath again;
  // The conversion must be stable: a path it produced, given back to it, must come out byte for
  // byte the same.
  if (conversion_error(machine, path, again) || again.path != path) {
    fault("a full path does not convert to itself", path);
  }

  if (!found.empty()) {
    // The name found is a normal file of the searched directory that matches.
    const std::string directory = path.substr(0, path.find_last_of("\\/") + 1);
    // The search gives a bare name, so the directory part of the full path is put before it. That
    // part always exists, as the root separator was checked above.
    const std::optional<uint8_t> attributes = machine.attributes(directory + found);
    if (!attributes || (*attributes & (attribute::kHidden | attribute::kSystem | attribute::kDirectory |
                                       attribute::kVolume)) != 0) {
      fault("the search found no normal file", path + " -> " + found);
    }
    // An empty last component means that only a directory was typed, and the search then stands
    // for all its files, "*.*".
    if (!dos_pattern_matches(last.empty() ? "*.*" : last, found)) {
      fault("the search found a name that does not match", path);
    }
  } else if (!full.wildcard && !last.empty()) {
    // Nothing was found for an exact name, so the machine must hold no normal file there. An empty
    // result for a wildcard is not checked.
    const std::optional<uint8_t> attributes = machine.attributes(path);
    if (attributes && (*attributes & (attribute::kHidden | attribute::kSystem | attribute::kDirectory |
                                      attribute::kVolume)) == 0) {
      fault("the search missed a normal file", path);
    }
  }
}

// A lookup among the names that bear on it finds what the whole listing finds.
void check_lookup(const std::vector<DosEntry>& entries, const HostNames& kept, const std::string& typed) {
  // The listing's answer points into entries, or is null when no entry matches; the other lookup
  // returns its own copy, so the two are compared field by field.
  const DosEntry* whole = testing::find_entry(entries, typed);
  const std::optional<DosEntry> among = find_dos_entry(kept, typed);
  if (among.has_value() != (whole != nullptr) ||
      (whole != nullptr && (among->host_name != whole->host_name || among->dos_name != whole->dos_name ||
                            among->alias != whole->alias))) {
    fault("a lookup among the names that bear on it differs from the whole listing", typed);
  }
}

void check_host_names(std::vector<std::string> host_names, const std::string& typed) {
  // Duplicates go because a directory cannot hold one name twice. The byte order is relied on
  // below, both for matching entries with visible names by index and for picking the first case
  // variant.
  std::sort(host_names.begin(), host_names.end());
  host_names.erase(std::unique(host_names.begin(), host_names.end()), host_names.end());
  const std::vector<DosEntry> entries = dos_entries(host_names);
  HostNames kept;
  for (const auto& name : host_names) kept.add(name);
  check_lookup(entries, kept, typed);
  std::vector<std::string> visible;
  for (const auto& name : host_names) {
    if (name.front() != '.') visible.push_back(name);
  }
  // Besides catching a lost entry, equal sizes keep visible[i] in range in the loop below.
  if (entries.size() != visible.size()) fault("not every visible entry has a DOS name", "");
  std::set<std::string> taken;
  std::map<std::string, std::vector<std::string>> case_variants;
  // No entries are needed: the machine only supplies the current directory for the conversion of
  // the DOS names.
  sim::SimMachine machine = machine_with({});
  for (size_t i = 0; i < entries.size(); ++i) {
    const DosEntry& entry = entries[i];
    if (entry.host_name != visible[i]) fault("the entries are not in byte order of the host names", entry.host_name);
    if (!valid_dos_name(entry.dos_name)) fault("a DOS name that DOS cannot hold", entry.dos_name);
    if (device_named(entry.dos_name)) fault("a DOS name that names a device", entry.dos_name);
    if (!taken.insert(entry.dos_name).second) fault("two entries share a DOS name", entry.dos_name);
    if (!entry.alias && entry.dos_name != upper_bytes(entry.host_name)) {
      fault("a name seen as itself changed", entry.host_name);
    }
    // Compares addresses, not contents: the lookup must arrive at this very entry and not at
    // another that answers to the same name.
    if (testing::find_entry(entries, entry.dos_name) != &entry) {
      fault("an entry cannot be reached by its DOS name", entry.dos_name);
    }
    const std::string lower = lower_bytes(entry.dos_name);
    if (testing::find_entry(entries, lower) != &entry) {
      fault("an entry cannot be reached in small letters", entry.dos_name);
    }
    check_lookup(entries, kept, entry.dos_name);
    check_lookup(entries, kept, lower);
    if (dos_name_among(kept, entry.host_name) != entry.dos_name) {
      fault("an entry's DOS name among the names that bear on it differs", entry.host_name);
    }
    // Typed as it is shown, the name passes the conversion unchanged.
    FullPath full;
    if (conversion_error(machine, entry.dos_name, full) || full.wildcard ||
        full.path != "C:\\WORK\\SUB\\" + entry.dos_name) {
      fault("a DOS name does not survive the conversion", entry.dos_name);
    }
    if (valid_dos_name(upper_bytes(entry.host_name)) && !device_named(entry.host_name)) {
      // Groups host names by their capitals, so "readme.txt" and "README.TXT" share a key. Device
      // names are left out, since no entry may be seen under one.
      case_variants[upper_bytes(entry.host_name)].push_back(entry.host_name);
    }
  }
  // Of the 8.3 names that differ only in case, the one in capitals (else
  // the first in byte order) is seen as itself.
  for (const auto& [dos_name, variants] : case_variants) {
    const auto capitals = std::find(variants.begin(), variants.end(), dos_name);
    // The variants were added in byte order, so front() is the first. With "Readme.txt" and
    // "readme.txt" alone, "Readme.txt" holds README.TXT, as R sorts before r.
    const std::string& holder = capitals != variants.end() ? *capitals : variants.front();
    for (const auto& entry : entries) {
      // Only the holder is checked here; that no other variant has the same DOS name follows from
      // the uniqueness check above.
      if (entry.host_name == holder && (entry.alias || entry.dos_name != dos_name)) {
        fault("the wrong case variant holds the DOS name", holder);
      }
    }
  }
}

}  // namespace
}  // namespace verider

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The order of the draws below decides how an input is decoded; changing it gives saved inputs
  // another meaning.
  FuzzedDataProvider input(data, size);
  std::vector<std::pair<std::string, uint8_t>> entries;
  std::vector<std::string> host_names;
  const int count = input.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count; ++i) {
    // Up to 24 bytes, twice the 12 of a full 8.3 name, so names too long for DOS come up as well.
    std::string name = input.ConsumeRandomLengthString(24);
    const auto attributes = input.ConsumeIntegral<uint8_t>();
    // Kept unfiltered, even when empty: machine_with leaves out what a DOS directory cannot hold.
    entries.emplace_back(name, attributes);
    // A host name holds neither "/" nor NUL, and "." and ".." are no entries.
    const bool host_name = name.find_first_of(std::string("/\0", 2)) == std::string::npos;
    // Empty names must be dropped here, because check_host_names reads the first byte of each
    // name.
    if (!name.empty() && name != "." && name != ".." && host_name) {
      host_names.push_back(name);
    }
  }
  // Drawn last because it takes all that is left; it may be empty or hold any bytes, and both
  // checks use it.
  const std::string typed = input.ConsumeRemainingBytesAsString();
  verider::check_conversion(entries, typed);
  verider::check_host_names(host_names, typed);
  return 0;
}
