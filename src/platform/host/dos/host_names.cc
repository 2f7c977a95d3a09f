#include "platform/host/dos/host_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/dos_names.h"
#include "platform/host/dos/host_errors.h"
#include "platform/host/sys/directory_lookups.h"
#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

// Inverse of split_host_path(): "home", "ann" gives "/home/ann", and no components give the root,
// "/".
std::string host_path_of(const std::vector<std::string>& components) {
  std::string out;
  for (const auto& component : components) {
    out += '/';
    out += component;
  }
  return out.empty() ? "/" : out;
}

// Empty components are dropped, so "/home//ann" gives "home" and "ann", and "/" gives nothing.
std::vector<std::string> split_host_path(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.emplace_back(path.substr(start, end - start));
    // After the last component this is one past the end, which the loop condition accepts as
    // finished.
    start = end + 1;
  }
  return out;
}

// Every name of a directory, named for DOS.
std::vector<DosEntry> entries_of(const HostNames& names) {
  std::vector<std::string> all;
  all.reserve(names.size());
  names.each([&all](std::string_view name) { all.emplace_back(name); });
  return dos_entries(std::move(all));
}

// A status that cannot be had counts as no directory, so a dangling link on the way ends the walk.
bool is_host_directory(const std::string& path) {
  const SysResult<struct stat> st = status_at(path);
  return st && S_ISDIR(st.value().st_mode);
}

}  // namespace

namespace {

// One reading of a directory for one typed component: the names are looked
// at as they come, and only those that bear on it kept.
class Reading final : public NameVisitor {
 public:
  explicit Reading(std::string_view component) : component_(component) {}
  void begin() override { finder_.emplace(component_); }
  void visit(std::string_view name) override { finder_->consider(name); }
  std::optional<DosEntry> entry() { return finder_->entry(); }

 private:
  std::string_view component_;
  std::optional<EntryFinder> finder_;
};

// One reading that keeps every name.
class Keeping final : public NameVisitor {
 public:
  void begin() override { names = HostNames(); }
  void visit(std::string_view name) override { names.add(name); }
  HostNames names;
};

}  // namespace

DosResult<Directories::Kept*> Directories::kept(const std::string& host_directory) {
  auto kept = kept_.find(host_directory);
  if (kept == kept_.end()) {
    Keeping keeping;
    const SysResult<void> read = settings_.read_names(host_directory, keeping);
    if (!read) return host_failure(read.error(), HostCall::list_directory, false);
    kept = kept_.emplace(host_directory, Kept{std::move(keeping.names), {}, {}, {}}).first;
  }
  return &kept->second;
}

DosResult<const std::vector<DosEntry>*> Directories::listing(const std::string& host_directory) {
  const DosResult<Kept*> kept = this->kept(host_directory);
  if (!kept) return kept.failure();
  std::optional<std::vector<DosEntry>>& listing = kept.value()->listing;
  // Built on first demand, because single lookups work from the names alone and need no full list
  // of aliases.
  if (!listing) listing = entries_of(kept.value()->names);
  return &*listing;
}

// A success leaves the names kept, so a lookup that follows does not read the directory again.
DosResult<void> Directories::readable(const std::string& host_directory) {
  const DosResult<Kept*> kept = this->kept(host_directory);
  if (!kept) return kept.failure();
  return {};
}

void Directories::made(const std::string& host_directory, const std::string& host_name) {
  // What was found without reading is looked up again.
  found_.erase(host_directory);
  const auto kept = kept_.find(host_directory);
  if (kept == kept_.end()) return;
  // The names are the directory's again; what was found among the old ones
  // may have changed with the new name.
  kept->second.names.add(host_name);
  kept->second.found.clear();
  kept->second.named.clear();
  kept->second.listing.reset();
}

void Directories::forget(const std::string& host_directory) {
  kept_.erase(host_directory);
  found_.erase(host_directory);
}

