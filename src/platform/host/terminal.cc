#include "platform/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/host/buffered_file.h"
#include "platform/host/host_errors.h"

namespace verider::host {

namespace {

// Code page 437 as Unicode. The control bytes have the glyphs the PC's
// character generator draws for them; 00h and FFh are drawn blank.
constexpr std::array<char16_t, 256> kCp437 = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',  // 00
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',  // 08
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',  // 10
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',  // 18
    u' ',  u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0',  u'1', u'2', u'3', u'4', u'5', u'6', u'7',  u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'@',  u'A', u'B', u'C', u'D', u'E', u'F', u'G',  u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P',  u'Q', u'R', u'S', u'T', u'U', u'V', u'W',  u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    u'`',  u'a', u'b', u'c', u'd', u'e', u'f', u'g',  u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p',  u'q', u'r', u's', u't', u'u', u'v', u'w',  u'x', u'y', u'z', u'{', u'|', u'}', u'~', u'\u2302',
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',  // 80
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',  // 88
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',  // 90
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',  // 98
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',  // A0
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',  // A8
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',  // B0
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',  // B8
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',  // C0
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',  // C8
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',  // D0
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',  // D8
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',  // E0
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',  // E8
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',  // F0
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u' ',       // F8
};

struct Glyph {
  std::array<char, 3> bytes{};
  uint8_t size = 0;
};

constexpr Glyph utf8(char16_t code) {
  Glyph g;
  if (code < 0x80) {
    g.bytes[0] = static_cast<char>(code);
    g.size = 1;
  } else if (code < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    g.size = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    g.size = 3;
  }
  return g;
}

constexpr bool acts_on_terminal(uint8_t byte) { return byte == 0x07 || (byte >= 0x09 && byte <= 0x0D); }

enum class Controls { act, shown };

constexpr std::array<Glyph, 256> make_glyphs(Controls controls) {
  std::array<Glyph, 256> out{};
  for (size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<uint8_t>(i);
    out[i] = utf8(controls == Controls::act && acts_on_terminal(byte) ? char16_t{byte} : kCp437[i]);
  }
  return out;
}

constexpr std::array<Glyph, 256> kGlyphs = make_glyphs(Controls::act);
constexpr std::array<Glyph, 256> kCellGlyphs = make_glyphs(Controls::shown);

// The terminal's mode while the run has changed it: the mode from before, to
// be given back, and the run's own modes. g_held names the run's mode that a
// continue takes up again; g_applied tells whether one of them is on the
// terminal now. A handler reads only these flags, and a mode is stored
// before a flag names it.
enum HeldMode : int { kNoMode = 0, kQuietMode = 1, kRawMode = 2 };
volatile sig_atomic_t g_tty_fd = -1;
volatile sig_atomic_t g_held = kNoMode;
volatile sig_atomic_t g_applied = 0;
termios g_saved_mode{};
termios g_modes[3]{};
// The cursor query went unanswered: its answer may still come, and the
// terminal is kept quiet (no echo, no line editing) until it has come or the
// terminal is given back.
volatile sig_atomic_t g_answer_owed = 0;

// How long a late answer is still looked for when the terminal is given back.
constexpr int kLateAnswerMilliseconds = 150;

void put_back_mode() {
  if (g_applied != 0) {
    ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_mode);
    g_applied = 0;
  }
}

bool in_foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

// Puts the run's mode `kind`, stored before, on the held terminal.
void return_to(HeldMode kind) {
  g_held = kind;
  // Marked first: a signal that ends the run meanwhile puts the mode back.
  g_applied = 1;
  ::tcsetattr(g_tty_fd, TCSANOW, &g_modes[kind]);
}

// Puts the terminal on `fd`, whose mode was `saved`, into the run's mode
// `kind`. The descriptor belongs to the hold from now on, until let_go().
void hold_mode(int fd, const termios& saved, HeldMode kind, const termios& mode) {
  if (g_tty_fd < 0) {
    g_saved_mode = saved;
    g_tty_fd = fd;
  }
  g_modes[kind] = mode;
  return_to(kind);
}

// The mode from before back on the terminal, and its descriptor closed.
void let_go() {
  g_held = kNoMode;
  put_back_mode();
  const int fd = g_tty_fd;
  g_tty_fd = -1;
  if (fd >= 0) ::close(fd);
}

// The answer to ESC [ 6 n is ESC [ row ; column R, possibly among keys typed
// meanwhile (which may hold ESC [ too).
struct Answer {
  TerminalPosition position;
  size_t start = 0;
  size_t size = 0;
};

