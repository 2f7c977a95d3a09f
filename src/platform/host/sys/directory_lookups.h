#pragma once
// Reading the names of a host directory as they come, and looking names up
// in it one at a time without reading its entries, with what such a lookup
// can be trusted to tell.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/host/sys/sys_result.h"

namespace verider::host {

/// Takes the names of a directory as they are read.
class NameVisitor {
 public:
  virtual ~NameVisitor() = default;
  /// The reading begins, or begins again after an interruption: what was
  /// visited before counts no more.
  virtual void begin() = 0;
  /// One visible name (never one starting with a dot).
  virtual void visit(std::string_view name) = 0;
};

/// Reads the visible names a directory holds straight from the kernel,
/// 32 KB of entries at a time, into `visitor`; read from the start again
/// when the reading is interrupted.
SysResult<void> read_directory_names(const std::string& path, NameVisitor& visitor);

/// A host directory held open to look names up in it one at a time.
class LookupDirectory {
 public:
  /// Opens the directory at `path`: for reading when it may be read, else
  /// for lookups alone. Fails as open(2) does.
  static SysResult<LookupDirectory> open(const std::string& path);
  LookupDirectory(LookupDirectory&& other) noexcept;
  LookupDirectory(const LookupDirectory&) = delete;
  LookupDirectory& operator=(const LookupDirectory&) = delete;
  LookupDirectory& operator=(LookupDirectory&&) = delete;
  ~LookupDirectory();

  /// Its entries may be read (it was opened for reading).
  bool listable() const { return listable_; }
  /// A name found in it is an entry of exactly that name, unless the
  /// spelling of the name with the case of its letters a-z changed finds
  /// the same entry too: its file system compares names byte for byte, or
  /// folds the case of a-z alone across the whole file system (XFS made
  /// with ascii-ci), and the directory is not casefolded. False wherever
  /// that is not known.
  bool names_exact() const { return names_exact_; }
  /// Its size as stat(2) gives it: on ext4, XFS, btrfs and tmpfs about in
  /// proportion to what reading its entries costs.
  off_t size() const { return size_; }
  /// lstat(2) of the entry `name` in it.
  SysResult<struct stat> entry_status(const std::string& name) const;

 private:
  LookupDirectory(int fd, bool listable) : fd_(fd), listable_(listable) {}
  int fd_ = -1;
  bool listable_ = false;
  bool names_exact_ = false;
  off_t size_ = 0;
};

}  // namespace verider::host
