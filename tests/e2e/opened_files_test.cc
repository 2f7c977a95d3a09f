// The built binary against what other programs do to its files meanwhile:
// links that appear beside a run, runs that share one summary file, and
// terminals reached through host names.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "app/main_routine.h"
#include "process_support.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::failure_report;
using testing::run_verider;
using testing::StartedProcess;
using testing::TempDir;

const std::string kReport = "Monthly report\r\nS U M M A R Y\r\nfirst line\r\n\xC0\xC4\xD9\r\nafter the box\r\n";

TEST(OpenedFiles, NoLinkThatComesAndGoesBesideTheRunsEverCutsTheReport) {
  // SUMMARY.KPX, the default summary file, keeps turning into a hard or a
  // symbolic link to the report and away again while the runs go on, so
  // that it changes between every step of the runs' opens.
  TempDir dir;
  dir.write("r.txt", kReport);
  // The ordinary user's runs may write the report too.
  fs::permissions(dir.path() / "r.txt", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                            ~fs::perms::others_exec);
  for (const char* other : {"a.txt", "b.txt", "c.txt"}) dir.write(other, "other");
  const std::string report = dir.host("r.txt");
  const std::string summary = dir.host("SUMMARY.KPX");
  std::atomic<bool> done{false};
  std::thread linker([&] {
    for (unsigned i = 0; !done; ++i) {
      if (i % 2 == 0) {
        (void)!::link(report.c_str(), summary.c_str());
      } else {
        (void)!::symlink("r.txt", summary.c_str());
      }
      std::this_thread::yield();
      (void)::unlink(summary.c_str());
    }
  });
  std::map<std::string, int> outcomes;
  for (int run = 0; run < 200; ++run) {
    const auto result = run_verider(dir.path(), {"r.txt"}, run % 2 == 0 ? "" : testing::kOrdinaryUser);
    const size_t text = result.output.starts_with("\r\n") ? 2 : 0;
    ++outcomes[std::to_string(result.status) + " " +
               result.output.substr(text, result.output.find_first_of(" \r", text + 2) - text)];
    if (dir.read("r.txt") != kReport || (result.status != 0 && result.status != 255)) {
      ADD_FAILURE() << "run " << run << " ended with " << result.status << ":\n" << result.output;
      break;
    }
  }
  done = true;
  linker.join();
  std::string seen;
  for (const auto& [outcome, count] : outcomes) seen += std::to_string(count) + " x " + outcome + "\n";
  EXPECT_EQ(dir.read("r.txt"), kReport) << seen;
}

TEST(OpenedFiles, ARunThatDoesNotGetItsTurnAtASummaryFileFailsAndWritesNoByte) {
  // The holder writes S.TXT and is held up in its echo (nobody reads its
  // standard output); two more runs, one of them as an ordinary user, want
  // the same summary file. They wait for their turn, give up, and the holder
  // then finishes a summary that holds nothing but its own lines.
  TempDir dir;
  std::string big = "S U M M A R Y\r\n";
  for (int n = 0; big.size() < 400000; ++n) big += "line " + std::to_string(n) + " of the long summary\r\n";
  big += "\xC0\r\n";
  dir.write("big.txt", big);
  dir.write("b.txt", "S U M M A R Y\r\nthe other summary\r\n\xC0\r\n");
  dir.write("S.TXT", "");
  fs::permissions(dir.path() / "S.TXT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  StartedProcess holder(dir.path(), {testing::verider_binary(), "big.txt,s.txt"});
  ASSERT_TRUE(holder.wait_until_output_is_full(20s));
  StartedProcess as_root(dir.path(), {testing::verider_binary(), "b.txt,s.txt"});
  StartedProcess as_user(dir.path(), {testing::verider_binary(testing::kOrdinaryUser), "b.txt,s.txt"}, testing::kOrdinaryUser);
  for (StartedProcess* waiting : {&as_root, &as_user}) {
    const testing::ProcessResult result = waiting->finish(60s);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "S U M M A R Y\r\nthe other summary\r\n\xC0\r\n" +
                                 failure_report("Permission denied", call_site::kCloseFiles));
  }
  const testing::ProcessResult held = holder.finish(60s);
  EXPECT_EQ(held.status, 0);
  const std::string written = dir.read("S.TXT");
  EXPECT_EQ(written.size(), big.size());
  EXPECT_TRUE(written == big) << "the summary is not the holder's";
}

