/*
 * Plays a DOS computer in memory for tests: drives and files, handles, devices, memory blocks,
 * keys and the screen. names_ maps a full path in capitals to a node number and nodes_ holds
 * attributes and bytes under that number, so two names can share one file, and open handles point
 * at the node, not the name. As a rule a DOS call is recorded first, then given the chance of an
 * injected failure, and then carried out; its failures pass through failed(), which keeps the
 * extended error. Console output and the BIOS calls change the same screen rows.
 */
#include "sim_machine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/dos_devices.h"
#include "platform/dos_names.h"
#include "platform/interrupt_vectors.h"
#include "platform/teletype.h"

namespace verider::sim {
namespace {

// Handles 0 to 4 are the standard ones that the constructor opens, so a program's first file gets
// 5. open_handles() does not count the lower ones.
constexpr Handle kFirstFileHandle = 5;
constexpr uint16_t kConsoleInfo = 0x80D3;
// DOS passes byte counts in a 16-bit register. read() and write() cut to this limit before they
// cast, so the cast loses nothing.
constexpr size_t kCountLimit = 0xFFFF;
// Attribute bits that keep an entry out of a search unless asked for.
constexpr uint8_t kSearchedOnRequest =
    attribute::kHidden | attribute::kSystem | attribute::kDirectory | attribute::kVolume;

/// The device information word of a DOS device opened by name.
uint16_t device_info_of(const DosDevice& device) {
  switch (device.kind) {
    case DosDeviceKind::nul: return 0x8084;
    case DosDeviceKind::console: return 0x8083;
    case DosDeviceKind::printer: return 0x80A0;
    case DosDeviceKind::serial: return 0x80C0;
  }
  return 0x8080;
}

/// The device that the last component of a resolved path names.
std::optional<DosDevice> device_at_end(const std::vector<std::string>& parts) {
  if (parts.empty()) return std::nullopt;
  return device_named(parts.back());
}

std::string dos_separators(std::string_view path) {
  std::string text = upper_bytes(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Looks at the colon alone and accepts any byte before it; the search of drives_ then turns a
// wrong one away. find_first() passes 0 as current to learn whether the text names a drive.
char drive_in(std::string_view text, char current) {
  return text.size() >= 2 && text[1] == ':' ? static_cast<char>(upper_byte(static_cast<uint8_t>(text[0]))) : current;
}

// width is the least number of digits, not a limit: hex(10, 2) is "0a", and hex(0x123, 2) is
// "123". The do loop runs once for 0 too, so the text has at least one digit.
std::string hex(unsigned value, size_t width) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (out.size() < width) out.insert(0, width - out.size(), '0');
  return out;
}

/// The letter of a drive number (0 = the current drive, 1 = A); 0 for none.
char drive_letter(uint8_t drive, char current) {
  if (drive > 26) return 0;
  return drive == 0 ? current : static_cast<char>('A' + drive - 1);
}

char upper_letter(char letter) { return static_cast<char>(upper_byte(static_cast<uint8_t>(letter))); }

}  // namespace

SimMachine::SimMachine() {
  for (size_t n = 0; n < vectors.size(); ++n) vectors[n] = vector_at_start(static_cast<uint8_t>(n));
  for (char letter : {'A', 'B', 'C'}) add_drive(letter);
  // After the device name come the standard stream, the access (2 is both ways), the position and
  // the information word. Streams 0 and 1 follow the redirection flags in info_word(), and writes
  // to stream 1 land in standard_output or standard_error. Handle 2 has -1, so what it writes is
  // captured as output of CON.
  handles_[0] = OpenFile{std::nullopt, "CON", 0, 2, 0, kConsoleInfo};
  handles_[1] = OpenFile{std::nullopt, "CON", 1, 2, 0, kConsoleInfo};
  handles_[2] = OpenFile{std::nullopt, "CON", -1, 2, 0, kConsoleInfo};
  handles_[3] = OpenFile{std::nullopt, "COM1", -1, 2, 0, 0x80C0};
  handles_[4] = OpenFile{std::nullopt, "LPT1", -1, 2, 0, 0x80A0};
  set_display(video, 25, adapter_kind);
}

// --- paths ---

std::optional<SimMachine::Resolved> SimMachine::resolve(std::string_view path) const {
  const std::string text = dos_separators(path);
  Resolved out;
  out.drive = drive_in(text, current_drive_);
  const auto drive = drives_.find(out.drive);
  if (drive == drives_.end()) return std::nullopt;
  const std::string_view rest = std::string_view(text).substr(text.size() >= 2 && text[1] == ':' ? 2 : 0);
  // A relative path is put behind the drive's current directory, which is kept without drive and
  // leading backslash: with WORK current, "C:A.TXT" becomes "WORK\A.TXT". In the root current is
  // empty and the extra backslash just makes an empty component, which the loop skips.
  std::string joined = rest.starts_with('\\') ? std::string() : drive->second.current + "\\";
  joined += rest;
  size_t start = 0;
  while (start <= joined.size()) {
    const size_t end = std::min(joined.find('\\', start), joined.size());
    const std::string_view component = std::string_view(joined).substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // DOS has nothing above the root, so "C:\..\X" is no path at all and not another spelling of
      // "C:\X".
      if (out.parts.empty()) return std::nullopt;
      out.parts.pop_back();
      continue;
    }
    // Keeps the component as a directory would store it, so that names typed differently meet in
    // one key. A component of blanks alone becomes an empty string here, which blank_name() looks
    // for later.
    out.parts.push_back(stored_name(component));
  }
  return out;
}

// Joins the first part_count components: for WORK and A.TXT on C, 0 gives "C:\", 1 gives "C:\WORK"
// and 2 gives "C:\WORK\A.TXT". A root key ends in a backslash and that of another directory does
// not, which find_first() and blank_name() depend on.
std::string SimMachine::key_of(const Resolved& resolved, size_t part_count) {
  std::string key{resolved.drive, ':', '\\'};
  for (size_t i = 0; i < part_count; ++i) {
    if (i > 0) key += '\\';
    key += resolved.parts[i];
  }
  return key;
}

const SimMachine::Node* SimMachine::node_at(const std::string& key) const {
  const auto name = names_.find(key);
  return name == names_.end() ? nullptr : &nodes_.at(name->second);
}

bool SimMachine::is_directory(const std::string& key) const {
  const Node* node = node_at(key);
  return node != nullptr && (node->attributes & attribute::kDirectory) != 0;
}

DosResult<SimMachine::Resolved> SimMachine::reach(std::string_view path) const {
  const auto drive = drives_.find(drive_in(dos_separators(path), current_drive_));
  if (drive == drives_.end()) return dos_failure(dos_error::kPathNotFound);
  // Readiness is asked before the path is worked out, so a drive that is not ready gives the
  // critical error even for a path that climbs above its root.
  if (!drive->second.ready) return critical_failure(critical_code::kNotReady, false);
  std::optional<Resolved> resolved = resolve(path);
  if (!resolved) return dos_failure(dos_error::kPathNotFound);
  return std::move(*resolved);
}

DosResult<SimMachine::Target> SimMachine::locate(std::string_view path) const {
  const DosResult<Resolved> reached = reach(path);
  if (!reached) return reached.failure();
  const Resolved& resolved = reached.value();
  // Checks the directories above the last component and leaves that one alone, since create() is
  // given names that do not exist yet. For "C:\WORK\A.TXT" it looks at "C:\WORK".
  for (size_t i = 1; i < resolved.parts.size(); ++i) {
    if (!is_directory(key_of(resolved, i))) return dos_failure(dos_error::kPathNotFound);
  }
  // DOS's own devices are there in every directory that exists.
  if (const std::optional<DosDevice> device = device_at_end(resolved.parts)) {
    // A device has no key. Callers must look at device before they use key, whose first byte they
    // take for the drive letter.
    return Target{device_name(*device), device_info_of(*device), ""};
  }
  return Target{"", 0, key_of(resolved)};
}

// The length test lets a root through: "C:\" has three bytes and ends in a backslash too.
bool SimMachine::blank_name(const Target& target) {
  // A last component of blanks only is stored as nothing: "C:\\WORK\\".
  return target.device.empty() && target.key.size() > 3 && target.key.back() == '\\';
}

// Compares resolved paths, so "a.txt" and "C:\WORK\A.TXT" are the same while C:\WORK is current.
// Where one of them does not resolve, as on a drive that is not there, the texts decide, and a
// failure can still be set for such a path.
bool SimMachine::same_path(std::string_view a, std::string_view b) const {
  const auto ra = resolve(a);
  const auto rb = resolve(b);
  if (ra && rb) return key_of(*ra) == key_of(*rb);
  return dos_separators(a) == dos_separators(b);
}

// --- set-up ---

SimMachine::Resolved SimMachine::resolve_for_setup(std::string_view path) const {
  std::optional<Resolved> resolved = resolve(path);
  if (!resolved) throw std::invalid_argument("sim: no such drive, or .. above the root: " + std::string(path));
  // locate() finds a device before it looks in names_, so a file set up under such a name could
  // never be opened.
  if (device_at_end(resolved->parts)) {
    throw std::invalid_argument("sim: the name of a device: " + std::string(path));
  }
  return std::move(*resolved);
}

SimMachine::Drive& SimMachine::drive_for_setup(char letter) {
  const auto drive = drives_.find(upper_letter(letter));
  if (drive == drives_.end()) throw std::invalid_argument(std::string("sim: no drive ") + letter + ":");
  return drive->second;
}

// Works from the root downwards and leaves a directory that exists as it is, attributes included.
// A file in the way throws, and the directories made before it stay. A count of 0 makes nothing,
// since add_drive() has made the root.
void SimMachine::make_directories(const Resolved& resolved, size_t part_count) {
  for (size_t i = 1; i <= part_count; ++i) {
    const std::string key = key_of(resolved, i);
    if (const Node* node = node_at(key)) {
      if ((node->attributes & attribute::kDirectory) == 0) throw std::invalid_argument("sim: a file, not a directory: " + key);
      continue;
    }
    // Node and name have to get the same number, so next_node_ moves on in the second line.
    // Numbers are not used again, which keeps the identities of files distinct.
    nodes_[next_node_] = Node{attribute::kDirectory, ""};
    names_[key] = next_node_++;
  }
}

void SimMachine::add_drive(char letter) {
  letter = upper_letter(letter);
  drives_.try_emplace(letter);
  const std::string root{letter, ':', '\\'};
  if (names_.contains(root)) return;
  nodes_[next_node_] = Node{attribute::kDirectory, ""};
  names_[root] = next_node_++;
}

void SimMachine::set_drive_not_ready(char letter) { drive_for_setup(letter).ready = false; }

void SimMachine::set_current_drive(char letter) {
  drive_for_setup(letter);
  current_drive_ = upper_letter(letter);
}

void SimMachine::set_current_directory(char drive, std::string dir) {
  Drive& state = drive_for_setup(drive);
  const Resolved resolved = resolve_for_setup(std::string{upper_letter(drive), ':', '\\'} + dir);
  make_directories(resolved, resolved.parts.size());
  // Drops drive, colon and backslash: "C:\WORK\SUB" is kept as "WORK\SUB" and the root as an empty
  // text. resolve() puts the backslash back.
  state.current = key_of(resolved).substr(3);
}

void SimMachine::set_current_directory_unreadable(char drive) { drive_for_setup(drive).current_readable = false; }

void SimMachine::add_directory(std::string path) {
  const Resolved resolved = resolve_for_setup(path);
  make_directories(resolved, resolved.parts.size());
}

void SimMachine::add_file(std::string path, std::string bytes, uint8_t attributes) {
  const Resolved resolved = resolve_for_setup(path);
  if (resolved.parts.empty()) throw std::invalid_argument("sim: a root is no file: " + path);
  make_directories(resolved, resolved.parts.size() - 1);
  const std::string key = key_of(resolved);
  if (const auto name = names_.find(key); name != names_.end()) {
    Node& node = nodes_.at(name->second);
    if ((node.attributes & attribute::kDirectory) != 0) throw std::invalid_argument("sim: a directory: " + key);
    // Replaces the contents in place. The number stays, so links to the file and handles open on
    // it see the new bytes.
    node = Node{attributes, std::move(bytes)};
    return;
  }
  nodes_[next_node_] = Node{attributes, std::move(bytes)};
  names_[key] = next_node_++;
}

void SimMachine::add_link(std::string path, std::string target) {
  // The target is looked up before any directory is made, so a link to nothing throws and changes
  // nothing. The two names then share a node: bytes written through one are read through the
  // other, and on one drive identity() gives the same answer for both.
  const auto existing = names_.find(key_of(resolve_for_setup(target)));
  if (existing == names_.end()) throw std::invalid_argument("sim: no link target " + target);
  const Resolved resolved = resolve_for_setup(path);
  if (resolved.parts.empty()) throw std::invalid_argument("sim: a root is no link: " + path);
  make_directories(resolved, resolved.parts.size() - 1);
  if (!names_.try_emplace(key_of(resolved), existing->second).second) {
    throw std::invalid_argument("sim: the link name exists: " + path);
  }
}

std::optional<std::string> SimMachine::file(std::string_view path) const {
  const std::optional<Resolved> resolved = resolve(path);
  if (!resolved || device_at_end(resolved->parts)) return std::nullopt;
  const Node* node = node_at(key_of(*resolved));
  if (node == nullptr || (node->attributes & attribute::kDirectory) != 0) return std::nullopt;
  return node->bytes;
}

std::optional<uint8_t> SimMachine::attributes(std::string_view path) const {
  const std::optional<Resolved> resolved = resolve(path);
  if (!resolved || device_at_end(resolved->parts)) return std::nullopt;
  const Node* node = node_at(key_of(*resolved));
  if (node == nullptr) return std::nullopt;
  return node->attributes;
}

// --- injection and what the program did ---

void SimMachine::fail(Op op, DosFailure failure, int nth) {
  // injected() fires when the countdown falls to exactly 0, so it has to start at 1 or more: a
  // start at 0 would go to -1 and wait forever.
  if (nth < 1) throw std::invalid_argument("sim: fail() counts calls from 1");
  // Rests on the order in which Op is declared: a call that can be made to fail has to stand no
  // later than free_memory.
  if (op > Op::free_memory) throw std::invalid_argument("sim: fail() takes a call that can fail");
  injections_.push_back(Injection{op, std::nullopt, nth, std::move(failure)});
}

void SimMachine::fail_path(Op op, std::string path, DosFailure failure) {
  if (op != Op::open && op != Op::create && op != Op::find_first) {
    throw std::invalid_argument("sim: fail_path() needs open, create or find_first");
  }
  injections_.push_back(Injection{op, std::move(path), 1, std::move(failure)});
}

void SimMachine::link_before(Op op, std::string path, std::string target, int nth) {
  if (op != Op::open && op != Op::create) throw std::invalid_argument("sim: link_before() needs open or create");
  if (nth < 1) throw std::invalid_argument("sim: link_before() counts calls from 1");
  pending_links_.push_back(PendingLink{op, std::move(path), std::move(target), nth});
}

void SimMachine::make_links_due(Op op, std::string_view path) {
  for (PendingLink& link : pending_links_) {
    // The tests are in this order so that only a call with the right operation and path counts
    // down. open() and create() come here before they look the path up, so the name already leads
    // to the new file in the very call that is due.
    if (link.op != op || !same_path(link.path, path) || --link.countdown != 0) continue;
    const auto target = names_.find(key_of(resolve_for_setup(link.target)));
    if (target == names_.end()) throw std::invalid_argument("sim: no link target " + link.target);
    names_[key_of(resolve_for_setup(link.path))] = target->second;
  }
  std::erase_if(pending_links_, [](const PendingLink& link) { return link.countdown == 0; });
}

void SimMachine::fail_allocation(Op op, int nth) {
  if (nth < 1) throw std::invalid_argument("sim: fail_allocation() counts calls from 1");
  if (op > Op::free_memory) throw std::invalid_argument("sim: fail_allocation() takes a call that can fail");
  injections_.push_back(Injection{op, std::nullopt, nth, {}, true});
}

void SimMachine::short_write(int nth, uint16_t accepted) {
  if (nth < 1) throw std::invalid_argument("sim: short_write() counts calls from 1");
  short_writes_.push_back(ShortWrite{nth, accepted});
}

// Each injection that fits the call counts down, even when another one fires. With reads set to
// fail at 1 and 3, the first read fires the one and takes the other to 2, and the third read fires
// that. If two fall due together, the one set first wins and both are used up.
std::optional<DosFailure> SimMachine::injected(Op op, std::string_view path) {
  std::optional<Injection> fired;
  for (Injection& injection : injections_) {
    if (injection.op != op || (injection.path && !same_path(*injection.path, path))) continue;
    if (--injection.countdown == 0 && !fired) fired = injection;
  }
  // Comes before the throw below, so that an injection that has fired is gone and the next call
  // goes through.
  std::erase_if(injections_, [](const Injection& injection) { return injection.countdown == 0; });
  if (!fired) return std::nullopt;
  if (fired->out_of_memory) throw std::bad_alloc();
  return fired->failure;
}

// A failure returned without passing through here would leave extended_error() telling of an older
// one.
DosFailure SimMachine::failed(DosFailure failure) {
  last_error_ = extended_error_of(failure);
  return failure;
}

std::string SimMachine::device_output(std::string_view device) const {
  std::string name = upper_bytes(device);
  // PRN and AUX capture into LPT1 and COM1.
  if (const std::optional<DosDevice> known = device_named(name); known && name.find_first_of(".: \\/") == std::string::npos) {
    name = device_name(*known);
  }
  const auto output = device_output_.find(name);
  return output == device_output_.end() ? std::string() : output->second;
}

// open() and create() add 5 to this and compare with handle_limit, so the standard handles count
// as used even after a close. A limit of 20 leaves room for 15.
size_t SimMachine::open_handles() const {
  return static_cast<size_t>(std::count_if(handles_.begin(), handles_.end(),
                                           [](const auto& entry) { return entry.first >= kFirstFileHandle; }));
}

std::vector<std::string> SimMachine::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, node] : names_) out.push_back(path);
  return out;
}

