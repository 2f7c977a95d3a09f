#pragma once
// The 8.3 names that DOS sees for the entries of a directory whose names may
// be long, spelled in any case or named like a device: a valid 8.3 name is
// itself, every other one a NAME~N alias. The host layer names host
// directories with these rules; they need no host.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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

/// The visible host names of one directory, in the order they were added,
/// packed into large blocks: a name takes its own bytes and one more. Names
/// starting with a dot are hidden and not kept.
class HostNames {
 public:
  /// Keeps the name (not one starting with a dot); the copy kept, which
  /// stays where it is for as long as the names are kept.
  std::string_view add(std::string_view host_name);
  /// The names kept.
  size_t size() const { return count_; }
  /// Calls `visit` with each name, in the order they were added.
  template <class Visit>
  void each(Visit&& visit) const {
    for (const Block& block : blocks_) {
      const char* at = block.bytes.get();
      const char* const end = at + block.used;
      while (at < end) {
        size_t size = static_cast<uint8_t>(*at++);
        if (size == kLongName) {
          uint32_t long_size;
          std::memcpy(&long_size, at, sizeof long_size);
          at += sizeof long_size;
          size = long_size;
        }
        visit(std::string_view(at, size));
        at += size;
      }
    }
  }

 private:
  // A name of this many bytes or more has its size in the four bytes after.
  static constexpr size_t kLongName = 0xFF;
  static constexpr size_t kBlockSize = 64 * 1024;
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
  };
  std::vector<Block> blocks_;
  size_t count_ = 0;
};

/// The entry whose DOS name a typed component is, among a directory's host
/// names: exactly the entry of dos_entries(all of them) whose DOS name is
/// the component's stored form (stored_form()) in capitals, found from the
/// names that can bear on it alone. An 8.3 name
/// needs only its spellings in other cases; a NAME~N alias the names that
/// share its basis (as far as the alias keeps it) and extension, and the
/// real 8.3 names that could stand in its way.
std::optional<DosEntry> find_dos_entry(const HostNames& names, std::string_view component);

/// The entry whose DOS name a typed component is, found among a directory's
/// host names given one at a time, as they are read: what find_dos_entry()
/// finds among them all, keeping only the names that bear on it (for an
/// 8.3 name the first of its spellings, for a NAME~N name those whose
/// aliases could be it and the real 8.3 names in their way).
class EntryFinder {
 public:
  explicit EntryFinder(std::string_view component);
  EntryFinder(const EntryFinder&) = delete;
  EntryFinder& operator=(const EntryFinder&) = delete;
  ~EntryFinder();
  void consider(std::string_view host_name);
  /// Once every name has been considered.
  std::optional<DosEntry> entry();

 private:
  struct Group;
  // The stored form in capitals; none when the component names no entry.
  std::optional<std::string> wanted_;
  // Of a NAME~N name: the names gathered.
  std::unique_ptr<Group> group_;
  // Of an 8.3 name: its first spelling so far.
  std::optional<std::string> first_;
};

/// The DOS name that dos_entries() gives `host_name` among a directory's
/// host names, from the names that can bear on it; none when `names` does
/// not hold it.
std::optional<std::string> dos_name_among(const HostNames& names, std::string_view host_name);

/// The first NAME~N alias of `name` (as first_free_alias() forms it) that no
/// entry among `names` holds.
std::string first_free_alias_among(const HostNames& names, std::string_view name);

/// Whether a DOS name has the NAME~N or NAME~N.EXT form of an alias: the
/// name may be an alias, so that only the whole directory tells which entry
/// holds it when no real 8.3 name does.
bool has_alias_form(std::string_view dos_name);

/// The spellings of a name that differ from it only in the case of its
/// letters a-z (DOS gives no other byte a case), in byte order: for a name
/// in capitals the name itself first and all its letters small last. Of an
/// 8.3 name's spellings that a directory holds, the first in this order
/// holds the name's DOS name.
class CaseSpellings {
 public:
  explicit CaseSpellings(std::string_view capitals);
  /// 2 to the power of the number of letters.
  size_t size() const { return size_t{1} << letters_.size(); }
  /// The spelling at `index` (below size()) in byte order.
  std::string operator[](size_t index) const;

 private:
  std::string capitals_;
  // Where the letters are; the first is told by the highest bit of an index.
  std::vector<size_t> letters_;
};

/// The host spelling that holds a typed component's DOS name whenever the
/// directory has an entry spelled so: the component's stored form in
/// capitals, when that is an 8.3 name (the spelling in capitals comes first
/// of the names that differ only in case). None for a component that names
/// no entry, or whose stored form is no 8.3 name.
std::optional<std::string> holding_spelling(std::string_view component);

}  // namespace verider
