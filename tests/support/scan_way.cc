// Prints the name of the way that the line scans of a process take on the
// processor it runs on ("bytewise", "sse2", "avx2", "avx512", "neon"): run
// under an emulated processor, it tells which way the commands took there.

#include <cstdio>
#include <string_view>

#if __has_include("lines/scan_ways.h")
// One dispatcher for every scan.
#include "lines/scan_ways.h"

std::string_view chosen_way() { return verider::way_in_use().name; }
#else
// The line pass's dispatcher, which has every way the byte scan has.
#include "files/line_pass.h"

std::string_view chosen_way() {
  switch (verider::pass_ways().back()) {
    case verider::PassWay::avx512: return "avx512";
    case verider::PassWay::avx2: return "avx2";
    case verider::PassWay::sse2: return "sse2";
    case verider::PassWay::bytewise: break;
  }
  return "bytewise";
}
#endif

int main() {
  const std::string_view way = chosen_way();
  std::printf("%.*s\n", static_cast<int>(way.size()), way.data());
  return 0;
}