// Why a terminal's input holds more than glyphs: a control byte that acts,
// DEL, a C1 control or bytes that are no UTF-8. Empty when it holds none.
std::string raw_bytes_in(const std::string& shown) {
  for (size_t i = 0; i < shown.size();) {
    const auto byte = static_cast<uint8_t>(shown[i]);
    if (byte < 0x20) {
      if (std::string_view("\a\t\n\v\f\r").find(static_cast<char>(byte)) == std::string_view::npos) {
        return "control byte " + std::to_string(byte) + " at " + std::to_string(i);
      }
      ++i;
      continue;
    }
    if (byte < 0x7F) {
      ++i;
      continue;
    }
    if (byte == 0x7F) return "DEL at " + std::to_string(i);
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > shown.size()) return "no UTF-8 at " + std::to_string(i);
    uint32_t code = byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(shown[i + k]);
      if ((next & 0xC0) != 0x80) return "no UTF-8 at " + std::to_string(i);
      code = (code << 6) | (next & 0x3F);
    }
    if (code >= 0x80 && code <= 0x9F) return "C1 control at " + std::to_string(i);
    i += length;
  }
  return "";
}

TEST(OpenedFiles, ATerminalReachedByAnyNameIsTheConsoleAndGetsNoRawByte) {
  const testing::Pty pty;
  if (pty.terminal < 0) GTEST_SKIP() << "no pseudo terminals here";
  const std::string terminal = ::ptsname(pty.master);
  ASSERT_TRUE(terminal.starts_with("/dev/pts/"));
  // Escapes that would set the terminal's title, switch it to the alternate
  // screen and make it answer, then every byte value but Ctrl-Z, which ends
  // the report.
  std::string report = "S U M M A R Y\r\n\x1B]0;taken\a\x1B[?1049h\x1B[c\r\n";
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != 0x1A) report += static_cast<char>(byte);
  }
  report += "\r\n";
  TempDir dir;
  dir.write("all.txt", report);
  std::string dos_terminal = "C:" + terminal;
  std::replace(dos_terminal.begin(), dos_terminal.end(), '/', '\\');
  const struct {
    const char* name;
    std::function<testing::ProcessResult()> run;
  } cases[] = {
      {"typed host path", [&] { return run_verider(dir.path(), {"all.txt," + dos_terminal}); }},
      {"link as the summary file",
       [&] {
         fs::create_symlink(terminal, dir.path() / "SUMMARY.KPX");
         const auto result = run_verider(dir.path(), {"all.txt"});
         fs::remove(dir.path() / "SUMMARY.KPX");
         return result;
       }},
      {"\\dev\\tty, the controlling terminal",
       [&] {
         // The shell, leader of a session of its own, takes the pseudo
         // terminal as its controlling terminal by opening it.
         return testing::run_process(dir.path(), {"/usr/bin/setsid", "--wait", "/bin/sh", "-c",
                                                  "exec 3<>" + terminal + " && exec " + testing::verider_binary() +
                                                      " 'all.txt,\\dev\\tty'"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ProcessResult result = c.run();
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    const std::string shown = testing::drain(pty.master);
    EXPECT_EQ(raw_bytes_in(shown), "");
    // The escape arrived as its glyph, and so did the box corner.
    EXPECT_NE(shown.find("\u2190]0;taken"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\u2514"), std::string::npos) << shown;
  }
  EXPECT_FALSE(dir.exists("SUMMARY.KPX"));
}

}  // namespace
}  // namespace verider
