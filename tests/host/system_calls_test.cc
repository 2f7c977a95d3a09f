// The system calls as the rooms above get them.

#include "platform/host/sys/system_calls.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host_support.h"

namespace verider {
namespace {

using testing::bytes;

TEST(HostTerminal, AWriteToAPortThatTakesNothingGivesUpAfterItsLimit) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  // Nobody reads the pipe and 1 MiB is more than it holds, so the write gets part of the block out
  // and then waits out its 50 ms.
  const std::string block(1 << 20, 'x');
  size_t written = 0;
  EXPECT_EQ(host::write_fully(out[1], bytes(block), written, 50).error().code, ETIMEDOUT);
  // The count is kept on failure too, so a caller can tell how much went out.
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  ::close(out[0]);
  ::close(out[1]);
}

}  // namespace
}  // namespace verider
