/*
 * Reads a descriptor number out of a full DOS path by splitting the path into upper-cased stored
 * names and comparing these with three fixed shapes; descriptor_path goes on from a number to the
 * host's name for it. Neither step asks the host whether the descriptor is open, so a result says
 * only that the path has the right form.
 */
#include "platform/host/dos/descriptor_names.h"

#include <algorithm>
#include <vector>

#include "platform/dos_names.h"

namespace verider::host {

namespace {

// The number a host descriptor directory lists: at most 8 digits (all an
// 8.3 name holds before its dot), no leading zero.
std::optional<int> descriptor_number(std::string_view text) {
  // The limit also keeps the sum below within an int, as 99999999 is the most it can reach. "0"
  // alone passes, "03" does not.
  if (text.empty() || text.size() > 8 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

std::optional<DescriptorName> descriptor_named(std::string_view dos_path) {
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    if (upper_byte(static_cast<uint8_t>(dos_path[0])) != 'C') return std::nullopt;
    dos_path.remove_prefix(2);
  }
  if (dos_path.empty() || !is_path_separator(dos_path.front())) return std::nullopt;
  dos_path.remove_prefix(1);
  std::vector<std::string> parts;
  for (;;) {
    const size_t end = static_cast<size_t>(std::find_if(dos_path.begin(), dos_path.end(), is_path_separator) -
                                           dos_path.begin());
    const std::optional<std::string> form = stored_form(dos_path.substr(0, end));
    // Tested before the push, so a fourth component is still kept and a fifth ends the search.
    if (!form || parts.size() == 4) return std::nullopt;
    parts.push_back(upper_bytes(*form));
    if (end == dos_path.size()) break;
    dos_path.remove_prefix(end + 1);
  }
  std::optional<int> number;
  if (parts.size() == 2 && parts[0] == "DEV" && parts[1] == "STDIN") {
    number = 0;
  } else if (parts.size() == 3 && parts[0] == "DEV" && parts[1] == "FD") {
    number = descriptor_number(parts[2]);
  } else if (parts.size() == 4 && parts[0] == "PROC" && parts[1] == "SELF" && parts[2] == "FD") {
    number = descriptor_number(parts[3]);
  }
  if (!number) return std::nullopt;
  return DescriptorName{*number, parts.back()};
}

std::string descriptor_path(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

}  // namespace verider::host
