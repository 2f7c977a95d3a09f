#include "platform/short_names.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/dos_devices.h"
#include "platform/dos_names.h"

namespace verider {

namespace {

// A part of an alias as it is being formed, at most 6 bytes.
struct AliasPart {
  char bytes[6];
  size_t size = 0;
  void push_back(char c) { bytes[size++] = c; }
  std::string_view view() const { return {bytes, size}; }
  // Byte by byte: the parts are too short for a call of memcmp to pay.
  bool is(std::string_view other) const {
    if (other.size() != size) return false;
    for (size_t i = 0; i < size; ++i) {
      if (bytes[i] != other[i]) return false;
    }
    return true;
  }
};

// A name byte as an alias holds it: in capitals, a byte DOS refuses as "_".
char alias_byte(uint8_t byte) { return is_refused_name_byte(byte) ? '_' : static_cast<char>(upper_byte(byte)); }

// One part of an alias: capitals, no blanks or dots, refused bytes as "_".
template <class Out>
void put_alias_part(std::string_view bytes, size_t limit, Out& out) {
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == ' ' || byte == '.') continue;
    out.push_back(alias_byte(byte));
    if (out.size == limit) break;
  }
}

// The basis and extension of a name's aliases: the bytes before its last
// dot, cut to 6, and the first 3 after it.
struct AliasKey {
  AliasPart basis;
  AliasPart extension;
};

AliasKey alias_key(std::string_view name) {
  AliasKey key;
  const size_t dot = name.rfind('.');
  put_alias_part(name.substr(0, dot), 6, key.basis);
  if (dot != std::string_view::npos) put_alias_part(name.substr(dot + 1), 3, key.extension);
  return key;
}

struct AliasBasis {
  std::string basis;
  std::string extension;
  friend auto operator<=>(const AliasBasis&, const AliasBasis&) = default;
};

AliasBasis alias_basis(std::string_view name) {
  const AliasKey key = alias_key(name);
  return {std::string(key.basis.view()), std::string(key.extension.view())};
}

// The bytes of a basis that an alias numbered with `digits` digits keeps:
// the name part stays within 8 bytes, so a long number shortens the basis.
size_t kept_of_basis(size_t digits) {
  const size_t tail = digits + 1;
  return tail < 8 ? 8 - tail : 0;
}

size_t digits_of(unsigned long number) { return std::to_string(number).size(); }

std::string alias_name(std::string_view basis, std::string_view extension, unsigned long number) {
  const std::string digits = std::to_string(number);
  std::string out(basis.substr(0, kept_of_basis(digits.size())));
  out += '~';
  out += digits;
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

std::string alias_name(const AliasBasis& from, unsigned number) { return alias_name(from.basis, from.extension, number); }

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
  if (host_name.empty() || host_name.front() == '.' || host_name.size() > 12) return false;
  const size_t dot = host_name.find('.');
  const std::string_view base = host_name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || base.back() == ' ') return false;
  if (dot != std::string_view::npos) {
    if (extension.empty() || extension.size() > 3 || extension.back() == ' ') return false;
    if (extension.find('.') != std::string_view::npos) return false;
  }
  if (std::any_of(host_name.begin(), host_name.end(),
                  [](char c) { return c != '.' && is_refused_name_byte(static_cast<uint8_t>(c)); })) {
    return false;
  }
  // DOS would take such a name for one of its devices, never for the file.
  return !device_named(host_name);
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

