#pragma once
// The signal dispositions of a run, and all that their handlers give back
// when a signal ends, stops or continues the run: the blocks of bytes
// waiting for their files, the terminal's mode, and the display's scroll
// region and cursor. This file alone holds that state; the buffered files
// and the console register what they change with it.

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace verider::host {

// --- bytes waiting for their files ---

/// A block of bytes that the run has accepted for a file but not yet
/// written, where a signal that ends the run finds it.
struct WaitingBlock {
  std::atomic<int> fd{-1};
  std::atomic<const uint8_t*> bytes{nullptr};
  std::atomic<off_t> offset{0};
  std::atomic<size_t> fill{0};
};

/// A free place for the bytes at `bytes` that wait for the file of `fd`,
/// empty for now; none when every place is taken (and then no write may
/// wait).
WaitingBlock* claim_waiting_block(int fd, const uint8_t* bytes);
/// The place is free again.
void release_waiting_block(WaitingBlock& block);

// --- the terminal's mode ---

/// The modes the run puts the controlling terminal in.
enum class RunMode : int { none = 0, quiet = 1, raw = 2 };

/// Puts the terminal on `fd` into the run's mode `kind`. The first hold
/// takes `fd` and its mode from before, `before`, and keeps them until
/// let_go_of_terminal(); a later hold only puts another mode on.
void hold_terminal(int fd, const termios& before, RunMode kind, const termios& mode);
/// Puts the run's mode `kind`, given to hold_terminal() before, on the held
/// terminal again.
void return_to_mode(RunMode kind);
/// The held terminal gets its mode from before back, and its descriptor is
/// closed.
void let_go_of_terminal();
/// The held terminal's descriptor; -1 while none is held.
int held_terminal();
/// The mode the held terminal had before the run.
termios mode_before_hold();
/// Whether the run is in the terminal's foreground process group.
bool in_foreground(int fd);
/// Puts the run's mode on the held terminal again after a stop, when the
/// run is in the foreground: in the background the shell's mode stays.
/// Whether the run is in the foreground. Safe in a signal handler.
bool take_up_held_mode();

/// The answer to a cursor query may still come: until it has, or the
/// terminal is given back, the terminal stays quiet, and a signal that gives
/// it back first drops the answer with `drop_late_answer` (registered
/// once; async-signal-safe).
void set_answer_owed(bool owed);
bool answer_owed();
void on_late_answer(bool (*drop_late_answer)(int fd));

// --- the display ---

/// The display has set a scroll region or hidden the cursor on the terminal
/// on `fd`: from now on a signal that ends or stops the run resets the
/// region and shows the cursor there first.
void note_display_taken(int fd);
/// The display has given the terminal back itself.
void note_display_given_back();
/// The terminal was resized, or the run stopped and continued, since the
/// last call: what it shows is then no longer known.
bool terminal_changed();
/// Whether a change is noted, leaving the note for terminal_changed().
bool terminal_change_noted();
void note_terminal_changed();

// --- the run ---

/// Gives the terminal back at once (a late cursor answer dropped, its mode,
/// the display's scroll region and cursor), for a run that ends without its
/// end sequence. Calls only async-signal-safe functions.
void give_terminal_back();

/// What a signal that ends the run does before it ends it, for any other
/// end that bypasses the run's own: the waiting blocks written out and the
/// terminal given back. Calls only async-signal-safe functions.
void give_back_before_ending();

/// SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT and SIGHUP ignored for the whole run.
/// Every other signal whose default action ends the process (SIGTERM,
/// SIGALRM, SIGUSR1, ...), when its action is still the default, writes out
/// the waiting blocks, gives the terminal back and then ends the process by
/// that signal as usual. A stop gives the terminal back too; after a
/// continue (also after SIGSTOP), in the foreground, the run's mode is on
/// the terminal again. A resize and a continue are noted for
/// terminal_changed().
void install_signal_dispositions();

}  // namespace verider::host
