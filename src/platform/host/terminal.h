#pragma once
// Standard output and the controlling terminal: the one output buffer in
// front of standard output, code page 437 shown as UTF-8 on a terminal, the
// raw-mode key wait, the cursor query, the window size and the signal
// dispositions of a run, which always give the terminal back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace verider::host {

/// What a terminal shows for a byte of code page 437, in UTF-8: 20h-7Eh as
/// themselves; BEL, TAB, LF, VT, FF and CR unchanged (they act on the
/// terminal); 00h and FFh as a blank; every other byte as its CP437 glyph,
/// so that no escape sequence ever reaches the terminal.
std::string_view cp437_glyph(uint8_t byte);

/// The glyph of a character byte in a cell of the display, in UTF-8: every
/// byte its code page 437 glyph (01h a smiley, 0Dh a note, C0h `└`), 00h and
/// FFh a blank.
std::string_view cell_glyph(uint8_t byte);

/// Writes every byte to `fd`, going on after partial writes, EINTR and a
/// full non-blocking descriptor. A full descriptor is waited for as long as
/// it takes, or with `idle_limit_ms` at most that long without a byte taken,
/// after which ETIMEDOUT stops it. Returns 0, or the errno that stopped it;
/// `written` is the count the host accepted either way.
int write_fully(int fd, std::span<const uint8_t> bytes, size_t& written, int idle_limit_ms = -1);

/// Writes the bytes to a terminal as their CP437 glyphs, needing no memory
/// beyond its stack. Returns 0 or errno.
int write_glyphs(int fd, std::span<const uint8_t> bytes);

/// How the bytes of standard output reach their destination.
enum class Shown { as_bytes, as_glyphs };

/// The fixed-size buffer in front of standard output. It is written out when
/// full and on flush(). A failed write never stops the run: after a closed
/// pipe (EPIPE) all further output is dropped, and any other failure is
/// noted for lost() while later output is still tried.
class StdoutBuffer {
 public:
  static constexpr size_t kSize = 32 * 1024;

  /// Output for `fd`, shown as glyphs when `fd` is a terminal.
  explicit StdoutBuffer(int fd);
  StdoutBuffer(int fd, Shown shown);

  void put(uint8_t byte) {
    if (fill_ == kSize) flush();
    bytes_[fill_++] = byte;
  }
  void put(std::span<const uint8_t> bytes);
  /// Writes out whatever is waiting.
  void flush();
  /// From now on, what is waiting and all later output go to `fd` instead.
  void retarget(int fd);
  /// The errno of the first write that lost bytes, other than a closed pipe;
  /// 0 when none did.
  int lost() const { return lost_; }

 private:
  int fd_;
  Shown shown_;
  bool closed_ = false;
  int lost_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t fill_ = 0;
};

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

/// The size of the terminal on standard output, else of the controlling
/// terminal; none without a terminal that knows its size.
std::optional<TerminalSize> terminal_size();

/// The size of the terminal on `fd`; none when it is no terminal.
std::optional<TerminalSize> terminal_size_of(int fd);

/// Whether `fd` is the process's controlling terminal.
bool is_controlling_terminal(int fd);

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

/// The display has set a scroll region or hidden the cursor on the terminal
/// on `fd`: from now on a signal that ends or stops the run resets the
/// region and shows the cursor there first.
void note_display_taken(int fd);
/// The display has given the terminal back itself.
void note_display_given_back();
/// Whether the terminal was resized, or the run stopped and continued,
/// since the last call: what it shows is then no longer known.
bool terminal_changed();

/// Gives the terminal back (its mode, and the display's scroll region and
/// cursor) at once, for a run that ends without its end sequence. Calls only
/// async-signal-safe functions.
void give_terminal_back();

/// SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT and SIGHUP ignored for the whole run.
/// Every other signal whose default action ends the process (SIGTERM,
/// SIGALRM, SIGUSR1, ...), when its action is still the default, gives the
/// terminal back (its mode, and the display's scroll region and cursor) and
/// then ends the process by that signal as usual. A stop gives the terminal
/// back too; after a continue (also after SIGSTOP), in the foreground, a key
/// wait is raw again. A resize and a continue are noted for
/// terminal_changed().
void install_signal_dispositions();

}  // namespace verider::host