std::string_view HostNames::add(std::string_view host_name) {
  if (host_name.empty() || host_name.front() == '.') return {};
  const bool long_name = host_name.size() >= kLongName;
  const size_t needed = host_name.size() + 1 + (long_name ? sizeof(uint32_t) : 0);
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < needed) {
    const size_t capacity = std::max(kBlockSize, needed);
    // Left uninitialised: only the bytes written take memory.
    blocks_.push_back(Block{std::unique_ptr<char[]>(new char[capacity]), capacity, 0});
  }
  Block& block = blocks_.back();
  char* at = block.bytes.get() + block.used;
  *at++ = static_cast<char>(long_name ? kLongName : host_name.size());
  if (long_name) {
    const auto size = static_cast<uint32_t>(host_name.size());
    std::memcpy(at, &size, sizeof size);
    at += sizeof size;
  }
  std::memcpy(at, host_name.data(), host_name.size());
  block.used += needed;
  ++count_;
  return {at, host_name.size()};
}

namespace {

// `name` made capital is `capitals`.
bool same_in_capitals(std::string_view name, std::string_view capitals) {
  if (name.size() != capitals.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (upper_byte(static_cast<uint8_t>(name[i])) != static_cast<uint8_t>(capitals[i])) return false;
  }
  return true;
}

// A DOS name read as NAME~N or NAME~N.EXT: every alias the rule can give
// that DOS name.
struct AliasForm {
  // What the alias keeps of its basis.
  std::string_view kept;
  unsigned long number = 0;
  std::string_view extension;
  // How many bytes of a basis an alias of this number keeps.
  size_t kept_size = 0;
  // Whether an alias of basis `basis` and this extension is this one.
  bool is_of(std::string_view basis, std::string_view of_extension) const {
    return of_extension == extension && basis.substr(0, kept_size) == kept;
  }
};

std::optional<AliasForm> alias_form(std::string_view dos_name) {
  const size_t dot = dos_name.find('.');
  const std::string_view name = dos_name.substr(0, dot);
  const size_t tilde = name.rfind('~');
  if (tilde == std::string_view::npos) return std::nullopt;
  const std::string_view digits = name.substr(tilde + 1);
  // The number as std::to_string() writes it.
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') return std::nullopt;
  AliasForm form;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    form.number = form.number * 10 + static_cast<unsigned long>(c - '0');
  }
  form.kept = name.substr(0, tilde);
  form.kept_size = kept_of_basis(digits.size());
  if (form.kept.size() > form.kept_size) return std::nullopt;
  form.extension = dot == std::string_view::npos ? std::string_view{} : dos_name.substr(dot + 1);
  return form;
}

// A real 8.3 name with a "~" that an alias with this extension could meet:
// dos_entries() never gives an alias such a name.
bool may_stand_in_the_way(std::string_view host_name, std::string_view extension) {
  if (host_name.find('~') == std::string_view::npos || !is_short_name(host_name)) return false;
  const size_t dot = host_name.find('.');
  return same_in_capitals(dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1), extension);
}

// The names that share one DOS name's alias group: those whose aliases could
// come out as one alias string, and the real 8.3 names in their way. The
// aliases numbered up to the largest number of `kept_size` bytes of basis
// come out among them as among all the names of the directory: an alias of
// one basis meets one of another only at the same number, and then both
// keep the same bytes of their bases.
struct AliasGroup {
  std::string_view kept;
  std::string_view extension;
  size_t kept_size = 0;

  std::vector<std::string_view> members;  // basis and extension fit
  std::vector<std::string_view> in_the_way;
  // The one basis of every member, when they share it.
  std::optional<AliasPart> basis;
  bool one_basis = true;

  // The basis of a name's aliases when it is a member; most names are told
  // apart by their first bytes.
  std::optional<AliasPart> basis_of_member(std::string_view name) const {
    // A visible name's first byte, unless a blank, begins its basis.
    const auto first = static_cast<uint8_t>(name.front());
    if (kept_size > 0 && first != ' ' && first != '.' && (kept.empty() || kept.front() != alias_byte(first))) {
      return std::nullopt;
    }
    const size_t dot = name.rfind('.');
    AliasPart extension_part;
    if (dot != std::string_view::npos) put_alias_part(name.substr(dot + 1), 3, extension_part);
    if (!extension_part.is(extension)) return std::nullopt;
    AliasPart basis_part;
    for (const char c : name.substr(0, dot)) {
      const auto byte = static_cast<uint8_t>(c);
      if (byte == ' ' || byte == '.') continue;
      const char made = alias_byte(byte);
      const size_t at = basis_part.size;
      if (at < kept_size && (at >= kept.size() || kept[at] != made)) return std::nullopt;
      basis_part.push_back(made);
      if (basis_part.size == 6) break;
    }
    if (basis_part.size < kept.size()) return std::nullopt;
    return basis_part;
  }

