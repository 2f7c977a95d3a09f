// The built binary given its files as open descriptors (\dev\fd\N,
// \dev\stdin, \proc\self\fd\N): a pipe, FIFO or socket there is read as the
// same bytes in a file are, whenever and however they come; what is no
// report is not found; and the report is never written through any of them.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/main_routine.h"
#include "platform/dos_names.h"
#include "process_support.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ProcessResult;
using testing::TempDir;

const std::string kMarker = "S U M M A R Y";

std::string lines(const std::string& text, size_t count) {
  std::string out;
  for (size_t n = 0; n < count; ++n) out += text + " " + std::to_string(n) + "\r\n";
  return out;
}

// The report classes that the line rules tell apart.
struct ReportClass {
  const char* name;
  std::string bytes;
};

std::vector<ReportClass> report_classes() {
  const std::string m = kMarker;
  std::string cr_at_boundary = "head\r\n" + m + "\r\n";
  cr_at_boundary += std::string(511 - cr_at_boundary.size(), 'x') + "\r\nnext\r\n\xC0\r\nafter\r\n";
  return {
      {"CR LF lines", lines("before", 20) + m + "\r\n" + lines("inside", 30) + "\xC0\xC4\xD9\r\n" + lines("after", 5)},
      {"CR at a 512-byte boundary", cr_at_boundary},
      {"Ctrl-Z ends the data", m + "\r\n" + lines("inside", 10) + "cut \x1A here\r\n\xC0\r\n"},
      {"NULs", "\0"s + m + "\r\n" + lines("a\0b", 20) + "\xC0\0\r\n"s},
      {"a line over 32,766 bytes: error 5", m + "\r\n" + lines("open", 5) + std::string(40000, 'y') + "\r\n\xC0\r\n"},
      {"no marker", lines("plain", 50)},
      {"C0h before the marker", lines("a", 3) + "\xC0\r\n" + m + "\r\n" + lines("b", 3)},
      {"many blocks, summary to the end", lines("x", 10) + m + "\r\n" + lines("copied line of the summary", 9000)},
  };
}

struct Outcome {
  int status = -1;
  std::string echo;
  std::string summary;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "status " << outcome.status << ", echo of " << outcome.echo.size() << " bytes "
       << ::testing::PrintToString(outcome.echo.substr(0, 120)) << ", summary of " << outcome.summary.size() << " bytes";
}

Outcome outcome_of(const ProcessResult& result, const TempDir& dir) {
  return {result.status, result.output, dir.read("OUT.SUM")};
}

// Runs `script` in `shell` with $0 the built verider, as `user`.
ProcessResult shell_run(const TempDir& dir, const std::string& script, const std::string& user,
                        const char* shell = "/bin/sh") {
  return testing::run_process(dir.path(), {shell, "-c", script, testing::verider_binary(user)}, user);
}

// One end of a pipe or socket pair open in this process, which the runs
// started from here inherit; the other end they do not. The writer of the
// other end, if any, is joined at the end.
class Inherited {
 public:
  enum Kind { pipe, socket };
  explicit Inherited(Kind kind) {
    ::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    const int made = kind == pipe ? ::pipe2(ends, O_CLOEXEC) : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    EXPECT_EQ(made, 0);
    held_ = ends[0];
    other_ = ends[1];
    ::fcntl(held_, F_SETFD, 0);
  }
  /// A FIFO made at `path` and held open for reading; with `writer`, a
  /// writer that send() writes through has it open too.
  Inherited(const std::string& path, bool writer) {
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    held_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(held_, 0);
    if (writer) {
      other_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      EXPECT_GE(other_, 0);
    }
  }
  ~Inherited() {
    // A writer that nobody reads any more stops at its next write.
    ::close(held_);
    if (writer_.joinable()) writer_.join();
    if (other_ >= 0) ::close(other_);
  }
  int fd() const { return held_; }
  /// Makes the pipe take `size` bytes without a reader.
  bool hold(size_t size) { return ::fcntl(other_, F_SETPIPE_SZ, static_cast<int>(size)) >= static_cast<int>(size); }
  /// The other end writes `bytes` (in pieces of at most `piece` bytes, each
  /// after `pause`) and goes away, now or, with `later`, while the run goes on.
  void send(const std::string& bytes, bool later, size_t piece = SIZE_MAX, std::chrono::milliseconds pause = 0ms,
            unsigned seed = 1) {
    auto write_all = [this, bytes, piece, pause, seed] {
      std::mt19937 random(seed);
      for (size_t at = 0; at < bytes.size();) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause * (random() % 3));
        const size_t count = std::min<size_t>(bytes.size() - at, piece == SIZE_MAX ? piece : 1 + random() % piece);
        size_t written = 0;
        (void)write_bytes(bytes.substr(at, count), written);
        at += count;
      }
      ::close(other_);
      other_ = -1;
    };
    if (later) {
      writer_ = std::thread(write_all);
    } else {
      write_all();
    }
  }

 private:
  bool write_bytes(const std::string& text, size_t& written) {
    written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(other_, text.data() + written, text.size() - written);
      if (n <= 0) return false;
      written += static_cast<size_t>(n);
    }
    return true;
  }

  int held_ = -1;
  int other_ = -1;
  std::thread writer_;
};

