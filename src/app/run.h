#pragma once

#include "platform/platform.h"

namespace verider {

/// One whole run of the program on a machine: start-up, the main routine, and
/// the end sequence after a normal end or a failure. Returns the exit status.
int run(Platform& platform);

}  // namespace verider