// --- Dos ---

void SimMachine::record(Call call) {
  // Saved at the program's first call, before that call takes effect, so a vector the test has set
  // beforehand counts as the one found at the start. terminate() puts it back.
  if (!break_exit_at_start_) break_exit_at_start_ = vectors[kBreakExitVector];
  calls.push_back(std::move(call));
  // The hook runs before the call does its work, so what it changes in the machine is seen by this
  // very call.
  if (on_call) on_call(calls.back());
}

DosVersion SimMachine::version() {
  record({Op::version});
  return dos_version;
}

std::string SimMachine::command_tail() {
  record({Op::command_tail});
  // 126 bytes and the carriage return make 127, which with the length byte fills the 128 bytes
  // that DOS has for the tail.
  return tail.substr(0, 126) + "\r";
}

std::vector<std::string> SimMachine::environment() {
  record({Op::environment});
  return env;
}

uint8_t SimMachine::current_drive() {
  record({Op::current_drive});
  return static_cast<uint8_t>(current_drive_ - 'A');
}

DosResult<bool> SimMachine::drive_exists(uint8_t drive) {
  record({.op = Op::drive_exists, .drive = drive});
  if (auto failure = injected(Op::drive_exists)) return failed(*failure);
  const auto state = drives_.find(drive_letter(drive, current_drive_));
  if (state == drives_.end()) return false;
  if (!state->second.ready) return failed(critical_failure(critical_code::kNotReady, false));
  return true;
}

