#include "platform/host/sys/directory_lookups.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The name of an entry that getdents64 gives. The kernel makes the record
// the name, its NUL and at most 7 bytes more, to a multiple of 8 bytes, so
// the NUL is among the last 8 bytes of the record: the first zero byte of
// that word, the bytes before the name taken as nonzero. (A strlen() of
// each name took 1 % of reading a million names, a memchr() over those 8
// bytes 1.6 %.)
std::string_view name_of(const dirent64& entry) {
  if constexpr (std::endian::native != std::endian::little) return entry.d_name;
  const auto* record = reinterpret_cast<const unsigned char*>(&entry);
  const size_t last_word = entry.d_reclen - 8;
  uint64_t word;
  std::memcpy(&word, record + last_word, sizeof word);
  constexpr size_t kName = offsetof(dirent64, d_name);
  if (last_word < kName) word |= ~uint64_t{0} >> (8 * (8 - (kName - last_word)));  // not of the name
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  const uint64_t zeros = (word - kOnes) & ~word & kHighs;
  if (zeros == 0) return {entry.d_name, ::strnlen(entry.d_name, entry.d_reclen - kName)};  // never from Linux
  const size_t nul = last_word + static_cast<size_t>(std::countr_zero(zeros)) / 8;
  return {entry.d_name, nul - kName};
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
        if (entry->d_name[0] != '.') visitor.visit(name_of(*entry));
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
