#include "files/full_path.h"

#include "platform/dos_names.h"
#include "runtime/critical_error.h"
#include "runtime/errors.h"

namespace verider {

namespace {

enum class Component { start, dot, dot_dot, name };

// Scans the typed name into the path one byte at a time, keeping the state
// of the component being built.
class PathBuilder {
 public:
  explicit PathBuilder(std::string prefix) : path_(std::move(prefix)) {}

  void add(uint8_t typed) {
    const auto byte = static_cast<char>(upper_byte(typed));
    path_.push_back(byte);
    if (path_.size() > kMaxFullPath) raise_error(err::kBadFileName);
    if (is_path_separator(byte)) {
      end_component();
    } else if (byte == '.') {
      add_dot();
    } else {
      add_name_byte(static_cast<uint8_t>(byte));
    }
  }

  FullPath finish() {
    // A trailing "." or ".." goes as if a separator followed it.
    if (state_ == Component::dot || state_ == Component::dot_dot) {
      path_.push_back('\\');
      end_component();
    }
    return FullPath{std::move(path_), wildcard_};
  }

 private:
  void end_component() {
    if (state_ == Component::dot) {
      path_.resize(path_.size() - 2);
    } else if (state_ == Component::dot_dot) {
      path_.resize(path_.size() - 3);
      size_t end = path_.size();
      while (end > 0 && is_path_separator(path_[end - 1])) --end;
      // "X:" is all that is left before the root: nothing to step back over.
      if (end <= 2) raise_error(err::kBadFileName);
      while (end > 0 && !is_path_separator(path_[end - 1])) --end;
      path_.resize(end);
    }
    state_ = Component::start;
    has_dot_ = false;
    wildcard_ = false;
    name_bytes_ = 0;
    extension_bytes_ = 0;
  }

  void add_dot() {
    switch (state_) {
      case Component::start: state_ = Component::dot; return;
      case Component::dot: state_ = Component::dot_dot; return;
      case Component::dot_dot: raise_error(err::kBadFileName);
      case Component::name:
        if (has_dot_) raise_error(err::kBadFileName);
        has_dot_ = true;
        return;
    }
  }

  void add_name_byte(uint8_t byte) {
    // These tests hold for every byte, also for one dropped below.
    if (is_illegal_name_byte(byte)) raise_error(err::kBadFileName);
    if (byte == '*' || byte == '?') wildcard_ = true;
    if (state_ == Component::dot || state_ == Component::dot_dot) raise_error(err::kBadFileName);
    state_ = Component::name;
    if (has_dot_) {
      if (extension_bytes_ == 3) {
        path_.pop_back();
      } else {
        ++extension_bytes_;
      }
    } else if (name_bytes_ == 8) {
      // A 9th name byte starts the extension; the dot put in front of it
      // counts towards the length of the path too.
      path_.insert(path_.size() - 1, 1, '.');
      if (path_.size() > kMaxFullPath) raise_error(err::kBadFileName);
      has_dot_ = true;
      extension_bytes_ = 1;
    } else {
      ++name_bytes_;
    }
  }

  std::string path_;
  Component state_ = Component::start;
  bool has_dot_ = false;
  bool wildcard_ = false;
  int name_bytes_ = 0;
  int extension_bytes_ = 0;
};

}  // namespace

FullPath full_path_conversion(Dos& dos, std::string_view name) {
  size_t next = 0;
  char letter = 0;
  if (name.size() >= 2 && name[1] == ':') {
    letter = static_cast<char>(upper_byte(static_cast<uint8_t>(name[0])));
    next = 2;
  } else {
    letter = static_cast<char>('A' + dos.current_drive());
  }
  // The drive number is the letter's code less 40h, so "@" (just below A) is 0.
  const auto drive = static_cast<uint8_t>(static_cast<uint8_t>(letter) - 0x40);
  if (drive == 0) raise_error(err::kDeviceUnavailable);
  const DosResult<bool> exists = dos.drive_exists(drive);
  if (!exists) raise_if_critical(dos, exists.failure());
  if (!exists || !exists.value()) raise_error(err::kDeviceUnavailable);

  std::string prefix{letter, ':'};
  const std::string_view rest = name.substr(next);
  if (rest.empty() || !is_path_separator(rest.front())) {
    const DosResult<std::string> current = dos.current_directory(drive);
    if (!current) {
      raise_if_critical(dos, current.failure());
      raise_error(err::kDeviceUnavailable);
    }
    prefix += '\\';
    prefix += current.value();
    if (!is_path_separator(prefix.back())) prefix += '\\';
  }
  PathBuilder builder(std::move(prefix));
  for (const char c : rest) builder.add(static_cast<uint8_t>(c));
  return builder.finish();
}

}  // namespace verider
