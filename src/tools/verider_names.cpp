// verider-names: the entries of a host directory under the DOS names that
// verider gives them, so that a user can see what to type for each file.
// The names come from the host layer that verider itself resolves names with.

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/host/host_names.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTrouble = 2;

constexpr std::string_view kUsage =
    "Usage: verider-names [DIR]\n"
    "List the entries of the host directory DIR (default: the working directory)\n"
    "as verider sees them, in the order of its directory search. The first line\n"
    "is the directory's own DOS path; each further line holds an entry's DOS name\n"
    "(its 8.3 name or a NAME~N alias) in 12 columns, <DIR> for a directory, and\n"
    "from column 21 the host name. Hidden entries (a leading dot) are left out.\n"
    "--version prints the version of verider instead.\n"
    "Exit status: 0 when the directory was listed, 2 on trouble.\n";

int trouble(std::string_view what) {
  std::cerr << "verider-names: " << what << '\n';
  return kTrouble;
}

int usage_trouble(std::string_view what) {
  std::cerr << "verider-names: " << what << "\nTry 'verider-names --help'.\n";
  return kTrouble;
}

// Control bytes would break the one-entry-a-line form or reach the terminal
// as escape sequences.
std::string shown(std::string_view host_name) {
  std::string out(host_name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string directory;
  bool options_done = false;
  for (const std::string_view arg : args) {
    if (!options_done && (arg == "--help" || arg == "-h")) {
      std::cout << kUsage;
      std::cout.flush();
      return std::cout ? 0 : trouble("cannot write the help text");
    }
    if (!options_done && arg == "--version") {
      std::cout << "verider-names (verider) " VERIDER_VERSION "\n";
      std::cout.flush();
      return std::cout ? 0 : trouble("cannot write the version");
    }
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      return usage_trouble("unknown option '" + std::string(arg) + "'");
    } else if (!directory.empty()) {
      return usage_trouble("only one directory can be listed");
    } else if (arg.empty()) {
      return usage_trouble("the directory name is empty");
    } else {
      directory = arg;
    }
  }

  // verider names a directory from where it is run: listing from inside DIR
  // gives DIR's own DOS path and the names exactly as verider would see them.
  std::error_code error;
  if (!directory.empty()) {
    fs::current_path(directory, error);
    if (error) return trouble("cannot enter '" + directory + "': " + error.message());
  } else {
    directory = ".";
  }
  const fs::path host_directory = fs::current_path(error);
  if (error) return trouble("cannot read the working directory: " + error.message());
  verider::host::Directories directories;
  const verider::DosResult<std::string> dos_path = directories.dos_current_directory();
  if (!dos_path) return trouble("cannot read the working directory's path");
  const auto entries = directories.listing(host_directory.string());
  if (!entries) return trouble("cannot read directory '" + directory + "': " + reason_of(entries.failure()));

  std::cout << "C:\\" << dos_path.value() << '\n';
  for (const verider::host::DosEntry& entry : *entries.value()) {
    const bool is_directory = fs::is_directory(host_directory / entry.host_name, error);
    std::cout << padded(entry.dos_name, 12) << ' ' << (is_directory ? "<DIR>" : "     ") << "  "
              << shown(entry.host_name) << '\n';
  }
  std::cout.flush();
  return std::cout ? 0 : trouble("cannot write the listing");
}
