#pragma once
// The ways that each processor family's kernels make (inside src/lines
// only): the dispatcher in scan_ways.cc lists them.

#include "lines/scan_ways.h"

namespace verider::kernels {

/// One byte at a time by the line rule; every processor has it.
extern const ScanWay kBytewise;

#if defined(__x86_64__)
/// 16 bytes at a time (every x86-64 processor): a step holding NULs near
/// the needle's first bytes is looked at with them dropped one byte at a
/// time, or with SSSE3's byte shuffle; with AVX2, 32 bytes at a time and
/// the shuffle.
extern const ScanWay kSse2;
extern const ScanWay kSsse3;
extern const ScanWay kAvx2;
/// The SSE2 way's find_any, which the AVX2 way takes for fewer than 32 bytes.
size_t find_sse2(const uint8_t* data, size_t size, const ByteSet& set);
/// 64 bytes at a time with AVX-512 BW, VBMI and VBMI2: a step holding NULs
/// is looked at with them dropped, the needle compared whole where its
/// probes find it.
extern const ScanWay kAvx512;
/// The AVX2 way's find_any, which the AVX-512 way takes too.
size_t find_avx2(const uint8_t* data, size_t size, const ByteSet& set);
#endif

#if defined(__aarch64__)
/// 16 bytes at a time with Advanced SIMD, which every arm64 processor has,
/// and its table lookup to drop NULs.
extern const ScanWay kNeon;
#endif

}  // namespace verider::kernels
