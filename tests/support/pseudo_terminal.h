#pragma once
// A pseudo terminal for the host tests.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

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
  /// In a forked child: limits it to 20 seconds, so that a hang fails the
  /// test instead of stopping the run, and makes it the leader of a session
  /// of its own with this terminal as its controlling terminal.
  void make_controlling_in_child() const {
    ::alarm(20);
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
  }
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

/// A pseudo terminal of the given size that passes bytes on unchanged.
struct RawPty : Pty {
  RawPty(unsigned short columns, unsigned short rows) {
    if (terminal < 0) return;
    termios mode{};
    ::tcgetattr(terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);
    const winsize size{rows, columns, 0, 0};
    ::ioctl(terminal, TIOCSWINSZ, &size);
  }
  /// What the terminal has received since the last call.
  std::string received() const {
    std::string out;
    pollfd wait{master, POLLIN, 0};
    // The bytes pass the pseudo terminal a little later; then wait for a pause.
    while (::poll(&wait, 1, out.empty() ? 1000 : 20) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
};

}  // namespace verider::testing
