#pragma once
// Rules of DOS file names shared by the program, the host layer and the
// simulated machine.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verider {

/// a-z made capital; every other byte unchanged.
inline uint8_t upper_byte(uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') ? static_cast<uint8_t>(byte - 0x20) : byte;
}
std::string upper_bytes(std::string_view text);
/// A-Z made small; every other byte unchanged.
std::string lower_bytes(std::string_view text);

/// "\\" or "/", which both separate the components of a DOS path.
inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }

namespace name_bytes {

// Each byte's standing in a name, looked up for every byte of every name of
// a directory.
constexpr uint8_t kIllegal = 1;
constexpr uint8_t kRefused = 2;

constexpr std::array<uint8_t, 256> table() {
  std::array<uint8_t, 256> out{};
  for (int byte = 0; byte < 0x20; ++byte) out[byte] = kIllegal | kRefused;
  for (const char c : std::string_view("\"+,:;<=>[]|")) out[static_cast<uint8_t>(c)] = kIllegal | kRefused;
  for (const char c : std::string_view("*?\\")) out[static_cast<uint8_t>(c)] = kRefused;
  return out;
}

inline constexpr std::array<uint8_t, 256> kTable = table();

}  // namespace name_bytes

/// A byte DOS refuses in a file name: below 20h, or one of " + , : ; < = > [ ] |.
inline bool is_illegal_name_byte(uint8_t byte) { return (name_bytes::kTable[byte] & name_bytes::kIllegal) != 0; }

/// A byte that can never stand in a DOS name: one DOS refuses, a wildcard
/// ("*", "?") or the path separator "\\".
inline bool is_refused_name_byte(uint8_t byte) { return (name_bytes::kTable[byte] & name_bytes::kRefused) != 0; }

/// A path component cut to the 8 name and 3 extension places of a directory
/// entry, the blanks that pad each part dropped: "REPORT  . " is REPORT, "F."
/// is F, "LONGFILENAME.TEXT" is LONGFILE.TEX. Nothing else is checked (see
/// stored_form()).
std::string stored_name(std::string_view component);

/// A typed path component in the form DOS stores it (stored_name()); none
/// when the component cannot name an entry: empty, starting with a dot,
/// with a second dot, a refused byte or a wildcard, or nothing but blanks
/// before its dot.
std::optional<std::string> stored_form(std::string_view component);

/// DOS's find-first matching of a pattern against a directory entry name, both
/// in NAME.EXT form: each is spread over 8 name and 3 extension places, "*"
/// fills the rest of its part with "?", and "?" matches any byte or the
/// padding. Letters are compared without regard to case.
bool dos_pattern_matches(std::string_view pattern, std::string_view name);

}  // namespace verider
