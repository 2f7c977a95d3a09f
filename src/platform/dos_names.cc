/*
 * Brings names to the 8 + 3 form of DOS and compares them there. stored_form() refuses components
 * that cannot name an entry, then leaves the cutting to stored_name(). dos_pattern_matches()
 * spreads pattern and name over the same 11 places, so that one loop can compare them place by
 * place. FindRecord holds its name as zero-terminated bytes, written by fill() and read by name().
 */
#include "platform/dos_names.h"

#include <array>
#include <string_view>

#include "platform/dos.h"

namespace verider {

std::string upper_bytes(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(upper_byte(static_cast<uint8_t>(c)));
  return out;
}

std::string lower_bytes(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return out;
}

namespace {

std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string stored_name(std::string_view component) {
  const size_t dot = component.find('.');
  // The cut comes before the trim, so a blank that becomes the last byte goes too: "ABCDEFG HI" is
  // cut to "ABCDEFG " and stored as ABCDEFG.
  std::string out(trim_trailing_blanks(component.substr(0, dot).substr(0, 8)));
  if (dot == std::string_view::npos) return out;
  // Only the first dot splits: "A.B.C" keeps "B.C" as its extension here, which is why
  // stored_form() refuses a second dot beforehand.
  const std::string_view extension = trim_trailing_blanks(component.substr(dot + 1).substr(0, 3));
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

std::optional<std::string> stored_form(std::string_view component) {
  if (component.empty() || component.front() == '.') return std::nullopt;
  const size_t dot = component.find('.');
  if (dot != std::string_view::npos && component.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  for (const char c : component) {
    if (c != '.' && is_refused_name_byte(static_cast<uint8_t>(c))) return std::nullopt;
  }
  std::string out = stored_name(component);
  // Blanks only before the dot leave no name.
  if (out.empty() || out.front() == '.') return std::nullopt;
  return out;
}

namespace {

// The 11 places of a name as DOS keeps it in a directory entry.
using Spread = std::array<char, 11>;

Spread spread(std::string_view name) {
  Spread out;
  out.fill(' ');
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  // A pattern without a dot gets a blank extension, so "*" matches README but not README.TXT.
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  auto put = [&out](std::string_view part, size_t first, size_t places) {
    for (size_t i = 0; i < part.size() && i < places; ++i) {
      if (part[i] == '*') {
        // The star ends its part, and bytes after it are ignored: "A*B" spreads to A and seven
        // question marks.
        for (size_t j = i; j < places; ++j) out[first + j] = '?';
        return;
      }
      out[first + i] = static_cast<char>(upper_byte(static_cast<uint8_t>(part[i])));
    }
  };
  put(base, 0, 8);
  put(ext, 8, 3);
  return out;
}

}  // namespace

bool dos_pattern_matches(std::string_view pattern, std::string_view name) {
  const Spread p = spread(pattern);
  const Spread n = spread(name);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

std::string FindRecord::name() const {
  std::string out;
  // The size bound ends the loop when the field holds no zero byte.
  for (size_t i = kNameOffset; i < kNameOffset + kNameSize && bytes[i] != 0; ++i) {
    out.push_back(static_cast<char>(bytes[i]));
  }
  return out;
}

void FindRecord::fill(uint8_t attributes, std::string_view name) {
  // Clears the whole record, so other fields must be set after this call. The zeros also end the
  // name, as the loop below copies at most kNameSize - 1 bytes.
  bytes.fill(0);
  bytes[kAttributeOffset] = attributes;
  for (size_t i = 0; i < name.size() && i < kNameSize - 1; ++i) {
    bytes[kNameOffset + i] = static_cast<uint8_t>(name[i]);
  }
}

}  // namespace verider
