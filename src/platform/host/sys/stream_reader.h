#pragma once
// The reads of a pipe, a FIFO or a socket in large blocks behind DOS's small
// ones.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/host/sys/sys_result.h"

namespace verider::host {

/// Each block is one read(2) of what has come so far, made when the block
/// before is used up; it waits until something has come or the other end
/// has gone, also on a non-blocking descriptor. A small read gives what the
/// block holds, up to the count asked for: it may give fewer bytes than
/// asked before the end, and only a read that gives none is the end. So
/// nothing waits for bytes that a writer has not sent yet, and a writer that
/// keeps its end open after the last byte holds nothing up but the read that
/// would need its next one. A pipe is given room for more bytes than the
/// host's default, so that its writer waits less. The descriptor stays the
/// caller's.
class StreamReader {
 public:
  static constexpr size_t kBlock = 256 * 1024;

  explicit StreamReader(int fd) : fd_(fd) {}

  /// The bytes the block holds, at most `into.size()`; the next block read
  /// first when it holds none. 0 at the end; the errno of a block read
  /// that failed, also of one that view() made.
  SysResult<size_t> read(std::span<uint8_t> into);
  /// The bytes that the next reads of `read_size` bytes would give, whole
  /// reads only, the next block read first when this one is used up. Empty
  /// when the block holds less than one such read, at the end, and when the
  /// block read failed (read() then tells). Valid until the next call other
  /// than take().
  std::span<const uint8_t> view(size_t read_size);
  /// The first `count` bytes of the view are read.
  void take(size_t count) { position_ += count; }

 private:
  struct FreeBlock {
    void operator()(uint8_t* block) const;
  };
  /// Reads the next block; false, the failure kept for read(), when the
  /// read fails.
  bool fill();

  int fd_;
  std::unique_ptr<uint8_t, FreeBlock> block_;
  size_t fill_ = 0;
  size_t position_ = 0;
  std::optional<SysError> failure_;
};

}  // namespace verider::host