DosResult<std::string> SimMachine::current_directory(uint8_t drive) {
  record({.op = Op::current_directory, .drive = drive});
  if (auto failure = injected(Op::current_directory)) return failed(*failure);
  const auto state = drives_.find(drive_letter(drive, current_drive_));
  if (state == drives_.end()) return failed(dos_failure(dos_error::kInvalidDrive));
  if (!state->second.ready) return failed(critical_failure(critical_code::kNotReady, false));
  if (!state->second.current_readable) return failed(dos_failure(dos_error::kInvalidDrive));
  return state->second.current;
}

DosResult<void> SimMachine::find_first(std::string_view path, uint8_t attributes, FindRecord& found) {
  record({.op = Op::find_first, .path = std::string(path), .mode = attributes});
  if (auto failure = injected(Op::find_first, path)) return failed(*failure);
  // The last component is the pattern; what comes before it names the directory.
  const std::string text = dos_separators(path);
  const size_t separator = text.find_last_of('\\');
  // "C:\WORK\*.TXT" splits after the last backslash, at 8. "C:*.TXT" has none and splits at 2, so
  // "C:" without a path leads to the current directory of C. "*.TXT" splits at 0, and the empty
  // path means the current directory of the current drive.
  const size_t split = separator != std::string::npos ? separator + 1 : (drive_in(text, 0) != 0 ? 2 : 0);
  const std::string pattern = text.substr(split);
  const DosResult<Resolved> directory = reach(std::string_view(text).substr(0, split));
  if (!directory) return failed(directory.failure());
  const std::string key = key_of(directory.value());
  if (!is_directory(key)) return failed(dos_failure(dos_error::kPathNotFound));
  // The backslash at the end keeps a search of "C:\WORK" from running into "C:\WORKS". A root key
  // has it already.
  const std::string prefix = key.ends_with('\\') ? key : key + "\\";
  // names_ is sorted, so the paths below one directory lie together: the loop starts at the first
  // and stops at the first that is outside. The entry found is thus the first match in the order
  // of the keys.
  for (auto name = names_.lower_bound(prefix); name != names_.end() && name->first.starts_with(prefix); ++name) {
    const std::string_view entry = std::string_view(name->first).substr(prefix.size());
    // A root's own key equals its prefix and leaves an empty entry; a backslash in the rest means
    // something deeper down.
    if (entry.empty() || entry.find('\\') != std::string_view::npos) continue;
    const Node& node = nodes_.at(name->second);
    if ((node.attributes & kSearchedOnRequest & ~attributes) != 0) continue;
    if (!dos_pattern_matches(pattern, entry)) continue;
    found.fill(node.attributes, entry);
    return {};
  }
  return failed(dos_failure(dos_error::kNoMoreFiles));
}

