#pragma once
// Rules of DOS file names shared by the program, the host layer and the
// simulated machine.

#include <cstdint>
#include <string>
#include <string_view>

namespace verider {

/// a-z made capital; every other byte unchanged.
uint8_t upper_byte(uint8_t byte);
std::string upper_bytes(std::string_view text);

/// "\\" or "/", which both separate the components of a DOS path.
inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }

/// A byte DOS refuses in a file name: below 20h, or one of " + , : ; < = > [ ] |.
bool is_illegal_name_byte(uint8_t byte);

/// DOS's find-first matching of a pattern against a directory entry name, both
/// in NAME.EXT form: each is spread over 8 name and 3 extension places, "*"
/// fills the rest of its part with "?", and "?" matches any byte or the
/// padding. Letters are compared without regard to case.
bool dos_pattern_matches(std::string_view pattern, std::string_view name);

}  // namespace verider
