// verider-names: the entries of a host directory under the DOS names that
// verider gives them, so that a user can see what to type for each file, and
// the DOS path that verider takes for a host path. The names come from the
// host layer that verider itself resolves names with, and each name is tried
// with verider's own rules for its command line and its paths before it is
// offered. A `~N` alias holds only while its directory stands as it was
// read, so a DOS path is for people and for directories nobody else writes;
// scripts give verider their files as open descriptors.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/main_routine.h"
#include "files/full_path.h"
#include "platform/dos_devices.h"
#include "platform/host/console/console.h"
#include "platform/host/dos/host_dos.h"
#include "platform/host/dos/host_names.h"
#include "platform/host/sys/system_calls.h"
#include "runtime/errors.h"

namespace {

namespace fs = std::filesystem;
namespace host = verider::host;

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kTrouble = 2;

constexpr std::string_view kUsage =
    "Usage: verider-names [DIR]\n"
    "       verider-names --dos-path PATH...\n"
    "List the entries of the host directory DIR (default: the working directory)\n"
    "as verider sees them, in the order of its directory search. The first line\n"
    "is the directory's own DOS path; each further line holds an entry's DOS name\n"
    "(its 8.3 name or a NAME~N alias) in 12 columns, from column 14 a mark (<DIR>\n"
    "for a directory; <PATH>, <DEEP>, <FIFO>, <SOCK>, <DEV> or <LINK> for an entry\n"
    "that does not open as listed), and from column 21 the host name. A byte that\n"
    "is not part of a printable UTF-8 character is shown as '?'. Hidden entries\n"
    "(a leading dot) are left out.\n"
    "With --dos-path, print for each host PATH the DOS path that verider takes for\n"
    "it when run in the working directory, one a line, in its own bytes. A DOS\n"
    "path is for people and for directories nobody else writes: a NAME~N alias\n"
    "can change when a name is added beside it, so scripts give verider their\n"
    "files as open descriptors instead (verider /dev/fd/3,/dev/fd/4 3<IN 4>OUT).\n"
    "--version prints the version of verider instead.\n"
    "Exit status: 0 when all was done, 1 when a PATH has no DOS path (told on\n"
    "standard error in its place among the others), 2 on trouble.\n";

int trouble(std::string_view what) {
  std::cerr << "verider-names: " << what << '\n';
  return kTrouble;
}

// Standard output, written straight to descriptor 1 so that the reason of
// a failed write is kept: the stream library keeps only that one failed.
class Output {
 public:
  Output& operator<<(std::string_view text) {
    pending_ += text;
    if (pending_.size() >= kBlock) (void)flush();
    return *this;
  }
  Output& operator<<(char byte) { return *this << std::string_view(&byte, 1); }