// The status of a way that this host does not offer.
const ProcessResult kNotHere{-2, "", "", false};

TEST(Descriptors, AReportThroughAPipeFifoOrSocketComesOutAsFromTheFile) {
  for (const std::string& user : testing::users()) {
    for (const ReportClass& report : report_classes()) {
      SCOPED_TRACE(std::string(report.name) + (user.empty() ? "" : " as " + user));
      TempDir dir;
      dir.write("r.txt", report.bytes);
      const Outcome from_file = outcome_of(testing::run_verider(dir.path(), {"r.txt,OUT.SUM"}, user), dir);
      ASSERT_TRUE(from_file.status == 0 || from_file.status == 255) << from_file.echo;
      const struct {
        const char* way;
        std::function<ProcessResult()> run;
      } ways[] = {
          {"a pipe on standard input",
           [&] { return shell_run(dir, "cat r.txt | \"$0\" '\\dev\\stdin,OUT.SUM'", user); }},
          {"a pipe whose writer has gone before the run",
           [&] {
             Inherited pipe(Inherited::pipe);
             if (!pipe.hold(1 << 20)) {
               const int error = errno;
               // Without CAP_SYS_RESOURCE (an ordinary user, root in many
               // containers) a pipe may be held below 1 MiB by the host's
               // fs.pipe-max-size and fs.pipe-user-pages-soft.
               std::printf("%s%s: a pipe whose writer has gone before the run is not tried: F_SETPIPE_SZ gives "
                           "no pipe of 1 MiB (%s)\n",
                           report.name, user.empty() ? "" : (" as " + user).c_str(), std::strerror(error));
               return kNotHere;
             }
             pipe.send(report.bytes, false);
             return testing::run_verider(dir.path(), {"\\proc\\self\\fd\\" + std::to_string(pipe.fd()) + ",OUT.SUM"},
                                         user);
           }},
          {"a pipe written while the run reads",
           [&] {
             Inherited pipe(Inherited::pipe);
             pipe.send(report.bytes, true);
             return testing::run_verider(dir.path(), {"C:/DEV/FD/" + std::to_string(pipe.fd()) + ",OUT.SUM"}, user);
           }},
          {"a socket",
           [&] {
             Inherited socket(Inherited::socket);
             socket.send(report.bytes, true);
             return testing::run_verider(dir.path(), {"/dev/fd/" + std::to_string(socket.fd()) + ",OUT.SUM"}, user);
           }},
          {"a FIFO held by a descriptor",
           [&] {
             Inherited fifo(dir.host("fifo"), true);
             fifo.send(report.bytes, true);
             const ProcessResult result =
                 testing::run_verider(dir.path(), {"\\Dev\\Fd\\" + std::to_string(fifo.fd()) + ",OUT.SUM"}, user);
             fs::remove(dir.host("fifo"));
             return result;
           }},
          {"<(...) on descriptor 3",
           [&] { return shell_run(dir, "exec \"$0\" '/dev/fd/3,OUT.SUM' 3< <(cat r.txt)", user, "/bin/bash"); }},
      };
      for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        fs::remove(dir.host("OUT.SUM"));
        const ProcessResult result = way.run();
        if (result.status == kNotHere.status) continue;
        EXPECT_EQ(outcome_of(result, dir), from_file);
        EXPECT_EQ(dir.read("r.txt"), report.bytes);
      }
    }
  }
}

TEST(Descriptors, ASlowWriterGivesTheSummaryOfTheWholeReport) {
  // The bytes come in pieces of up to 700 bytes, with pauses of up to 10 ms
  // between them, so that reads end anywhere: after a CR, inside a CR LF,
  // inside the marker.
  const std::string m = kMarker;
  const std::string report = lines("head", 30) + m + "\r\n" + lines("a\rb\nc", 200) + "S U M M A R Y again\r\n" +
                             lines("more", 200) + "\xC0\xC4\r\n" + lines("tail", 30);
  for (const std::string& user : testing::users()) {
    SCOPED_TRACE(user);
    TempDir dir;
    dir.write("r.txt", report);
    const Outcome from_file = outcome_of(testing::run_verider(dir.path(), {"r.txt,OUT.SUM"}, user), dir);
    ASSERT_EQ(from_file.status, 0);
    for (const unsigned seed : {1u, 2u, 3u}) {
      fs::remove(dir.host("OUT.SUM"));
      Inherited pipe(Inherited::pipe);
      pipe.send(report, true, 700, 5ms, seed);
      const ProcessResult result =
          testing::run_verider(dir.path(), {"/dev/fd/" + std::to_string(pipe.fd()) + ",OUT.SUM"}, user);
      EXPECT_EQ(outcome_of(result, dir), from_file) << "seed " << seed;
    }
  }
}

