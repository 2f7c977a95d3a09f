#include "runtime/errors.h"

namespace verider {

void raise_error(uint16_t number) { throw RunTimeError{number}; }

void end_program(uint8_t exit_code) { throw ProgramEnd{exit_code}; }

}  // namespace verider
