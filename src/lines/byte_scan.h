#pragma once
// Finding the first of a few byte values in a block, many bytes at a time:
// the line input looks for the bytes that have a rule of their own this way
// instead of examining every byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace verider {

/// One to four byte values looked for together.
class ByteSet {
 public:
  /// `values` holds one to four bytes; unused places repeat the first, so
  /// that every search compares four.
  ByteSet(std::initializer_list<uint8_t> values) {
    values_.fill(*values.begin());
    size_t i = 0;
    for (const uint8_t value : values) {
      if (i < values_.size()) values_[i++] = value;
    }
  }
  bool contains(uint8_t byte) const {
    return byte == values_[0] || byte == values_[1] || byte == values_[2] || byte == values_[3];
  }
  uint8_t operator[](size_t i) const { return values_[i]; }

 private:
  std::array<uint8_t, 4> values_{};
};

}  // namespace verider