DosResult<Handle> SimMachine::open_handle(OpenFile file) {
  // The lowest free number is given, as DOS does, so a closed handle's number comes back with the
  // next file.
  Handle handle = kFirstFileHandle;
  while (handles_.contains(handle)) ++handle;
  handles_[handle] = std::move(file);
  return handle;
}

DosResult<Handle> SimMachine::open(std::string_view path, uint8_t mode) {
  record({.op = Op::open, .path = std::string(path), .mode = mode});
  make_links_due(Op::open, path);
  if (auto failure = injected(Op::open, path)) return failed(*failure);
  // The low three bits are the access: 0 reads, 1 writes, 2 does both. The sharing bits above them
  // are ignored.
  const uint8_t access = mode & 7;
  if (access > 2) return failed(dos_failure(dos_error::kInvalidAccessCode));
  if (kFirstFileHandle + open_handles() >= handle_limit) return failed(dos_failure(dos_error::kTooManyOpenFiles));
  const DosResult<Target> target = locate(path);
  if (!target) return failed(target.failure());
  const Target& t = target.value();
  if (!t.device.empty()) return open_handle(OpenFile{std::nullopt, t.device, -1, access, 0, t.info});
  if (blank_name(t)) return failed(dos_failure(dos_error::kFileNotFound));
  const auto name = names_.find(t.key);
  if (name == names_.end()) return failed(dos_failure(dos_error::kFileNotFound));
  const Node& node = nodes_.at(name->second);
  if ((node.attributes & attribute::kDirectory) != 0 ||
      (access != 0 && (node.attributes & attribute::kReadOnly) != 0)) {
    return failed(dos_failure(dos_error::kAccessDenied));
  }
  // For a file the word is the drive number, 0 for A and 2 for C. It has no device bit, so
  // set_device_info() refuses such a handle.
  return open_handle(OpenFile{name->second, "", -1, access, 0, static_cast<uint16_t>(t.key[0] - 'A'), t.key[0]});
}

