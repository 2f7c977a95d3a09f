#include "platform/host/sys/buffered_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/host/sys/system_calls.h"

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

}  // namespace

void BufferedFile::FreeBlock::operator()(uint8_t* block) const { ::operator delete(block, kPage); }

BufferedFile::Block BufferedFile::new_block(size_t size) { return Block(static_cast<uint8_t*>(::operator new(size, kPage))); }

BufferedFile::BufferedFile(int fd) : fd_(fd) {}

BufferedFile::~BufferedFile() {
  if (held_ != nullptr) release_waiting_block(*held_);
}

bool BufferedFile::claim_held() {
  if (!waiting_) waiting_ = new_block(kBlock);
  held_ = claim_waiting_block(fd_, waiting_.get());
  return held_ != nullptr;
}

void BufferedFile::drop_read_ahead() {
  stop_thread();
  if (ahead_position_ < ahead_fill_) ::lseek(fd_, -static_cast<off_t>(ahead_fill_ - ahead_position_), SEEK_CUR);
  ahead_fill_ = ahead_position_ = 0;
}

void BufferedFile::stop_thread() {
  if (!thread_) return;
  thread_.reset();
  // The thread reads at offsets of its own: the host position is where the
  // block being read ends, as if it had been read here.
  ::lseek(fd_, ahead_end_, SEEK_SET);
}

SysResult<size_t> BufferedFile::read(std::span<uint8_t> into) {
  size_t count = 0;
  if (const SysResult<void> written = write_out(); !written) return written.error();
  position_ = -1;
  while (count < into.size()) {
    if (read_exactly_) {
      const SysResult<size_t> n = read_some(fd_, into.subspan(count));
      if (!n && count == 0) return n.error();
      if (!n || n.value() == 0) break;
      count += n.value();
      continue;
    }
    if (ahead_position_ == ahead_fill_) {
      if (!read_ahead()) continue;
      if (ahead_fill_ == 0) break;
    }
    const size_t take = std::min(ahead_fill_ - ahead_position_, into.size() - count);
    std::memcpy(into.data() + count, ahead_ + ahead_position_, take);
    ahead_position_ += take;
    count += take;
  }
  return count;
}

bool BufferedFile::read_ahead() {
  if (thread_ && !thread_pays()) stop_thread();
  if (thread_ && block_from_thread()) return true;
  if (read_exactly_) return false;
  if (!own_block_) own_block_ = new_block(kReadBlock);
  const SysResult<size_t> n = read_some(fd_, std::span<uint8_t>(own_block_.get(), kReadBlock));
  ahead_ = own_block_.get();
  ahead_fill_ = ahead_position_ = 0;
  if (!n) {
    // A block may fail where the bytes asked for would not: from now on the
    // reads are made as asked, and they tell.
    read_exactly_ = true;
    return false;
  }
  ahead_fill_ = n.value();
  // The thread reads the next blocks while the run goes over this one.
  if (ask_use_ != nullptr && ahead_fill_ == kReadBlock) consider_thread();
  return true;
}

bool BufferedFile::block_from_thread() {
  const ReadingThread::Block block = thread_->next();
  ahead_fill_ = ahead_position_ = 0;
  if (block.read && block.read.value() > 0) {
    ahead_ = block.bytes;
    ahead_fill_ = block.read.value();
    ahead_end_ += static_cast<off_t>(ahead_fill_);
    return true;
  }
  // The end of the file as it was when the thread got there, or a failure:
  // the read is made again from here, now, and tells what it tells then (a
  // file that has grown meanwhile reads on). A failed read makes the reads
  // from here on as asked, as the block read here would have.
  stop_thread();
  if (!block.read) read_exactly_ = true;
  return false;
}

void BufferedFile::consider_thread() {
  const auto now = std::chrono::steady_clock::now();
  if (blocks_in_turn_++ == 0) {
    // Without a processor of its own the thread would take turns with the
    // run (and with the machine's other work), which costs more than it
    // saves.
    if (ask_use_() != ReadAhead::on_thread_while_faster) ask_use_ = nullptr;
    stretch_start_ = now;
    return;
  }
  // A block's time in turn is the least over stretches of a few blocks:
  // the first blocks of a run can take half as long again (a processor
  // that has just woken up).
  if ((blocks_in_turn_ - 1) % kInTurnStretch == 0) {
    const auto block = (now - stretch_start_) / kInTurnStretch;
    if (blocks_in_turn_ == kInTurnStretch + 1 || block < in_turn_block_) in_turn_block_ = block;
    stretch_start_ = now;
  }
  if (blocks_in_turn_ == kTimedInTurn + 1) {
    ask_use_ = nullptr;
    start_thread();
  }
}

