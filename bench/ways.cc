// The bench's harness: the whole verider run, in process against the host
// platform as the verider command runs it, with the line scans forced to one
// way, so that `make bench` times every way this processor offers on the
// same reports and the figure of each way compares with the command's own.
// The command has no such switch: it always takes the fastest way offered.
//
//   verider_ways --list          each way built: its name, "offered" or "not
//                                offered", and "default" for the way the
//                                verider command takes on this processor
//   verider_ways WAY ARGUMENT... verider ARGUMENT... with the scans in WAY
//
// A way that is not built or not offered here is refused on standard error
// with status 2, before anything is read.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/run.h"
#include "lines/scan_ways.h"
#include "platform/host/host_platform.h"

namespace {

int list_ways() {
  const std::string_view fastest = verider::way_in_use().name;
  for (const verider::ScanWay* way : verider::built_ways()) {
    std::printf("%.*s %s%s\n", static_cast<int>(way->name.size()), way->name.data(),
                way->offered() ? "offered" : "not offered", way->name == fastest ? " default" : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) return list_ways();
  if (argc < 2) {
    std::fprintf(stderr, "usage: verider_ways --list | WAY ARGUMENT...\n");
    return 2;
  }
  for (const verider::ScanWay* way : verider::built_ways()) {
    if (way->name != argv[1]) continue;
    if (!way->offered()) {
      std::fprintf(stderr, "verider_ways: this processor does not offer the %s way\n", argv[1]);
      return 2;
    }
    verider::use_way(*way);
    // The way's name stands where the command's name stood: the run takes
    // its arguments from argv[1] on.
    return verider::run_on_host(argc - 1, argv + 1, verider::run);
  }
  std::fprintf(stderr, "verider_ways: no way named %s is built (--list names them)\n", argv[1]);
  return 2;
}