DosResult<Handle> SimMachine::create(std::string_view path, uint16_t attributes) {
  record({.op = Op::create, .path = std::string(path), .mode = attributes});
  make_links_due(Op::create, path);
  if (auto failure = injected(Op::create, path)) return failed(*failure);
  if (kFirstFileHandle + open_handles() >= handle_limit) return failed(dos_failure(dos_error::kTooManyOpenFiles));
  const DosResult<Target> target = locate(path);
  if (!target) return failed(target.failure());
  const Target& t = target.value();
  if (!t.device.empty()) return open_handle(OpenFile{std::nullopt, t.device, -1, 2, 0, t.info});
  if (blank_name(t)) return failed(dos_failure(dos_error::kPathNotFound));
  const Node made{static_cast<uint8_t>(attribute::kArchive |
                                       (attributes & (attribute::kReadOnly | attribute::kHidden | attribute::kSystem))),
                  ""};
  NodeId id;
  if (const auto name = names_.find(t.key); name != names_.end()) {
    Node& node = nodes_.at(name->second);
    if ((node.attributes & (attribute::kDirectory | attribute::kReadOnly)) != 0) {
      return failed(dos_failure(dos_error::kAccessDenied));
    }
    // With file sharing DOS cuts no file that is open.
    for (const auto& [other, open] : handles_) {
      // Compares nodes, not names, so a file open under one name cannot be cut through a link to
      // it.
      if (open.node == name->second) return failed(critical_failure(critical_code::kSharingViolation, false));
    }
    node = made;
    id = name->second;
  } else {
    id = next_node_++;
    nodes_[id] = made;
    names_[t.key] = id;
  }
  return open_handle(OpenFile{id, "", -1, 2, 0, static_cast<uint16_t>(t.key[0] - 'A'), t.key[0]});
}

DosResult<void> SimMachine::close(Handle handle) {
  record({.op = Op::close, .handle = handle});
  if (auto failure = injected(Op::close)) return failed(*failure);
  if (handles_.erase(handle) == 0) return failed(dos_failure(dos_error::kInvalidHandle));
  return {};
}

DosResult<uint16_t> SimMachine::read(Handle handle, std::span<uint8_t> into) {
  record({.op = Op::read, .handle = handle, .count = into.size()});
  if (auto failure = injected(Op::read)) return failed(*failure);
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return failed(dos_failure(dos_error::kInvalidHandle));
  OpenFile& file = open->second;
  if (file.access == 1) return failed(dos_failure(dos_error::kAccessDenied));
  if (!file.node) return uint16_t{0};
  const std::string& bytes = nodes_.at(*file.node).bytes;
  // The position can lie beyond the end when the bytes were replaced by shorter ones; min() keeps
  // the subtraction below from wrapping.
  const size_t start = std::min(file.position, bytes.size());
  // With 100 bytes, a piece end at 40, the position at 30 and room for 50, the read gives 10
  // bytes, and the next one, from 40, gives 50.
  const size_t count = std::min({into.size(), kCountLimit, piece_end(start, bytes.size()) - start});
  std::memcpy(into.data(), bytes.data() + start, count);
  file.position = start + count;
  return static_cast<uint16_t>(count);
}

size_t SimMachine::piece_end(size_t position, size_t size) const {
  // upper_bound() takes an end strictly after position. An end equal to it would make a read of 0
  // bytes, which looks like the end of the file.
  const auto end = piece_ends.upper_bound(position);
  return end == piece_ends.end() ? size : std::min(*end, size);
}

std::span<const uint8_t> SimMachine::read_view(Handle handle, uint16_t read_size) {
  const auto open = handles_.find(handle);
  if (read_size == 0 || open == handles_.end() || !open->second.node || open->second.access == 1) return {};
  const OpenFile& file = open->second;
  const std::string& bytes = nodes_.at(*file.node).bytes;
  if (file.position >= bytes.size()) return {};
  // Shows whole reads alone and does not cross a piece end: 100 bytes from position 0 with a
  // read_size of 30 make 3 reads. Nothing is recorded and the position stays; take_reads() does
  // both afterwards.
  size_t reads = std::min((piece_end(file.position, bytes.size()) - file.position) / read_size, view_reads);
  for (const Injection& injection : injections_) {
    // Stops short of a read that is set to fail. With a countdown of 3 two reads may be shown, and
    // the third has to go through read().
    if (injection.op == Op::read) reads = std::min(reads, static_cast<size_t>(injection.countdown - 1));
  }
  return {reinterpret_cast<const uint8_t*>(bytes.data()) + file.position, reads * read_size};
}

void SimMachine::take_reads(Handle handle, uint16_t read_size, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    record({.op = Op::read, .handle = handle, .count = read_size});
    if (injected(Op::read)) throw std::logic_error("sim: a read shown by read_view() was to fail");
    handles_.at(handle).position += read_size;
  }
}

