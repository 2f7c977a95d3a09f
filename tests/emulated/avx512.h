#pragma once
// The AVX-512 way's instructions in software, for a copy of that way that
// runs on any x86-64 processor with AVX2 (tests only). Put in front of
// src/lines/scan_avx512.cc (-include), it makes the way's intrinsics and
// vector types those of SIMDe (SIMD Everywhere), which computes each from
// its definition with SSE2, and writes the ones SIMDe 0.7.4 lacks here;
// it drops the way's AVX-512 target, so that the compiler emits no AVX-512
// instruction; and it makes the processor check answer that AVX-512 BW,
// VBMI and VBMI2 are there where AVX2 is: the way finds bytes with the
// AVX2 way's find_any, which runs natively.

// The compiler's own declarations first, so that the names below do not
// reach them when the way includes the header again.
#include <immintrin.h>

#include <cstdint>
#include <string_view>

#include <simde/x86/avx512.h>

namespace verider::emulated {

inline simde__m512i bytes_vector(const uint8_t (&bytes)[64]) { return simde_mm512_loadu_si512(bytes); }

/// The bytes where a & b is zero.
inline simde__mmask64 testn_epi8_mask(simde__m512i a, simde__m512i b) {
  alignas(64) uint8_t x[64], y[64];
  simde_mm512_store_si512(x, a);
  simde_mm512_store_si512(y, b);
  uint64_t mask = 0;
  for (unsigned i = 0; i < 64; ++i) mask |= uint64_t{(x[i] & y[i]) == 0} << i;
  return mask;
}

/// The bytes at p that `mask` selects, zero elsewhere. As the instruction
/// does, no byte outside the mask is read, so that a load running past the
/// data reads nothing there (and the sanitizers see each byte it reads).
inline simde__m512i maskz_loadu_epi8(simde__mmask64 mask, const void* p) {
  uint8_t bytes[64] = {};
  for (unsigned i = 0; i < 64; ++i) {
    if ((mask >> i & 1) != 0) bytes[i] = static_cast<const uint8_t*>(p)[i];
  }
  return bytes_vector(bytes);
}

/// The bytes of a that `mask` selects, in order from the lowest, then zeros.
inline simde__m512i maskz_compress_epi8(simde__mmask64 mask, simde__m512i a) {
  alignas(64) uint8_t x[64];
  simde_mm512_store_si512(x, a);
  uint8_t bytes[64] = {};
  unsigned count = 0;
  for (unsigned i = 0; i < 64; ++i) {
    if ((mask >> i & 1) != 0) bytes[count++] = x[i];
  }
  return bytes_vector(bytes);
}

constexpr bool is_avx512_feature(std::string_view feature) { return feature.starts_with("avx512"); }

}  // namespace verider::emulated

#define __m512i simde__m512i
#define __mmask64 simde__mmask64

// The way's intrinsics, SIMDe's or those above. Clang's headers define
// some as macros, undefined first.
#undef _mm512_add_epi8
#define _mm512_add_epi8 simde_mm512_add_epi8
#undef _mm512_cmpeq_epi8_mask
#define _mm512_cmpeq_epi8_mask simde_mm512_cmpeq_epi8_mask
#undef _mm512_load_si512
#define _mm512_load_si512 simde_mm512_load_si512
#undef _mm512_loadu_si512
#define _mm512_loadu_si512 simde_mm512_loadu_si512
#undef _mm512_mask_add_epi8
#define _mm512_mask_add_epi8 simde_mm512_mask_add_epi8
#undef _mm512_mask_cmpeq_epi8_mask
#define _mm512_mask_cmpeq_epi8_mask simde_mm512_mask_cmpeq_epi8_mask
#undef _mm512_or_si512
#define _mm512_or_si512 simde_mm512_or_si512
#undef _mm512_permutex2var_epi8
#define _mm512_permutex2var_epi8 simde_mm512_permutex2var_epi8
#undef _mm512_set1_epi8
#define _mm512_set1_epi8 simde_mm512_set1_epi8
#undef _mm512_ternarylogic_epi64
#define _mm512_ternarylogic_epi64 simde_mm512_ternarylogic_epi64
#undef _mm512_test_epi8_mask
#define _mm512_test_epi8_mask simde_mm512_test_epi8_mask
#undef _mm512_testn_epi8_mask
#define _mm512_testn_epi8_mask verider::emulated::testn_epi8_mask
#undef _mm512_maskz_loadu_epi8
#define _mm512_maskz_loadu_epi8 verider::emulated::maskz_loadu_epi8
#undef _mm512_maskz_compress_epi8
#define _mm512_maskz_compress_epi8 verider::emulated::maskz_compress_epi8

// Functions of the way are compiled for the plain x86-64 target.
#define VERIDER_AVX512

// The real check for any other feature (the macro is not expanded again
// inside itself).
#define __builtin_cpu_supports(feature)                                                                         \
  (verider::emulated::is_avx512_feature(feature) ? __builtin_cpu_supports("avx2") : __builtin_cpu_supports(feature))
