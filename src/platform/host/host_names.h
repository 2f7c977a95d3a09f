#pragma once
// The DOS view of the host directory tree: the 8.3 names that DOS sees for
// host entries, typed DOS paths resolved to host paths, and the host working
// directory in DOS form. The only drive is C:, and it is the host root.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_result.h"

namespace verider::host {

/// A host directory entry with the name DOS sees for it.
struct DosEntry {
  std::string host_name;
  /// NAME or NAME.EXT in capitals.
  std::string dos_name;
  /// Seen through a NAME~N alias rather than as itself.
  bool alias = false;
};

/// True when a host name is a valid DOS name as it stands: 1-8 name bytes,
/// optionally a dot and 1-3 extension bytes, none of them a byte DOS
/// refuses, neither part ending in a blank, not starting with a dot, and not
/// the name of a DOS device (such a file is seen through an alias).
bool is_short_name(std::string_view host_name);

/// The DOS names of a directory's entries, in byte order of their host names;
/// no two entries share a DOS name. Names starting with a dot are hidden and
/// left out. Among 8.3 names that differ only in case the first in byte order
/// (the one in capitals, when there is one) is seen as itself; the others get
/// NAME~N aliases, numbered together with the long names of the same basis.
/// This is the one rule that names the entries of a directory for DOS.
std::vector<DosEntry> dos_entries(std::vector<std::string> host_names);

/// Reads a host directory and names its entries for DOS. Fails with the DOS
/// code of the host's refusal (3 for a directory that is not there).
DosResult<std::vector<DosEntry>> read_directory(const std::string& host_directory);

/// A typed path component in the form DOS stores it: the name part cut to 8
/// bytes and the extension to 3, trailing blanks of each dropped. None when
/// the component cannot name an entry (empty, a second dot, a refused byte,
/// a wildcard).
std::optional<std::string> stored_form(std::string_view component);

/// The entry of a listing whose DOS name a typed component is, matched in
/// its stored form without regard to case; none when no entry has it.
const DosEntry* find_entry(const std::vector<DosEntry>& entries, std::string_view component);

/// The devices that DOS opens by name in any directory.
enum class DeviceKind { nul, console, printer, serial };

struct DosDevice {
  DeviceKind kind = DeviceKind::nul;
  /// 1-3 for LPTn (PRN is 1), 1-4 for COMn (AUX is 1); 0 otherwise.
  int number = 0;
};

/// The host device behind a printer or serial port: /dev/lp(n-1) for LPTn,
/// /dev/ttyS(n-1) for COMn.
std::string port_device(const DosDevice& port);

/// The DOS device that a path names: its last component before the first
/// dot is NUL, CON, AUX, PRN, LPT1-LPT3 or COM1-COM4 in any case. Whether the
/// directory part exists is for the caller to check.
std::optional<DosDevice> device_named(std::string_view dos_path);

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

/// The host directory tree as DOS sees it during one run. Each directory is
/// listed once and its listing kept, brought up to date with the files the
/// run makes, so that every name the run looks up in a directory of very
/// many entries costs one listing. A directory that cannot be read is tried
/// again each time.
class Directories {
 public:
  /// The entries of a host directory named for DOS (read_directory), kept
  /// for the run. Valid until made() or forget() changes the directory.
  DosResult<const std::vector<DosEntry>*> listing(const std::string& host_directory);
  /// The run has made a new entry `host_name` in the directory. The kept
  /// listing takes it when it changes no other entry's DOS name (an 8.3 name
  /// that no entry holds), else the directory is read again.
  void made(const std::string& host_directory, const std::string& host_name);
  /// The directory has changed in another way: it is read again when next
  /// needed.
  void forget(const std::string& host_directory);

  /// The DOS name of one entry of a host directory, as dos_entries() gives
  /// it. A name starting with a dot has none in listings; when the working
  /// directory lies inside such a directory, it is named by an alias formed
  /// from the rest of its name (a name of dots only is "~1"), with the first
  /// number that no entry of its directory has. In a directory that cannot
  /// be read, an 8.3 name is itself in capitals and a long name is numbered
  /// as if it were the only one.
  std::string dos_name_in(const std::string& host_directory, const std::string& host_name);

  /// The entry that a typed component names in a host directory, or none:
  /// the entry whose DOS name it is, whatever kind of entry that is.
  /// Searches, opens, creates and the same-file test all resolve names
  /// through here. A directory that may be entered but not read is tried
  /// under the component's spelling in capitals and then in small letters.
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
  std::map<std::string, std::vector<DosEntry>> kept_;
};

}  // namespace verider::host
