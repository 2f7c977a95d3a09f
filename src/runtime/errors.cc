/*
 * Throws run-time errors by number and sorts refused DOS memory calls into such numbers.
 */
#include "runtime/errors.h"

#include "platform/dos_result.h"

namespace verider {

void raise_error(uint16_t number) { throw RunTimeError{number}; }

uint16_t memory_error(uint16_t dos_code) {
  switch (dos_code) {
    case dos_error::kArenaDamaged: return err::kDosMemoryArenaError;
    case dos_error::kNotEnoughMemory: return err::kOutOfMemory;
    default: return err::kFarHeapCorrupt;
  }
}

// Out of memory, the remaining result of memory_error, leaves memory intact.
bool is_memory_damage(uint16_t number) {
  return number == err::kDosMemoryArenaError || number == err::kFarHeapCorrupt;
}

}  // namespace verider
