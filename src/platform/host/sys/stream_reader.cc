#include "platform/host/sys/stream_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

// A pipe copies into a page-aligned buffer faster.
constexpr std::align_val_t kPage{4096};

}  // namespace

void StreamReader::FreeBlock::operator()(uint8_t* block) const { ::operator delete(block, kPage); }

bool StreamReader::fill() {
  if (!block_) block_.reset(static_cast<uint8_t*>(::operator new(kBlock, kPage)));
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
