#pragma once

#include "platform/bios.h"
#include "platform/dos.h"

namespace verider {

/// The machine the program runs on, passed to every part that needs it.
struct Platform {
  Dos& dos;
  Bios& bios;
};

}  // namespace verider
