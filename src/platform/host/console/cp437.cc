/*
 * Turns code page 437 bytes into UTF-8 by lookup in two tables built at compile time. utf8()
 * encodes one code point, and make_glyphs() applies it to all 256 bytes, once for text streams,
 * where some control bytes must keep their effect, and once for screen cells, where each byte must
 * show as a character. The lookups return views into these static tables, so they allocate nothing
 * and the views stay valid. write_glyphs() joins stream glyphs in a stack buffer and writes them
 * out piece by piece.
 */
#include "platform/host/console/cp437.h"

#include <array>
#include <cstring>

#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

// Code page 437 as Unicode. The control bytes have the glyphs the PC's
// character generator draws for them; 00h and FFh are drawn blank.
constexpr std::array<char16_t, 256> kCp437 = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',  // 00
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',  // 08
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',  // 10
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',  // 18
    u' ',  u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0',  u'1', u'2', u'3', u'4', u'5', u'6', u'7',  u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'@',  u'A', u'B', u'C', u'D', u'E', u'F', u'G',  u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P',  u'Q', u'R', u'S', u'T', u'U', u'V', u'W',  u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    u'`',  u'a', u'b', u'c', u'd', u'e', u'f', u'g',  u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p',  u'q', u'r', u's', u't', u'u', u'v', u'w',  u'x', u'y', u'z', u'{', u'|', u'}', u'~', u'\u2302',
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',  // 80
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',  // 88
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',  // 90
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',  // 98
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',  // A0
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',  // A8
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',  // B0
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',  // B8
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',  // C0
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',  // C8
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',  // D0
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',  // D8
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',  // E0
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',  // E8
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',  // F0
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u' ',       // F8
};

// The bytes carry no terminator, so size must accompany them. Three bytes are enough for any
// single char16_t value.
struct Glyph {
  std::array<char, 3> bytes{};
  uint8_t size = 0;
};

// U+00C7 takes the two-byte branch and becomes C3 87; U+2588 takes the last one and becomes E2 96
// 88. Surrogates are not paired up, which is fine while the table holds none.
constexpr Glyph utf8(char16_t code) {
  Glyph g;
  if (code < 0x80) {
    g.bytes[0] = static_cast<char>(code);
    g.size = 1;
  } else if (code < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    g.size = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    g.size = 3;
  }
  return g;
}

// Bell and 09h to 0Dh pass through as they are. Backspace (08h) and escape (1Bh) are left out, so
// they become visible glyphs and a 1Bh in the text cannot start a control sequence.
constexpr bool acts_on_terminal(uint8_t byte) { return byte == 0x07 || (byte >= 0x09 && byte <= 0x0D); }

enum class Controls { act, shown };

constexpr std::array<Glyph, 256> make_glyphs(Controls controls) {
  std::array<Glyph, 256> out{};
  for (size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<uint8_t>(i);
    // For 0Ah, act yields the single byte 0A, while shown yields U+25D9 as E2 97 99.
    out[i] = utf8(controls == Controls::act && acts_on_terminal(byte) ? char16_t{byte} : kCp437[i]);
  }
  return out;
}

constexpr std::array<Glyph, 256> kGlyphs = make_glyphs(Controls::act);
constexpr std::array<Glyph, 256> kCellGlyphs = make_glyphs(Controls::shown);

}  // namespace

// A uint8_t index cannot leave the 256 entries, so no range check is needed.
std::string_view cp437_glyph(uint8_t byte) { return {kGlyphs[byte].bytes.data(), kGlyphs[byte].size}; }

std::string_view cell_glyph(uint8_t byte) { return {kCellGlyphs[byte].bytes.data(), kCellGlyphs[byte].size}; }

// Empty input writes nothing and succeeds. On a failed write the error is returned at once, and
// pieces written before it stay written; the caller is not told how many.
SysResult<void> write_glyphs(int fd, std::span<const uint8_t> bytes) {
  // A glyph takes at most 3 bytes; the text goes out a piece at a time, so
  // that a write at the end of a run that ran out of memory needs none.
  std::array<uint8_t, 3 * 1024> text;
  while (!bytes.empty()) {
    size_t fill = 0;
    size_t taken = 0;
    // Room for the largest glyph is required before each byte, so the copy cannot overrun. A piece
    // holds 1024 three-byte glyphs, or 3070 plain ASCII bytes. At least one byte is taken each
    // time, so the outer loop ends.
    for (; taken < bytes.size() && fill + 3 <= text.size(); ++taken) {
      const std::string_view glyph = cp437_glyph(bytes[taken]);
      std::memcpy(text.data() + fill, glyph.data(), glyph.size());
      fill += glyph.size();
    }
    size_t written = 0;
    if (SysResult<void> out = write_fully(fd, std::span<const uint8_t>(text.data(), fill), written); !out) return out;
    // Advances by source bytes taken, not by fill, which counts the longer UTF-8 output.
    bytes = bytes.subspan(taken);
  }
  return {};
}

}  // namespace verider::host
