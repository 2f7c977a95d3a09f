/*
 * Translates both ways between 8.3 DOS names and host directory entries. read_directory lists a
 * host directory and hands the entries to dos_entries, which gives long names, and directories
 * whose names start with a dot, a numbered alias. resolve_target walks a typed path through those
 * listings with find_entry, going down by real host names, while dos_current_directory walks the
 * host working directory the other way and collects DOS names. An alias number depends on the
 * other entries of the directory, so a DOS name has meaning only against a full listing of its
 * parent. Failures travel back as DOS error codes.
 */
#include "platform/host/host_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include "platform/dos_names.h"
#include "platform/host/host_errors.h"

namespace verider::host {

namespace {

// Bytes that can never stand in a DOS name: the illegal name bytes, the
// wildcards, and the path separator.
bool is_refused(uint8_t byte) { return is_illegal_name_byte(byte) || byte == '*' || byte == '?' || byte == '\\'; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// One part of an alias: capitals, no blanks or dots, refused bytes as "_".
std::string alias_part(std::string_view bytes, size_t limit) {
  // Blanks and dots are skipped before the length is tested, so they use up none of the limit: "My
  // long name" with limit 6 gives "MYLONG". The result is empty when nothing but blanks and dots
  // is there.
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == ' ' || byte == '.') continue;
    out.push_back(is_refused(byte) ? '_' : static_cast<char>(upper_byte(byte)));
    if (out.size() == limit) break;
  }
  return out;
}

// The key under which aliases are counted, which is why it needs an ordering. The extension is
// part of it, so "long name.txt" and "long name.doc" each start at ~1.
struct AliasBasis {
  std::string basis;
  std::string extension;
  friend auto operator<=>(const AliasBasis&, const AliasBasis&) = default;
};

// Splits at the last dot, unlike is_short_name and stored_form, which split at the first:
// "my.long.file.text" gives "MYLONG" and "TEX". Earlier dots vanish in alias_part.
AliasBasis alias_basis(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {alias_part(name, 6), ""};
  return {alias_part(name.substr(0, dot), 6), alias_part(name.substr(dot + 1), 3)};
}

// With the basis "LONGNA", number 1 gives "LONGNA~1", and number 10 leaves room for only five
// bytes, giving "LONGN~10".
std::string alias_name(const AliasBasis& from, unsigned number) {
  const std::string tail = "~" + std::to_string(number);
  // The name part stays within 8 bytes: a long number shortens the basis.
  const size_t room = tail.size() < 8 ? 8 - tail.size() : 0;
  std::string out = from.basis.substr(0, room) + tail;
  if (!from.extension.empty()) out += "." + from.extension;
  return out;
}

std::string host_path_of(const std::vector<std::string>& components) {
  std::string out;
  for (const auto& component : components) out += "/" + component;
  return out.empty() ? "/" : out;
}

// Empty pieces are dropped, so "/" gives no components and "/home//user/" gives two. host_path_of
// turns an empty list back into "/".
std::vector<std::string> split_host_path(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> working_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::string_view(buffer.c_str()).size());
      return buffer;
    }
    // ERANGE means only that the buffer is too small, so it is doubled and the call made again.
    // Other errors, such as a working directory that has been removed, end the attempt.
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// stat follows links, so a link to a directory counts as one, while a dangling link does not.
bool is_host_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool is_short_name(std::string_view host_name) {
  if (host_name.empty() || host_name.front() == '.') return false;
  const size_t dot = host_name.find('.');
  const std::string_view base = host_name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || base.back() == ' ') return false;
  if (dot != std::string_view::npos) {
    if (extension.empty() || extension.size() > 3 || extension.back() == ' ') return false;
    if (extension.find('.') != std::string_view::npos) return false;
  }
  // Dots are let through here because the checks above have already allowed at most one, between
  // name and extension. Small letters pass too; dos_entries puts the name in capitals.
  return std::none_of(host_name.begin(), host_name.end(), [](char c) {
    return c != '.' && is_refused(static_cast<uint8_t>(c));
  });
}