  // Takes the name when it is a member or in the way. With `copies`, from
  // names that do not stay where they are: a member is kept among the
  // member copies, for members_from() to take once all are gathered, and
  // another name in the way among the other copies.
  struct Copies {
    HostNames members;
    HostNames others;
  };
  void gather(std::string_view name, Copies* copies = nullptr) {
    const std::optional<AliasPart> member = basis_of_member(name);
    // Only an 8.3 name, 12 bytes at most, with its "~" among its first 8
    // bytes, can stand in the way.
    const std::string_view head = name.substr(0, 8);
    const bool in_way = name.size() <= 12 && std::find(head.begin(), head.end(), '~') != head.end() &&
                        may_stand_in_the_way(name, extension);
    if (!member && !in_way) return;
    if (member) {
      if (copies != nullptr) {
        name = copies->members.add(name);
      } else {
        members.push_back(name);
      }
      if (!basis) {
        basis = member;
      } else if (!basis->is(member->view())) {
        one_basis = false;
      }
    } else if (copies != nullptr) {
      name = copies->others.add(name);
    }
    if (in_way) in_the_way.push_back(name);
  }
  // The members, from their copies: the room for them taken at once, as
  // every page first touched costs a fault (5,000 members grown one by one
  // cost 0.3 ms more in faults than a directory of 10,000 takes to read).
  void members_from(const Copies& copies) {
    members.reserve(copies.members.size());
    copies.members.each([this](std::string_view name) { members.push_back(name); });
  }

