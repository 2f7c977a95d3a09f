// The resize and continue signals held back from their handlers except
// during a wait, as the key wait relies on.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/sys/system_calls.h"

namespace verider {
namespace {

volatile sig_atomic_t g_caught = 0;

void on_signal(int) { g_caught = g_caught + 1; }

bool blocked(int signal_number) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, signal_number) == 1;
}

TEST(HostSignals, AChangeSignalComesOnlyInsideTheWaitAndEndsIt) {
  struct sigaction catching {};
  catching.sa_handler = on_signal;
  sigemptyset(&catching.sa_mask);
  struct sigaction before_winch {};
  struct sigaction before_cont {};
  ASSERT_EQ(sigaction(SIGWINCH, &catching, &before_winch), 0);
  ASSERT_EQ(sigaction(SIGCONT, &catching, &before_cont), 0);
  int idle[2];
  ASSERT_EQ(pipe(idle), 0);
  for (const int signal_number : {SIGWINCH, SIGCONT}) {
    SCOPED_TRACE(signal_number);
    g_caught = 0;
    {
      const host::ChangeSignalsHeldBack held;
      EXPECT_TRUE(blocked(signal_number));
      ASSERT_EQ(raise(signal_number), 0);
      EXPECT_EQ(g_caught, 0);
      // The signal raised before the wait is not lost: it ends the wait at
      // once instead of letting it run its whole time.
      constexpr timespec kLong{10, 0};
      const host::SysResult<bool> ready = held.wait_for_input(idle[0], &kLong);
      ASSERT_FALSE(ready);
      EXPECT_EQ(ready.error().code, EINTR);
      EXPECT_EQ(g_caught, 1);
      // With nothing pending the wait runs its time and finds no input.
      constexpr timespec kShort{0, 10 * 1000 * 1000};
      const host::SysResult<bool> quiet = held.wait_for_input(idle[0], &kShort);
      ASSERT_TRUE(quiet);
      EXPECT_FALSE(quiet.value());
    }
    EXPECT_FALSE(blocked(signal_number));
  }
  close(idle[0]);
  close(idle[1]);
  sigaction(SIGWINCH, &before_winch, nullptr);
  sigaction(SIGCONT, &before_cont, nullptr);
}

TEST(HostSignals, AWaitForInputTellsBytesAHangUpAndTheTimePassing) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const host::SysResult<bool> nothing = host::wait_for_input(ends[0], 10);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing.value());
  ASSERT_EQ(write(ends[1], "k", 1), 1);
  const host::SysResult<bool> byte = host::wait_for_input(ends[0], -1);
  ASSERT_TRUE(byte);
  EXPECT_TRUE(byte.value());
  char taken = 0;
  ASSERT_EQ(read(ends[0], &taken, 1), 1);
  // A writer that has gone ends the wait too: the read then gives 0.
  close(ends[1]);
  const host::SysResult<bool> hung_up = host::wait_for_input(ends[0], -1);
  ASSERT_TRUE(hung_up);
  EXPECT_TRUE(hung_up.value());
  close(ends[0]);
}

}  // namespace
}  // namespace verider
