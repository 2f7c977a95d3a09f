#pragma once
// The system calls on files, directories and descriptors that the rooms
// above make, each with its errno turned into a SysResult where it returns.
// An interrupted call is made again.

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/host/sys/sys_result.h"

namespace verider::host {

/// open(2) with O_CLOEXEC and O_NOCTTY added; the new descriptor.
SysResult<int> open_file(const char* path, int flags, mode_t mode = 0);

/// openat(2) of `name` in the directory of `directory_fd`, with O_CLOEXEC
/// and O_NOCTTY added; the new descriptor.
SysResult<int> open_file_at(int directory_fd, const char* name, int flags, mode_t mode = 0);

/// A descriptor that stands for the directory at `path` itself (O_PATH):
/// entries are opened in it, and it is looked at, without reading it. No
/// symbolic link is followed on the way: ELOOP when the path holds one, and
/// ENOSYS where the kernel cannot open so (openat2 came with Linux 5.6).
SysResult<int> open_directory_without_links(const char* path);

/// The text of the symbolic link that `link_fd` stands for (opened with
/// O_PATH and O_NOFOLLOW).
SysResult<std::string> link_text_of(int link_fd);

/// Whether the directory of `fd` is in /proc, whose links (a process's
/// descriptors and working directory) lead to open files themselves, not to
/// names: only the kernel can follow them.
bool in_process_files(int fd);

/// The effective user id, which Linux checks file ownership against.
uid_t effective_user();

/// Opens without waiting for a port's carrier or a FIFO's other end, then
/// lets transfers on the descriptor wait as usual.
SysResult<int> open_without_waiting(const char* path, int flags);

/// Lets transfers on `fd`, opened with O_NONBLOCK so as not to wait, wait
/// as usual.
void clear_non_blocking(int fd);

/// One read(2): at most `into.size()` bytes, 0 at the end.
SysResult<size_t> read_some(int fd, std::span<uint8_t> into);

/// read_some() that waits for bytes also on a non-blocking descriptor: when
/// none have come yet (EAGAIN) it waits until some do or the other end has
/// gone.
SysResult<size_t> read_when_ready(int fd, std::span<uint8_t> into);

/// A new descriptor, close-on-exec and numbered from 3 up, for what `fd`
/// holds: the same open file, shared with `fd`.
SysResult<int> duplicate_descriptor(int fd);

/// Whether `fd` may be read: open for reading, and more than a path
/// (O_PATH).
bool readable_descriptor(int fd);

/// Lets the pipe or FIFO of `fd` hold `size` bytes, where the host allows
/// it; anything else, and a pipe the host will not let grow, stays as it is.
void widen_pipe(int fd, size_t size);

/// Writes every byte to `fd`, going on after partial writes, EINTR and a
/// full non-blocking descriptor. A full descriptor is waited for as long as
/// it takes, or with `idle_limit_ms` at most that long without a byte taken,
/// after which ETIMEDOUT stops it. `written` is the count the host accepted
/// either way. Needs no memory and is safe in a signal handler.
SysResult<void> write_fully(int fd, std::span<const uint8_t> bytes, size_t& written, int idle_limit_ms = -1);

/// close(2). Linux frees the descriptor even when close reports EINTR, so
/// that is no failure.
SysResult<void> close_descriptor(int fd);

/// fstat(2), stat(2) (links followed) and lstat(2).
SysResult<struct stat> status_of(int fd);
SysResult<struct stat> status_at(const std::string& path);
SysResult<struct stat> link_status_at(const std::string& path);

/// ftruncate(2).
SysResult<void> cut_file(int fd, off_t length);

/// Gives the owner of the file of `fd`, whose mode is `mode`, the write
/// permission it lacks.
SysResult<void> make_owner_writable(int fd, mode_t mode);

/// Whether `fd` is a terminal.
bool is_terminal(int fd);

/// Whether `fd` leads to /dev/null (the character device 1:3, by any name):
/// every write there succeeds and has no effect.
bool is_null_device(int fd);

/// Waits at most `wait` for an exclusive lock (flock) on the file of `fd`,
/// held until the descriptor is closed. True once it is held, and at once on
/// a file system that has no such locks; false when another holder kept it
/// for the whole wait.
bool take_turn(int fd, std::chrono::milliseconds wait);

/// The working directory's absolute path.
SysResult<std::string> working_directory();

// --- the standard descriptors and the process ---

/// Opens /dev/null on each standard descriptor (0, 1, 2) that is not open,
/// so that no file opened later takes its number; whether standard output
/// was one of them.
bool fill_standard_descriptors();

/// Ends the process at once with `status` (_exit), nothing written out.
[[noreturn]] void end_process_now(int status);

// --- terminals ---

/// Waits at most `timeout_ms` (-1: for as long as it takes) until `fd` has
/// bytes to read or has hung up (a read then tells which): true then, false
/// when the time has passed. A signal caught meanwhile ends the wait with
/// EINTR. Safe in a signal handler.
SysResult<bool> wait_for_input(int fd, int timeout_ms);

/// Milliseconds on the monotonic clock. Safe in a signal handler.
int64_t monotonic_milliseconds();

/// The resize and continue signals (SIGWINCH, SIGCONT), held back from
/// their handlers for the object's life except during its waits: a change
/// noted before a wait cannot then come between the look at the note and
/// the wait, and is never missed.
class ChangeSignalsHeldBack {
 public:
  ChangeSignalsHeldBack();
  ~ChangeSignalsHeldBack();
  ChangeSignalsHeldBack(const ChangeSignalsHeldBack&) = delete;
  ChangeSignalsHeldBack& operator=(const ChangeSignalsHeldBack&) = delete;
  /// wait_for_input() for at most `limit` (null: as long as it takes), the
  /// only time the held signals get through: one that comes ends the wait
  /// with EINTR.
  SysResult<bool> wait_for_input(int fd, const timespec* limit) const;

 private:
  sigset_t before_;
};

/// The terminal mode of `fd` (tcgetattr).
SysResult<termios> terminal_mode(int fd);

/// Drops what the terminal on `fd` has received and nobody has read yet.
void drop_terminal_input(int fd);

/// The window size of the terminal on `fd` (TIOCGWINSZ).
SysResult<winsize> window_size(int fd);

/// Whether `fd` is the process's controlling terminal.
bool is_controlling_terminal(int fd);

}  // namespace verider::host
