#pragma once
// The transfers of one regular host file in large blocks behind DOS's small
// ones, with the results each small transfer would have had on its own.

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include <sys/types.h>

#include "platform/host/sys/reading_thread.h"
#include "platform/host/sys/signals.h"
#include "platform/host/sys/sys_result.h"

namespace verider::host {

/// Reads come from a block read ahead. A file open for reading alone that
/// is long enough may be read ahead on a thread of its own
/// (allow_reading_thread) while the run goes over the block read before;
/// the thread makes the same reads in the same order, and where one of them
/// gives no bytes (the end of the file as it was then, or a failure) the
/// reads from there on are made again when the run gets there, as if no
/// thread had read ahead.
/// A write waits in a block only while disk space reserved ahead of it
/// (fallocate) and the file-size limit hold it, so that it can no longer
/// fall short when the block is written out; any other write goes to the
/// file at once, and a full disk, a quota or the file-size limit shows as a
/// short count at exactly the byte where it stops.
/// A waiting block is registered with the signal handlers, so that a signal
/// that ends the run writes it out (give_back_before_ending()): what DOS was
/// told is written is then in the file, as when each write went out at once.
/// The descriptor stays the caller's; finish() just before closing it.
class BufferedFile {
 public:
  static constexpr size_t kBlock = 128 * 1024;
  /// The block read ahead: the line scan looks at it in place, and a larger
  /// one leaves it fewer ends to cross.
  static constexpr size_t kReadBlock = 256 * 1024;
  /// Space reserved at a time once a file has grown past its first block.
  static constexpr off_t kReservation = 8 * 1024 * 1024;
  /// A file is read on a thread only when this much is left to read where
  /// the thread would start: below it making the thread costs more than it
  /// saves.
  static constexpr off_t kThreadFrom = 4 * 1024 * 1024;
  /// Where the thread is kept only while it pays: the blocks after the
  /// first that are read in turn and timed before it starts, in stretches
  /// of a few, and the stretches of blocks over which it is timed from then
  /// on, each after the ring's first round (its blocks' first use costs
  /// page faults).
  static constexpr size_t kTimedInTurn = 16;
  static constexpr size_t kInTurnStretch = 4;
  static constexpr size_t kTimedOnThread = 32;
  /// How far writes go out at once past the growth expected, before space
  /// is reserved as usual again: beyond what a program holds of a line.
  static constexpr off_t kPastExpected = 64 * 1024;

  explicit BufferedFile(int fd);
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  /// How many more bytes the writes are likely to bring, as far as the
  /// caller can tell: space is reserved no further than that, so that a
  /// copy leaves none past its end to give back when the file is closed
  /// (cutting a file costs the file system a transaction of its own).
  /// Writes past it go out at once for a while, then reserve as usual.
  void expect_growth(std::function<off_t()> growth) { growth_ = std::move(growth); }
  /// The bytes of the file past those read through this object so far.
  off_t left_to_read() const;

  /// The file is only read through this object, never written: it may be
  /// read ahead on a thread, as `use` says when the first block is read.
  void allow_reading_thread(ReadAhead (*use)()) { ask_use_ = use; }

  /// As much as asked until the end of the file, as one read would give it:
  /// the count, or the errno of a read that gave nothing. After a failed
  /// block read the file is read as asked, so that a failure shows at the
  /// same read it would without the block.
  SysResult<size_t> read(std::span<uint8_t> into);
  /// read() when the block read ahead holds every byte asked for: false,
  /// taking nothing, when it does not.
  bool read_from_block(std::span<uint8_t> into) {
    if (ahead_fill_ - ahead_position_ < into.size() || waiting_fill_ != 0) return false;
    std::memcpy(into.data(), ahead_ + ahead_position_, into.size());
    take(into.size());
    return true;
  }
  /// The bytes of the block read ahead that the next reads of `read_size`
  /// bytes would give, whole reads only, reading the next block when this
  /// one is used up. Empty when none can be shown: a partial read left in
  /// the block, the end of the file, a block that could not be read (read()
  /// then reads as asked), or writes waiting. Valid until the next call
  /// other than take().
  std::span<const uint8_t> view(size_t read_size);
  /// The first `count` bytes of the view are read.
  void take(size_t count) {
    ahead_position_ += count;
    position_ = -1;
  }
  /// Every byte taken, or the errno that stopped the host with `written`
  /// bytes taken.
  SysResult<void> write(std::span<const uint8_t> from, size_t& written);
  /// write() when the bytes fit the block and the space reserved: false,
  /// taking nothing, when they do not. An empty write is a cut, never this.
  bool write_to_block(std::span<const uint8_t> from) {
    if (from.empty() || waiting_fill_ == 0 || waiting_fill_ + from.size() > kBlock ||
        position_ + static_cast<off_t>(from.size()) > reserved_end_) {
      return false;
    }
    hold(from);
    return true;
  }

