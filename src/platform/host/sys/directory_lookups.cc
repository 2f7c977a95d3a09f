#include "platform/host/sys/directory_lookups.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

// Whether the file system of `fd` finds a name under its own bytes alone
// (XFS with ascii-ci under its spellings in other cases of a-z too), as far
// as the file system tells. Others may fold case (vfat, exfat, NTFS, SMB
// shares, ZFS by a property) or are not known to this rule (NFS, FUSE): for
// them nothing is trusted but a reading of the directory.
bool compares_names_exactly(int fd, bool opened_for_reading) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
      return true;
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: {
      // These may casefold a directory (chattr +F), which its flags show;
      // the flags are read through a descriptor opened for reading.
      if (!opened_for_reading) return false;
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
      return (flags & FS_CASEFOLD_FL) == 0;
    }
    default:
      return false;
  }
}

}  // namespace

SysResult<void> read_directory_names(const std::string& path, NameVisitor& visitor) {
  for (;;) {
    const SysResult<int> opened = open_file(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (!opened) return opened.error();
    // Closed however the reading ends, also when the visitor runs out of
    // memory.
    struct Closing {
      int fd;
      ~Closing() { ::close(fd); }
    } closing{opened.value()};
    visitor.begin();
    // The entries straight from the kernel, a buffer of them at a time.
    alignas(dirent64) char buffer[32 * 1024];
    int read_error = 0;
    for (;;) {
      const long filled = ::syscall(SYS_getdents64, closing.fd, buffer, sizeof buffer);
      if (filled < 0) read_error = errno;
      if (filled <= 0) break;
      for (long at = 0; at < filled;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        if (entry->d_name[0] != '.') visitor.visit(entry->d_name);
        at += entry->d_reclen;
      }
    }
    if (read_error == EINTR) continue;
    if (read_error != 0) return SysError{read_error};
    return {};
  }
}

SysResult<LookupDirectory> LookupDirectory::open(const std::string& path) {
  bool listable = true;
  SysResult<int> opened = open_file(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (!opened && opened.error().code == EACCES) {
    // Entered but not read (a home directory of mode 711): names can still
    // be looked up in it.
    listable = false;
    opened = open_file(path.c_str(), O_PATH | O_DIRECTORY);
  }
  if (!opened) return opened.error();
  LookupDirectory directory(opened.value(), listable);
  struct stat st {};
  if (::fstat(directory.fd_, &st) == 0) directory.size_ = st.st_size;
  directory.names_exact_ = compares_names_exactly(directory.fd_, listable);
  return directory;
}

LookupDirectory::LookupDirectory(LookupDirectory&& other) noexcept
    : fd_(other.fd_), listable_(other.listable_), names_exact_(other.names_exact_), size_(other.size_) {
  other.fd_ = -1;
}

LookupDirectory::~LookupDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

SysResult<struct stat> LookupDirectory::entry_status(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return st;
}

}  // namespace verider::host
