#pragma once
// Code page 437, the PC's character set, shown as UTF-8 on a terminal.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/host/sys/sys_result.h"

namespace verider::host {

/// What a terminal shows for a byte of code page 437, in UTF-8: 20h-7Eh as
/// themselves; BEL, TAB, LF, VT, FF and CR unchanged (they act on the
/// terminal); 00h and FFh as a blank; every other byte as its CP437 glyph,
/// so that no escape sequence ever reaches the terminal.
std::string_view cp437_glyph(uint8_t byte);

/// The glyph of a character byte in a cell of the display, in UTF-8: every
/// byte its code page 437 glyph (01h a smiley, 0Dh a note, C0h `└`), 00h and
/// FFh a blank.
std::string_view cell_glyph(uint8_t byte);

/// Writes the bytes to a terminal as their CP437 glyphs, needing no memory
/// beyond its stack.
SysResult<void> write_glyphs(int fd, std::span<const uint8_t> bytes);

}  // namespace verider::host
