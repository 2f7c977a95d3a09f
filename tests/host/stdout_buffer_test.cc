// The buffer in front of standard output: code page 437 on a terminal,
// written out when full, silent after a closed pipe.

#include "platform/host/console/stdout_buffer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/host/console/cp437.h"
#include "host_support.h"

namespace verider {
namespace {

using testing::bytes;
using testing::drain;
using testing::in_child;

TEST(HostTerminal, StandardOutputShowsCodePage437GlyphsOnlyOnATerminal) {
  // The length 18 is given because the data ends in a NUL byte, which a plain C string constructor
  // would stop at and leave out.
  const std::string data = std::string("A\xC0\x01\x1B[2J\x07\x09\x0D\x0A\x0B\x0C\x7F\xFF\xDB\x80\0", 18);
  // On a terminal 0x1B turns into an arrow, so "[2J" shows as text instead of clearing the screen.
  // 0x07 and 0x09 to 0x0D pass unchanged, while 0xFF and 0x00 both become a blank.
  const std::string glyphs = "A\u2514\u263A\u2190[2J\x07\x09\x0D\x0A\x0B\x0C\u2302 \u2588\u00C7 ";
  const std::pair<host::Shown, std::string> ways[] = {{host::Shown::as_glyphs, glyphs}, {host::Shown::as_bytes, data}};
  for (const auto& [shown, expected] : ways) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    {
      host::StdoutBuffer buffer(out[1], shown);
      buffer.put(bytes(data));
      EXPECT_EQ(drain(out[0]), "") << "held until flushed";
      buffer.flush();
    }
    EXPECT_EQ(drain(out[0]), expected);
    ::close(out[0]);
    ::close(out[1]);
  }
  // Every byte has a glyph of its own apart from the ones the terminal acts on.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string_view glyph = host::cp437_glyph(static_cast<uint8_t>(byte));
    // Backspace, 0x08, lies between the two ranges and is not among these bytes: it must have a
    // glyph.
    const bool acts = byte == 0x07 || (byte >= 0x09 && byte <= 0x0D);
    const bool blank = byte == 0x00 || byte == 0x20 || byte == 0xFF;
    if (acts || (byte > 0x20 && byte < 0x7F)) {
      EXPECT_EQ(glyph, std::string(1, static_cast<char>(byte))) << byte;
    } else if (blank) {
      EXPECT_EQ(glyph, " ") << byte;
    } else {
      // A character outside ASCII takes at least two bytes in UTF-8, so a control byte passed
      // through raw would fail here.
      EXPECT_GE(glyph.size(), 2u) << byte;
    }
  }
}

TEST(HostTerminal, StandardOutputIsWrittenWhenFullAndSurvivesAClosedPipe) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
  host::StdoutBuffer buffer(out[1], host::Shown::as_bytes);
  const std::string block(host::StdoutBuffer::kSize, 'x');
  buffer.put(bytes(block));
  EXPECT_EQ(drain(out[0]), "");
  // A block of exactly kSize bytes is still held; one more byte pushes it out and stays behind
  // itself. The write happens before anything reads, so the pipe needs room for the whole block or
  // this call would wait forever.
  buffer.put('y');
  EXPECT_EQ(drain(out[0]), block);
  buffer.flush();
  EXPECT_EQ(drain(out[0]), "y");

  ::close(out[0]);
  ::close(out[1]);

  // Once its reader is gone, nothing more is written, even for a new reader.
  testing::TempDir tree;
  const std::string fifo = tree.host("out");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string result = in_child([&] {
    ::signal(SIGPIPE, SIG_IGN);
    // Opening for reading with O_NONBLOCK succeeds without a writer. It has to come first, since
    // the blocking open for writing below waits for a reader.
    const int first_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    host::StdoutBuffer output(::open(fifo.c_str(), O_WRONLY), host::Shown::as_bytes);
    output.put('a');
    output.flush();
    const std::string first = drain(first_reader);
    ::close(first_reader);
    // With SIGPIPE ignored, this write fails with EPIPE instead of ending the process.
    output.put('b');
    output.flush();
    // The fifo has a reader again and would accept bytes, so the empty part after the bar in "a|"
    // shows that the buffer remembers the failure.
    const int second_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    output.put(bytes("late"));
    output.flush();
    return first + "|" + drain(second_reader);
  });
  EXPECT_EQ(result, "a|");
}

TEST(HostTerminal, OnlyNullDeviceOutputIsDroppedWhateverLeadsToIt) {
  testing::TempDir tree;
  tree.write("file", "");
  std::filesystem::create_symlink("/dev/null", tree.host("null-link"));
  // The zero and full devices are character devices too, so the kind of file alone does not decide
  // the answer.
  const struct {
    std::string path;
    bool null_device;
  } cases[] = {
      {"/dev/null", true}, {tree.host("null-link"), true}, {"/dev/zero", false},
      {"/dev/full", false}, {tree.host("file"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = ::open(c.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host::is_null_device(fd), c.null_device);
    ::close(fd);
  }
}

}  // namespace
}  // namespace verider
