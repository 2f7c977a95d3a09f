#include "platform/host/dos/entry_directory.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

// As many links as Linux follows in one path.
constexpr int kMaxLooks = 40;

// The kinds of entry that Linux keeps others' of from being opened with
// O_CREAT in a shared directory (protected_regular, protected_fifos).
bool guarded_kind(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode); }

// The names of `path` put on `pending` to be taken from its back, the first
// name last; empty names and "." are none.
void put_names(const std::string& path, std::vector<std::string>& pending) {
  std::vector<std::string> names;
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    std::string name = path.substr(at, slash - at);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    at = slash + 1;
  }
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

}  // namespace

SysResult<EntryDirectory> EntryDirectory::open(const std::string& path) {
  // Most paths hold no link: one call opens them.
  const SysResult<int> fd = open_directory_without_links(path.c_str());
  if (fd) return adopt(fd.value());
  if (fd.error().code != ELOOP && fd.error().code != ENOSYS) return fd.error();
  int links = 0;
  return reach(AT_FDCWD, path, links);
}

SysResult<EntryDirectory> EntryDirectory::reach(int from, const std::string& path, int& links) {
  // The directory `where` names from `from`, following no link unless told.
  const auto directory_at = [](int from, const char* where, int follow = O_NOFOLLOW) -> SysResult<EntryDirectory> {
    const SysResult<int> fd = open_file_at(from, where, O_PATH | O_DIRECTORY | follow);
    if (!fd) return fd.error();
    return adopt(fd.value());
  };
  SysResult<EntryDirectory> start = directory_at(from, path.starts_with('/') ? "/" : ".");
  if (!start) return start.error();
  EntryDirectory at = std::move(start.value());
  std::vector<std::string> pending;
  put_names(path, pending);
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    const SysResult<int> pinned = open_file_at(at.fd_, name.c_str(), O_PATH | O_NOFOLLOW);
    if (!pinned) return pinned.error();
    const SysResult<struct stat> seen = status_of(pinned.value());
    if (seen && S_ISDIR(seen.value().st_mode)) {
      at = EntryDirectory(pinned.value(), seen.value(), at.caller_);
      continue;
    }
    const bool link = seen && S_ISLNK(seen.value().st_mode);
    if (link && in_process_files(at.fd_)) {
      (void)close_descriptor(pinned.value());
      SysResult<EntryDirectory> next = directory_at(at.fd_, name.c_str(), 0);
      if (!next) return next.error();
      at = std::move(next.value());
      continue;
    }
    // A link, read from the very link whose owner is judged.
    const bool followed = link && at.trusted(seen.value().st_uid);
    const SysResult<std::string> text = followed ? link_text_of(pinned.value()) : SysResult<std::string>(std::string());
    (void)close_descriptor(pinned.value());
    if (!seen) return seen.error();
    if (!link) return SysError{ENOTDIR};
    if (!followed) return SysError{EACCES};
    if (!text) return text.error();
    if (++links > kMaxLooks) return SysError{ELOOP};
    if (text.value().starts_with('/')) {
      SysResult<EntryDirectory> root = directory_at(at.fd_, "/");
      if (!root) return root.error();
      at = std::move(root.value());
    }
    put_names(text.value(), pending);
  }
  return at;
}

SysResult<EntryDirectory> EntryDirectory::adopt(int fd) {
  const SysResult<struct stat> st = status_of(fd);
  if (!st) {
    (void)close_descriptor(fd);
    return st.error();
  }
  return EntryDirectory(fd, st.value(), effective_user());
}

EntryDirectory::~EntryDirectory() {
  if (fd_ >= 0) (void)close_descriptor(fd_);
}

EntryDirectory::EntryDirectory(EntryDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_), caller_(other.caller_) {}

EntryDirectory& EntryDirectory::operator=(EntryDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)close_descriptor(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
    caller_ = other.caller_;
  }
  return *this;
}