void BufferedFile::start_thread() {
  const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
  struct stat st {};
  if (offset < 0 || ::fstat(fd_, &st) != 0 || st.st_size - offset < kThreadFrom) return;
  thread_ = ReadingThread::start(fd_, offset, kReadBlock, own_block_.get());
  ahead_end_ = offset;
  stretch_blocks_ = 0;
}

bool BufferedFile::thread_pays() {
  // The stretch is timed from the end of the ring's first round on.
  ++stretch_blocks_;
  if (stretch_blocks_ == ReadingThread::kBlocks) stretch_start_ = std::chrono::steady_clock::now();
  if (stretch_blocks_ < ReadingThread::kBlocks + kTimedOnThread) return true;
  const auto now = std::chrono::steady_clock::now();
  const auto block = (now - stretch_start_) / kTimedOnThread;
  stretch_start_ = now;
  stretch_blocks_ = ReadingThread::kBlocks;
  // A run that goes no faster than 0.95 times its time in turn, over two
  // stretches in a row (one may meet a moment's other work), reads on in
  // turn: two threads that share a core run at half speed each (on this
  // machine's virtual processors a report of lines of 1-2 bytes took
  // 0.062 s on the thread against 0.058 s in turn, in half the runs).
  if (block * 20 < in_turn_block_ * 19) {
    slow_stretch_ = false;
    return true;
  }
  return !std::exchange(slow_stretch_, true);
}

std::span<const uint8_t> BufferedFile::view(size_t read_size) {
  if (read_exactly_ || waiting_fill_ != 0 || read_size == 0) return {};
  if (ahead_position_ == ahead_fill_ && !read_ahead()) return {};
  const size_t whole = (ahead_fill_ - ahead_position_) / read_size * read_size;
  return {ahead_ + ahead_position_, whole};
}

SysResult<void> BufferedFile::write(std::span<const uint8_t> from, size_t& written) {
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
      if (SysResult<void> out = write_out(); !out) return out;
    }
    if (waiting_fill_ == 0) held_->offset.store(position_, std::memory_order_release);
    hold(from);
    written = from.size();
    return {};
  }
  if (SysResult<void> out = write_out(); !out) return out;
  SysResult<void> result = write_fully(fd_, from, written);
  position_ += static_cast<off_t>(written);
  if (!held) written_at_once_ += static_cast<off_t>(written);
  return result;
}

off_t BufferedFile::left_to_read() const {
  struct stat st {};
  const off_t host = thread_ ? ahead_end_ : ::lseek(fd_, 0, SEEK_CUR);
  if (host < 0 || ::fstat(fd_, &st) != 0) return 0;
  return std::max<off_t>(0, st.st_size - (host - static_cast<off_t>(ahead_fill_ - ahead_position_)));
}

bool BufferedFile::reserve(off_t end) {
  const off_t from = std::max(reserved_end_, position_);
  off_t until = std::max(end, position_ + kReservation);
  if (growth_) {
    const off_t expected = position_ + growth_();
    if (expected >= end) {
      until = std::min(until, expected);
    } else if (end <= reserved_end_ + kPastExpected) {
      // The last bytes of a copy, those the program held when the files it
      // read were read that far: they go out as they come.
      return false;
    }
  }
  until = std::min(until, size_limit());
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

SysResult<void> BufferedFile::write_out() {
  if (waiting_fill_ == 0) return {};
  size_t written = 0;
  SysResult<void> result = write_fully(fd_, std::span<const uint8_t>(waiting_.get(), waiting_fill_), written);
  held_->fill.store(0, std::memory_order_release);
  waiting_fill_ = 0;
  return result;
}

SysResult<void> BufferedFile::truncate() {
  drop_read_ahead();
  if (SysResult<void> out = write_out(); !out) return out;
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return last_error();
  // A file that already ends here is left as it is: cutting it would also
  // make the file system write it out early when it is closed.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_size != position || reserve_tried_end_ > position) {
    if (SysResult<void> cut = cut_file(fd_, position); !cut) return cut;
  }
  // Cutting the file gave back what was reserved beyond the cut.
  position_ = position;
  reserved_end_ = std::min(reserved_end_, position);
  reserve_tried_end_ = std::min(reserve_tried_end_, position);
  return {};
}

SysResult<void> BufferedFile::finish() {
  stop_thread();
  SysResult<void> result = write_out();
  struct stat st {};
  if (reserve_tried_end_ > 0 && ::fstat(fd_, &st) == 0 && reserve_tried_end_ > st.st_size) {
    // The reserved space past the end of the file is not kept. Cutting the
    // file at its size frees it on most file systems; a hole punched there
    // on the others.
    [[maybe_unused]] const int cut = ::ftruncate(fd_, st.st_size);
    (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size, reserve_tried_end_ - st.st_size);
  }
  reserved_end_ = reserve_tried_end_ = 0;
  return result;
}

}  // namespace verider::host
