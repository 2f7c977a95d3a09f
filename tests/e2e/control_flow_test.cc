// The x86 control-flow protection property (IBT and SHSTK) that
// -fcf-protection puts on every object: the linker keeps it on a binary
// only when every object linked in carries it. Each object of verider's own
// does, so that the binaries have it exactly when the toolchain's start
// files have it too, and for a static binary the C library's objects
// (Debian 12's C library ships Scrt1.o, rcrt1.o, crti.o, crtn.o and libc.a
// without it, and its _init and _fini, which the loader calls indirectly,
// without ENDBR64: marking the binaries anyway would be false).

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::have_command;
using testing::run_process;

constexpr const char* kProperty = "x86 feature: IBT, SHSTK";

// For an archive, whether every object in it carries the property.
bool carries_property(const std::string& file) {
  const std::string notes = run_process("/", {"/usr/bin/env", "readelf", "--notes", file}).output;
  if (!file.ends_with(".a")) return notes.find(kProperty) != std::string::npos;
  size_t members = 0;
  size_t marked = 0;
  for (size_t at = 0; (at = notes.find("\nFile: ", at)) != std::string::npos; ++at) ++members;
  for (size_t at = 0; (at = notes.find(kProperty, at)) != std::string::npos; ++at) ++marked;
  return members > 0 && marked == members;
}

// The objects and archives of verider's own that `target` is linked from,
// as its link command names them in the build directory: what the build
// system links, so that no object left behind by a removed source, nor one
// built for the tests alone, is taken for one of them.
std::vector<std::string> linked_files(const std::string& target) {
  const fs::path build = VERIDER_BUILD_DIR;
  std::string command = testing::read_file(build / "CMakeFiles" / (target + ".dir") / "link.txt");
  if (command.empty() && std::string(VERIDER_CMAKE_GENERATOR).starts_with("Ninja")) {
    // Ninja lists the commands that build the target, its link last.
    const std::string all =
        run_process("/", {VERIDER_CMAKE_COMMAND, "--build", build.string(), "--", "-t", "commands", target}).output;
    const size_t last = all.find_last_of('\n', all.size() - 2);
    command = last == std::string::npos ? all : all.substr(last + 1);
  }
  std::vector<std::string> out;
  std::istringstream words(command);
  for (std::string word; words >> word;) {
    if (word.ends_with(".o") || word.ends_with(".a")) out.push_back((build / word).string());
  }
  return out;
}

// The start files that the compiler links into a position-independent
// executable; into a static one the C library itself as well.
std::vector<std::string> start_files(bool static_link) {
  std::vector<std::string> out;
  const std::vector<const char*> names =
      static_link ? std::vector<const char*>{"rcrt1.o", "crti.o", "crtbeginS.o", "crtendS.o", "crtn.o", "libc.a"}
                  : std::vector<const char*>{"Scrt1.o", "crti.o", "crtbeginS.o", "crtendS.o", "crtn.o"};
  for (const char* name : names) {
    std::string path = run_process("/", {VERIDER_CXX_COMPILER, std::string("-print-file-name=") + name}).output;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    out.push_back(path);
  }
  return out;
}

TEST(ControlFlowProtection, TheCommandsCarryItExactlyWhenTheStartFilesDo) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the property is x86's";
#endif
  if (!have_command("readelf")) GTEST_SKIP() << "readelf is not installed (package binutils)";
  for (const char* target : {"verider", "verider-names"}) {
    const std::vector<std::string> linked = linked_files(target);
    // The command's own object and the libraries of every folder.
    ASSERT_GT(linked.size(), 5u) << "no link command of " << target << " found in " << VERIDER_BUILD_DIR;
    for (const std::string& file : linked) EXPECT_TRUE(carries_property(file)) << file;
  }

  // The sanitizers' run-time libraries are linked in too, with properties
  // of their own.
  if (testing::kSanitized) return;
  for (const char* command : {VERIDER_BINARY, VERIDER_NAMES_BINARY}) {
    std::string without;
    for (const std::string& file : start_files(testing::statically_linked(command))) {
      if (!carries_property(file)) without += " " + file;
    }
    EXPECT_EQ(carries_property(command), without.empty())
        << command << (without.empty() ? " lacks the property" : " has the property without the start files:" + without);
  }
}

}  // namespace
}  // namespace verider
