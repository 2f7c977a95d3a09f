#pragma once
// A thread that reads a regular file's next blocks while the run goes over
// the blocks read before, so that reading and looking at the bytes overlap.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/host/sys/sys_result.h"

namespace verider::host {

/// Reads `fd` from an offset on, one pread(2) of a block at a time, each at
/// the offset where the one before it ended, into a ring of blocks that the
/// caller takes in order. Each block keeps its read's result, count or
/// errno, as the same read made by the caller would have had it. The thread
/// reads no further than the first read that gives no bytes (the end of
/// the file as it was then, or a failure), so the caller makes the reads
/// from there on itself, when it gets there. The thread has every signal
/// blocked: the run's signals reach the thread that runs the program.
class ReadingThread {
 public:
  static constexpr size_t kBlocks = 4;

  /// The thread reading `fd` from `offset` on in blocks of `block_size`
  /// (a multiple of 4096); none when no thread can be made (no memory, a
  /// limit on threads). `first`, the caller's block of that size that ends
  /// at `offset`, is taken into the ring as the block the caller holds: the
  /// first next() gives it to the thread, which may fill it from then on
  /// until it is destroyed. The descriptor and `first` stay the caller's,
  /// and must outlive the thread.
  static std::unique_ptr<ReadingThread> start(int fd, off_t offset, size_t block_size, uint8_t* first);
  /// Stops the thread, waiting for a read it is making to return.
  ~ReadingThread();
  ReadingThread(const ReadingThread&) = delete;
  ReadingThread& operator=(const ReadingThread&) = delete;

  struct Block {
    const uint8_t* bytes;
    /// What the block's read gave: its count, 0 at the end of the file, or
    /// the errno it failed with.
    SysResult<size_t> read;
  };
  /// The next block, waited for while it is being read. The block taken
  /// before it goes back to the thread: its bytes are no longer the
  /// caller's. After a block whose read gave no bytes there is none.
  Block next();

 private:
  struct Shared;
  explicit ReadingThread(std::unique_ptr<Shared> shared);
  static void* run(void* shared);

  std::unique_ptr<Shared> shared_;
  /// Blocks taken by the caller, the one it holds among them: at first the
  /// caller's own.
  uint32_t taken_ = 1;
  bool running_ = false;
};

/// Whether a thread of this process would find a processor of its own
/// now: the process may run on more than one, and fewer threads are ready
/// to run on the machine than it has processors.
bool a_processor_is_free();

/// How a long file open for reading alone is read.
enum class ReadAhead {
  /// By the run itself, a block at a time.
  in_turn,
  /// On a thread for as long as the run goes faster so than it went reading
  /// in turn: two threads of one machine do not always run side by side at
  /// full speed (processors that share a core, a virtual machine's).
  on_thread_while_faster,
};

/// ReadAhead::on_thread_while_faster where a processor is free for the
/// thread now, else ReadAhead::in_turn.
ReadAhead read_ahead_here();

}  // namespace verider::host
