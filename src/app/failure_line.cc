/*
 * Appends pieces of text to a fixed buffer of 200 bytes, so building a failure line takes no
 * memory from the host.
 */
#include "app/failure_line.h"

#include <algorithm>
#include <cstring>

#include "app/main_routine.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace verider {

void FailureLine::add(std::string_view text) {
  // size_ never passes kRoom, so the subtraction cannot wrap; with 195 bytes held, a piece of 10
  // keeps its first 5.
  const size_t n = std::min(text.size(), kRoom - size_);
  std::memcpy(bytes_.data() + size_, text.data(), n);
  size_ += n;
}

void FailureLine::add_hex4(uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  // Goes from the highest digit down and keeps leading zeros: 0x43 gives 0043.
  for (int shift = 12; shift >= 0; shift -= 4) add(kDigits.substr((value >> shift) & 0xF, 1));
}

FailureLine run_time_error_line(uint16_t error, uint16_t offset) {
  FailureLine line;
  line.add(messages::error_text(error));
  if (is_memory_damage(error)) return line;
  line.add(messages::kFailureAt);
  line.add_hex4(kCodeSegment);
  line.add(":");
  line.add_hex4(offset);
  return line;
}

FailureLine not_found_line(std::string_view input_name) {
  FailureLine line;
  if (input_name.empty()) {
    line.add(messages::kNoInputName);
    return line;
  }
  line.add(input_name);
  line.add(messages::kInputNotFound);
  return line;
}

}  // namespace verider