  /// Cuts the file at the current position.
  SysResult<void> truncate();
  /// Writes out what waits and gives back the space reserved beyond the end,
  /// for the close that follows; the host position is left as it is. Fails
  /// with the errno of the write-out.
  SysResult<void> finish();

 private:
  struct FreeBlock {
    void operator()(uint8_t* block) const;
  };
  using Block = std::unique_ptr<uint8_t, FreeBlock>;
  static Block new_block(size_t size);

  /// Appends bytes that fit to the waiting block, where a signal finds them.
  void hold(std::span<const uint8_t> from) {
    std::memcpy(waiting_.get() + waiting_fill_, from.data(), from.size());
    waiting_fill_ += from.size();
    position_ += static_cast<off_t>(from.size());
    held_->fill.store(waiting_fill_, std::memory_order_release);
  }
  /// Reads the next block ahead; false when the read fails, and from then
  /// on every read is made as asked.
  bool read_ahead();
  /// The next block from the thread; false, the thread stopped and the
  /// host position where its last block with bytes ended, when it read no
  /// bytes there.
  bool block_from_thread();
  /// After each whole block read in turn while the thread may still come:
  /// asks how to read ahead after the first, and starts the thread after
  /// the blocks timed in turn.
  void consider_thread();
  void start_thread();
  /// Whether the thread, timed over its last stretch, has the run going
  /// faster than reading in turn did; true between the timings.
  bool thread_pays();
  void stop_thread();
  /// Brings the host position back to where the program has read to.
  void drop_read_ahead();
  SysResult<void> write_out();
  bool reserve(off_t end);
  /// A place for the waiting block where signals find it; false when there
  /// is none, and then no write waits.
  bool claim_held();

  int fd_;
  /// The block being read: the one read here, or one the thread read.
  const uint8_t* ahead_ = nullptr;
  Block own_block_;
  size_t ahead_fill_ = 0;
  size_t ahead_position_ = 0;
  bool read_exactly_ = false;
  /// Asked once, after the first block.
  ReadAhead (*ask_use_)() = nullptr;
  /// Whole blocks read in turn while the thread may still come.
  size_t blocks_in_turn_ = 0;
  /// The stretch being timed: when it began and its blocks so far; and a
  /// block's time when read in turn.
  std::chrono::steady_clock::time_point stretch_start_{};
  size_t stretch_blocks_ = 0;
  std::chrono::steady_clock::duration in_turn_block_{};
  bool slow_stretch_ = false;
  std::unique_ptr<ReadingThread> thread_;
  /// While the thread reads: the file offset where the block being read ends.
  off_t ahead_end_ = 0;
  Block waiting_;
  size_t waiting_fill_ = 0;
  /// Claimed with the waiting block; none free: nothing waits.
  WaitingBlock* held_ = nullptr;
  /// Where the next write goes, taking the waiting bytes into account; -1
  /// when a read has moved it.
  off_t position_ = -1;
  /// Bytes written before any wait in the block.
  off_t written_at_once_ = 0;
  /// Space is reserved up to here; reservations were asked for up to the
  /// other, some of which a refused one may have left allocated.
  off_t reserved_end_ = 0;
  off_t reserve_tried_end_ = 0;
  bool write_through_ = false;
  std::function<off_t()> growth_;
};

}  // namespace verider::host
