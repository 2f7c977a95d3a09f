/*
 * Picks the scanning way from a built-in table: the first call of way_in_use() settles on the last
 * entry the processor offers, and that choice stays until use_way() replaces it.
 */
#include "lines/scan_ways.h"

#include <array>

#include "lines/scan_kernels.h"

namespace verider {

namespace {

constexpr auto kBuilt = std::to_array<const ScanWay*>({
    &kernels::kBytewise,
#if defined(__x86_64__)
    &kernels::kSse2,
    &kernels::kSsse3,
    &kernels::kAvx2,
    &kernels::kAvx512,
#endif
#if defined(__aarch64__)
    &kernels::kNeon,
#endif
});

const ScanWay* fastest_offered() {
  // Walks backwards, since the fastest way stands last and the first one offered wins.
  for (auto way = kBuilt.rbegin(); way != kBuilt.rend(); ++way) {
    if ((*way)->offered()) return *way;
  }
  return &kernels::kBytewise;
}

// Asked of the processor once, at the first scan.
const ScanWay* in_use = nullptr;

}  // namespace

std::span<const ScanWay* const> built_ways() { return kBuilt; }

const ScanWay& way_in_use() {
  if (in_use == nullptr) in_use = fastest_offered();
  return *in_use;
}

void use_way(const ScanWay& way) { in_use = &way; }

}  // namespace verider
