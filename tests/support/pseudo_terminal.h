#pragma once
// A pseudo terminal for the host tests.

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace verider::testing {

/// A pseudo terminal: the master side, and the terminal a child may take as
/// its controlling terminal or a test may use as a serial line or a screen.
/// terminal stays -1 where no pseudo terminal can be had.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
      terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
  }
  ~Pty() {
    ::close(terminal);
    ::close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool raw() const {
    termios mode{};
    return ::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO | ISIG)) == 0;
  }
  bool cooked() const {
    termios mode{};
    return ::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
  }
  int master = -1;
  int terminal = -1;
};

}  // namespace verider::testing
