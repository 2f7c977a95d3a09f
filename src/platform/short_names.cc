#include "platform/short_names.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "platform/dos_devices.h"
#include "platform/dos_names.h"

namespace verider {

namespace {

// One part of an alias: capitals, no blanks or dots, refused bytes as "_".
std::string alias_part(std::string_view bytes, size_t limit) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == ' ' || byte == '.') continue;
    out.push_back(is_refused_name_byte(byte) ? '_' : static_cast<char>(upper_byte(byte)));
    if (out.size() == limit) break;
  }
  return out;
}

struct AliasBasis {
  std::string basis;
  std::string extension;
  friend auto operator<=>(const AliasBasis&, const AliasBasis&) = default;
};

AliasBasis alias_basis(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {alias_part(name, 6), ""};
  return {alias_part(name.substr(0, dot), 6), alias_part(name.substr(dot + 1), 3)};
}

std::string alias_name(const AliasBasis& from, unsigned number) {
  const std::string digits = std::to_string(number);
  // The name part stays within 8 bytes: a long number shortens the basis.
  const size_t tail = digits.size() + 1;
  std::string out = from.basis.substr(0, tail < 8 ? 8 - tail : 0);
  out += '~';
  out += digits;
  if (!from.extension.empty()) {
    out += '.';
    out += from.extension;
  }
  return out;
}

// The next NAME~N for a basis that no name of the directory has taken yet.
std::string next_alias(const AliasBasis& basis, std::unordered_set<std::string>& taken,
                       std::map<AliasBasis, unsigned>& next_number) {
  unsigned& next = next_number.try_emplace(basis, 1).first->second;
  std::string alias = alias_name(basis, next);
  while (taken.count(alias) != 0) alias = alias_name(basis, ++next);
  ++next;
  taken.insert(alias);
  return alias;
}

}  // namespace

bool is_short_name(std::string_view host_name) {
  if (host_name.empty() || host_name.front() == '.') return false;
  // DOS would take such a name for one of its devices, never for the file.
  if (device_named(host_name)) return false;
  const size_t dot = host_name.find('.');
  const std::string_view base = host_name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || base.back() == ' ') return false;
  if (dot != std::string_view::npos) {
    if (extension.empty() || extension.size() > 3 || extension.back() == ' ') return false;
    if (extension.find('.') != std::string_view::npos) return false;
  }
  return std::none_of(host_name.begin(), host_name.end(), [](char c) {
    return c != '.' && is_refused_name_byte(static_cast<uint8_t>(c));
  });
}

std::vector<DosEntry> dos_entries(std::vector<std::string> host_names) {
  std::sort(host_names.begin(), host_names.end());
  // An alias never takes a name that a real 8.3 name (or an earlier alias,
  // when a shortened basis meets another) already has. Every alias holds a
  // "~": only 8.3 names with one can stand in the way.
  std::unordered_set<std::string> taken;
  for (const auto& name : host_names) {
    if (name.find('~') != std::string::npos && is_short_name(name)) taken.insert(upper_bytes(name));
  }
  // Capitals sort before small letters, so of the 8.3 names that differ only
  // in case the one in capitals, else the first in byte order, comes first.
  std::unordered_set<std::string> held;
  std::map<AliasBasis, unsigned> next_number;
  std::vector<DosEntry> out;
  out.reserve(host_names.size());
  for (auto& name : host_names) {
    if (name.front() == '.') continue;
    if (is_short_name(name)) {
      std::string dos_name = upper_bytes(name);
      if (held.insert(dos_name).second) {
        out.push_back({std::move(name), std::move(dos_name), false});
        continue;
      }
    }
    std::string alias = next_alias(alias_basis(name), taken, next_number);
    out.push_back({std::move(name), std::move(alias), true});
  }
  return out;
}

std::string first_free_alias(std::string_view name, std::unordered_set<std::string> taken) {
  std::map<AliasBasis, unsigned> next_number;
  return next_alias(alias_basis(name), taken, next_number);
}

const DosEntry* find_entry(const std::vector<DosEntry>& entries, std::string_view component) {
  const std::optional<std::string> form = stored_form(component);
  if (!form) return nullptr;
  const std::string wanted = upper_bytes(*form);
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&wanted](const DosEntry& entry) { return entry.dos_name == wanted; });
  return found == entries.end() ? nullptr : &*found;
}

}  // namespace verider