std::optional<Answer> find_answer(std::string_view text) {
  for (size_t start = text.find("\x1b["); start != std::string_view::npos; start = text.find("\x1b[", start + 1)) {
    unsigned numbers[2] = {0, 0};
    size_t i = start + 2;
    bool complete = true;
    for (int n = 0; n < 2 && complete; ++n) {
      const size_t first = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 5) {
        numbers[n] = numbers[n] * 10 + static_cast<unsigned>(text[i] - '0');
        ++i;
      }
      complete = i > first && i < text.size() && text[i] == (n == 0 ? ';' : 'R');
      ++i;
    }
    if (complete) return Answer{{numbers[0], numbers[1]}, start, i - start};
  }
  return std::nullopt;
}

// Whether `text` as a whole is the beginning of an answer that has not come
// in full yet.
bool begins_an_answer(std::string_view text) {
  if (text.empty() || text[0] != '\x1b') return false;
  if (text.size() == 1) return true;
  if (text[1] != '[') return false;
  size_t i = 2;
  for (int n = 0; n < 2; ++n) {
    const size_t first = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 5) ++i;
    if (i == text.size()) return true;
    if (n > 0 || i == first || text[i] != ';') return false;
    ++i;
  }
  return i == text.size();
}

int milliseconds_since(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
}

// Reads what the terminal sends, for at most `wait_ms`, until a late answer
// to the cursor query has come, and drops all of it: keys typed meanwhile
// too, as DOS drops the type-ahead. Whether the answer came. Safe in a
// signal handler.
bool drop_late_answer(int fd, int wait_ms) {
  char received[128];
  size_t fill = 0;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, std::max(0, wait_ms - milliseconds_since(start)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wait.revents & POLLIN) == 0) return false;
    const ssize_t n = ::read(fd, received + fill, sizeof received - fill);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    fill += static_cast<size_t>(n);
    if (find_answer(std::string_view(received, fill))) return true;
    // Only the end can still become an answer.
    if (fill == sizeof received) {
      constexpr size_t kKept = 16;
      std::memmove(received, received + fill - kKept, kKept);
      fill = kKept;
    }
  }
}

// The terminal the display has changed (scroll region, hidden cursor), and
// the bytes that give it back from a signal handler: CAN ends any sequence
// cut short, the region is reset without moving the cursor, the cursor shown.
volatile sig_atomic_t g_display_fd = -1;
constexpr std::string_view kGiveBackDisplay = "\x18\x1b" "7\x1b[r\x1b" "8\x1b[?25h";
volatile sig_atomic_t g_terminal_changed = 0;

void give_back_terminal() {
  if (g_answer_owed != 0) {
    (void)drop_late_answer(g_tty_fd, kLateAnswerMilliseconds);
    g_answer_owed = 0;
    if (g_held == kQuietMode) g_held = kNoMode;
  }
  put_back_mode();
  const int fd = g_display_fd;
  if (fd >= 0) (void)!::write(fd, kGiveBackDisplay.data(), kGiveBackDisplay.size());
}

void on_ending_signal(int signal_number) {
  write_out_waiting_blocks();
  give_back_terminal();
  // The handler was installed to reset itself: this ends the process.
  ::raise(signal_number);
}

void on_resize(int) { g_terminal_changed = 1; }

// Puts the run's held mode on the terminal again, when the run is in the
// foreground: in the background the shell's mode stays (and SIGTTOU would
// stop the run for the change). Whether the run is in the foreground. Safe
// in a signal handler.
bool take_up_held_mode() {
  const int kind = g_held;
  const int fd = g_tty_fd;
  if (fd < 0 || !in_foreground(fd)) return false;
  if (kind != kNoMode) {
    g_applied = 1;
    ::tcsetattr(fd, TCSANOW, &g_modes[kind]);
  }
  return true;
}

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
  give_back_terminal();
  set_stop_handler(SIG_DFL);
  ::raise(SIGTSTP);
  set_stop_handler(on_stop);
  errno = saved_errno;
}

// Never blocking: a read that the run cannot wait in (a key wait stopped and
// brought back while inside it) comes back, and waits are made with poll.
int open_tty() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }

}  // namespace

std::string_view cp437_glyph(uint8_t byte) { return {kGlyphs[byte].bytes.data(), kGlyphs[byte].size}; }

std::string_view cell_glyph(uint8_t byte) { return {kCellGlyphs[byte].bytes.data(), kCellGlyphs[byte].size}; }

void give_terminal_back() { give_back_terminal(); }

