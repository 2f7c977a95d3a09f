#pragma once
// What the host tests share: a child process to change standard handles in,
// and a directory with an entry of each kind that DOS tells apart.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/console/console.h"
#include "platform/host/dos/host_dos.h"
#include "platform/host/sys/system_calls.h"
#include "process_support.h"
#include "pseudo_terminal.h"

namespace verider::testing {

namespace fs = std::filesystem;

inline std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

/// Runs `body` in a forked child and returns the text it produced; the
/// child's own standard handles can then be changed freely.
inline std::string in_child(const std::function<std::string()>& body) {
  int result[2];
  if (::pipe(result) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    ::alarm(20);  // a hang fails the test instead of stopping the run
    const std::string text = body();
    size_t written = 0;
    (void)host::write_fully(result[1], bytes(text), written);
    ::_exit(0);
  }
  ::close(result[1]);
  const std::string text = read_to_end(result[0]);
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "child died by signal " + std::to_string(WTERMSIG(status));
  return text;
}

inline FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// A directory with one entry of each kind that DOS tells apart.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("report.txt", "report");
    tree.write("readonly.txt", "keep");
    ::chmod(tree.host("readonly.txt").c_str(), 0444);
    tree.write("monthly-report-2026.txt", "monthly");
    tree.write(".hidden.txt", "");
    fs::create_directory(tree.host("sub"));
    tree.write("sub/inner.txt", "");
    ::mkfifo(tree.host("pipe").c_str(), 0666);
    fs::create_symlink("report.txt", tree.host("link.txt"));
    fs::create_symlink("nowhere", tree.host("dead.txt"));
    fs::create_symlink("sub", tree.host("dirlink"));
    ASSERT_TRUE(make_socket(tree.host("sock")));
  }

  TempDir tree;
  host::Console console;
  HostDos dos{console, {}, {}};
};

inline bool have_pseudo_terminals() { return Pty().terminal >= 0; }

}  // namespace verider::testing
