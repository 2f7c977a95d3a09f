#pragma once

#include "platform/platform.h"

namespace verider {

/// One whole run of the program on a machine: start-up, the main routine, and
/// the end sequence after a normal end or a failure. Returns the exit status.
/// A run that ends with a run-time error report (the first, when closing
/// adds more) or the not-found report tells the machine so before it ends
/// (Dos::tell_failure).
/// The machine running out of memory during the main routine is run-time
/// error 7. Before the main routine starts, or when the end sequence itself
/// runs out, the interrupt vectors and the BREAK setting are given back, the
/// process is ended with 255, and std::bad_alloc leaves this for the caller
/// to tell.
int run(Platform& platform);

}  // namespace verider
