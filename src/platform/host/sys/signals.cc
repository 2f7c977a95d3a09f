#include "platform/host/sys/signals.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace verider::host {

namespace {

// The waiting blocks of the open files.
constexpr size_t kWaitingBlocks = 8;
WaitingBlock g_blocks[kWaitingBlocks];
static_assert(std::atomic<off_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
              std::atomic<const uint8_t*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The terminal's mode while the run has changed it: the mode from before, to
// be given back, and the run's own modes. g_held names the run's mode that a
// continue takes up again; g_applied tells whether one of them is on the
// terminal now. A handler reads only these flags, and a mode is stored
// before a flag names it.
volatile sig_atomic_t g_tty_fd = -1;
volatile sig_atomic_t g_held = static_cast<int>(RunMode::none);
volatile sig_atomic_t g_applied = 0;
termios g_saved_mode{};
termios g_modes[3]{};
volatile sig_atomic_t g_answer_owed = 0;
bool (*g_drop_late_answer)(int fd) = nullptr;

// The terminal the display has changed (scroll region, hidden cursor), and
// the bytes that give it back from a signal handler: CAN ends any sequence
// cut short, the region is reset without moving the cursor, the cursor shown.
volatile sig_atomic_t g_display_fd = -1;
constexpr std::string_view kGiveBackDisplay = "\x18\x1b" "7\x1b[r\x1b" "8\x1b[?25h";
volatile sig_atomic_t g_terminal_changed = 0;

// Writes every waiting block to its file at its place and gives back the
// space reserved past the file's end. Calls only async-signal-safe
// functions.
void write_out_waiting_blocks() {
  for (WaitingBlock& block : g_blocks) {
    const int fd = block.fd.load(std::memory_order_acquire);
    const size_t fill = block.fill.load(std::memory_order_acquire);
    if (fd < 0 || fill == 0) continue;
    const uint8_t* const bytes = block.bytes.load(std::memory_order_acquire);
    const off_t offset = block.offset.load(std::memory_order_acquire);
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

void put_back_mode() {
  if (g_applied != 0) {
    ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_mode);
    g_applied = 0;
  }
}

void on_ending_signal(int signal_number) {
  give_back_before_ending();
  // The handler was installed to reset itself: this ends the process.
  ::raise(signal_number);
}

void on_resize(int) { g_terminal_changed = 1; }

// A continue, after any stop (SIGSTOP too, which no handler sees): the shell
// may have used the terminal and set its own mode meanwhile.
void on_continue(int) {
  const int saved_errno = errno;
  g_terminal_changed = 1;
  (void)take_up_held_mode();
  errno = saved_errno;
}

void set_stop_handler(void (*handler)(int)) {
  struct sigaction stop {};
  stop.sa_handler = handler;
  sigemptyset(&stop.sa_mask);
  // The stop raised inside the handler must take effect there and then.
  stop.sa_flags = SA_NODEFER;
  ::sigaction(SIGTSTP, &stop, nullptr);
}

// A stop (Ctrl-Z at the shell, kill -TSTP) gives the terminal back as it
// was; on_continue takes the run's mode up again afterwards.
void on_stop(int) {
  const int saved_errno = errno;
  give_terminal_back();
  set_stop_handler(SIG_DFL);
  ::raise(SIGTSTP);
  set_stop_handler(on_stop);
  errno = saved_errno;
}

// The signals whose default action ends the process, apart from those the
// run ignores.
constexpr int kEndingSignals[] = {SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,  SIGVTALRM, SIGPROF,
                                  SIGPOLL, SIGPWR,  SIGSYS,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGILL,  SIGSEGV, SIGSTKFLT};

// One call a signal: the handler is set and the action found taken in the
// same call. A signal the run was started with ignored, or one that a tool
// such as a sanitizer handles, gets its action back; the signals are blocked
// meanwhile (install_signal_dispositions), so that none meets the handler
// in between.
void give_back_on(int signal_number, const struct sigaction& ending) {
  struct sigaction found {};
  if (::sigaction(signal_number, &ending, &found) != 0) return;
  if ((found.sa_flags & SA_SIGINFO) != 0 || found.sa_handler != SIG_DFL) ::sigaction(signal_number, &found, nullptr);
}

}  // namespace

WaitingBlock* claim_waiting_block(int fd, const uint8_t* bytes) {
  for (WaitingBlock& block : g_blocks) {
    int free = -1;
    if (block.fd.compare_exchange_strong(free, fd)) {
      block.fill.store(0, std::memory_order_release);
      block.bytes.store(bytes, std::memory_order_release);
      return &block;
    }
  }
  return nullptr;
}

void release_waiting_block(WaitingBlock& block) {
  block.fill.store(0, std::memory_order_release);
  block.fd.store(-1, std::memory_order_release);
}

void hold_terminal(int fd, const termios& before, RunMode kind, const termios& mode) {
  if (g_tty_fd < 0) {
    g_saved_mode = before;
    g_tty_fd = fd;
  }
  g_modes[static_cast<int>(kind)] = mode;
  return_to_mode(kind);
}

void return_to_mode(RunMode kind) {
  g_held = static_cast<int>(kind);
  // Marked first: a signal that ends the run meanwhile puts the mode back.
  g_applied = 1;
  ::tcsetattr(g_tty_fd, TCSANOW, &g_modes[static_cast<int>(kind)]);
}

void let_go_of_terminal() {
  g_held = static_cast<int>(RunMode::none);
  put_back_mode();
  const int fd = g_tty_fd;
  g_tty_fd = -1;
  if (fd >= 0) ::close(fd);
}

int held_terminal() { return g_tty_fd; }

termios mode_before_hold() { return g_saved_mode; }

bool in_foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

bool take_up_held_mode() {
  const int kind = g_held;
  const int fd = g_tty_fd;
  if (fd < 0 || !in_foreground(fd)) return false;
  if (kind != static_cast<int>(RunMode::none)) {
    g_applied = 1;
    ::tcsetattr(fd, TCSANOW, &g_modes[kind]);
  }
  return true;
}

void set_answer_owed(bool owed) { g_answer_owed = owed ? 1 : 0; }

bool answer_owed() { return g_answer_owed != 0; }

void on_late_answer(bool (*drop_late_answer)(int fd)) { g_drop_late_answer = drop_late_answer; }

void note_display_taken(int fd) { g_display_fd = fd; }

void note_display_given_back() { g_display_fd = -1; }

bool terminal_changed() {
  if (g_terminal_changed == 0) return false;
  g_terminal_changed = 0;
  return true;
}

bool terminal_change_noted() { return g_terminal_changed != 0; }

void note_terminal_changed() { g_terminal_changed = 1; }

void give_terminal_back() {
  if (g_answer_owed != 0) {
    if (g_drop_late_answer != nullptr) (void)g_drop_late_answer(g_tty_fd);
    g_answer_owed = 0;
    if (g_held == static_cast<int>(RunMode::quiet)) g_held = static_cast<int>(RunMode::none);
  }
  put_back_mode();
  const int fd = g_display_fd;
  if (fd >= 0) (void)!::write(fd, kGiveBackDisplay.data(), kGiveBackDisplay.size());
}

void give_back_before_ending() {
  write_out_waiting_blocks();
  give_terminal_back();
}

void install_signal_dispositions() {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGHUP}) {
    ::sigaction(signal_number, &ignore, nullptr);
  }
  struct sigaction ending {};
  ending.sa_handler = on_ending_signal;
  sigemptyset(&ending.sa_mask);
  ending.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (const int signal_number : kEndingSignals) give_back_on(signal_number, ending);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) give_back_on(signal_number, ending);
  struct sigaction resize {};
  resize.sa_handler = on_resize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &resize, nullptr);
  struct sigaction resumed {};
  resumed.sa_handler = on_continue;
  sigemptyset(&resumed.sa_mask);
  resumed.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &resumed, nullptr);
  set_stop_handler(on_stop);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace verider::host