std::string Directories::dos_name_in(const std::string& host_directory, const std::string& host_name) {
  // Spelled in capitals, an 8.3 name holds its DOS name; one that the
  // directory does not hold is itself too.
  const bool short_name = is_short_name(host_name);
  if (short_name && upper_bytes(host_name) == host_name) return host_name;
  if (short_name && kept_.find(host_directory) == kept_.end()) {
    // Itself in capitals when it comes first of its spellings there, which
    // the lookups of the spellings before it may tell without reading.
    std::string capitals = upper_bytes(host_name);
    const std::optional<std::optional<DosEntry>> holder = probed(host_directory, capitals);
    if (holder && *holder && (*holder)->host_name == host_name) return capitals;
  }
  const DosResult<Kept*> kept = this->kept(host_directory);
  if (!kept) {
    if (short_name) return upper_bytes(host_name);
    // In a directory that may be entered but not read the other names that
    // could share the DOS name are unknown: the name counts as the only one.
    const size_t first_visible = std::min(host_name.find_first_not_of('.'), host_name.size());
    return first_free_alias(std::string_view(host_name).substr(first_visible), {});
  }
  auto& named = kept.value()->named;
  if (const auto known = named.find(host_name); known != named.end()) return known->second;
  const HostNames& names = kept.value()->names;
  std::optional<std::string> dos_name = dos_name_among(names, host_name);
  if (!dos_name) {
    if (short_name) {
      dos_name = upper_bytes(host_name);
    } else {
      const size_t first_visible = std::min(host_name.find_first_not_of('.'), host_name.size());
      dos_name = first_free_alias_among(names, std::string_view(host_name).substr(first_visible));
    }
  }
  return named.emplace(host_name, std::move(*dos_name)).first->second;
}

bool Directories::worth_probing(size_t lookups, off_t directory_size) const {
  if (settings_.probe_worth == 0) return true;
  return lookups <= static_cast<size_t>(std::max<off_t>(directory_size, 0)) / settings_.probe_worth;
}

std::optional<std::optional<DosEntry>> Directories::probed(const std::string& host_directory,
                                                            const std::string& wanted) {
  auto& known = found_[host_directory];
  if (const auto found = known.find(wanted); found != known.end()) return found->second;
  const SysResult<LookupDirectory> opened = LookupDirectory::open(host_directory);
  if (!opened) return std::nullopt;
  const LookupDirectory& directory = opened.value();
  // Where the directory can be read, only lookups that are exact are made;
  // where it cannot, every spelling is all there is to go by.
  const bool listable = directory.listable();
  if (listable && !directory.names_exact()) return std::nullopt;
  const CaseSpellings spellings(wanted);
  const bool alias_form = has_alias_form(wanted);
  const auto holder = [&](std::optional<DosEntry> entry) {
    return known.emplace(wanted, std::move(entry)).first->second;
  };
  for (size_t index = 0; index < spellings.size(); ++index) {
    // The spelling in capitals is one lookup, cheaper than any reading; the
    // rest are looked up only while they cost less than reading would. A
    // NAME~N name that no real name holds is an alias's, which only the
    // whole directory tells.
    if (listable && index == 1 && (alias_form || !worth_probing(spellings.size() - 1, directory.size()))) {
      return std::nullopt;
    }
    std::string spelling = spellings[index];
    const SysResult<struct stat> entry = directory.entry_status(spelling);
    if (!entry) {
      if (listable && entry.error().code != ENOENT) return std::nullopt;
      continue;
    }
    if (listable && index == 0 && spellings.size() > 1) {
      // Found in capitals: on a file system that folds the case of a-z, it
      // is found in small letters too, as the same entry. (A hard link of
      // that name looks alike; reading tells them apart.)
      const SysResult<struct stat> small = directory.entry_status(spellings[spellings.size() - 1]);
      if (small ? small.value().st_ino == entry.value().st_ino && small.value().st_dev == entry.value().st_dev
                : small.error().code != ENOENT) {
        return std::nullopt;
      }
    }
    return holder(DosEntry{std::move(spelling), wanted, false});
  }
  if (listable && alias_form) return std::nullopt;
  return holder(std::nullopt);
}

DosResult<std::optional<DosEntry>> Directories::find_host_entry(const std::string& host_directory,
                                                                std::string_view component) {
  if (kept_.find(host_directory) == kept_.end()) {
    if (const std::optional<std::string> wanted = holding_spelling(component)) {
      if (std::optional<std::optional<DosEntry>> entry = probed(host_directory, *wanted)) return std::move(*entry);
    }
    // Read for the names that bear on the component alone: keeping every
    // name costs more than reading the directory again for another lookup
    // (10,000 names: 0.4 ms a run beside the 3.4 ms of reading them;
    // 1,000,000: 20 MB, 5 % more than reading them).
    const std::optional<std::string> form = stored_form(component);
    auto& known = found_[host_directory];
    if (form) {
      if (const auto found = known.find(upper_bytes(*form)); found != known.end()) return found->second;
    }
    Reading reading(component);
    const SysResult<void> read = settings_.read_names(host_directory, reading);
    if (!read) return host_failure(read.error(), HostCall::list_directory, false);
    if (!form) return std::optional<DosEntry>{};
    return known.emplace(upper_bytes(*form), reading.entry()).first->second;
  }
  const DosResult<Kept*> kept = this->kept(host_directory);
  if (!kept) return kept.failure();
  const std::optional<std::string> form = stored_form(component);
  if (!form) return std::optional<DosEntry>{};
  auto& found = kept.value()->found;
  std::string wanted = upper_bytes(*form);
  if (const auto known = found.find(wanted); known != found.end()) return known->second;
  std::optional<DosEntry> entry = find_dos_entry(kept.value()->names, wanted);
  return found.emplace(std::move(wanted), std::move(entry)).first->second;
}