DosResult<uint16_t> SimMachine::write(Handle handle, std::span<const uint8_t> from) {
  record({.op = Op::write, .handle = handle, .count = from.size()});
  // Standard output is written unchecked and in as many calls as the screen
  // likes, so injected write failures count only the other handles; there a
  // failed call counts towards a pending short write too.
  std::optional<uint16_t> accepted;
  if (handle != kStdout) {
    for (ShortWrite& pending : short_writes_) {
      if (--pending.countdown == 0 && !accepted) accepted = pending.accepted;
    }
    std::erase_if(short_writes_, [](const ShortWrite& pending) { return pending.countdown == 0; });
    if (auto failure = injected(Op::write)) return failed(*failure);
  }
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return failed(dos_failure(dos_error::kInvalidHandle));
  OpenFile& file = open->second;
  if (file.access == 0) return failed(dos_failure(dos_error::kAccessDenied));
  size_t count = std::min(from.size(), kCountLimit);
  if (accepted) count = std::min<size_t>(count, *accepted);
  const std::string_view bytes(reinterpret_cast<const char*>(from.data()), count);
  if (file.standard == 1) {
    (to_standard_error_ ? standard_error : standard_output) += bytes;
  } else if (!file.node) {
    device_output_[file.device] += bytes;
  } else {
    std::string& contents = nodes_.at(*file.node).bytes;
    if (contents.size() < file.position) contents.resize(file.position);
    // In DOS a write of no bytes sets the file's length to the position. The test is on from and
    // not on count, since a short write that accepts 0 bytes also has a count of 0 and must cut
    // nothing.
    if (from.empty()) {
      contents.resize(file.position);
    } else {
      // Overwrites up to the end and lengthens from there: XYZ written at 4 into abcdef replaces
      // ef, gives abcdXYZ and leaves the position at 7.
      contents.replace(file.position, std::min(count, contents.size() - file.position), bytes);
      file.position += count;
    }
  }
  return static_cast<uint16_t>(count);
}

uint16_t SimMachine::info_word(const OpenFile& file) const {
  // 0 has the character-device bit clear, as the word of a file has, so a redirected stream no
  // longer passes for the console.
  if ((file.standard == 0 && stdin_redirected) || (file.standard == 1 && stdout_redirected)) return 0;
  return file.info;
}

DosResult<uint16_t> SimMachine::device_info(Handle handle) {
  record({.op = Op::device_info, .handle = handle});
  if (auto failure = injected(Op::device_info)) return failed(*failure);
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return failed(dos_failure(dos_error::kInvalidHandle));
  return info_word(open->second);
}

DosResult<void> SimMachine::set_device_info(Handle handle, uint16_t info) {
  record({.op = Op::set_device_info, .handle = handle, .mode = info});
  if (auto failure = injected(Op::set_device_info)) return failed(*failure);
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return failed(dos_failure(dos_error::kInvalidHandle));
  OpenFile& file = open->second;
  // Asks info_word() and not file.info, so a redirected standard stream is refused like a file. On
  // the console handle, 0x00F3 turns 0x80D3 into 0x80F3.
  if ((info_word(file) & device_bits::kCharacterDevice) == 0) return failed(dos_failure(dos_error::kInvalidFunction));
  // Only the low byte of the word can be set.
  file.info = static_cast<uint16_t>((file.info & 0xFF00) | (info & 0x00FF));
  return {};
}

DosResult<bool> SimMachine::handle_is_remote(Handle handle) {
  record({.op = Op::handle_is_remote, .handle = handle});
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return failed(dos_failure(dos_error::kInvalidHandle));
  return remote_devices.contains(open->second.device);
}

DosResult<void> SimMachine::set_serial_settings(Handle handle, const SerialSettings& settings) {
  record({.op = Op::set_serial_settings, .handle = handle, .settings = settings});
  if (auto failure = injected(Op::set_serial_settings)) return failed(*failure);
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return failed(dos_failure(dos_error::kInvalidHandle));
  const std::string& device = open->second.device;
  if (!device.starts_with("COM")) return failed(dos_failure(dos_error::kInvalidFunction));
  if (missing_ports.contains(device)) return failed(dos_failure(dos_error::kFileNotFound));
  serial_settings[device] = settings;
  return {};
}

uint16_t SimMachine::extended_error() {
  record({Op::extended_error});
  return next_extended_error != 0 ? next_extended_error : last_error_;
}

std::optional<FileIdentity> SimMachine::identity(std::string_view path) {
  record({.op = Op::identity, .path = std::string(path)});
  const DosResult<Target> target = locate(path);
  if (!target || !target.value().device.empty()) return std::nullopt;
  const auto name = names_.find(target.value().key);
  if (name == names_.end()) return std::nullopt;
  // Node numbers come from one counter, so links on a drive have equal identities.
  // handle_identity() builds the same pair from the drive and node kept at open(), and the two
  // must stay comparable.
  return FileIdentity{static_cast<uint64_t>(target.value().key[0]), name->second};
}

std::optional<FileIdentity> SimMachine::handle_identity(Handle handle) {
  record({.op = Op::handle_identity, .handle = handle});
  const auto open = handles_.find(handle);
  if (open == handles_.end() || !open->second.node) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(open->second.drive), *open->second.node};
}

std::optional<FileIdentity> SimMachine::standard_output_identity() {
  record({Op::standard_output_identity});
  if (!stdout_file) return std::nullopt;
  const DosResult<Target> target = locate(*stdout_file);
  if (!target || !target.value().device.empty()) return std::nullopt;
  const auto name = names_.find(target.value().key);
  if (name == names_.end()) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(target.value().key[0]), name->second};
}

DosResult<uint16_t> SimMachine::allocate_memory(uint16_t paragraphs) {
  record({.op = Op::allocate_memory, .count = paragraphs});
  if (auto failure = injected(Op::allocate_memory)) return failed(*failure);
  const DosResult<uint16_t> segment = memory_.allocate(paragraphs);
  if (!segment) return failed(segment.failure());
  return segment;
}

DosResult<void> SimMachine::free_memory(uint16_t segment) {
  record({.op = Op::free_memory, .segment = segment});
  if (auto failure = injected(Op::free_memory)) return failed(*failure);
  const DosResult<void> freed = memory_.free(segment);
  if (!freed) return failed(freed.failure());
  return {};
}

