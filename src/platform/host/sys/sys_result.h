#pragma once
// Results of system calls: a value, or the errno of the failed call, taken
// once, where the call returns. Nothing above this room reads errno for a
// call made here.

#include <cerrno>
#include <utility>
#include <variant>

namespace verider::host {

/// The errno of a failed system call.
struct SysError {
  int code = 0;
  friend bool operator==(const SysError&, const SysError&) = default;
};

/// The errno of the call that has just failed.
inline SysError last_error() { return SysError{errno}; }

/// A value of T, or the errno of the call that should have produced it.
template <class T>
class [[nodiscard]] SysResult {
 public:
  SysResult(T value) : state_(std::move(value)) {}
  SysResult(SysError error) : state_(error) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  SysError error() const { return std::get<1>(state_); }

 private:
  std::variant<T, SysError> state_;
};

template <>
class [[nodiscard]] SysResult<void> {
 public:
  SysResult() = default;
  SysResult(SysError error) : error_(error) {}

  bool ok() const { return error_.code == 0; }
  explicit operator bool() const { return ok(); }
  SysError error() const { return error_; }

 private:
  SysError error_;
};

/// What `call` returns, the call made again for as long as it fails (-1)
/// with EINTR: an interrupted call is retried, never reported.
template <class Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace verider::host
