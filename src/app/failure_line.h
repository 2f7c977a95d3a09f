#pragma once
// What a failed run ended with, in one line for the host to tell where
// scripts look: the message and location of the run-time error report, or
// the input name of the not-found report.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace verider {

/// A line of text kept in place: made without taking memory, so that it can
/// be made after the host has run out. Text past its room is cut.
class FailureLine {
 public:
  static constexpr size_t kRoom = 200;

  void add(std::string_view text);
  /// Four capital hexadecimal digits.
  void add_hex4(uint16_t value);
  std::string_view text() const { return {bytes_.data(), size_}; }
  bool empty() const { return size_ == 0; }

 private:
  std::array<char, kRoom> bytes_{};
  size_t size_ = 0;
};

/// "<message> at <segment>:<offset>" for a run-time error report;
/// only the message for a memory-damage condition, reported without a
/// location.
FailureLine run_time_error_line(uint16_t error, uint16_t offset);

/// "<input name>: input file not found", the name as the not-found report
/// shows it; "input file not found (no name given)" for an empty name.
FailureLine not_found_line(std::string_view input_name);

}  // namespace verider
