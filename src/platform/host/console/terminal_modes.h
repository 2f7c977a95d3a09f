#pragma once
// The controlling terminal while the run uses it: the raw-mode key wait,
// the cursor query, and what the terminal is (its size, whether it takes
// control sequences). Every mode the run sets is held by the signal
// handlers (sys/signals.h), so that the terminal is always given back.

#include <cstdint>
#include <functional>
#include <optional>

namespace verider::host {

/// Waits for one key on the controlling terminal in raw mode (no echo, no
/// line editing, Ctrl-C an ordinary key) after dropping the type-ahead, and
/// restores the terminal's mode. A late answer to the cursor query is no key:
/// it is dropped. `on_change` is called when the terminal was resized or the
/// run continued during the wait (in the foreground), to draw the display
/// again. Returns the byte; 0 at once without a terminal, or when the
/// terminal goes away.
uint8_t wait_for_key(const std::function<void()>& on_change = {});

/// Drops the type-ahead of the controlling terminal, if there is one.
void drop_key_input();

/// Gives the terminal back at the end of the run: the mode it had before a
/// key wait cut short or an unanswered cursor query, whose answer is first
/// looked for once more, briefly, and dropped. Safe to call at any time.
void restore_terminal();

struct TerminalSize {
  unsigned columns = 0;
  unsigned rows = 0;
};

/// The size of the terminal on `shown_on`, else of the controlling terminal;
/// none without a terminal that knows its size.
std::optional<TerminalSize> terminal_size(int shown_on);

/// The size of the terminal on `fd`; none when it is no terminal.
std::optional<TerminalSize> terminal_size_of(int fd);

/// Whether TERM names a terminal that takes control sequences: set, not
/// empty and not "dumb".
bool terminal_takes_control_sequences();

/// A place on the terminal, 1-based.
struct TerminalPosition {
  unsigned row = 0;
  unsigned column = 0;
};

/// Asks the controlling terminal where its cursor is (ESC [ 6 n), without
/// echo, waiting for the answer at most 0.3 s. None without a terminal,
/// when `drawn_on` is another terminal, from a background process group, or
/// without an answer. Without an answer the terminal stays without echo and
/// line editing until the answer has come (it is then dropped) or the
/// terminal is given back (restore_terminal() or a signal), so that a late
/// answer never reaches the screen or the next program.
std::optional<TerminalPosition> ask_cursor_position(int drawn_on);

}  // namespace verider::host
