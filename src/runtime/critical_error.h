#pragma once
// DOS critical errors (a drive not ready, a write-protected disk, a printer
// out of paper) never ask the user to abort, retry or fail: each becomes a
// numbered run-time error on the ordinary failure path.

#include <cstdint>

#include "platform/dos.h"

namespace verider {

/// The run-time error for a critical error; asks DOS for the extended error
/// to tell a sharing failure.
uint16_t critical_error_number(Dos& dos, const CriticalError& error);

/// Raises the run-time error of a critical failure; returns for any other.
void raise_if_critical(Dos& dos, const DosFailure& failure);

}  // namespace verider
