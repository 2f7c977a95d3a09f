#include "platform/host/sys/stream_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

// A pipe copies into a page-aligned buffer faster.
constexpr std::align_val_t kPage{4096};
// What the host lets any user give a pipe (fs.pipe-max-size).
constexpr size_t kPipeRoom = 1024 * 1024;

}  // namespace

void StreamReader::FreeBlock::operator()(uint8_t* block) const { ::operator delete(block, kPage); }

bool StreamReader::fill() {
  if (!block_) {
    block_.reset(static_cast<uint8_t*>(::operator new(kBlock, kPage)));
    // With room for 1 MiB instead of 64 KiB, the writer runs ahead while a
    // block is scanned: a 256 MiB report piped in (cat R | verider
    // /dev/stdin) took 0.12 s instead of 0.14 s, cat R | cat 0.15 s
    // (medians of 25 interleaved runs).
    widen_pipe(fd_, kPipeRoom);
  }
  fill_ = position_ = 0;
  const SysResult<size_t> n = read_when_ready(fd_, std::span<uint8_t>(block_.get(), kBlock));
  if (!n) {
    failure_ = n.error();
    return false;
  }
  fill_ = n.value();
  return true;
}

SysResult<size_t> StreamReader::read(std::span<uint8_t> into) {
  if (position_ == fill_ && !failure_) (void)fill();
  if (failure_) {
    const SysError failed = *failure_;
    failure_.reset();
    return failed;
  }
  const size_t count = std::min(into.size(), fill_ - position_);
  if (count != 0) std::memcpy(into.data(), block_.get() + position_, count);
  position_ += count;
  return count;
}

std::span<const uint8_t> StreamReader::view(size_t read_size) {
  if (read_size == 0 || failure_) return {};
  if (position_ == fill_ && !fill()) return {};
  const size_t whole = (fill_ - position_) / read_size * read_size;
  if (whole == 0) return {};
  return {block_.get() + position_, whole};
}

}  // namespace verider::host
