#pragma once
// What the start-up takes over from DOS for the length of the run, and the
// end gives back: the interrupt vectors of the processor traps, the
// floating-point interrupts, Ctrl-C and critical errors, and the BREAK
// setting.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/dos.h"

namespace verider {

/// Offsets of the program's own interrupt handlers in its code segment.
namespace handler_offset {
inline constexpr uint16_t kDivideError = 0x0A00;
inline constexpr uint16_t kOverflow = 0x0A10;
inline constexpr uint16_t kBreakExit = 0x0A20;
inline constexpr uint16_t kCriticalError = 0x0A30;
inline constexpr uint16_t kCoprocessorException = 0x0A40;
/// Interrupt 34h's handler; each of 35h to 3Dh follows 4 bytes after the one before.
inline constexpr uint16_t kFloatingPoint = 0x0A50;
}  // namespace handler_offset

inline constexpr uint8_t kFirstFloatingPointInterrupt = 0x34;
inline constexpr uint8_t kLastFloatingPointInterrupt = 0x3D;

/// The handlers found at start for each interrupt the program takes over,
/// and the BREAK setting; giving back puts back exactly what was taken.
class TakenOver {
 public:
  /// The program's handlers lie in `code_segment`.
  TakenOver(Dos& dos, uint16_t code_segment);

  /// Notes the divide-error vector (00h) as found at start, changing nothing.
  void note_divide_error();
  /// With the coprocessor in use, takes over 02h (its exceptions); then the
  /// floating-point instruction interrupts 34h to 3Dh.
  void take_floating_point(bool coprocessor);
  /// Takes over 23h with a handler that only returns: Ctrl-C is ignored.
  void take_break_exit();
  /// Takes over 00h, 04h and 24h (the critical-error conversion).
  void take_traps();
  /// Saves the extended break-checking setting and switches it off.
  void switch_break_checking_off();

  /// Puts the saved break-checking setting back, if it was changed.
  void give_back_break_checking();
  /// Gives back 00h, 04h and 24h, then 34h to 3Dh and 02h, then 00h as
  /// noted at start: each only when it was taken. Interrupt 23h stays for
  /// DOS, which gives it back when the process ends.
  void give_back_vectors();

 private:
  /// The vector found when it was taken over, replaced by `offset`.
  std::optional<FarPointer> take(uint8_t number, uint16_t offset);
  void give_back(uint8_t number, std::optional<FarPointer>& saved);

  Dos& dos_;
  uint16_t code_segment_;
  std::optional<FarPointer> divide_error_at_start_;
  std::optional<FarPointer> coprocessor_nmi_;
  std::array<std::optional<FarPointer>, kLastFloatingPointInterrupt - kFirstFloatingPointInterrupt + 1>
      floating_point_;
  std::optional<FarPointer> divide_error_;
  std::optional<FarPointer> overflow_;
  std::optional<FarPointer> critical_error_;
  std::optional<bool> break_checking_;
};

}  // namespace verider