std::span<uint8_t> SimMachine::memory_block(uint16_t segment) { return memory_.block(segment); }

uint16_t SimMachine::printer_port(uint8_t printer) {
  record({.op = Op::printer_port, .printer = printer});
  return printer >= 1 && printer <= printer_ports.size() ? printer_ports[printer - 1] : 0;
}

void SimMachine::console_output(uint8_t byte) {
  record({.op = Op::console_output, .byte = byte});
  (to_standard_error_ ? standard_error : standard_output).push_back(static_cast<char>(byte));
  if (!stdout_redirected && !to_standard_error_) teletype(byte);
}

void SimMachine::send_console_output_to_standard_error() {
  record({.op = Op::send_console_output_to_standard_error});
  to_standard_error_ = true;
}

void SimMachine::tell_failure(std::string_view what) {
  record({.op = Op::tell_failure, .path = std::string(what)});
  failures_told.emplace_back(what);
}

uint8_t SimMachine::flush_and_wait_key() {
  record({Op::flush_and_wait_key});
  ++key_waits;
  // Drops the second byte of an earlier key. keys stays, for it holds what is typed after the
  // flush.
  key_ahead.clear();
  // Answers 0 instead of waiting when the test has given no more keys, so a program that asks once
  // too often does not hang.
  if (keys.empty()) return 0;
  const uint8_t key = keys.front();
  keys.pop_front();
  // An extended key is two bytes, a 0 and a code. For the keys 0 and 0x3B the call returns 0, and
  // 0x3B waits in key_ahead until the next flush.
  if (key == 0 && !keys.empty()) {
    key_ahead.push_back(keys.front());
    keys.pop_front();
  }
  return key;
}

void SimMachine::flush_keyboard() {
  record({Op::flush_keyboard});
  key_ahead.clear();
}

bool SimMachine::break_checking() {
  record({Op::break_checking});
  return break_flag;
}

void SimMachine::set_break_checking(bool on) {
  record({.op = Op::set_break_checking, .on = on});
  break_flag = on;
}

FarPointer SimMachine::interrupt_vector(uint8_t number) {
  record({.op = Op::get_vector, .interrupt = number});
  return vectors[number];
}

void SimMachine::set_interrupt_vector(uint8_t number, FarPointer handler) {
  record({.op = Op::set_vector, .interrupt = number, .handler = handler});
  vectors[number] = handler;
}

uint16_t SimMachine::equipment_list() {
  record({Op::equipment_list});
  return equipment;
}

void SimMachine::terminate(uint8_t code) {
  record({.op = Op::terminate, .exit_code = code});
  exit_code = code;
  // The value is there even when terminate() is the first call, because record() above has just
  // saved it.
  vectors[kBreakExitVector] = *break_exit_at_start_;
}

// --- the display ---

namespace {

constexpr uint8_t kBlankAttribute = 0x07;

uint8_t columns_of_mode(uint8_t mode) {
  switch (mode) {
    case 0x00: case 0x01: case 0x04: case 0x05: case 0x0D: case 0x13: return 40;
    default: return 80;
  }
}

}  // namespace

void SimMachine::set_display(VideoMode mode, uint8_t rows, Adapter adapter) {
  video = mode;
  last_row_answer = static_cast<uint8_t>(rows - 1);
  adapter_kind = adapter;
  screen_text.assign(rows, std::string(mode.columns, ' '));
  screen_attributes.assign(rows, std::string(mode.columns, static_cast<char>(kBlankAttribute)));
}

std::string SimMachine::screen() const {
  std::vector<std::string> rows;
  // For a row of blanks find_last_not_of() gives npos, and npos + 1 is 0, so the row becomes
  // empty. Empty rows at the bottom are dropped next, but those between others stay.
  for (const std::string& row : screen_text) rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) out += (i > 0 ? "\n" : "") + rows[i];
  return out;
}

void SimMachine::set_mode(uint8_t mode) {
  bios_calls.push_back({.op = BiosOp::set_mode, .mode = mode});
  set_display({mode, columns_of_mode(mode), video.page}, 25, adapter_kind);
  cursor_state.position = {};
}

void SimMachine::set_cursor_shape(CursorShape shape) {
  bios_calls.push_back({.op = BiosOp::set_cursor_shape, .shape = shape});
  cursor_state.shape = shape;
}

void SimMachine::set_cursor_position(uint8_t, CellPosition position) {
  bios_calls.push_back({.op = BiosOp::set_cursor_position, .position = position});
  cursor_state.position = position;
}

void SimMachine::scroll_up(Window window, uint8_t lines, uint8_t attribute) {
  bios_calls.push_back({.op = BiosOp::scroll_up, .window = window, .lines = lines, .attribute = attribute});
  // The teletype scrolls through move_up() directly, so bios_calls holds the program's own calls
  // and not the scrolling of console output.
  move_up(window, lines, attribute);
}

void SimMachine::move_up(Window window, uint8_t lines, uint8_t attribute) {
  const int height = window.bottom - window.top + 1;
  const int width = window.right - window.left + 1;
  // 0 lines, or as many as the window has or more, blank it, as in the BIOS. With rows 5 to 9 and
  // 2 lines, height is 5 and moved is 3: rows 5 to 7 take 7 to 9, and 8 and 9 go blank.
  const int moved = lines == 0 || lines >= height ? 0 : height - lines;
  // Goes from the top down, so a row is copied before it is overwritten.
  for (int r = 0; r < height; ++r) {
    std::string& text = screen_text.at(window.top + r);
    std::string& attributes = screen_attributes.at(window.top + r);
    if (r < moved) {
      text.replace(window.left, width, screen_text.at(window.top + r + lines), window.left, width);
      attributes.replace(window.left, width, screen_attributes.at(window.top + r + lines), window.left, width);
    } else {
      text.replace(window.left, width, width, ' ');
      attributes.replace(window.left, width, width, static_cast<char>(attribute));
    }
  }
}

