// The process's own descriptors as files: which DOS paths name them, how a
// pipe, FIFO or socket held by one is read (in blocks of what has come, never
// waiting for a writer to open), and what the host DOS finds and opens there.

#include "platform/host/dos/descriptor_names.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "host_support.h"
#include "platform/host/sys/stream_reader.h"

namespace verider {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::TempDir;

TEST(DescriptorNames, TheThreeFormsInAnySpellingAndNothingElse) {
  const struct {
    const char* path;
    std::optional<int> descriptor;
    const char* name;
  } cases[] = {
      {"C:\\DEV\\FD\\3", 3, "3"},
      {"c:/dev/fd/0", 0, "0"},
      {"\\Dev/Fd\\12", 12, "12"},
      {"/DEV/FD/99999999", 99999999, "99999999"},
      {"C:\\PROC\\SELF\\FD\\4", 4, "4"},
      {"/proc/self/fd/1", 1, "1"},
      {"C:\\DEV\\STDIN", 0, "STDIN"},
      {"/dev/stdin", 0, "STDIN"},
      {"C:\\DEV\\STDIN.", 0, "STDIN"},
      {"C:\\DEV\\FD\\3 ", 3, "3"},
      {"C:\\DEV\\FD\\03", std::nullopt, ""},     // the host writes no leading zero
      {"C:\\DEV\\FD\\3.TXT", std::nullopt, ""},
      {"C:\\DEV\\FD\\", std::nullopt, ""},
      {"C:\\DEV\\FD\\*", std::nullopt, ""},
      {"C:\\DEV\\FD\\-1", std::nullopt, ""},
      {"C:\\DEV\\FD\\12345678.9", std::nullopt, ""},
      {"C:\\DEV\\\\FD\\3", std::nullopt, ""},
      {"C:\\DEV\\FD\\3\\X", std::nullopt, ""},
      {"C:\\DEV\\STDOUT", std::nullopt, ""},
      {"C:\\DEV\\TTY", std::nullopt, ""},
      {"C:\\PROC\\1\\FD\\3", std::nullopt, ""},
      {"C:\\TMP\\DEV\\FD\\3", std::nullopt, ""},
      {"D:\\DEV\\FD\\3", std::nullopt, ""},
      {"DEV\\FD\\3", std::nullopt, ""},  // a full path always starts at a root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<host::DescriptorName> named = host::descriptor_named(c.path);
    ASSERT_EQ(named.has_value(), c.descriptor.has_value());
    if (!named) continue;
    EXPECT_EQ(named->descriptor, *c.descriptor);
    EXPECT_EQ(named->name, c.name);
  }
}

// The two ends of a pipe, closed at the end.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~Pipe() {
    close_writer();
    if (ends[0] >= 0) ::close(ends[0]);
  }
  void put(std::string_view text) const {
    size_t written = 0;
    ASSERT_TRUE(host::write_fully(ends[1], bytes(text), written));
  }
  void close_writer() {
    if (ends[1] >= 0) ::close(ends[1]);
    ends[1] = -1;
  }
  int reader() const { return ends[0]; }
  int ends[2] = {-1, -1};
};

std::string text_of(std::span<const uint8_t> view) { return {reinterpret_cast<const char*>(view.data()), view.size()}; }

std::string read_text(host::StreamReader& reader, size_t count) {
  std::string into(count, '\0');
  const host::SysResult<size_t> got = reader.read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(into.data()), count));
  if (!got) return "errno " + std::to_string(got.error().code);
  into.resize(got.value());
  return into;
}

TEST(StreamReader, GivesWhatHasComeWholeReadsInViewAndOnlyANothingIsTheEnd) {
  Pipe pipe;
  host::StreamReader reader(pipe.reader());
  // 1,300 bytes have come: two whole reads of 512 in view, then a read that
  // gives the 276 left, fewer than asked, without waiting for more.
  const std::string first = std::string(1024, 'a') + std::string(276, 'b');
  pipe.put(first);
  EXPECT_EQ(text_of(reader.view(512)), first.substr(0, 1024));
  reader.take(1024);
  EXPECT_TRUE(reader.view(512).empty());
  EXPECT_EQ(read_text(reader, 512), first.substr(1024));
  // Bytes that come while the reader waits for them.
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    pipe.put("late");
    std::this_thread::sleep_for(50ms);
    pipe.close_writer();
  });
  EXPECT_EQ(read_text(reader, 512), "late");
  EXPECT_EQ(read_text(reader, 512), "");
  writer.join();
  EXPECT_TRUE(reader.view(512).empty());
  EXPECT_EQ(read_text(reader, 512), "");
}

TEST(StreamReader, WaitsOnANonBlockingDescriptorInsteadOfFailing) {
  Pipe pipe;
  ::fcntl(pipe.reader(), F_SETFL, ::fcntl(pipe.reader(), F_GETFL) | O_NONBLOCK);
  host::StreamReader reader(pipe.reader());
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    pipe.put("S U M M A R Y\r\n");
    pipe.close_writer();
  });
  EXPECT_TRUE(reader.view(512).empty());
  EXPECT_EQ(read_text(reader, 512), "S U M M A R Y\r\n");
  EXPECT_EQ(read_text(reader, 512), "");
  writer.join();
}

TEST(StreamReader, AFailureOfTheBlockReadThatTheViewMadeIsToldByTheNextRead) {
  // A peer that goes away with bytes of ours unread resets the connection:
  // the read fails once, and only after that does the socket give its end.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  size_t written = 0;
  ASSERT_TRUE(host::write_fully(ends[0], bytes("never read"), written));
  ::close(ends[1]);
  host::StreamReader reader(ends[0]);
  EXPECT_TRUE(reader.view(512).empty());
  EXPECT_EQ(read_text(reader, 512), "errno " + std::to_string(ECONNRESET));
  EXPECT_EQ(read_text(reader, 512), "");
  ::close(ends[0]);
}