int write_fully(int fd, std::span<const uint8_t> bytes, size_t& written, int idle_limit_ms) {
  written = 0;
  int idle_ms = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      idle_ms = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (idle_limit_ms < 0) {
        pollfd wait{fd, POLLOUT, 0};
        ::poll(&wait, 1, -1);
        continue;
      }
      if (idle_ms >= idle_limit_ms) return ETIMEDOUT;
      // A printer port cannot be polled (it claims to be ready at once), so
      // the wait is a plain pause before the next try.
      constexpr int kPauseMs = 10;
      ::poll(nullptr, 0, kPauseMs);
      idle_ms += kPauseMs;
      continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

int write_glyphs(int fd, std::span<const uint8_t> bytes) {
  // A glyph takes at most 3 bytes; the text goes out a piece at a time, so
  // that a write at the end of a run that ran out of memory needs none.
  std::array<uint8_t, 3 * 1024> text;
  while (!bytes.empty()) {
    size_t fill = 0;
    size_t taken = 0;
    for (; taken < bytes.size() && fill + 3 <= text.size(); ++taken) {
      const std::string_view glyph = cp437_glyph(bytes[taken]);
      std::memcpy(text.data() + fill, glyph.data(), glyph.size());
      fill += glyph.size();
    }
    size_t written = 0;
    const int error = write_fully(fd, std::span<const uint8_t>(text.data(), fill), written);
    if (error != 0) return error;
    bytes = bytes.subspan(taken);
  }
  return 0;
}

StdoutBuffer::StdoutBuffer(int fd) : StdoutBuffer(fd, ::isatty(fd) == 1 ? Shown::as_glyphs : Shown::as_bytes) {}

StdoutBuffer::StdoutBuffer(int fd, Shown shown) : fd_(fd), shown_(shown), bytes_(new uint8_t[kSize]) {}

void StdoutBuffer::put(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (fill_ == kSize) flush();
    const size_t n = std::min(bytes.size(), kSize - fill_);
    std::memcpy(bytes_.get() + fill_, bytes.data(), n);
    fill_ += n;
    bytes = bytes.subspan(n);
  }
}

void StdoutBuffer::flush() {
  if (!closed_ && fill_ > 0) {
    const std::span<const uint8_t> waiting(bytes_.get(), fill_);
    size_t written = 0;
    const int error = shown_ == Shown::as_glyphs ? write_glyphs(fd_, waiting) : write_fully(fd_, waiting, written);
    // Nobody reads a closed pipe again, and so nobody misses what it lost.
    if (error == EPIPE) {
      closed_ = true;
    } else if (error != 0 && lost_ == 0) {
      lost_ = error;
    }
  }
  fill_ = 0;
}

void StdoutBuffer::retarget(int fd) {
  fd_ = fd;
  shown_ = ::isatty(fd) == 1 ? Shown::as_glyphs : Shown::as_bytes;
  closed_ = false;
}