void SimMachine::write_cells(uint8_t, CellPosition at, std::string_view characters, uint8_t attribute) {
  bios_calls.push_back(
      {.op = BiosOp::write_cells, .position = at, .attribute = attribute, .characters = std::string(characters)});
  // replace() would quietly lengthen the row beyond video.columns, so cells past the edge throw
  // instead. The call has been recorded by then.
  if (at.column + characters.size() > video.columns) throw std::out_of_range("cells beyond the row");
  screen_text.at(at.row).replace(at.column, characters.size(), characters);
  screen_attributes.at(at.row).replace(at.column, characters.size(), characters.size(), static_cast<char>(attribute));
}

// DOS's console output ends in the BIOS's teletype, on the screen.
struct SimMachine::TeletypeOnScreen final : TeletypeScreen {
  explicit TeletypeOnScreen(SimMachine& on) : machine(on) {}
  void ring() override {}
  void put(CellPosition at, uint8_t character) override {
    machine.screen_text.at(at.row)[at.column] = static_cast<char>(character);
    machine.screen_attributes.at(at.row)[at.column] = static_cast<char>(kBlankAttribute);
  }
  void scroll_one_row() override {
    const auto last = static_cast<uint8_t>(machine.screen_text.size() - 1);
    machine.move_up({0, 0, last, static_cast<uint8_t>(machine.video.columns - 1)}, 1, kBlankAttribute);
  }
  SimMachine& machine;
};

void SimMachine::teletype(uint8_t byte) {
  TeletypeOnScreen screen(*this);
  // The qualifier is needed: inside the class plain teletype is this method.
  verider::teletype(byte, cursor_state.position, video.columns, static_cast<unsigned>(screen_text.size()), screen);
}

// --- the calls recorded ---

std::string Call::text() const {
  const std::string h = std::to_string(handle);
  switch (op) {
    case Op::open: return "open " + path + " " + hex(mode, 2);
    // The text does not show everything recorded: create leaves out its attributes, which a test
    // can still read from mode.
    case Op::create: return "create " + path;
    case Op::close: return "close " + h;
    case Op::read: return "read " + h + " " + std::to_string(count);
    case Op::write: return "write " + h + " " + std::to_string(count);
    case Op::device_info: return "device_info " + h;
    case Op::set_device_info: return "set_device_info " + h + " " + hex(mode, 4);
    case Op::find_first: return "find_first " + path + " " + hex(mode, 1);
    case Op::drive_exists: return "drive_exists " + std::to_string(drive);
    case Op::current_directory: return "current_directory " + std::to_string(drive);
    case Op::set_serial_settings:
      return "set_serial_settings " + h + " " + std::to_string(settings.baud) + " " + settings.parity + " " +
             std::to_string(settings.data_bits) + " " + std::to_string(settings.stop_bits);
    case Op::allocate_memory: return "allocate_memory " + std::to_string(count);
    case Op::free_memory: return "free_memory " + hex(segment, 4);
    case Op::version: return "version";
    case Op::command_tail: return "command_tail";
    case Op::environment: return "environment";
    case Op::current_drive: return "current_drive";
    case Op::handle_is_remote: return "handle_is_remote " + h;
    case Op::extended_error: return "extended_error";
    case Op::identity: return "identity " + path;
    case Op::handle_identity: return "handle_identity " + h;
    case Op::standard_output_identity: return "standard_output_identity";
    case Op::printer_port: return "printer_port " + std::to_string(printer);
    case Op::console_output: return "console_output " + hex(byte, 2);
    case Op::send_console_output_to_standard_error: return "send_console_output_to_standard_error";
    case Op::tell_failure: return "tell_failure " + path;
    case Op::flush_and_wait_key: return "flush_and_wait_key";
    case Op::flush_keyboard: return "flush_keyboard";
    case Op::break_checking: return "break_checking";
    case Op::set_break_checking: return std::string("set_break_checking ") + (on ? "1" : "0");
    case Op::get_vector: return "get_vector " + hex(interrupt, 2);
    case Op::set_vector:
      return "set_vector " + hex(interrupt, 2) + " " + hex(handler.segment, 4) + ":" + hex(handler.offset, 4);
    case Op::equipment_list: return "equipment_list";
    case Op::terminate: return "terminate " + std::to_string(exit_code);
  }
  return "?";
}

std::string BiosCall::text() const {
  switch (op) {
    case BiosOp::set_mode: return "set_mode " + hex(mode, 2);
    case BiosOp::set_cursor_shape: return "set_cursor_shape " + hex(shape.start, 2) + hex(shape.end, 2);
    case BiosOp::set_cursor_position:
      return "set_cursor_position " + std::to_string(position.row) + " " + std::to_string(position.column);
    case BiosOp::scroll_up:
      return "scroll_up " + std::to_string(window.top) + " " + std::to_string(window.left) + " " +
             std::to_string(window.bottom) + " " + std::to_string(window.right) + " " + std::to_string(lines) + " " +
             hex(attribute, 2);
    case BiosOp::write_cells:
      return "write_cells " + std::to_string(position.row) + " " + std::to_string(position.column) + " " +
             hex(attribute, 2) + " " + characters;
  }
  return "?";
}

std::vector<std::string> texts(const std::vector<Call>& calls) {
  std::vector<std::string> out;
  for (const Call& call : calls) out.push_back(call.text());
  return out;
}

std::vector<std::string> texts(const std::vector<BiosCall>& calls) {
  std::vector<std::string> out;
  for (const BiosCall& call : calls) out.push_back(call.text());
  return out;
}

std::vector<Call> calls_of(const std::vector<Call>& calls, Op op) {
  std::vector<Call> out;
  for (const Call& call : calls) {
    if (call.op == op) out.push_back(call);
  }
  return out;
}

// GoogleTest finds this through the namespace of Call, so it has to stay beside it; a failed
// comparison then prints the call's text and not its bytes.
void PrintTo(const Call& call, std::ostream* out) { *out << call.text(); }

}  // namespace verider::sim
