// The Debian package: built from these sources as `make package` builds it
// (a Release build of the two commands alone, then CPack), in a build
// directory of its own below the test build, unpacked with dpkg-deb and
// checked for what it holds, what its control file says and that its
// commands run and are built hardened.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::have_command;
using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::StartedProcess;
using testing::TempDir;

const std::string kVersion = VERIDER_VERSION;

// A tool from PATH, with its output.
ProcessResult tool(const std::vector<std::string>& argv, const fs::path& directory = "/") {
  std::vector<std::string> command = {"/usr/bin/env"};
  command.insert(command.end(), argv.begin(), argv.end());
  return run_process(directory, command);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class Package : public ::testing::Test {
 protected:
  // One package for all the tests below: configuring and building it takes
  // some seconds, so it is made once for the inputs it has.
  static void SetUpTestSuite() {
    if (testing::tests_under_emulator()) {
      skip_reason_ = "a cross build makes no package here: dpkg-shlibdeps has no C library of the target to read";
      return;
    }
    const struct {
      const char* command;
      const char* why;
    } needs[] = {
        {"dpkg-deb", "dpkg-deb is not installed (package dpkg)"},
        {"dpkg-shlibdeps", "dpkg-shlibdeps is not installed (package dpkg-dev): CPack needs it for the "
                           "package's dependencies"},
        {"file", "file is not installed (package file): CPack needs it to find the binaries whose "
                 "dependencies it computes"},
        {"gzip", "gzip is not installed: the manual pages are compressed with it"},
    };
    for (const auto& need : needs) {
      if (!have_command(need.command)) {
        skip_reason_ = need.why;
        return;
      }
    }
    const fs::path build = fs::path(VERIDER_BUILD_DIR) / "package-test";
    fs::create_directories(build);
    // The tests below may run side by side, each in a process of its own:
    // each holds the package's build directory until it is done with it.
    lock_ = ::open((build / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    architecture_ = first_line(tool({"dpkg", "--print-architecture"}).output);
    deb_ = build / ("verider_" + kVersion + "_" + architecture_ + ".deb");
    const std::string cmake = VERIDER_CMAKE_COMMAND;
    if (!step("configuring the Release build", build,
              {cmake, "-S", VERIDER_SOURCE_DIR, "-B", build.string(), "-G", VERIDER_CMAKE_GENERATOR,
               "-DCMAKE_BUILD_TYPE=Release", "-DVERIDER_WERROR=OFF", "-DBUILD_TESTING=OFF",
               "-DCMAKE_CXX_COMPILER=" VERIDER_CXX_COMPILER}) ||
        !step("building the commands", build,
              {cmake, "--build", build.string(), "--target", "verider", "verider-names"})) {
      return;
    }
    // The package, the slow step, is made again only when something it is
    // made from has changed since: the tests after the first reuse it.
    if (!package_is_newer_than_its_inputs(build)) {
      for (const auto& entry : fs::directory_iterator(build)) {
        if (entry.path().extension() == ".deb") fs::remove(entry.path());
      }
      if (!step("building the package", build, {cmake, "--build", build.string(), "--target", "package"})) {
        // What CPack may have left half made is not taken for a current
        // package by the next test.
        std::error_code ignored;
        fs::remove(deb_, ignored);
        return;
      }
    }
    unpacked_ = std::make_unique<TempDir>();
    const ProcessResult unpack = tool({"dpkg-deb", "-x", deb_.string(), unpacked_->path().string()});
    if (unpack.status != 0) build_failure_ = "dpkg-deb -x " + deb_.string() + " failed:\n" + unpack.errors;
  }

  // Runs one step of the build in `build`; a failure is kept for the tests.
  static bool step(const char* name, const fs::path& build, const std::vector<std::string>& argv) {
    const ProcessResult done = StartedProcess(build, argv).finish(std::chrono::minutes(5));
    if (done.status != 0) {
      build_failure_ = std::string(name) + " in " + build.string() + " failed:\n" + done.output + done.errors;
    }
    return done.status == 0;
  }

  // Whether deb_ was written after everything that goes into it: the
  // commands and the pages of the build, the packaging files (and their
  // directory, which changes when one comes or goes), the configuration that
  // CPack and the install rules come from, and the license.
  static bool package_is_newer_than_its_inputs(const fs::path& build) {
    std::error_code error;
    const auto made = fs::last_write_time(deb_, error);
    if (error) return false;
    const fs::path source = VERIDER_SOURCE_DIR;
    std::vector<fs::path> inputs = {build / "verider",          build / "verider-names",
                                    build / "man" / "verider.1", build / "man" / "verider-names.1",
                                    build / "CPackConfig.cmake", build / "cmake_install.cmake",
                                    source / "CMakeLists.txt",   source / "LICENSE",
                                    source / "packaging"};
    for (const auto& entry : fs::directory_iterator(source / "packaging")) inputs.push_back(entry.path());
    for (const fs::path& input : inputs) {
      const auto changed = fs::last_write_time(input, error);
      if (error || changed >= made) return false;
    }
    return true;
  }

  static void TearDownTestSuite() {
    unpacked_.reset();
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_EQ(build_failure_, "");
  }

  static std::string unpacked(const std::string& path) { return unpacked_->host(path); }

  static std::string field(const std::string& name) {
    const ProcessResult shown = tool({"dpkg-deb", "--field", deb_.string(), name});
    EXPECT_EQ(shown.status, 0) << shown.errors;
    return shown.output;
  }

  static std::string gunzipped(const std::string& path) {
    const ProcessResult out = tool({"gzip", "-dc", unpacked(path)});
    EXPECT_EQ(out.status, 0) << path << ": " << out.errors;
    return out.output;
  }

  static inline std::string skip_reason_;
  static inline std::string build_failure_;
  static inline std::string architecture_;
  static inline fs::path deb_;
  static inline std::unique_ptr<TempDir> unpacked_;
  static inline int lock_ = -1;
};

TEST_F(Package, HoldsTheCommandsPagesCopyrightAndChangelogAsDebianShipsThem) {
  // dpkg-deb -c: "-rwxr-xr-x root/root 231944 2026-12-25 08:54 ./usr/bin/verider".
  const ProcessResult contents = tool({"dpkg-deb", "--contents", deb_.string()});
  ASSERT_EQ(contents.status, 0) << contents.errors;
  std::set<std::string> files;
  std::istringstream lines(contents.output);
  for (std::string mode, owner, size, day, time, path; lines >> mode >> owner >> size >> day >> time >> path;) {
    SCOPED_TRACE(path);
    EXPECT_EQ(owner, "root/root");
    if (mode.starts_with('-')) {
      files.insert(path);
      EXPECT_EQ(mode, path.starts_with("./usr/bin/") ? "-rwxr-xr-x" : "-rw-r--r--");
    }
  }
  std::set<std::string> expected = {
      "./usr/bin/verider",
      "./usr/bin/verider-names",
      "./usr/share/man/man1/verider.1.gz",
      "./usr/share/man/man1/verider-names.1.gz",
      "./usr/share/doc/verider/copyright",
      "./usr/share/doc/verider/changelog.gz",
  };
  // lintian takes a static position-independent executable for a shared
  // library without its prerequisites: the package overrides that, saying why.
  const bool static_verider = testing::statically_linked(unpacked("usr/bin/verider"));
  if (static_verider) expected.insert("./usr/share/lintian/overrides/verider");
  EXPECT_EQ(files, expected);
  if (static_verider) {
    const std::string overrides = read_file(unpacked("usr/share/lintian/overrides/verider"));
    EXPECT_NE(overrides.find("\nverider: shared-library-lacks-prerequisites [usr/bin/verider]\n"), std::string::npos)
        << overrides;
  }

  for (const std::string page : {"verider.1", "verider-names.1"}) {
    SCOPED_TRACE(page);
    const std::string path = "usr/share/man/man1/" + page + ".gz";
    // gzip -n: no file name (flag bit 3) and no time stamp (bytes 4 to 7).
    const std::string compressed = read_file(unpacked(path));
    ASSERT_GE(compressed.size(), 10u);
    EXPECT_EQ(compressed[3] & 0x08, 0);
    EXPECT_EQ(compressed.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(gunzipped(path), read_file(fs::path(VERIDER_BUILD_DIR) / "man" / page));
  }
  EXPECT_EQ(first_line(gunzipped("usr/share/doc/verider/changelog.gz")),
            "verider (" + kVersion + ") unstable; urgency=medium");
  const std::string copyright = read_file(unpacked("usr/share/doc/verider/copyright"));
  EXPECT_EQ(first_line(copyright), "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  EXPECT_NE(copyright.find("\nFiles: *\n"), std::string::npos);
  EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos);
}

TEST_F(Package, ControlFieldsNameThePackageAndItsDependencies) {
  const struct {
    const char* name;
    std::string value;
  } fields[] = {
      {"Package", "verider"}, {"Version", kVersion}, {"Architecture", architecture_},
      {"Section", "utils"},   {"Priority", "optional"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(field(f.name), f.value + "\n");
  }
  EXPECT_NE(field("Maintainer").find(" <"), std::string::npos);
  // Computed from the binaries by dpkg-shlibdeps.
  const std::string depends = field("Depends");
  EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
  EXPECT_NE(depends.find("libstdc++6 (>= "), std::string::npos) << depends;
  // A short description, then a long one of lines indented by a blank.
  const std::string description = field("Description");
  EXPECT_EQ(first_line(description), "copy the summary section out of a DOS text report");
  EXPECT_NE(description.find("\n verider reads a DOS-style text report"), std::string::npos) << description;
  EXPECT_NE(description.find("\n .\n verider-names lists"), std::string::npos) << description;
}

TEST_F(Package, UnpackedCommandsRunOnTheSampleReport) {
  // The packaged verider gives the summary and echo that the tested one gives.
  TempDir packaged, built;
  for (const TempDir* dir : {&packaged, &built}) {
    fs::copy_file(fs::path(VERIDER_SOURCE_DIR) / "samples" / "REPORT.TXT", dir->path() / "REPORT.TXT");
  }
  const ProcessResult run = run_process(packaged.path(), {unpacked("usr/bin/verider"), "REPORT.TXT,SUMMARY.TXT"});
  const ProcessResult reference = run_process(built.path(), {VERIDER_BINARY, "REPORT.TXT,SUMMARY.TXT"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(reference.status, 0);
  EXPECT_NE(run.output.find("S U M M A R Y"), std::string::npos);
  EXPECT_EQ(run.output, reference.output);
  EXPECT_EQ(packaged.read("SUMMARY.TXT"), run.output);
  EXPECT_EQ(packaged.read("SUMMARY.TXT"), built.read("SUMMARY.TXT"));

  const ProcessResult version = run_process("/", {unpacked("usr/bin/verider-names"), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "verider-names (verider) " + kVersion + "\n");
}

TEST_F(Package, CommandsAreStrippedAndHardened) {
  if (!have_command("readelf")) GTEST_SKIP() << "readelf is not installed (package binutils)";
  // verider, run once per report, is a static position-independent
  // executable where the toolchain links one, for its start-up;
  // verider-names uses the shared libraries.
  EXPECT_EQ(testing::statically_linked(unpacked("usr/bin/verider")), VERIDER_STATIC_PIE != 0);
  EXPECT_FALSE(testing::statically_linked(unpacked("usr/bin/verider-names")));
  for (const char* command : {"usr/bin/verider", "usr/bin/verider-names"}) {
    SCOPED_TRACE(command);
    const std::string binary = unpacked(command);
    const ProcessResult header = tool({"readelf", "--file-header", binary});
    const ProcessResult dynamic = tool({"readelf", "--dynamic", binary});
    const ProcessResult segments = tool({"readelf", "--wide", "--segments", binary});
    const ProcessResult sections = tool({"readelf", "--wide", "--sections", binary});
    // The stack protector's failure routine: called through the dynamic
    // symbols of a shared C library, or linked in from a static one, as the
    // build's binary, before it is stripped, names it.
    const bool linked_in = testing::statically_linked(binary);
    const ProcessResult symbols =
        linked_in ? tool({"readelf", "--wide", "--syms", (deb_.parent_path() / fs::path(command).filename()).string()})
                  : tool({"readelf", "--wide", "--dyn-syms", binary});
    // Position-independent, bound at start-up, its relocations read-only
    // after that, and the stack protector's failure routine linked in.
    EXPECT_NE(header.output.find("DYN (Position-Independent Executable file)"), std::string::npos) << header.output;
    EXPECT_NE(dynamic.output.find("BIND_NOW"), std::string::npos) << dynamic.output;
    EXPECT_NE(dynamic.output.find("Flags: NOW PIE"), std::string::npos) << dynamic.output;
    EXPECT_NE(segments.output.find("GNU_RELRO"), std::string::npos);
    EXPECT_NE(symbols.output.find(linked_in ? " __stack_chk_fail\n" : " __stack_chk_fail@"), std::string::npos);
    // Stripped as Debian strips: no symbol table, no .comment.
    EXPECT_EQ(sections.output.find(" .symtab "), std::string::npos);
    EXPECT_EQ(sections.output.find(" .comment "), std::string::npos);
  }
}

}  // namespace
}  // namespace verider