  // The numbers of the real names in the way that are aliases of the one basis.
  std::vector<unsigned long> taken_numbers() const {
    std::vector<std::string> taken;
    for (const std::string_view name : in_the_way) taken.push_back(upper_bytes(name));
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    std::vector<unsigned long> numbers;
    for (const std::string& name : taken) {
      const std::optional<AliasForm> form = alias_form(name);
      if (form && form->is_of(basis->view(), extension)) numbers.push_back(form->number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  // The members that are numbered, in no order, in place of the members:
  // all but the 8.3 names that hold their own names (the first in byte
  // order of each such name).
  std::vector<std::string_view> take_numbered() {
    const auto short_names = std::partition(members.begin(), members.end(),
                                            [](std::string_view name) { return !is_short_name(name); });
    std::sort(short_names, members.end());
    std::unordered_set<std::string> held;
    auto kept_end = short_names;
    for (auto name = short_names; name != members.end(); ++name) {
      if (!held.insert(upper_bytes(*name)).second) *kept_end++ = *name;
    }
    members.erase(kept_end, members.end());
    return std::move(members);
  }

  // What dos_entries() makes of the gathered names, each taken once.
  std::vector<DosEntry> named() const {
    std::vector<std::string> gathered(members.begin(), members.end());
    std::unordered_set<const char*> member_names;
    for (const std::string_view name : members) member_names.insert(name.data());
    for (const std::string_view name : in_the_way) {
      if (member_names.count(name.data()) == 0) gathered.emplace_back(name);
    }
    return dos_entries(std::move(gathered));
  }
};

AliasGroup gather_group(const HostNames& names, std::string_view kept, std::string_view extension, size_t kept_size) {
  AliasGroup group;
  group.kept = kept;
  group.extension = extension;
  group.kept_size = kept_size;
  // Room for every name, so that the members are never copied as they grow:
  // only the room they take is touched.
  group.members.reserve(names.size());
  names.each([&group](std::string_view name) { group.gather(name); });
  return group;
}

// The first in byte order of the names among `names` (HostNames or a
// vector of names) that are `capitals`.
template <class Names>
std::optional<std::string_view> first_spelling(const Names& names, std::string_view capitals) {
  std::optional<std::string_view> first;
  const auto consider = [&](std::string_view name) {
    if (same_in_capitals(name, capitals) && (!first || name < *first)) first = name;
  };
  if constexpr (std::is_same_v<Names, HostNames>) {
    names.each(consider);
  } else {
    for (const std::string_view name : names) consider(name);
  }
  return first;
}

// The entry that holds a DOS name of the form NAME~N: a real 8.3 name before
// an alias.
std::optional<DosEntry> holder_in(AliasGroup& group, const AliasForm& form, const std::string& wanted) {
  // Its spellings are 8.3 names with a "~" and its extension: among those in
  // the way of the aliases.
  if (const std::optional<std::string_view> first = first_spelling(group.in_the_way, wanted)) {
    return DosEntry{std::string(*first), wanted, false};
  }
  if (group.members.empty()) return std::nullopt;
  if (!group.one_basis) {
    const std::vector<DosEntry> entries = group.named();
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&wanted](const DosEntry& entry) { return entry.dos_name == wanted; });
    if (found == entries.end()) return std::nullopt;
    return *found;
  }
  // One basis: the numbered names take the numbers that no real name has
  // taken, one each, in byte order.
  const std::vector<unsigned long> taken = group.taken_numbers();
  const auto below = static_cast<unsigned long>(std::lower_bound(taken.begin(), taken.end(), form.number) - taken.begin());
  const unsigned long rank = form.number - below;
  std::vector<std::string_view> numbered = group.take_numbered();
  if (rank > numbered.size()) return std::nullopt;
  const auto nth = numbered.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(numbered.begin(), nth, numbered.end());
  return DosEntry{std::string(*nth), wanted, true};
}

std::optional<DosEntry> alias_holder(const HostNames& names, const AliasForm& form, const std::string& wanted) {
  AliasGroup group = gather_group(names, form.kept, form.extension, form.kept_size);
  return holder_in(group, form, wanted);
}

}  // namespace

bool has_alias_form(std::string_view dos_name) { return alias_form(upper_bytes(dos_name)).has_value(); }

CaseSpellings::CaseSpellings(std::string_view capitals) : capitals_(upper_bytes(capitals)) {
  for (size_t at = 0; at < capitals_.size(); ++at) {
    if (capitals_[at] >= 'A' && capitals_[at] <= 'Z') letters_.push_back(at);
  }
}

std::string CaseSpellings::operator[](size_t index) const {
  // Capitals sort before small letters: a set bit makes its letter small,
  // and the earlier the letter, the more it weighs in byte order.
  std::string out = capitals_;
  const size_t count = letters_.size();
  for (size_t i = 0; i < count; ++i) {
    if (((index >> (count - 1 - i)) & 1) != 0) out[letters_[i]] = static_cast<char>(out[letters_[i]] + 0x20);
  }
  return out;
}

std::optional<std::string> holding_spelling(std::string_view component) {
  const std::optional<std::string> form = stored_form(component);
  if (!form) return std::nullopt;
  std::string spelling = upper_bytes(*form);
  if (!is_short_name(spelling)) return std::nullopt;
  return spelling;
}

std::optional<DosEntry> find_dos_entry(const HostNames& names, std::string_view component) {
  const std::optional<std::string> form = stored_form(component);
  if (!form) return std::nullopt;
  const std::string wanted = upper_bytes(*form);
  if (const std::optional<AliasForm> alias = alias_form(wanted)) return alias_holder(names, *alias, wanted);
  // A real 8.3 name: the first of its spellings in byte order holds it.
  if (!is_short_name(wanted)) return std::nullopt;
  const std::optional<std::string_view> first = first_spelling(names, wanted);
  if (!first) return std::nullopt;
  return DosEntry{std::string(*first), wanted, false};
}

