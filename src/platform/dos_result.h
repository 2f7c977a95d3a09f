#pragma once
// Results of DOS services: a value, or the DOS error code (and, for a failure
// that DOS would have sent through its critical-error handler, the details of
// that critical error).

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace verider {

/// DOS error codes that the services return (INT 21h carry set, AX = code).
namespace dos_error {
inline constexpr uint16_t kInvalidFunction = 1;
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kArenaDamaged = 7;
inline constexpr uint16_t kNotEnoughMemory = 8;
inline constexpr uint16_t kInvalidBlock = 9;
inline constexpr uint16_t kInvalidAccessCode = 12;
inline constexpr uint16_t kInvalidDrive = 15;
inline constexpr uint16_t kNoMoreFiles = 18;
inline constexpr uint16_t kSharingViolation = 32;
inline constexpr uint16_t kLockViolation = 33;
inline constexpr uint16_t kCannotMake = 82;
}  // namespace dos_error

/// Critical-error codes as DOS hands them to its INT 24h handler.
namespace critical_code {
inline constexpr uint8_t kWriteProtected = 0x00;
inline constexpr uint8_t kBadUnit = 0x01;
inline constexpr uint8_t kNotReady = 0x02;
inline constexpr uint8_t kUnknownMedia = 0x07;
inline constexpr uint8_t kOutOfPaper = 0x09;
inline constexpr uint8_t kWriteFault = 0x0A;
inline constexpr uint8_t kGeneralFailure = 0x0C;
/// DOS 3 and later: the file is in use under another open (extended error 20h).
inline constexpr uint8_t kSharingViolation = 0x0D;
}  // namespace critical_code

/// A failure that DOS reports through its critical-error handler instead of
/// returning it: the program converts it into a run-time error.
struct CriticalError {
  uint8_t code = critical_code::kGeneralFailure;
  bool character_device = false;
  friend bool operator==(const CriticalError&, const CriticalError&) = default;
};

/// Why a DOS call failed: a DOS error code, or a critical error.
struct DosFailure {
  uint16_t code = 0;
  std::optional<CriticalError> critical;
  friend bool operator==(const DosFailure&, const DosFailure&) = default;
};

inline DosFailure dos_failure(uint16_t code) { return DosFailure{code, std::nullopt}; }
inline DosFailure critical_failure(uint8_t code, bool character_device) {
  return DosFailure{0, CriticalError{code, character_device}};
}

/// What function 59h gives after a failed call: its DOS error code, or for a
/// critical error 13h + the critical-error code.
inline uint16_t extended_error_of(const DosFailure& failure) {
  return failure.critical ? static_cast<uint16_t>(0x13 + failure.critical->code) : failure.code;
}

/// A value of T, or the failure of the DOS call that should have produced it.
template <class T>
class [[nodiscard]] DosResult {
 public:
  DosResult(T value) : state_(std::move(value)) {}
  DosResult(DosFailure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const DosFailure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, DosFailure> state_;
};

/// A small value (a count, a handle, a flag) and a failure share one word,
/// which is made and handed back in a register: the hot transfers return it.
template <class T>
  requires(std::is_trivially_copyable_v<T> && sizeof(T) <= 2)
class [[nodiscard]] DosResult<T> {
 public:
  DosResult(T value) : bits_(kOk | raw(value)) {}
  DosResult(DosFailure failure)
      : bits_(failure.code | (failure.critical ? kCritical | uint64_t{failure.critical->code} << 16 |
                                                     (failure.critical->character_device ? kCharacterDevice : 0)
                                               : 0)) {}

  bool ok() const { return (bits_ & kOk) != 0; }
  explicit operator bool() const { return ok(); }
  T value() const {
    T value;
    const auto low = static_cast<uint16_t>(bits_);
    std::memcpy(&value, &low, sizeof value);
    return value;
  }
  DosFailure failure() const {
    DosFailure failure{static_cast<uint16_t>(bits_), std::nullopt};
    if ((bits_ & kCritical) != 0) {
      failure.critical = CriticalError{static_cast<uint8_t>(bits_ >> 16), (bits_ & kCharacterDevice) != 0};
    }
    return failure;
  }

 private:
  static constexpr uint64_t kOk = uint64_t{1} << 63;
  static constexpr uint64_t kCritical = uint64_t{1} << 32;
  static constexpr uint64_t kCharacterDevice = uint64_t{1} << 33;
  static uint64_t raw(T value) {
    uint16_t low = 0;
    std::memcpy(&low, &value, sizeof value);
    return low;
  }

  uint64_t bits_;
};

template <>
class [[nodiscard]] DosResult<void> {
 public:
  DosResult() = default;
  DosResult(DosFailure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const DosFailure& failure() const { return *failure_; }

 private:
  std::optional<DosFailure> failure_;
};

}  // namespace verider
