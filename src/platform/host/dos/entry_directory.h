#pragma once
// Entries opened through a descriptor of their directory, so that what
// decides an open holds for the directory and the entry actually opened.
// In a sticky directory that others may write (world- or group-writable, as
// the system's temporary directory), entries are opened as Linux opens them
// with fs.protected_symlinks=1 and fs.protected_regular=2, whatever the
// host's settings: no other user's link or file planted there can make a run
// write where it did not mean to, root's runs included. The rule for links
// holds for every link followed, on the way to the directory as in the
// entry's own chain.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/host/sys/sys_result.h"

namespace verider::host {

class EntryDirectory {
 public:
  /// The directory at `path` (no read permission needed). A link on the
  /// way that another user has planted in a shared directory is not
  /// followed: EACCES.
  static SysResult<EntryDirectory> open(const std::string& path);
  ~EntryDirectory();
  EntryDirectory(EntryDirectory&& other) noexcept;
  EntryDirectory(const EntryDirectory&) = delete;
  EntryDirectory& operator=(const EntryDirectory&) = delete;
  EntryDirectory& operator=(EntryDirectory&& other) noexcept;

  /// Sticky, and writable by others than its owner.
  bool shared() const;

  /// open(2) of the entry `name` with `flags` and `mode` (O_CLOEXEC and
  /// O_NOCTTY added); the new descriptor. In a shared directory a symbolic
  /// link there is followed only when it belongs to the caller (the
  /// effective user) or to the directory's owner, and an existing regular
  /// file or FIFO that belongs to neither is not opened: both fail with
  /// EACCES, the entry and what it leads to untouched. The links of the
  /// chain, wherever it leads, are each judged so in the directory that
  /// holds them. The owners are those of the link read and of the file
  /// opened, so no entry swapped in meanwhile escapes the rule.
  SysResult<int> open_entry(const std::string& name, int flags, mode_t mode) const;

 private:
  /// What one look at an entry gives: the entry opened or refused (done),
  /// else the text of the link it is, to follow, or nothing when it changed
  /// under the look and is looked at again.
  struct Look {
    std::optional<SysResult<int>> done;
    std::string link;
  };

  /// The directory of `fd` (taken over).
  static SysResult<EntryDirectory> adopt(int fd);
  /// The directory at `path`, from the directory of `from` (or from / when
  /// `path` is absolute), reached a name at a time: each link on the way is
  /// judged by the directory that holds it, and counted in `links`.
  static SysResult<EntryDirectory> reach(int from, const std::string& path, int& links);
  EntryDirectory(int fd, const struct stat& st, uid_t caller) : fd_(fd), status_(st), caller_(caller) {}
  /// Whether an entry that `owner` owns may be followed or written here:
  /// anyone's outside a shared directory, in one the caller's and the
  /// directory owner's alone.
  bool trusted(uid_t owner) const;
  Look look_at(const std::string& name, int flags, mode_t mode) const;

  int fd_;
  struct stat status_;
  uid_t caller_;
};

}  // namespace verider::host
