#pragma once
// The system calls on files, directories and descriptors that the rooms
// above make, each with its errno turned into a SysResult where it returns.
// An interrupted call is made again.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/host/sys/sys_result.h"
#include "platform/short_names.h"

namespace verider::host {

/// open(2) with O_CLOEXEC and O_NOCTTY added; the new descriptor.
SysResult<int> open_file(const char* path, int flags, mode_t mode = 0);

/// Opens without waiting for a port's carrier or a FIFO's other end, then
/// lets transfers on the descriptor wait as usual.
SysResult<int> open_without_waiting(const char* path, int flags);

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

/// Waits at most `wait` for an exclusive lock (flock) on the file of `fd`,
/// held until the descriptor is closed. True once it is held, and at once on
/// a file system that has no such locks; false when another holder kept it
/// for the whole wait.
bool take_turn(int fd, std::chrono::milliseconds wait);

/// The visible names a directory holds (HostNames keeps no dot names), read
/// from the start again when the reading is interrupted.
SysResult<HostNames> directory_names(const std::string& path);

/// The working directory's absolute path.
SysResult<std::string> working_directory();

}  // namespace verider::host