struct EntryFinder::Group {
  std::string wanted;
  AliasForm form;
  AliasGroup group;
  AliasGroup::Copies copies;
};

EntryFinder::EntryFinder(std::string_view component) {
  const std::optional<std::string> form = stored_form(component);
  if (!form) return;
  wanted_ = upper_bytes(*form);
  if (alias_form(*wanted_)) {
    group_ = std::make_unique<Group>();
    group_->wanted = *wanted_;
    // Views into the group's own copy of the name.
    group_->form = *alias_form(group_->wanted);
    group_->group.kept = group_->form.kept;
    group_->group.extension = group_->form.extension;
    group_->group.kept_size = group_->form.kept_size;
  } else if (!is_short_name(*wanted_)) {
    wanted_.reset();  // names no entry
  }
}

EntryFinder::~EntryFinder() = default;

void EntryFinder::consider(std::string_view host_name) {
  if (!wanted_ || host_name.empty() || host_name.front() == '.') return;
  if (group_) {
    group_->group.gather(host_name, &group_->copies);
  } else if (same_in_capitals(host_name, *wanted_) && (!first_ || host_name < *first_)) {
    first_ = std::string(host_name);
  }
}

std::optional<DosEntry> EntryFinder::entry() {
  if (!wanted_) return std::nullopt;
  if (group_) {
    group_->group.members_from(group_->copies);
    return holder_in(group_->group, group_->form, group_->wanted);
  }
  if (!first_) return std::nullopt;
  return DosEntry{*first_, *wanted_, false};
}

std::optional<std::string> dos_name_among(const HostNames& names, std::string_view host_name) {
  if (host_name.empty() || host_name.front() == '.') return std::nullopt;
  if (is_short_name(host_name)) {
    const std::string capitals = upper_bytes(host_name);
    bool there = false;
    bool first = true;
    names.each([&](std::string_view name) {
      if (!same_in_capitals(name, capitals)) return;
      there = there || name == host_name;
      first = first && !(name < host_name);
    });
    if (!there) return std::nullopt;
    if (first) return capitals;
  }
  // Numbered: among the names whose aliases meet its aliases up to numbers
  // of one digit, then of as many digits as its number has, until the
  // number found is within the numbers the names gathered decide.
  const AliasKey key = alias_key(host_name);
  for (size_t digits = 1;;) {
    const size_t kept_size = kept_of_basis(digits);
    AliasGroup group = gather_group(names, key.basis.view().substr(0, kept_size), key.extension.view(), kept_size);
    if (std::find(group.members.begin(), group.members.end(), host_name) == group.members.end()) return std::nullopt;
    std::string alias;
    unsigned long number = 0;
    if (group.one_basis) {
      const std::vector<std::string_view> numbered = group.take_numbered();
      unsigned long rank = 1;
      for (const std::string_view name : numbered) rank += name < host_name ? 1 : 0;
      number = rank;
      for (const unsigned long taken : group.taken_numbers()) {
        if (taken > number) break;
        ++number;
      }
      alias = alias_name(key.basis.view(), key.extension.view(), number);
    } else {
      for (const DosEntry& entry : group.named()) {
        if (entry.host_name == host_name) {
          alias = entry.dos_name;
          break;
        }
      }
      number = alias_form(alias)->number;
    }
    if (digits_of(number) <= digits || kept_size == 0) return alias;
    digits = digits_of(number);
  }
}

std::string first_free_alias_among(const HostNames& names, std::string_view name) {
  const AliasBasis basis = alias_basis(name);
  for (unsigned number = 1;; ++number) {
    std::string alias = alias_name(basis, number);
    if (!find_dos_entry(names, alias)) return alias;
  }
}

}  // namespace verider
