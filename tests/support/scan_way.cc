// Prints the name of the way that the scans of a process take on the
// processor it runs on ("bytewise", "sse2", "avx2", "avx512", "neon"): run
// under an emulated processor, it tells which way the commands took there.

#include <cstdio>

#include "lines/scan_ways.h"

int main() {
  const std::string_view way = verider::way_in_use().name;
  std::printf("%.*s\n", static_cast<int>(way.size()), way.data());
  return 0;
}