  /// Writes out what waits; false once any write has failed.
  bool flush() {
    if (error_ == 0 && !pending_.empty()) {
      size_t written = 0;
      const std::span bytes(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
      if (const auto result = host::write_fully(1, bytes, written); !result) error_ = result.error().code;
    }
    pending_.clear();
    return error_ == 0;
  }

  /// `what` failed, with the reason of the first failed write. A closed
  /// standard output needs no reason beyond that.
  int trouble(std::string_view what) {
    std::string message(what);
    if (error_ != EBADF) message += ": " + std::error_code(error_, std::generic_category()).message();
    return ::trouble(message);
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::string pending_;
  int error_ = 0;
};

int usage_trouble(std::string_view what) {
  std::cerr << "verider-names: " << what << "\nTry 'verider-names --help'.\n";
  return kTrouble;
}

// Characters that show nothing of their own and can make a name look like
// another, or change how the rest of the line is shown: the format
// characters (bidirectional controls and marks, zero-width characters, the
// byte order mark, tags, ...) and the line and paragraph separators.
bool is_invisible(uint32_t code) {
  constexpr std::pair<uint32_t, uint32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const auto& [first, last] : kRanges) {
    if (code >= first && code <= last) return true;
  }
  return false;
}

// The length of the printable UTF-8 character that `bytes` starts with; 0
// when they start with none (a control, an invisible character, a byte that
// is not valid UTF-8).
size_t printable_length(std::string_view bytes) {
  const auto lead = static_cast<uint8_t>(bytes.front());
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  size_t length = 0;
  uint32_t code = 0;
  uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(bytes[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // Overlong forms, surrogates and codes beyond Unicode are no characters.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code <= 0x9F || is_invisible(code)) return 0;  // the C1 controls
  return length;
}

// A name as it may reach a terminal: each printable UTF-8 character as it
// is, every other byte as one '?', so that columns counted in bytes hold.
std::string shown(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t length = printable_length(bytes);
    if (length == 0) {
      out += '?';
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

std::string in_quotes(std::string_view bytes) {
  std::string out(1, '\'');
  out += shown(bytes);
  out += '\'';
  return out;
}

std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string reason_of(const verider::DosFailure& failure) {
  if (failure.critical) return std::make_error_code(std::errc::io_error).message();
  if (failure.code == verider::dos_error::kAccessDenied) {
    return std::make_error_code(std::errc::permission_denied).message();
  }
  return std::make_error_code(std::errc::no_such_file_or_directory).message();
}

enum class Kind { file, directory, fifo, socket, device, dead_link, missing };

// What verider finds behind a host path, links followed.
Kind kind_of(const fs::path& path) {
  std::error_code error;
  switch (fs::status(path, error).type()) {
    case fs::file_type::regular: return Kind::file;
    case fs::file_type::directory: return Kind::directory;
    case fs::file_type::fifo: return Kind::fifo;
    case fs::file_type::socket: return Kind::socket;
    case fs::file_type::not_found:
    case fs::file_type::none: break;
    default: return Kind::device;
  }
  // A link that cannot be followed: to nothing, or round in a loop.
  return fs::is_symlink(fs::symlink_status(path, error)) ? Kind::dead_link : Kind::missing;
}

// Why verider would not take a DOS path for the entry it was made for.
enum class Refusal {
  none,
  /// The command line loses a blank at its start.
  leading_blank,
  /// Over the 126 bytes of a command line.
  too_long_to_type,
  /// The full DOS path is over 129 bytes; for a directory, no file inside
  /// it can be named.
  too_deep,
  /// A directory on the way cannot be read.
  unreadable,
  /// verider would reach another entry, or none.
  elsewhere,
};

// verider's view of typed names, from the working directory: its command
// line, its conversion of a typed name into a full DOS path, its resolution
// of that path.
class VeriderView {
 public:
  /// The directory tree as verider's DOS sees it: the tool's one store of
  /// names, which stays true to the directories, as the tool makes no file.
  host::Directories& directories() { return dos_.directories(); }

  /// What verider makes of `typed`, given as its input name: none when it
  /// takes the name whole and, for a directory, can name a file inside it.
  /// When `reaches` is given, the name must also lead to that host entry.
  Refusal refusal(std::string_view typed, Kind kind, const fs::path* reaches = nullptr) {
    if (typed.size() > verider::kMaxCommandTail) return Refusal::too_long_to_type;
    // DOS names hold no commas and no small letters: only a leading blank
    // can change on the way through the command line.
    if (verider::split_names(verider::normalise_command_tail(typed)).first != typed) return Refusal::leading_blank;
    verider::FullPath full;
    try {
      full = verider::full_path_conversion(dos_, typed);
      if (kind == Kind::directory) {
        // The shortest name of a file inside it.
        const std::string inside = std::string(typed) + (typed.ends_with('\\') ? "X" : "\\X");
        (void)verider::full_path_conversion(dos_, inside);
      }
    } catch (const verider::RunTimeError& error) {
      // The only form fault that a path of DOS names can have is its length.
      return error.number == verider::err::kBadFileName ? Refusal::too_deep : Refusal::elsewhere;
    }
    // A device name would open the device.
    if (full.wildcard || verider::device_named(full.path)) return Refusal::elsewhere;
    if (reaches == nullptr) return Refusal::none;
    return reached(full.path, *reaches);
  }

 private:
  Refusal reached(const std::string& dos_path, const fs::path& wanted) {
    const verider::DosResult<host::PathTarget> target = directories().resolve_target(dos_path);
    if (!target) {
      return target.failure().code == verider::dos_error::kAccessDenied ? Refusal::unreadable : Refusal::elsewhere;
    }
    std::string host_path = target.value().directory;
    if (!target.value().names_directory && !target.value().last.empty()) {
      const auto found = directories().find_host_entry(host_path, target.value().last);
      if (!found) {
        return found.failure().code == verider::dos_error::kAccessDenied ? Refusal::unreadable : Refusal::elsewhere;
      }
      if (!found.value()) return Refusal::elsewhere;
      host_path = host::join_host_path(host_path, found.value()->host_name);
    }
    std::error_code error;
    return fs::equivalent(host_path, wanted, error) ? Refusal::none : Refusal::elsewhere;
  }

  host::Console console_;
  verider::HostDos dos_{console_, {}, {}};
};

// The mark of a listed entry: what it is, or why its name does not open it
// as listed (columns 14-19); none when verider would take the name for
// something else, and the entry is not listed.
std::optional<std::string> mark_of(VeriderView& view, const verider::DosEntry& entry, Kind kind) {
  switch (kind) {
    case Kind::fifo: return "<FIFO>";
    case Kind::socket: return "<SOCK>";
    case Kind::device: return "<DEV>";
    case Kind::dead_link: return "<LINK>";
    case Kind::file:
    case Kind::directory:
    case Kind::missing: break;
  }
  switch (view.refusal(entry.dos_name, kind)) {
    case Refusal::none: return kind == Kind::directory ? "<DIR>" : "";
    case Refusal::leading_blank: return "<PATH>";
    case Refusal::too_long_to_type:
    case Refusal::too_deep: return "<DEEP>";
    case Refusal::unreadable:
    case Refusal::elsewhere: break;
  }
  return std::nullopt;
}

int list_directory(Output& out, const std::string& directory) {
  // verider names a directory from where it is run: listing from inside DIR
  // gives DIR's own DOS path and the names exactly as verider would see them.
  std::error_code error;
  if (!directory.empty()) {
    fs::current_path(directory, error);
    if (error) return trouble("cannot enter " + in_quotes(directory) + ": " + error.message());
  }
  const fs::path host_directory = fs::current_path(error);
  if (error) return trouble("cannot read the working directory: " + error.message());
  VeriderView view;
  host::Directories& directories = view.directories();
  const verider::DosResult<std::string> dos_path = directories.dos_current_directory();
  if (!dos_path) return trouble("cannot read the working directory's path");
  const auto entries = directories.listing(host_directory.string());
  if (!entries) {
    const std::string_view named = directory.empty() ? std::string_view(".") : std::string_view(directory);
    return trouble("cannot read directory " + in_quotes(named) + ": " + reason_of(entries.failure()));
  }

  out << shown("C:\\" + dos_path.value()) << '\n';
  for (const verider::DosEntry& entry : *entries.value()) {
    const Kind kind = kind_of(host_directory / entry.host_name);
    // Gone since the directory was read.
    if (kind == Kind::missing) continue;
    const std::optional<std::string> mark = mark_of(view, entry, kind);
    if (!mark) continue;
    out << padded(shown(entry.dos_name), 12) << ' ' << padded(*mark, 6) << ' ' << shown(entry.host_name) << '\n';
  }
  return out.flush() ? kDone : out.trouble("cannot write the listing");
}

std::string message_for(Refusal refusal) {
  switch (refusal) {
    case Refusal::too_long_to_type: return "its DOS path is longer than the 126 bytes of verider's command line";
    case Refusal::too_deep: return "it lies too deep: its full DOS path would be over the 129 bytes verider takes";
    case Refusal::unreadable: return "a directory on its way cannot be read";
    case Refusal::none:
    case Refusal::leading_blank:
    case Refusal::elsewhere: break;
  }
  return "verider would not reach it by its DOS name";
}

std::string message_for(Kind kind) {
  switch (kind) {
    case Kind::fifo: return "it is a FIFO, neither a file nor a directory";
    case Kind::socket: return "it is a socket, neither a file nor a directory";
    case Kind::device: return "it is a device, neither a file nor a directory";
    case Kind::dead_link: return "it is a symbolic link that leads nowhere";
    case Kind::file:
    case Kind::directory:
    case Kind::missing: break;
  }
  return std::make_error_code(std::errc::no_such_file_or_directory).message();
}

std::vector<std::string> components_of(const fs::path& absolute) {
  std::vector<std::string> out;
  for (const fs::path& part : absolute.relative_path()) {
    if (!part.empty()) out.push_back(part.string());
  }
  return out;
}

// The DOS path verider takes for a host path from the working directory, or
// the reason why it has none.
class DosPaths {
 public:
  /// The DOS path and an empty reason, or an empty path and the reason.
  std::pair<std::string, std::string> of(const std::string& host_path) {
    if (host_path.empty()) return {"", message_for(Kind::missing)};
    const fs::path given(host_path);
    std::error_code error;
    // An absolute path needs no working directory: without one, verider
    // still takes an absolute name.
    const fs::path working = fs::current_path(error);
    if (error && given.is_relative()) return {"", "cannot read the working directory: " + error.message()};
    const bool has_working = !error;
    // A directory on the way that may not be searched, or that is a file.
    (void)fs::symlink_status(host_path, error);
    if (error && error != std::errc::no_such_file_or_directory) return {"", error.message()};
    const Kind kind = kind_of(host_path);
    if (kind != Kind::file && kind != Kind::directory) return {"", message_for(kind)};

    // The directories on the way as the kernel takes them, links and ".."
    // included, since verider steps back over ".." by name: a last name
    // stays as given, so that a link is named as itself.
    const fs::path last = given.filename();
    const bool whole = last.empty() || last == "." || last == "..";
    const fs::path parent = whole ? given : given.parent_path().empty() ? fs::path(".") : given.parent_path();
    fs::path target = fs::canonical(parent, error);
    if (error) return {"", error.message()};
    if (!whole) target /= last;

    const std::vector<std::string> names = components_of(target);
    const std::vector<std::string> here = has_working ? components_of(working) : std::vector<std::string>{};
    size_t shared = 0;
    while (shared < names.size() && shared < here.size() && names[shared] == here[shared]) ++shared;
    // verider sees a hidden directory only on its working directory's own path.
    for (size_t i = shared; i < names.size(); ++i) {
      if (names[i].front() == '.') return {"", "it is hidden from DOS: " + in_quotes(names[i]) + " starts with a dot"};
    }
    std::vector<std::string> dos_names;
    std::string directory = "/";
    // In a directory that cannot be read only 8.3 names are found.
    std::optional<std::string> unreadable;
    for (const std::string& name : names) {
      if (!unreadable && !view_.directories().readable(directory)) unreadable = directory;
      dos_names.push_back(view_.directories().dos_name_in(directory, name));
      directory = host::join_host_path(directory, name);
    }

    std::string absolute = "C:";
    for (const std::string& name : dos_names) absolute += "\\" + name;
    if (dos_names.empty()) absolute += '\\';
    std::string relative;
    for (size_t i = shared; i < here.size(); ++i) relative += relative.empty() ? ".." : "\\..";
    for (size_t i = shared; i < dos_names.size(); ++i) relative += (relative.empty() ? "" : "\\") + dos_names[i];
    if (relative.empty()) relative = ".";

    // The form the path was given in first, the other one when the first is
    // too long or cannot be typed.
    std::vector<std::string> forms = {given.is_absolute() ? absolute : relative};
    if (has_working) forms.push_back(given.is_absolute() ? relative : absolute);
    Refusal first = Refusal::none;
    for (const std::string& form : forms) {
      const Refusal refusal = view_.refusal(form, kind, &target);
      if (refusal == Refusal::none) return {form, ""};
      if (first == Refusal::none || first == Refusal::leading_blank) first = refusal;
    }
    if ((first == Refusal::elsewhere || first == Refusal::unreadable) && unreadable) {
      return {"", "directory " + in_quotes(*unreadable) + " on its way cannot be read"};
    }
    return {"", message_for(first)};
  }

 private:
  VeriderView view_;
};

int print_dos_paths(Output& out, const std::vector<std::string>& host_paths) {
  DosPaths paths;
  bool refused = false;
  for (const std::string& host_path : host_paths) {
    const auto [dos_path, reason] = paths.of(host_path);
    if (reason.empty()) {
      out << dos_path << '\n';
      continue;
    }
    // In its place among the others on a terminal.
    (void)out.flush();
    std::cerr << "verider-names: no DOS path for " << in_quotes(host_path) << ": " << reason << '\n';
    refused = true;
  }
  if (!out.flush()) return out.trouble("cannot write the DOS paths");
  return refused ? kRefused : kDone;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  Output out;
  std::vector<std::string> operands;
  bool dos_path = false;
  bool options_done = false;
  for (const std::string_view arg : args) {
    if (!options_done && (arg == "--help" || arg == "-h")) {
      out << kUsage;
      return out.flush() ? kDone : out.trouble("cannot write the help text");
    }
    if (!options_done && arg == "--version") {
      out << "verider-names (verider) " VERIDER_VERSION "\n";
      return out.flush() ? kDone : out.trouble("cannot write the version");
    }
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--dos-path") {
      dos_path = true;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      return usage_trouble("unknown option " + in_quotes(arg));
    } else {
      operands.emplace_back(arg);
    }
  }
  if (dos_path) {
    if (operands.empty()) return usage_trouble("--dos-path needs a PATH");
    return print_dos_paths(out, operands);
  }
  if (operands.size() > 1) return usage_trouble("only one directory can be listed");
  if (!operands.empty() && operands.front().empty()) return usage_trouble("the directory name is empty");
  return list_directory(out, operands.empty() ? std::string() : operands.front());
}
