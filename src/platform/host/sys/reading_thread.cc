#include "platform/host/sys/reading_thread.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace verider::host {

namespace {

// The thread only reads: a small stack serves, and keeps the address space
// of a run small.
constexpr size_t kStack = 64 * 1024;

void futex_wait(std::atomic<uint32_t>& word, uint32_t seen) {
  // Returns at once when the word is no longer `seen`; a spurious return
  // is tested again by the caller.
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// How long the caller waits awake for a block before it sleeps: a few
// reads of a block from the page cache.
constexpr std::chrono::microseconds kAwake{100};

// A moment's pause in a wait that spins.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Whether count `a` has reached `b`, the counts running on past 2^32.
bool reached(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

}  // namespace

// What the thread and the caller share. A block's bytes and result are
// written by the thread before `read` counts it, and the caller reads them
// only after; the caller gives a block back by counting it in `given_back`,
// after which only the thread touches it. Each side sleeps on the other's
// count, having said so in its flag first, and each wakes the other only
// when that one sleeps: a sleep and the count it waits for are both
// sequentially consistent, so that one of the two always sees the other.
struct ReadingThread::Shared {
  int fd = -1;
  size_t block_size = 0;
  off_t offset = 0;  // the thread's own
  // Block k of the ring is at blocks[k % kBlocks]: the caller's own first,
  // then the thread's.
  uint8_t* blocks[kBlocks] = {};
  uint8_t* own = nullptr;
  ssize_t results[kBlocks] = {};  // count, or -errno
  std::atomic<uint32_t> read{1};
  std::atomic<uint32_t> given_back{0};
  // The thread sleeps until `given_back` reaches `wake_at`: half the ring
  // free, so that it is woken once for every two blocks, not for each.
  std::atomic<uint32_t> wake_at{0};
  std::atomic<uint32_t> thread_sleeps{0};
  std::atomic<uint32_t> caller_sleeps{0};
  std::atomic<bool> stop{false};
  pthread_t thread{};

  ~Shared() { ::operator delete(own, std::align_val_t{4096}, std::nothrow); }
};

std::unique_ptr<ReadingThread> ReadingThread::start(int fd, off_t offset, size_t block_size, uint8_t* first) {
  std::unique_ptr<Shared> shared(new (std::nothrow) Shared);
  if (!shared) return nullptr;
  shared->fd = fd;
  shared->offset = offset;
  shared->block_size = block_size;
  // Page-aligned: the kernel copies into it fastest.
  shared->own =
      static_cast<uint8_t*>(::operator new((kBlocks - 1) * block_size, std::align_val_t{4096}, std::nothrow));
  if (shared->own == nullptr) return nullptr;
  shared->blocks[0] = first;
  shared->results[0] = static_cast<ssize_t>(block_size);
  for (size_t k = 1; k < kBlocks; ++k) shared->blocks[k] = shared->own + (k - 1) * block_size;
  std::unique_ptr<ReadingThread> reader(new (std::nothrow) ReadingThread(std::move(shared)));
  if (!reader) return nullptr;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return nullptr;
  ::pthread_attr_setstacksize(&attributes, kStack);
  // Made with every signal blocked, so that none ever runs a handler on
  // it; the caller's mask is put back at once.
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  const int made = ::pthread_create(&reader->shared_->thread, &attributes, &ReadingThread::run, reader->shared_.get());
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::pthread_attr_destroy(&attributes);
  if (made != 0) return nullptr;
  reader->running_ = true;
  return reader;
}

ReadingThread::ReadingThread(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

ReadingThread::~ReadingThread() {
  if (!running_) return;
  Shared& s = *shared_;
  s.stop.store(true);
  // Changing the count it sleeps on makes a sleep about to begin return at once.
  s.given_back.fetch_add(kBlocks);
  futex_wake(s.given_back);
  ::pthread_join(s.thread, nullptr);
}

void* ReadingThread::run(void* argument) {
  Shared& s = *static_cast<Shared*>(argument);
  for (uint32_t count = 1;; ++count) {
    if (!reached(s.given_back.load(std::memory_order_acquire) + kBlocks, count + 1)) {
      s.wake_at.store(count - kBlocks / 2, std::memory_order_relaxed);
      for (;;) {
        s.thread_sleeps.store(1);
        const uint32_t given_back = s.given_back.load();
        if (s.stop.load() || reached(given_back, count - kBlocks / 2)) break;
        futex_wait(s.given_back, given_back);
      }
      s.thread_sleeps.store(0, std::memory_order_relaxed);
    }
    if (s.stop.load(std::memory_order_relaxed)) return nullptr;
    const size_t slot = count % kBlocks;
    const ssize_t n = retrying([&] { return ::pread(s.fd, s.blocks[slot], s.block_size, s.offset); });
    s.results[slot] = n < 0 ? -errno : n;
    if (n > 0) s.offset += n;
    s.read.store(count + 1);
    if (s.caller_sleeps.load() != 0) futex_wake(s.read);
    if (n <= 0) return nullptr;
  }
}

ReadingThread::Block ReadingThread::next() {
  Shared& s = *shared_;
  if (s.results[(taken_ - 1) % kBlocks] <= 0) return {nullptr, SysResult<size_t>(size_t{0})};
  s.given_back.store(taken_);
  if (s.thread_sleeps.load() != 0 && reached(taken_, s.wake_at.load(std::memory_order_relaxed))) {
    futex_wake(s.given_back);
  }
  if (!reached(s.read.load(std::memory_order_acquire), taken_ + 1)) {
    // The block is most likely being read, and comes within one read's
    // time: waiting for it awake costs less than being woken for each
    // block where the reading is slower than the run (30,000-byte lines:
    // 0.059 s asleep, against 0.056 s without the thread).
    const auto deadline = std::chrono::steady_clock::now() + kAwake;
    while (!reached(s.read.load(std::memory_order_acquire), taken_ + 1) &&
           std::chrono::steady_clock::now() < deadline) {
      pause();
    }
  }
  if (!reached(s.read.load(std::memory_order_acquire), taken_ + 1)) {
    for (;;) {
      s.caller_sleeps.store(1);
      const uint32_t read = s.read.load();
      if (reached(read, taken_ + 1)) break;
      futex_wait(s.read, read);
    }
    s.caller_sleeps.store(0, std::memory_order_relaxed);
  }
  const size_t slot = taken_ % kBlocks;
  ++taken_;
  const ssize_t result = s.results[slot];
  if (result < 0) return {s.blocks[slot], SysError{static_cast<int>(-result)}};
  return {s.blocks[slot], static_cast<size_t>(result)};
}

ReadAhead read_ahead_here() {
  return a_processor_is_free() ? ReadAhead::on_thread_while_faster : ReadAhead::in_turn;
}

bool a_processor_is_free() {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  // A machine with more processors than the set holds has several.
  const int usable = ::sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors) : CPU_SETSIZE;
  if (usable < 2) return false;
  // The threads ready to run on the machine now, this one among them, as
  // the fourth field of /proc/loadavg counts them ("3/412"): with as many
  // as there are processors, the thread would only take turns with them.
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[128];
  const ssize_t n = retrying([&] { return ::read(fd, text, sizeof text - 1); });
  ::close(fd);
  if (n <= 0) return true;
  text[n] = '\0';
  const char* field = text;
  for (int spaces = 0; spaces < 3 && field != nullptr; ++spaces) {
    field = std::strchr(field, ' ');
    if (field != nullptr) ++field;
  }
  if (field == nullptr) return true;
  const long ready = std::strtol(field, nullptr, 10);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return ready < std::min<long>(usable, online > 0 ? online : usable);
}

}  // namespace verider::host
