#include "platform/host/buffered_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "platform/host/host_errors.h"
#include "platform/host/terminal.h"

namespace verider::host {

namespace {

// Transfers between the kernel and a buffer that is not page-aligned can be
// several times slower.
constexpr std::align_val_t kPage{4096};

// What the file may grow to under the process's file-size limit.
off_t size_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<off_t>::max();
  }
  return static_cast<off_t>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<off_t>::max()));
}

// The waiting blocks of the open files, where a signal handler finds them.
constexpr size_t kHeldBlocks = 8;
BufferedFile::Held g_held[kHeldBlocks];
static_assert(std::atomic<off_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
              std::atomic<const uint8_t*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

}  // namespace

void write_out_waiting_blocks() {
  for (BufferedFile::Held& held : g_held) {
    const int fd = held.fd.load(std::memory_order_acquire);
    const size_t fill = held.fill.load(std::memory_order_acquire);
    if (fd < 0 || fill == 0) continue;
    const uint8_t* const bytes = held.bytes.load(std::memory_order_acquire);
    const off_t offset = held.offset.load(std::memory_order_acquire);
    // pwrite leaves the file position alone, and writing bytes the run was
    // just writing out itself puts the same bytes in the same place.
    for (size_t done = 0; done < fill;) {
      const ssize_t n = ::pwrite(fd, bytes + done, fill - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Cutting the file at its size gives back the space reserved past it.
    // The cut is worth a try only: its result is not wanted (taken into a
    // variable, as a void cast does not quiet the fortified declaration).
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      [[maybe_unused]] const int cut = ::ftruncate(fd, st.st_size);
    }
  }
}

void BufferedFile::FreeBlock::operator()(uint8_t* block) const { ::operator delete(block, kPage); }

BufferedFile::Block BufferedFile::new_block() { return Block(static_cast<uint8_t*>(::operator new(kBlock, kPage))); }

BufferedFile::BufferedFile(int fd) : fd_(fd) {}

BufferedFile::~BufferedFile() {
  if (held_ != nullptr) {
    held_->fill.store(0, std::memory_order_release);
    held_->fd.store(-1, std::memory_order_release);
  }
}

bool BufferedFile::claim_held() {
  for (Held& held : g_held) {
    int free = -1;
    if (held.fd.compare_exchange_strong(free, fd_)) {
      held_ = &held;
      if (!waiting_) waiting_ = new_block();
      held.fill.store(0, std::memory_order_release);
      held.bytes.store(waiting_.get(), std::memory_order_release);
      return true;
    }
  }
  return false;
}

void BufferedFile::drop_read_ahead() {
  if (ahead_position_ < ahead_fill_) ::lseek(fd_, -static_cast<off_t>(ahead_fill_ - ahead_position_), SEEK_CUR);
  ahead_fill_ = ahead_position_ = 0;
}

int BufferedFile::read(std::span<uint8_t> into, size_t& count) {
  count = 0;
  if (const int error = write_out(); error != 0) return error;
  position_ = -1;
  while (count < into.size()) {
    if (read_exactly_) {
      const ssize_t n = retrying([&] { return ::read(fd_, into.data() + count, into.size() - count); });
      if (n < 0 && count == 0) return errno;
      if (n <= 0) break;
      count += static_cast<size_t>(n);
      continue;
    }
    if (ahead_position_ == ahead_fill_) {
      if (!ahead_) ahead_ = new_block();
      const ssize_t n = retrying([&] { return ::read(fd_, ahead_.get(), kBlock); });
      ahead_fill_ = ahead_position_ = 0;
      if (n < 0) {
        // A block may fail where the bytes asked for would not.
        read_exactly_ = true;
        continue;
      }
      if (n == 0) break;
      ahead_fill_ = static_cast<size_t>(n);
    }
    const size_t take = std::min(ahead_fill_ - ahead_position_, into.size() - count);
    std::memcpy(into.data() + count, ahead_.get() + ahead_position_, take);
    ahead_position_ += take;
    count += take;
  }
  return 0;
}

int BufferedFile::write(std::span<const uint8_t> from, size_t& written) {
  written = 0;
  drop_read_ahead();
  if (position_ < 0) {
    position_ = ::lseek(fd_, 0, SEEK_CUR);
    if (position_ < 0) write_through_ = true;
  }
  const off_t end = position_ + static_cast<off_t>(from.size());
  // The first block goes out at once, so that a small file costs no
  // reservation; after that writes wait while reserved space holds them.
  const bool held = !write_through_ && written_at_once_ >= static_cast<off_t>(kBlock) &&
                    (held_ != nullptr || claim_held()) && (end <= reserved_end_ || reserve(end));
  if (held && from.size() < kBlock) {
    if (waiting_fill_ + from.size() > kBlock) {
      if (const int error = write_out(); error != 0) return error;
    }
    if (waiting_fill_ == 0) held_->offset.store(position_, std::memory_order_release);
    hold(from);
    written = from.size();
    return 0;
  }
  if (const int error = write_out(); error != 0) return error;
  const int error = write_fully(fd_, from, written);
  position_ += static_cast<off_t>(written);
  if (!held) written_at_once_ += static_cast<off_t>(written);
  return error;
}

bool BufferedFile::reserve(off_t end) {
  const off_t from = std::max(reserved_end_, position_);
  const off_t until = std::min(std::max(end, position_ + kReservation), size_limit());
  // Past the file-size limit no reservation helps: the write must fall short
  // where the limit is.
  if (until < end) return false;
  reserve_tried_end_ = std::max(reserve_tried_end_, until);
  if (retrying([&] { return ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, until - from); }) != 0) {
    // No room, a quota, or a file system without reservations: from here
    // on every write goes out at once and reports its own count.
    write_through_ = true;
    return false;
  }
  reserved_end_ = until;
  return true;
}

int BufferedFile::write_out() {
  if (waiting_fill_ == 0) return 0;
  size_t written = 0;
  const int error = write_fully(fd_, std::span<const uint8_t>(waiting_.get(), waiting_fill_), written);
  held_->fill.store(0, std::memory_order_release);
  waiting_fill_ = 0;
  return error;
}

int BufferedFile::truncate() {
  drop_read_ahead();
  if (const int error = write_out(); error != 0) return error;
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return errno;
  // A file that already ends here is left as it is: cutting it would also
  // make the file system write it out early when it is closed.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_size != position || reserve_tried_end_ > position) {
    if (retrying([&] { return ::ftruncate(fd_, position); }) != 0) return errno;
  }
  // Cutting the file gave back what was reserved beyond the cut.
  position_ = position;
  reserved_end_ = std::min(reserved_end_, position);
  reserve_tried_end_ = std::min(reserve_tried_end_, position);
  return 0;
}

int BufferedFile::finish() {
  const int error = write_out();
  struct stat st {};
  if (reserve_tried_end_ > 0 && ::fstat(fd_, &st) == 0 && reserve_tried_end_ > st.st_size) {
    // The reserved space past the end of the file is not kept. Cutting the
    // file at its size frees it on most file systems; a hole punched there
    // on the others.
    [[maybe_unused]] const int cut = ::ftruncate(fd_, st.st_size);
    (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size, reserve_tried_end_ - st.st_size);
  }
  reserved_end_ = reserve_tried_end_ = 0;
  return error;
}

}  // namespace verider::host
