#include "platform/host/console/terminal_modes.h"

#include <fcntl.h>
#include <termios.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host/sys/signals.h"
#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

// How long a late answer is still looked for when the terminal is given back.
constexpr int kLateAnswerMilliseconds = 150;
constexpr int kCursorAnswerMilliseconds = 300;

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

// Reads what the terminal sends, for at most `wait_ms`, until a late answer
// to the cursor query has come, and drops all of it: keys typed meanwhile
// too, as DOS drops the type-ahead. Whether the answer came. Safe in a
// signal handler.
bool drop_late_answer(int fd, int wait_ms) {
  char received[128];
  size_t fill = 0;
  const int64_t start = monotonic_milliseconds();
  for (;;) {
    const int left = static_cast<int>(std::max<int64_t>(0, wait_ms - (monotonic_milliseconds() - start)));
    const SysResult<bool> ready = wait_for_input(fd, left);
    if (!ready && ready.error().code == EINTR) continue;
    if (!ready || !ready.value()) return false;
    const std::span<uint8_t> room(reinterpret_cast<uint8_t*>(received) + fill, sizeof received - fill);
    const SysResult<size_t> n = read_some(fd, room);
    if (!n && n.error().code == EAGAIN) continue;
    if (!n || n.value() == 0) return false;
    fill += n.value();
    if (find_answer(std::string_view(received, fill))) return true;
    // Only the end can still become an answer.
    if (fill == sizeof received) {
      constexpr size_t kKept = 16;
      std::memmove(received, received + fill - kKept, kKept);
      fill = kKept;
    }
  }
}

// Never blocking: a read that the run cannot wait in (a key wait stopped and
// brought back while inside it) comes back, and waits are made with poll.
int open_tty() {
  const SysResult<int> fd = open_file("/dev/tty", O_RDWR | O_NONBLOCK);
  return fd ? fd.value() : -1;
}

// The first byte the terminal sends that is not part of a late answer to the
// cursor query. A resize or a continue meanwhile is handed to `on_change`
// while the run is in the foreground, so that the display is drawn again
// before the key comes. 0 when the terminal goes away.
uint8_t read_key(int fd, const std::function<void()>& on_change) {
  // The signals that mark a change reach the handlers only inside the wait,
  // so that none comes between the look at the mark and the wait.
  const ChangeSignalsHeldBack changes;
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
        note_terminal_changed();
        in_background = false;
      }
      if (terminal_change_noted() && on_change) on_change();
    }
    const timespec* limit = !received.empty() ? &kRestOfAnswer : in_background ? &kForegroundLook : nullptr;
    const SysResult<bool> ready = changes.wait_for_input(fd, limit);
    if (!ready) {
      if (ready.error().code != EINTR) key = 0;
      continue;
    }
    if (!ready.value()) {
      if (!received.empty()) key = static_cast<uint8_t>(received[0]);
      continue;
    }
    uint8_t chunk[64];
    const SysResult<size_t> n = read_some(fd, std::span(chunk, answer_owed() ? sizeof chunk : 1));
    if (!n && n.error().code == EAGAIN) continue;
    if (!n || n.value() == 0) {
      key = 0;
      continue;
    }
    received.append(reinterpret_cast<const char*>(chunk), n.value());
    if (answer_owed()) {
      if (const auto answer = find_answer(received)) {
        received.erase(answer->start, answer->size);
        set_answer_owed(false);
      } else if (begins_an_answer(received)) {
        continue;
      }
    }
    if (!received.empty()) key = static_cast<uint8_t>(received[0]);
  }
  return static_cast<uint8_t>(key);
}

}  // namespace

uint8_t wait_for_key(const std::function<void()>& on_change) {
  // After an unanswered cursor query the terminal is still held, quiet.
  const bool held = held_terminal() >= 0;
  const int fd = held ? held_terminal() : open_tty();
  if (fd < 0) return 0;
  termios saved = mode_before_hold();
  if (!held) {
    const SysResult<termios> before = terminal_mode(fd);
    if (!before) {
      (void)close_descriptor(fd);
      return 0;
    }
    saved = before.value();
  }
  termios mode = saved;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  hold_terminal(fd, saved, RunMode::raw, mode);
  // The type-ahead is dropped; a late answer among it is then no longer owed.
  if (answer_owed() && drop_late_answer(fd, 0)) set_answer_owed(false);
  drop_terminal_input(fd);
  const uint8_t key = read_key(fd, on_change);
  if (answer_owed()) {
    return_to_mode(RunMode::quiet);
  } else {
    let_go_of_terminal();
  }
  return key;
}

void drop_key_input() {
  const int fd = open_tty();
  if (fd < 0) return;
  drop_terminal_input(fd);
  (void)close_descriptor(fd);
}

void restore_terminal() {
  if (answer_owed()) {
    (void)drop_late_answer(held_terminal(), kLateAnswerMilliseconds);
    set_answer_owed(false);
  }
  let_go_of_terminal();
}

std::optional<TerminalSize> terminal_size_of(int fd) {
  const SysResult<winsize> size = window_size(fd);
  if (!size || size.value().ws_col == 0 || size.value().ws_row == 0) return std::nullopt;
  return TerminalSize{size.value().ws_col, size.value().ws_row};
}

std::optional<TerminalSize> terminal_size(int shown_on) {
  if (const auto size = terminal_size_of(shown_on)) return size;
  const int fd = open_tty();
  if (fd < 0) return std::nullopt;
  const auto size = terminal_size_of(fd);
  (void)close_descriptor(fd);
  return size;
}

bool terminal_takes_control_sequences() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

std::optional<TerminalPosition> ask_cursor_position(int drawn_on) {
  // Asked once: while an answer is owed, the terminal is not asked again.
  if (held_terminal() >= 0) return std::nullopt;
  const int fd = open_tty();
  if (fd < 0) return std::nullopt;
  // A run in the background would be stopped by the terminal for asking.
  const SysResult<termios> before =
      is_controlling_terminal(drawn_on) && in_foreground(fd) ? terminal_mode(fd) : SysError{ENOTTY};
  if (!before) {
    (void)close_descriptor(fd);
    return std::nullopt;
  }
  const termios saved = before.value();
  termios mode = saved;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  hold_terminal(fd, saved, RunMode::quiet, mode);
  constexpr std::string_view kQuery = "\x1b[6n";
  size_t written = 0;
  std::optional<TerminalPosition> answer;
  if (!write_fully(fd, std::span(reinterpret_cast<const uint8_t*>(kQuery.data()), kQuery.size()), written)) {
    let_go_of_terminal();
    return std::nullopt;
  }
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCursorAnswerMilliseconds);
  while (!answer && received.size() < 256) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const SysResult<bool> ready = wait_for_input(fd, static_cast<int>(left.count()));
    if (!ready || !ready.value()) continue;
    uint8_t chunk[64];
    const SysResult<size_t> n = read_some(fd, chunk);
    if (!n || n.value() == 0) continue;
    received.append(reinterpret_cast<const char*>(chunk), n.value());
    if (const auto found = find_answer(received)) answer = found->position;
  }
  if (answer) {
    let_go_of_terminal();
  } else {
    // The answer may still come over a slow link: the terminal stays quiet,
    // so that it is neither echoed nor left for the shell, and a signal that
    // gives the terminal back drops it first.
    on_late_answer([](int terminal) { return drop_late_answer(terminal, kLateAnswerMilliseconds); });
    set_answer_owed(true);
  }
  return answer;
}

}  // namespace verider::host
