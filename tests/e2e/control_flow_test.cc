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

// The objects built from src/, which the commands are linked from.
std::vector<std::string> own_objects() {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(VERIDER_BUILD_DIR) / "CMakeFiles")) {
    const std::string path = entry.path().string();
    if (entry.is_regular_file() && path.ends_with(".o") && path.find("/src/") != std::string::npos) {
      out.push_back(path);
    }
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
  const std::vector<std::string> objects = own_objects();
  ASSERT_GT(objects.size(), 20u);
  for (const std::string& object : objects) EXPECT_TRUE(carries_property(object)) << object;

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
