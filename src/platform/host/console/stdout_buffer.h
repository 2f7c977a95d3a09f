#pragma once
// The one output buffer in front of standard output.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace verider::host {

/// How the bytes of standard output reach their destination.
enum class Shown { as_bytes, as_glyphs };

/// The fixed-size buffer in front of standard output. It is written out when
/// full and on flush(). A failed write never stops the run: after a closed
/// pipe (EPIPE) all further output is dropped, and any other failure is
/// noted for lost() while later output is still tried. Output for /dev/null
/// is dropped at once: writing it there would change nothing.
class StdoutBuffer {
 public:
  static constexpr size_t kSize = 32 * 1024;

  /// Output for `fd`, shown as glyphs when `fd` is a terminal.
  explicit StdoutBuffer(int fd);
  StdoutBuffer(int fd, Shown shown);

  void put(uint8_t byte) {
    if (dropped_) return;
    if (fill_ == kSize) flush();
    bytes_[fill_++] = byte;
  }
  void put(std::span<const uint8_t> bytes);
  /// Writes out whatever is waiting.
  void flush();
  /// From now on, what is waiting and all later output go to `fd` instead;
  /// -1 drops them.
  void retarget(int fd);
  /// Standard output takes no byte at all (it was closed at start): every
  /// byte is lost with `error`, as a write failing so would lose it.
  void refuse_all(int error) {
    refused_ = error;
    // The bytes must reach flush() to be told lost.
    dropped_ = false;
  }
  /// The errno of the first write that lost bytes, other than a closed pipe;
  /// 0 when none did.
  int lost() const { return lost_; }

 private:
  int fd_;
  Shown shown_;
  bool closed_ = false;
  bool dropped_ = false;
  int refused_ = 0;
  int lost_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t fill_ = 0;
};

}  // namespace verider::host