namespace {

// The first byte the terminal sends that is not part of a late answer to the
// cursor query. A resize or a continue meanwhile is handed to `on_change`
// while the run is in the foreground, so that the display is drawn again
// before the key comes. 0 when the terminal goes away.
uint8_t read_key(int fd, const std::function<void()>& on_change) {
  // The signals that mark a change reach the handlers only inside ppoll(),
  // so that none comes between the look at the mark and the wait.
  sigset_t changes;
  sigset_t before;
  sigemptyset(&changes);
  sigaddset(&changes, SIGWINCH);
  sigaddset(&changes, SIGCONT);
  ::pthread_sigmask(SIG_BLOCK, &changes, &before);
  // The rest of an answer that has begun comes at once; bytes that wait
  // longer for it are keys, a lone Escape for one.
  constexpr timespec kRestOfAnswer{0, 100 * 1000 * 1000};
  // A run continued in the background is brought back by fg without a
  // signal when it was running: the wait looks for that now and then.
  constexpr timespec kForegroundLook{0, 200 * 1000 * 1000};
  bool in_background = false;
  std::string received;
  int key = -1;
  while (key < 0) {
    if (!in_foreground(fd)) {
      in_background = true;
    } else {
      if (in_background) {
        (void)take_up_held_mode();
        g_terminal_changed = 1;
        in_background = false;
      }
      if (g_terminal_changed != 0 && on_change) on_change();
    }
    const timespec* limit = !received.empty() ? &kRestOfAnswer : in_background ? &kForegroundLook : nullptr;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::ppoll(&wait, 1, limit, &before);
    if (ready < 0) {
      if (errno != EINTR) key = 0;
      continue;
    }
    if (ready == 0) {
      if (!received.empty()) key = static_cast<uint8_t>(received[0]);
      continue;
    }
    char chunk[64];
    const ssize_t n = ::read(fd, chunk, g_answer_owed != 0 ? sizeof chunk : 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      key = 0;
      continue;
    }
    received.append(chunk, static_cast<size_t>(n));
    if (g_answer_owed != 0) {
      if (const auto answer = find_answer(received)) {
        received.erase(answer->start, answer->size);
        g_answer_owed = 0;
      } else if (begins_an_answer(received)) {
        continue;
      }
    }
    if (!received.empty()) key = static_cast<uint8_t>(received[0]);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return static_cast<uint8_t>(key);
}

}  // namespace

uint8_t wait_for_key(const std::function<void()>& on_change) {
  // After an unanswered cursor query the terminal is still held, quiet.
  const bool held = g_tty_fd >= 0;
  const int fd = held ? static_cast<int>(g_tty_fd) : open_tty();
  if (fd < 0) return 0;
  termios saved = g_saved_mode;
  if (!held && ::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return 0;
  }
  termios mode = saved;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  hold_mode(fd, saved, kRawMode, mode);
  // The type-ahead is dropped; a late answer among it is then no longer owed.
  if (g_answer_owed != 0 && drop_late_answer(fd, 0)) g_answer_owed = 0;
  ::tcflush(fd, TCIFLUSH);
  const uint8_t key = read_key(fd, on_change);
  if (g_answer_owed != 0) {
    return_to(kQuietMode);
  } else {
    let_go();
  }
  return key;
}

void drop_key_input() {
  const int fd = open_tty();
  if (fd < 0) return;
  ::tcflush(fd, TCIFLUSH);
  ::close(fd);
}

void restore_terminal() {
  if (g_answer_owed != 0) {
    (void)drop_late_answer(g_tty_fd, kLateAnswerMilliseconds);
    g_answer_owed = 0;
  }
  let_go();
}

std::optional<TerminalSize> terminal_size_of(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
  return TerminalSize{size.ws_col, size.ws_row};
}

std::optional<TerminalSize> terminal_size() {
  if (const auto size = terminal_size_of(STDOUT_FILENO)) return size;
  const int fd = open_tty();
  if (fd < 0) return std::nullopt;
  const auto size = terminal_size_of(fd);
  ::close(fd);
  return size;
}

bool is_controlling_terminal(int fd) {
  // Linux answers only for the caller's own controlling terminal.
  const pid_t session = ::tcgetsid(fd);
  return session != -1 && session == ::getsid(0);
}

bool terminal_takes_control_sequences() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

namespace {

constexpr int kCursorAnswerMilliseconds = 300;

}  // namespace

std::optional<TerminalPosition> ask_cursor_position(int drawn_on) {
  // Asked once: while an answer is owed, the terminal is not asked again.
  if (g_tty_fd >= 0) return std::nullopt;
  const int fd = open_tty();
  if (fd < 0) return std::nullopt;
  termios saved{};
  // A run in the background would be stopped by the terminal for asking.
  if (!is_controlling_terminal(drawn_on) || !in_foreground(fd) || ::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  termios mode = saved;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  hold_mode(fd, saved, kQuietMode, mode);
  constexpr std::string_view kQuery = "\x1b[6n";
  size_t written = 0;
  std::optional<TerminalPosition> answer;
  if (write_fully(fd, std::span(reinterpret_cast<const uint8_t*>(kQuery.data()), kQuery.size()), written) != 0) {
    let_go();
    return std::nullopt;
  }
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCursorAnswerMilliseconds);
  while (!answer && received.size() < 256) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[64];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) continue;
    received.append(chunk, static_cast<size_t>(n));
    if (const auto found = find_answer(received)) answer = found->position;
  }
  if (answer) {
    let_go();
  } else {
    // The answer may still come over a slow link: the terminal stays quiet,
    // so that it is neither echoed nor left for the shell.
    g_answer_owed = 1;
  }
  return answer;
}

void note_display_taken(int fd) { g_display_fd = fd; }

void note_display_given_back() { g_display_fd = -1; }

bool terminal_changed() {
  if (g_terminal_changed == 0) return false;
  g_terminal_changed = 0;
  return true;
}

namespace {

// The signals whose default action ends the process, apart from those the
// run ignores.
constexpr int kEndingSignals[] = {SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,  SIGVTALRM, SIGPROF,
                                  SIGPOLL, SIGPWR,  SIGSYS,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGILL,  SIGSEGV, SIGSTKFLT};

void give_back_on(int signal_number) {
  struct sigaction current {};
  // A signal the run was started with ignored, or one that a tool such as a
  // sanitizer handles, is left as it is.
  if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ending {};
  ending.sa_handler = on_ending_signal;
  sigemptyset(&ending.sa_mask);
  ending.sa_flags = SA_RESETHAND | SA_NODEFER;
  ::sigaction(signal_number, &ending, nullptr);
}

}  // namespace

void install_signal_dispositions() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGHUP}) {
    ::sigaction(signal_number, &ignore, nullptr);
  }
  for (const int signal_number : kEndingSignals) give_back_on(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) give_back_on(signal_number);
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
}

}  // namespace verider::host