// A descriptor of this process, closed at the end.
struct Held {
  explicit Held(int descriptor) : fd(descriptor) { EXPECT_GE(fd, 0); }
  ~Held() { ::close(fd); }
  std::string dos() const { return "C:\\DEV\\FD\\" + std::to_string(fd); }
  int fd;
};

std::string read_all(HostDos& dos, Handle handle) {
  std::string out;
  for (;;) {
    uint8_t buffer[512];
    const DosResult<uint16_t> got = dos.read(handle, buffer);
    if (!got) return out + "<failed " + std::to_string(got.failure().code) + ">";
    if (got.value() == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), got.value());
  }
}

TEST(HostDosDescriptors, APipeFifoOrSocketIsFoundAsANormalFileAndReadThroughADuplicate) {
  TempDir dir;
  const std::string report = "S U M M A R Y\r\nline\r\n\xC0\r\n";
  // A pipe whose writer has gone, a FIFO whose writer has gone, a socket
  // whose peer has shut its side.
  Pipe pipe;
  pipe.put(report);
  pipe.close_writer();
  ASSERT_EQ(::mkfifo(dir.host("fifo").c_str(), 0600), 0);
  const Held fifo(::open(dir.host("fifo").c_str(), O_RDONLY | O_NONBLOCK));
  {
    const Held writer(::open(dir.host("fifo").c_str(), O_WRONLY));
    size_t written = 0;
    ASSERT_TRUE(host::write_fully(writer.fd, bytes(report), written));
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const Held socket(pair[0]);
  const Held peer(pair[1]);
  size_t written = 0;
  ASSERT_TRUE(host::write_fully(peer.fd, bytes(report), written));
  ::shutdown(peer.fd, SHUT_WR);
  for (const int fd : {pipe.reader(), fifo.fd, socket.fd}) {
    SCOPED_TRACE(fd);
    host::Console console;
    HostDos dos(console, {}, {});
    const std::string name = "C:\\DEV\\FD\\" + std::to_string(fd);
    FindRecord record;
    ASSERT_TRUE(dos.find_first(name, 0, record));
    EXPECT_EQ(record.name(), std::to_string(fd));
    EXPECT_EQ(record.bytes[FindRecord::kAttributeOffset], attribute::kArchive);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(dos.identity(name), testing::identity_of(st));
    const DosResult<Handle> handle = dos.open(name, 0);
    ASSERT_TRUE(handle);
    EXPECT_EQ(dos.device_info(handle.value()).value(), 0x0002);  // a disk file, read as one
    EXPECT_EQ(dos.handle_identity(handle.value()), testing::identity_of(st));
    EXPECT_EQ(read_all(dos, handle.value()), report);
    EXPECT_TRUE(dos.close(handle.value()));
    // The duplicate is closed, the descriptor itself left open.
    EXPECT_GE(::fcntl(fd, F_GETFL), 0);
  }
}

TEST(HostDosDescriptors, WhatIsNoReportThereIsNotFoundOrRefused) {
  TempDir dir;
  Pipe pipe;
  const Held directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const Held null(::open("/dev/null", O_RDONLY));
  const struct {
    std::string name;
    bool found;
    uint16_t open_failure;
  } cases[] = {
      {"C:\\DEV\\FD\\" + std::to_string(pipe.ends[1]), true, dos_error::kAccessDenied},  // a writer's end
      {directory.dos(), false, dos_error::kAccessDenied},
      {null.dos(), false, dos_error::kAccessDenied},  // a device is never a report
      {"C:\\DEV\\FD\\99999", false, dos_error::kFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::Console console;
    HostDos dos(console, {}, {});
    FindRecord record;
    EXPECT_EQ(dos.find_first(c.name, 0, record).ok(), c.found);
    const DosResult<Handle> handle = dos.open(c.name, 0);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.failure().code, c.open_failure);
  }
  // A directory held by a descriptor is found as a directory when asked for.
  host::Console console;
  HostDos dos(console, {}, {});
  FindRecord record;
  ASSERT_TRUE(dos.find_first(directory.dos(), attribute::kDirectory, record));
  EXPECT_EQ(record.bytes[FindRecord::kAttributeOffset], attribute::kDirectory);
}

TEST(HostDosDescriptors, AFileThereIsOpenedAnewWithAnOffsetOfItsOwn) {
  TempDir dir;
  dir.write("r.txt", "0123456789");
  const Held file(::open(dir.host("r.txt").c_str(), O_RDONLY));
  char skipped[4];
  ASSERT_EQ(::read(file.fd, skipped, sizeof skipped), 4);
  host::Console console;
  HostDos dos(console, {}, {});
  FindRecord record;
  ASSERT_TRUE(dos.find_first(file.dos(), 0, record));
  EXPECT_EQ(record.bytes[FindRecord::kAttributeOffset], attribute::kArchive);
  const DosResult<Handle> handle = dos.open("C:\\PROC\\SELF\\FD\\" + std::to_string(file.fd), 0);
  ASSERT_TRUE(handle);
  EXPECT_EQ(read_all(dos, handle.value()), "0123456789");
  EXPECT_EQ(::lseek(file.fd, 0, SEEK_CUR), 4);
  EXPECT_TRUE(dos.close(handle.value()));
}

}  // namespace
}  // namespace verider
