// A summary file written while a report is read reserves disk space no
// further than the report has left, so that a copy leaves nothing past its
// end to give back when it is closed; a full disk still stops it at its byte.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host/dos/host_dos.h"
#include "host_support.h"

namespace verider {
namespace {

using testing::in_child;
using testing::TempDir;

constexpr size_t kMiB = 1024 * 1024;

std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i + i / 511) % 26);
  return out;
}

// Bytes the file has on disk, reserved space included.
size_t on_disk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_blocks) * 512 : 0;
}

// Reads `copied` bytes of R.TXT in reads of 512 bytes and writes each to
// S.TXT as it comes, the way a run copies a summary. Gives the count of
// each write up to the first short one, and the space S.TXT has on disk
// before it is closed.
struct Copy {
  std::vector<uint16_t> counts;
  size_t on_disk_before_close = 0;
};

Copy copy_through_dos(HostDos& dos, const TempDir& tree, size_t copied) {
  Copy out;
  const DosResult<Handle> report = dos.open(tree.dos("R.TXT"), 0);
  const DosResult<Handle> summary = dos.create(tree.dos("S.TXT"), 0);
  if (!report.ok() || !summary.ok()) return out;
  std::vector<uint8_t> buffer(512);
  for (size_t done = 0; done < copied;) {
    const DosResult<uint16_t> n = dos.read(report.value(), std::span(buffer).first(std::min<size_t>(512, copied - done)));
    if (!n.ok() || n.value() == 0) break;
    done += n.value();
    const DosResult<uint16_t> written = dos.write(summary.value(), std::span(buffer).first(n.value()));
    if (!written.ok()) break;
    out.counts.push_back(written.value());
    if (written.value() < n.value()) break;
  }
  out.on_disk_before_close = on_disk(tree.host("S.TXT"));
  (void)dos.close(summary.value());
  (void)dos.close(report.value());
  return out;
}

TEST(CopySpace, ACopyToTheReportsEndReservesNothingPastItsEnd) {
  // The whole report, and half of it: what is reserved past the half is
  // given back at the close.
  const std::string report = pattern(20 * kMiB + 1000);
  for (const size_t copied : {report.size(), report.size() / 2}) {
    SCOPED_TRACE(copied);
    TempDir tree;
    tree.write("R.TXT", report);
    host::Console console;
    HostDos dos(console, {}, {});
    const Copy copy = copy_through_dos(dos, tree, copied);
    ASSERT_EQ(copy.counts.size(), (copied + 511) / 512);
    if (copied == report.size()) {
      EXPECT_LE(copy.on_disk_before_close, copied + 64 * 1024);
    }
    EXPECT_TRUE(tree.read("S.TXT") == report.substr(0, copied));
    EXPECT_LE(on_disk(tree.host("S.TXT")), copied + 64 * 1024);
  }
}

TEST(CopySpace, AFullDiskStopsACopyAtItsByteAlsoInItsLastBytes) {
  // Limits far into the copy, and among its last bytes, which go out as
  // they come; none a multiple of 512.
  const std::string report = pattern(12 * kMiB + 300);
  for (const size_t limit : {5 * kMiB + 7, report.size() - 777}) {
    SCOPED_TRACE(limit);
    TempDir tree;
    tree.write("R.TXT", report);
    const std::string result = in_child([&] {
      const rlimit size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      ::signal(SIGXFSZ, SIG_IGN);
      host::Console console;
      HostDos dos(console, {}, {});
      const Copy copy = copy_through_dos(dos, tree, report.size());
      if (copy.counts.empty()) return std::string("nothing written");
      return std::to_string(copy.counts.size()) + " " + std::to_string(copy.counts.back());
    });
    EXPECT_EQ(result, std::to_string(limit / 512 + 1) + " " + std::to_string(limit % 512));
    EXPECT_TRUE(tree.read("S.TXT") == report.substr(0, limit));
  }
}

}  // namespace
}  // namespace verider