TEST(Descriptors, WhatIsNoReportIsNotFoundAndNothingWaitsForAWriter) {
  for (const std::string& user : testing::users()) {
    SCOPED_TRACE(user);
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.host("fifo").c_str(), 0666), 0);
    const struct {
      const char* name;
      std::string script;
      std::string typed;  // as the not-found message names it
    } cases[] = {
        {"a FIFO in the directory", "exec \"$0\" fifo,OUT.SUM", "FIFO"},
        {"a FIFO in the directory, by its host path", "exec \"$0\" " + dir.host("fifo") + ",OUT.SUM",
         upper_bytes(dir.host("fifo"))},
        {"a descriptor that is not open", "exec \"$0\" '\\dev\\fd\\9,OUT.SUM'", "\\DEV\\FD\\9"},
        {"a directory held by a descriptor", "exec \"$0\" '/dev/fd/3,OUT.SUM' 3<.", "/DEV/FD/3"},
        {"a device held by a descriptor", "exec \"$0\" '\\dev\\stdin,OUT.SUM' </dev/null", "\\DEV\\STDIN"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const ProcessResult result = shell_run(dir, c.script, user);
      EXPECT_EQ(result.status, 1) << result.output;
      EXPECT_EQ(result.output, testing::not_found_report(c.typed));
      EXPECT_FALSE(dir.exists("OUT.SUM"));
    }
    // A FIFO held by a descriptor that no writer has opened is an empty
    // report, read at once.
    Inherited fifo(dir.host("unwritten"), false);
    const ProcessResult result =
        testing::run_verider(dir.path(), {"\\dev\\fd\\" + std::to_string(fifo.fd()) + ",OUT.SUM"}, user);
    EXPECT_EQ(outcome_of(result, dir), (Outcome{0, "", ""}));
    EXPECT_TRUE(dir.exists("OUT.SUM"));
  }
}

TEST(Descriptors, TheReportIsNeverWrittenThroughADescriptor) {
  // The same file as report and summary, through one descriptor, through
  // two, or through a descriptor and a DOS name, in either order.
  const std::string report = "head\r\nS U M M A R Y\r\nline\r\n\xC0\r\n";
  const char* scripts[] = {
      "exec \"$0\" '\\dev\\fd\\3,\\dev\\fd\\3' 3<>r.txt",
      "exec \"$0\" '/dev/fd/3,/proc/self/fd/4' 3<r.txt 4>>r.txt",
      "exec \"$0\" 'r.txt,\\dev\\fd\\4' 4>>r.txt",
      "exec \"$0\" '\\dev\\fd\\3,R.TXT' 3<r.txt",
      "exec \"$0\" '\\dev\\stdin,link.txt' <r.txt",
  };
  for (const std::string& user : testing::users()) {
    TempDir dir;
    dir.write("r.txt", report);
    fs::permissions(dir.path() / "r.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::create_hard_link(dir.path() / "r.txt", dir.path() / "link.txt");
    for (const char* script : scripts) {
      SCOPED_TRACE(std::string(script) + (user.empty() ? "" : " as " + user));
      const ProcessResult result = shell_run(dir, script, user);
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(result.output, testing::failure_report("File already open", call_site::kOpenOutput));
      EXPECT_EQ(dir.read("r.txt"), report);
    }
  }
}

TEST(Descriptors, TheSummaryGoesIntoAFileOrAPipeHeldByADescriptor) {
  const std::string summary = "S U M M A R Y\r\nline\r\n\xC0\r\n";
  for (const std::string& user : testing::users()) {
    TempDir dir;
    dir.write("r.txt", "head\r\n" + summary + "after\r\n");
    dir.write("old.sum", std::string(1000, 'o'));
    fs::permissions(dir.path() / "old.sum", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                                ~fs::perms::others_exec);
    // Each in bash, whose PIPESTATUS gives verider's status in a pipeline.
    const struct {
      const char* script;
      const char* file;
    } cases[] = {
        {"exec \"$0\" 'r.txt,\\dev\\fd\\4' 4>new.sum >/dev/null", "new.sum"},
        {"exec \"$0\" 'r.txt,/dev/fd/4' 4<>old.sum >/dev/null", "old.sum"},  // cut, as by its name
        {"\"$0\" 'r.txt,/proc/self/fd/4' 4>&1 >/dev/null | cat > piped.sum; exit ${PIPESTATUS[0]}", "piped.sum"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.script) + (user.empty() ? "" : " as " + user));
      const ProcessResult result = shell_run(dir, c.script, user, "/bin/bash");
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_EQ(dir.read(c.file), summary);
      fs::remove(dir.path() / c.file);
    }
  }
}

}  // namespace
}  // namespace verider
