#include "platform/host/console/stdout_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/console/cp437.h"
#include "platform/host/sys/system_calls.h"

namespace verider::host {

StdoutBuffer::StdoutBuffer(int fd) : StdoutBuffer(fd, is_terminal(fd) ? Shown::as_glyphs : Shown::as_bytes) {}

StdoutBuffer::StdoutBuffer(int fd, Shown shown)
    : fd_(fd), shown_(shown), dropped_(is_null_device(fd)), bytes_(new uint8_t[kSize]) {}

void StdoutBuffer::put(std::span<const uint8_t> bytes) {
  // The echo of a long summary into /dev/null, as scripts send it, would
  // cost a copy and a write a block for nothing.
  if (dropped_) return;
  while (!bytes.empty()) {
    if (fill_ == kSize) flush();
    const size_t n = std::min(bytes.size(), kSize - fill_);
    std::memcpy(bytes_.get() + fill_, bytes.data(), n);
    fill_ += n;
    bytes = bytes.subspan(n);
  }
}

void StdoutBuffer::flush() {
  if (refused_ != 0 && fill_ > 0) {
    if (lost_ == 0) lost_ = refused_;
  } else if (!closed_ && fill_ > 0) {
    const std::span<const uint8_t> waiting(bytes_.get(), fill_);
    size_t written = 0;
    const SysResult<void> out =
        shown_ == Shown::as_glyphs ? write_glyphs(fd_, waiting) : write_fully(fd_, waiting, written);
    // Nobody reads a closed pipe again, and so nobody misses what it lost.
    if (!out && out.error().code == EPIPE) {
      closed_ = true;
    } else if (!out && lost_ == 0) {
      lost_ = out.error().code;
    }
  }
  fill_ = 0;
}

void StdoutBuffer::retarget(int fd) {
  fd_ = fd;
  shown_ = fd >= 0 && is_terminal(fd) ? Shown::as_glyphs : Shown::as_bytes;
  closed_ = fd < 0;
  refused_ = 0;
  dropped_ = is_null_device(fd);
}

}  // namespace verider::host
