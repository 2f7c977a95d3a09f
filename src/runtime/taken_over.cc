/*
 * Swaps interrupt vectors and the BREAK setting for the program's own, keeping each old value in
 * an optional. A filled optional means there is something to put back; giving back empties it, so
 * a repeated call does nothing.
 */
#include "runtime/taken_over.h"

#include "platform/interrupt_vectors.h"

namespace verider {

namespace {

constexpr uint8_t kDivideErrorInterrupt = 0x00;
constexpr uint8_t kNmiInterrupt = 0x02;
constexpr uint8_t kOverflowInterrupt = 0x04;
constexpr uint8_t kCriticalErrorInterrupt = 0x24;

}  // namespace

TakenOver::TakenOver(Dos& dos, uint16_t code_segment) : dos_(dos), code_segment_(code_segment) {}

// Reads the old vector before overwriting it; a second take would return the program's own
// handler.
std::optional<FarPointer> TakenOver::take(uint8_t number, uint16_t offset) {
  const FarPointer found = dos_.interrupt_vector(number);
  dos_.set_interrupt_vector(number, FarPointer{code_segment_, offset});
  return found;
}

void TakenOver::give_back(uint8_t number, std::optional<FarPointer>& saved) {
  if (!saved) return;
  dos_.set_interrupt_vector(number, *saved);
  saved.reset();
}

// Must run before take_traps, or it would note the program's own handler.
void TakenOver::note_divide_error() { divide_error_at_start_ = dos_.interrupt_vector(kDivideErrorInterrupt); }

void TakenOver::take_floating_point(bool coprocessor) {
  if (coprocessor) coprocessor_nmi_ = take(kNmiInterrupt, handler_offset::kCoprocessorException);
  for (size_t i = 0; i < floating_point_.size(); ++i) {
    // For i = 9 this is interrupt 3Dh at offset 0A50h + 36 = 0A74h.
    floating_point_[i] = take(static_cast<uint8_t>(kFirstFloatingPointInterrupt + i),
                              static_cast<uint16_t>(handler_offset::kFloatingPoint + 4 * i));
  }
}

void TakenOver::take_break_exit() {
  // The vector found needs no keeping: DOS puts it back at the process end.
  (void)take(kBreakExitVector, handler_offset::kBreakExit);
}

void TakenOver::take_traps() {
  divide_error_ = take(kDivideErrorInterrupt, handler_offset::kDivideError);
  overflow_ = take(kOverflowInterrupt, handler_offset::kOverflow);
  critical_error_ = take(kCriticalErrorInterrupt, handler_offset::kCriticalError);
}

void TakenOver::switch_break_checking_off() {
  break_checking_ = dos_.break_checking();
  dos_.set_break_checking(false);
}

void TakenOver::give_back_break_checking() {
  // Tests whether a setting was saved, not its value: a saved false is written back too.
  if (!break_checking_) return;
  dos_.set_break_checking(*break_checking_);
  break_checking_.reset();
}

void TakenOver::give_back_vectors() {
  give_back(kDivideErrorInterrupt, divide_error_);
  give_back(kOverflowInterrupt, overflow_);
  give_back(kCriticalErrorInterrupt, critical_error_);
  for (size_t i = 0; i < floating_point_.size(); ++i) {
    give_back(static_cast<uint8_t>(kFirstFloatingPointInterrupt + i), floating_point_[i]);
  }
  give_back(kNmiInterrupt, coprocessor_nmi_);
  // Comes last, so the vector noted at start is the one that stays in 00h.
  give_back(kDivideErrorInterrupt, divide_error_at_start_);
}

}  // namespace verider