std::vector<DosEntry> dos_entries(std::vector<HostEntry> entries) {
  // Numbers are handed out in this order, so sorting makes the aliases independent of the order in
  // which the host lists the directory.
  std::sort(entries.begin(), entries.end(), [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  // An alias never takes a name that a real 8.3 name (or an earlier alias,
  // when a shortened basis meets another) already has.
  std::set<std::string> taken;
  // Real names are all collected before the first alias is made, since a real "LONGNA~1.TXT" may
  // sort after the long name that would otherwise take it.
  for (const auto& entry : entries) {
    if (is_short_name(entry.name)) taken.insert(upper_bytes(entry.name));
  }
  std::map<AliasBasis, unsigned> next_number;
  std::vector<DosEntry> out;
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    if (name == "." || name == "..") continue;
    if (is_short_name(name)) {
      // Host names that differ only in case, such as "README" and "Readme", both stay in the list
      // under the same DOS name; find_entry chooses between them.
      out.push_back({name, upper_bytes(name), false, false});
      continue;
    }
    const bool hidden = name.front() == '.';
    // Dot files are left out, but dot directories stay and are marked hidden, so that paths
    // leading through them can still be resolved and named.
    if (hidden && !entry.directory) continue;
    // A hidden directory is named from what follows its leading dots.
    const size_t first_visible = name.find_first_not_of('.');
    if (first_visible == std::string::npos) continue;
    const AliasBasis basis = alias_basis(std::string_view(name).substr(first_visible));
    // A reference into the map, so the increments below carry over to the next name with this
    // basis: "long name 1.txt" gets LONGNA~1.TXT and "long name 2.txt" gets LONGNA~2.TXT. The
    // bases "ABCDE" and "ABCDEF" count separately yet both give "ABCDE~10"; the check against
    // taken moves the later one on.
    unsigned& next = next_number.try_emplace(basis, 1).first->second;
    std::string alias = alias_name(basis, next);
    while (taken.count(alias) != 0) alias = alias_name(basis, ++next);
    ++next;
    taken.insert(alias);
    out.push_back({name, std::move(alias), true, hidden});
  }
  return out;
}

DosResult<std::vector<DosEntry>> read_directory(const std::string& host_directory) {
  DIR* dir = ::opendir(host_directory.c_str());
  if (dir == nullptr) return *dos_failure_for(errno, HostCall::list_directory, false);
  std::vector<HostEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every turn because the fstatat below may have set it.
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    HostEntry entry{item->d_name, item->d_type == DT_DIR};
    // Only a name starting with a dot needs to know whether it is a
    // directory (through a link, too); spare the others the stat.
    if (entry.name.front() == '.' && (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN)) {
      struct stat st {};
      // Flags of 0 make the call follow links. When it fails, the entry counts as no directory,
      // and dos_entries then leaves it out.
      entry.directory = ::fstatat(::dirfd(dir), item->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  // Saved before closedir, which may change errno.
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return *dos_failure_for(read_error, HostCall::list_directory, false);
  return dos_entries(std::move(entries));
}

// Keeps the typed case, which find_entry needs for its exact match: "longfilename.text" becomes
// "longfile.tex", and "NAME." becomes "NAME". "." and ".." give none, so callers must deal with
// them first.
std::optional<std::string> stored_form(std::string_view component) {
  if (component.empty() || component.front() == '.') return std::nullopt;
  const size_t dot = component.find('.');
  if (dot != std::string_view::npos && component.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  const bool refused = std::any_of(component.begin(), component.end(), [](char c) {
    return c != '.' && is_refused(static_cast<uint8_t>(c));
  });
  if (refused) return std::nullopt;
  // Blanks are trimmed after the cut to 8 bytes, because the cut itself can leave blanks at the
  // end.
  const std::string_view base = trim_trailing_blanks(component.substr(0, dot).substr(0, 8));
  if (base.empty()) return std::nullopt;
  const std::string_view extension = dot == std::string_view::npos
                                         ? std::string_view{}
                                         : trim_trailing_blanks(component.substr(dot + 1).substr(0, 3));
  std::string out(base);
  if (!extension.empty()) out += "." + std::string(extension);
  return out;
}

// The exact spelling wins, then the first real name in listing order, then an alias. With "README"
// and "Readme" present, typing "Readme" finds the second and "readme" the first. The pointer leads
// into `entries` and lasts no longer than that vector.
const DosEntry* find_entry(const std::vector<DosEntry>& entries, std::string_view component) {
  const std::optional<std::string> form = stored_form(component);
  if (!form) return nullptr;
  const std::string wanted = upper_bytes(*form);
  const DosEntry* first_real = nullptr;
  for (const auto& entry : entries) {
    if (entry.alias || entry.dos_name != wanted) continue;
    if (entry.host_name == *form) return &entry;
    if (first_real == nullptr) first_real = &entry;
  }
  if (first_real != nullptr) return first_real;
  for (const auto& entry : entries) {
    if (entry.alias && entry.dos_name == wanted) return &entry;
  }
  return nullptr;
}

// The extension and directory play no part: "C:\TEMP\con.txt" is the console.
std::optional<DosDevice> device_named(std::string_view dos_path) {
  std::string_view last = dos_path;
  const size_t separator = last.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    last.remove_prefix(separator + 1);
  } else if (last.size() >= 2 && last[1] == ':') {
    last.remove_prefix(2);
  }
  const std::string name = upper_bytes(trim_trailing_blanks(last.substr(0, last.find('.'))));
  if (name == "NUL") return DosDevice{DeviceKind::nul, 0};
  if (name == "CON") return DosDevice{DeviceKind::console, 0};
  if (name == "PRN") return DosDevice{DeviceKind::printer, 1};
  if (name == "AUX") return DosDevice{DeviceKind::serial, 1};
  if (name.size() == 4) {
    // A fourth character that is no digit gives a number outside the ranges tested below, so
    // "COMX" names no device.
    const int number = name[3] - '0';
    if (name.starts_with("LPT") && number >= 1 && number <= 3) return DosDevice{DeviceKind::printer, number};
    if (name.starts_with("COM") && number >= 1 && number <= 4) return DosDevice{DeviceKind::serial, number};
  }
  return std::nullopt;
}

std::string join_host_path(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

DosResult<PathTarget> resolve_target(std::string_view dos_path) {
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (upper_byte(static_cast<uint8_t>(rest[0])) != 'C') return dos_failure(dos_error::kPathNotFound);
    rest.remove_prefix(2);
  }
  std::vector<std::string> host;
  // A leading separator starts from the root, an empty component list. Otherwise the path
  // continues from the working directory, even after a drive: "C:FOO" is relative.
  if (!rest.empty() && is_separator(rest.front())) {
    rest.remove_prefix(1);
  } else {
    const std::optional<std::string> cwd = working_directory();
    if (!cwd) return dos_failure(dos_error::kPathNotFound);
    host = split_host_path(*cwd);
  }
  // Holds at least one part, so taking the last is safe: "C:\" leaves a single empty part, which
  // gives directory "/" and an empty last component.
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t end = std::find_if(rest.begin(), rest.end(), is_separator) - rest.begin();
    parts.push_back(rest.substr(0, end));
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
  }
  const std::string_view last = parts.back();
  parts.pop_back();
  // Returns true when the part was "." or ".." and has been dealt with. ".." drops the last
  // component of the path built so far, so after a link it returns to the directory holding the
  // link, not to the parent of the link's target.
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
    if (!stored_form(part)) return dos_failure(dos_error::kPathNotFound);
    const std::string directory = host_path_of(host);
    const DosResult<std::vector<DosEntry>> listing = read_directory(directory);
    if (!listing) return listing.failure();
    const DosEntry* entry = find_entry(listing.value(), part);
    if (entry == nullptr || !is_host_directory(join_host_path(directory, entry->host_name))) {
      return dos_failure(dos_error::kPathNotFound);
    }
    // The real host name is added, not the DOS name, since the next listing needs a path the host
    // knows.
    host.push_back(entry->host_name);
  }
  PathTarget target;
  // The last component is not looked up or checked, so a path to a file that does not exist yet
  // still resolves. "C:\DOCS\..\NEW.TXT" gives directory "/" and last "NEW.TXT", provided DOCS
  // exists.
  if (step(last)) {
    target.names_directory = true;
  } else {
    target.last = std::string(last);
  }
  target.directory = host_path_of(host);
  return target;
}

DosResult<std::string> dos_current_directory() {
  const std::optional<std::string> cwd = working_directory();
  if (!cwd) return dos_failure(dos_error::kInvalidDrive);
  std::string out;
  std::string directory = "/";
  // Each component is looked up in its parent's listing, starting at the root, to find its alias:
  // "/home/long folder" becomes "HOME\LONGFO~1" if no other entry claims that number. The lookup
  // compares exact host names, and one unreadable parent fails the whole call.
  for (const std::string& component : split_host_path(*cwd)) {
    const DosResult<std::vector<DosEntry>> listing = read_directory(directory);
    if (!listing) return dos_failure(dos_error::kInvalidDrive);
    const auto& entries = listing.value();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&component](const DosEntry& e) { return e.host_name == component; });
    if (entry == entries.end()) return dos_failure(dos_error::kInvalidDrive);
    if (!out.empty()) out += '\\';
    out += entry->dos_name;
    directory = join_host_path(directory, component);
  }
  return out;
}

}  // namespace verider::host
