#pragma once
// The DOS view of the host directory tree: its directories listed and named
// by the 8.3 rules (platform/short_names.h), typed DOS paths resolved to
// host paths, and the host working directory in DOS form. The only drive is
// C:, and it is the host root.

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_result.h"
#include "platform/host/sys/directory_lookups.h"
#include "platform/host/sys/system_calls.h"
#include "platform/short_names.h"

namespace verider::host {

/// `directory` + "/" + `name`, without doubling the root's slash.
std::string join_host_path(const std::string& directory, const std::string& name);

/// Where a DOS path leads: the host directory that holds its last component.
struct PathTarget {
  /// Absolute host path of the directory.
  std::string directory;
  /// The last component as typed (empty when the path ends in a separator).
  std::string last;
  /// The path ends in "." or "..": it names `directory` itself.
  bool names_directory = false;
};

/// How Directories finds a typed 8.3 name; the defaults are the measured ones.
struct LookupSettings {
  /// An 8.3 name is looked up under each of its spellings in turn, without
  /// reading the directory, while there are no more spellings beyond the
  /// one in capitals than the directory's size (st_size) holds this many
  /// bytes (0: whatever the size). On ext4 a lookup of a name not looked up
  /// before takes 3.3 to 9 us (10 to 1,000,000 entries), and reading the
  /// directory 6 to 8 ns a byte of its size: a lookup costs about as much
  /// as reading 1 KB of it.
  size_t probe_worth = 1024;
  /// Reads the visible names of a directory (read_directory_names()); a
  /// test may count the readings.
  std::function<SysResult<void>(const std::string&, NameVisitor&)> read_names = read_directory_names;
};

/// The host directory tree as DOS sees it during one run. A typed name is
/// looked up under its spellings in other cases where that is exact and
/// cheaper than reading the directory; otherwise the directory is read for
/// the names that bear on it (EntryFinder). A directory listed or named
/// (listing(), dos_name_in()) is read once and its host names kept
/// (HostNames: some 20 bytes a name), brought up to date with the files the
/// run makes, and then looked up in too. What a lookup finds is kept until
/// the directory changes. A directory that cannot be read is tried again
/// each time.
class Directories {
 public:
  explicit Directories(LookupSettings settings = {}) : settings_(std::move(settings)) {}

  /// The entries of a host directory named for DOS (dos_entries() of all
  /// its host names), every alias of it: for a directory search by pattern
  /// and for listings. Valid until made() or forget() changes the
  /// directory. Fails with the DOS code of the host's refusal (3 for a
  /// directory that is not there).
  DosResult<const std::vector<DosEntry>*> listing(const std::string& host_directory);
  /// Whether the directory can be read; fails as listing() would.
  DosResult<void> readable(const std::string& host_directory);
  /// The run has made a new entry `host_name`, which the directory did not
  /// hold, in the directory.
  void made(const std::string& host_directory, const std::string& host_name);
  /// The directory has changed in another way: it is read again when next
  /// needed.
  void forget(const std::string& host_directory);

  /// The DOS name of one entry of a host directory, as dos_entries() gives
  /// it. A name starting with a dot has none in listings; when the working
  /// directory lies inside such a directory, it is named by an alias formed
  /// from the rest of its name (a name of dots only is "~1"), with the first
  /// number that no entry of its directory has. An 8.3 name that comes
  /// first of its spellings is itself in capitals, told without reading the
  /// directory where the lookups of its spellings can tell it. In a
  /// directory that cannot be read, an 8.3 name is itself in capitals and a
  /// long name is numbered as if it were the only one.
  std::string dos_name_in(const std::string& host_directory, const std::string& host_name);

  /// The entry that a typed component names in a host directory, or none:
  /// the entry whose DOS name it is, whatever kind of entry that is.
  /// Searches, opens, creates and the same-file test all resolve names
  /// through here. An 8.3 name is looked up under its spellings in byte
  /// order (CaseSpellings), the first there holding it, without reading the
  /// directory: a NAME~N name only in capitals (an alias needs the whole
  /// directory), any other while the spellings are few for the directory's
  /// size (LookupSettings); never where the file system may find a name
  /// under other bytes than its own (a casefolded directory, a file system
  /// that folds case or is not known to compare names exactly). A directory
  /// that may be entered but not read is looked up under every spelling.
  /// Otherwise the directory is read, for the names that bear on the
  /// component alone, unless its names are kept.
  DosResult<std::optional<DosEntry>> find_host_entry(const std::string& host_directory, std::string_view component);

  /// Resolves everything but the last component of a DOS path: an optional
  /// drive (only C:), "\" or "/" between components, "." and ".." honoured.
  /// Along the working directory's own path its own host directories are
  /// taken, so that an absolute DOS path built from the current directory
  /// leads back to it even where host names differ only in case. Fails with
  /// 3 for another drive and for a missing or non-directory component on the
  /// way, or with the code of a directory that cannot be read.
  DosResult<PathTarget> resolve_target(std::string_view dos_path);

  /// The host working directory in DOS form: each component by its DOS name
  /// in its parent, "\" between, no drive and no leading "\"; "" at the
  /// root. Fails with 15 when the working directory cannot be read.
  DosResult<std::string> dos_current_directory();

 private:
  /// What is kept of one directory: its names, and what lookups found.
  struct Kept {
    HostNames names;
    /// Typed components in capitals: the entry each names.
    std::map<std::string, std::optional<DosEntry>, std::less<>> found;
    /// Host names: the DOS name of each.
    std::map<std::string, std::string, std::less<>> named;
    std::optional<std::vector<DosEntry>> listing;
  };
  DosResult<Kept*> kept(const std::string& host_directory);
  /// The entry that an 8.3 name `wanted` (in capitals) names, found by
  /// looking up its spellings; none inside when it names no entry, none at
  /// all when the directory must be read to tell.
  std::optional<std::optional<DosEntry>> probed(const std::string& host_directory, const std::string& wanted);
  /// Whether this many lookups cost less than reading a directory of this size.
  bool worth_probing(size_t lookups, off_t directory_size) const;

  LookupSettings settings_;
  std::map<std::string, Kept, std::less<>> kept_;
  /// Of directories whose names are not kept: typed names in capitals, the
  /// entry each names.
  std::map<std::string, std::map<std::string, std::optional<DosEntry>, std::less<>>, std::less<>> found_;
};

}  // namespace verider::host