std::string join_host_path(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// For "C:\DATA\..\X.TXT" the drive and the leading separator go, DATA is looked up and pushed,
// ".." pops it, and the result is directory "/" with last "X.TXT". DATA must exist even though it
// is left again. The last component is not looked up here, so it may name a file still to be made.
DosResult<PathTarget> Directories::resolve_target(std::string_view dos_path) {
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (upper_byte(static_cast<uint8_t>(rest[0])) != 'C') return dos_failure(dos_error::kPathNotFound);
    rest.remove_prefix(2);
  }
  const SysResult<std::string> cwd = working_directory();
  // An unreadable working directory leaves this empty, which fails relative paths only; absolute
  // ones still resolve, without the preference for its own components.
  const std::vector<std::string> cwd_host = cwd ? split_host_path(cwd.value()) : std::vector<std::string>{};
  std::vector<std::string> host;
  if (!rest.empty() && is_path_separator(rest.front())) {
    rest.remove_prefix(1);
  } else {
    // A path without a leading separator starts here even after a drive, so "C:X.TXT" is relative.
    if (!cwd) return dos_failure(dos_error::kPathNotFound);
    host = cwd_host;
  }
  // There is always at least one part, so taking the last is sound even for an empty path. "A\B"
  // gives "A" and "B"; "A\" gives "A" and an empty last part.
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t end = std::find_if(rest.begin(), rest.end(), is_path_separator) - rest.begin();
    parts.push_back(rest.substr(0, end));
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
  }
  const std::string_view last = parts.back();
  parts.pop_back();
  // Returns true when the part was "." or ".." and has been dealt with, changing `host` for "..".
  // Call it once per part, since a second call would climb again.
  auto step = [&host](std::string_view part) {
    if (part == "..") {
      if (!host.empty()) host.pop_back();  // ".." at the root stays there
      return true;
    }
    return part == ".";
  };
  for (const std::string_view part : parts) {
    if (step(part)) continue;
    // An empty component or a wildcard on the way names no directory.
    const std::optional<std::string> form = stored_form(part);
    if (!form) return dos_failure(dos_error::kPathNotFound);
    const std::string directory = host_path_of(host);
    // On the working directory's own path, its own directory comes first.
    const size_t depth = host.size();
    // The depth test comes first because it keeps both the comparison and the index within
    // cwd_host. With the working directory /home/Data and `host` at "home", a typed "DATA" takes
    // "Data" if that is its DOS name there, before a sibling "data" is considered.
    if (depth < cwd_host.size() && std::equal(host.begin(), host.end(), cwd_host.begin()) &&
        dos_name_in(directory, cwd_host[depth]) == upper_bytes(*form)) {
      host.push_back(cwd_host[depth]);
      continue;
    }
    const DosResult<std::optional<DosEntry>> found = find_host_entry(directory, part);
    if (!found) return found.failure();
    if (!found.value() || !is_host_directory(join_host_path(directory, found.value()->host_name))) {
      return dos_failure(dos_error::kPathNotFound);
    }
    host.push_back(found.value()->host_name);
  }
  PathTarget target;
  // A final ".." has already climbed by now, so `directory` below is the directory it names:
  // "\A\.." gives "/".
  if (step(last)) {
    target.names_directory = true;
  } else {
    target.last = std::string(last);
  }
  target.directory = host_path_of(host);
  return target;
}

DosResult<std::string> Directories::dos_current_directory() {
  const SysResult<std::string> cwd = working_directory();
  if (!cwd) return dos_failure(dos_error::kInvalidDrive);
  std::string out;
  std::string directory = "/";
  for (const std::string& component : split_host_path(cwd.value())) {
    if (!out.empty()) out += '\\';
    // Each name is looked up in its host parent, so `directory` must grow by the host component
    // and not by the alias just written.
    out += dos_name_in(directory, component);
    directory = join_host_path(directory, component);
  }
  return out;
}

}  // namespace verider::host