bool EntryDirectory::shared() const {
  return (status_.st_mode & S_ISVTX) != 0 && (status_.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool EntryDirectory::trusted(uid_t owner) const {
  return !shared() || owner == caller_ || owner == status_.st_uid;
}

SysResult<int> EntryDirectory::open_entry(const std::string& name, int flags, mode_t mode) const {
  if (!shared()) {
    // Anything but a link is opened here as anywhere; a link may lead into
    // a shared directory, and is followed as below.
    SysResult<int> opened = open_file_at(fd_, name.c_str(), flags | O_NOFOLLOW, mode);
    if (opened || opened.error().code != ELOOP) return opened;
    if (in_process_files(fd_)) return open_file_at(fd_, name.c_str(), flags, mode);
  }
  // From here the links are followed one at a time, each judged by the rule
  // of the directory that holds it, wherever the chain leads.
  std::optional<EntryDirectory> reached;
  std::string entry = name;
  for (int looks = 0; looks < kMaxLooks; ++looks) {
    const EntryDirectory& in = reached ? *reached : *this;
    Look look = in.look_at(entry, flags, mode);
    if (look.done) return std::move(*look.done);
    if (look.link.empty()) continue;
    const size_t slash = look.link.rfind('/');
    if (slash == std::string::npos) {
      entry = std::move(look.link);
      continue;
    }
    // A text that ends in a slash names a directory, which no open here takes.
    if (slash + 1 == look.link.size()) return open_file_at(in.fd_, look.link.c_str(), flags, mode);
    const std::string head = slash == 0 ? "/" : look.link.substr(0, slash);
    SysResult<EntryDirectory> next = reach(in.fd_, head, looks);
    if (!next) return next.error();
    entry = look.link.substr(slash + 1);
    reached.emplace(std::move(next.value()));
  }
  return SysError{ELOOP};
}

EntryDirectory::Look EntryDirectory::look_at(const std::string& name, int flags, mode_t mode) const {
  const SysResult<int> pinned = open_file_at(fd_, name.c_str(), O_PATH | O_NOFOLLOW);
  if (!pinned) {
    if (pinned.error().code != ENOENT || (flags & O_CREAT) == 0) return {pinned.error(), {}};
    // Nothing there: a file made here is the caller's own; an entry that
    // another has made meanwhile is looked at again.
    SysResult<int> made = open_file_at(fd_, name.c_str(), flags | O_EXCL | O_NOFOLLOW, mode);
    if (!made && made.error().code == EEXIST && (flags & O_EXCL) == 0) return {};
    return {std::move(made), {}};
  }
  // The entry as it is held by the descriptor: a link is read from the very
  // link whose owner is judged.
  const SysResult<struct stat> seen = status_of(pinned.value());
  const bool link = seen && S_ISLNK(seen.value().st_mode);
  const SysResult<std::string> text = link ? link_text_of(pinned.value()) : SysResult<std::string>(std::string());
  (void)close_descriptor(pinned.value());
  if (!seen) return {seen.error(), {}};
  if ((flags & O_EXCL) != 0) return {SysError{EEXIST}, {}};
  const bool guarded = !trusted(seen.value().st_uid);
  if (link) {
    if (guarded) return {SysError{EACCES}, {}};
    if (!text) return {text.error(), {}};
    return {std::nullopt, text.value()};
  }
  if (guarded && guarded_kind(seen.value())) return {SysError{EACCES}, {}};
  // Opened without O_CREAT and without following: an entry removed
  // meanwhile is made afresh above, and one that has become a link is
  // followed as a link.
  SysResult<int> opened = open_file_at(fd_, name.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW, mode);
  if (!opened) {
    if (opened.error().code == ENOENT || opened.error().code == ELOOP) return {};
    return {std::move(opened), {}};
  }
  // What is written is decided by the file opened, whatever was looked at.
  const SysResult<struct stat> st = status_of(opened.value());
  if (!st || (guarded_kind(st.value()) && !trusted(st.value().st_uid))) {
    (void)close_descriptor(opened.value());
    return {st ? SysError{EACCES} : st.error(), {}};
  }
  return {std::move(opened), {}};
}

}  // namespace verider::host
