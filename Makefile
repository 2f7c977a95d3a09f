# The two commands: `make demo` and `make test`.
# make test builds everything in $(BUILD) with warnings as errors. make demo
# and make install use a user's build in $(RELEASE_BUILD): the two commands
# alone, built for release, where warnings stay warnings and no GoogleTest is
# needed. Each has its own directory, so neither rebuilds the other's work.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
RELEASE_BUILD ?= build-release
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
TEST_JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: demo test install package configure release commands sanitize fuzz bench cross-test emulated-test

configure:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

release:
	@cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVERIDER_WERROR=OFF -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_BUILD)

# Run from inside the build directory: its name is no 8.3 name.
demo: release
	@echo '$$ cd $(RELEASE_BUILD) && ./verider ../samples/REPORT.TXT,SUMMARY.TXT   (echo shown through iconv, code page 437 to UTF-8)'
	@cd $(RELEASE_BUILD) && bash -c 'set -o pipefail; ./verider ../samples/REPORT.TXT,SUMMARY.TXT | iconv -f CP437 -t UTF-8 | tr -d "\r"'
	@echo "summary file $(RELEASE_BUILD)/SUMMARY.TXT: $$(wc -c < $(RELEASE_BUILD)/SUMMARY.TXT) bytes, CR LF line ends, code page 437"

# DESTDIR, when set, is put in front of PREFIX, as packagers expect.
install: release
	@cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

# The Debian package of the release build, $(RELEASE_BUILD)/verider_<version>_<arch>.deb,
# for `apt install ./verider_<version>_<arch>.deb`. CPack needs dpkg-shlibdeps
# (dpkg-dev) and file to compute the package's dependencies.
package: release
	@cmake --build $(RELEASE_BUILD) --target package

# The two commands alone, warnings as errors, in $(BUILD) built as
# $(BUILD_TYPE): CI builds them so in every build type.
commands: override CMAKE_FLAGS += -DVERIDER_WERROR=ON -DBUILD_TESTING=OFF
commands: configure
	@cmake --build $(BUILD) --target verider verider-names

test: override CMAKE_FLAGS += -DVERIDER_WERROR=ON -DBUILD_TESTING=ON
# Every test, side by side: each is its own CTest entry with a time limit
# (ctest -L sim, -L host or -L e2e in $(BUILD) runs one tier).
test: configure
	@cmake --build $(BUILD)
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# The tests that a run in $(1) skipped, each with the reason it gave.
print_skipped = awk '/^\[ RUN      \]/ { name = $$4 } /: Skipped$$/ { getline reason; print "skipped " name ": " reason }' \
  $(1)/Testing/Temporary/LastTest.log

# The whole test suite cross-built for another processor, ARCH, in
# build-$(ARCH)/ (warnings as errors, GoogleTest built from the sources in
# GTEST_SOURCES), and run there under qemu-user: every tier, the tests and
# the commands they start alike emulated, after the way the scans take
# there has been named (WAY, when given, is the way they must take).
ARCH ?= arm64
CROSS_BUILD ?= build-$(ARCH)
GTEST_SOURCES ?= /usr/src/googletest/googletest
TOOLCHAIN_arm64 = cmake/aarch64-linux-gnu.cmake
cross-test:
	@test -n "$(TOOLCHAIN_$(ARCH))" || { echo "cross-test: no toolchain for ARCH=$(ARCH) (arm64 only)"; exit 2; }
	@$(MAKE) --no-print-directory configure BUILD=$(CROSS_BUILD) \
	  CMAKE_FLAGS="-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/$(TOOLCHAIN_$(ARCH)) -DVERIDER_GTEST_SOURCE_DIR=$(GTEST_SOURCES) -DVERIDER_WERROR=ON -DBUILD_TESTING=ON $(CMAKE_FLAGS)"
	@cmake --build $(CROSS_BUILD)
	@way=$$($(CROSS_BUILD)/run-emulated $(CROSS_BUILD)/verider_scan_way) && echo "$(ARCH): the scans take the $$way way" && \
	  { [ -z "$(WAY)" ] || [ "$$way" = "$(WAY)" ] || { echo "expected the $(WAY) way"; exit 1; }; }
	@cd $(CROSS_BUILD) && ctest --output-on-failure -j $(TEST_JOBS)
	@$(call print_skipped,$(CROSS_BUILD))

# The end-to-end tests of $(BUILD) once more with verider and verider-names
# run by qemu-x86_64 as processor CPU (a model qemu's TCG gives whole, e.g.
# qemu64 for SSE2 alone), so that the commands' own choice of scan takes
# the way that processor offers; WAY, when given, is the way it must take.
# Left out: the terminal tests, which test nothing a processor changes and
# which qemu-x86_64 7.2 cannot run (it enters a signal handler with the
# stack 8 bytes off its 16-byte alignment, and the program's handlers
# fault), and those that look at what was built rather than run it: the
# install, the package, the sources, the pages, the version, the
# control-flow marks.
CPU ?=
WAY ?=
EMULATED_E2E_LEFT_OUT = ^(Terminal|Install|Package|Layering|ManualPages|Version|ControlFlowProtection)\.
emulated-test: override CMAKE_FLAGS += -DVERIDER_WERROR=ON -DBUILD_TESTING=ON
emulated-test: configure
	@test -n "$(CPU)" || { echo "emulated-test: name a processor model, e.g. CPU=qemu64"; exit 2; }
	@cmake --build $(BUILD)
	@said=$$(qemu-x86_64 -cpu '$(CPU)' /bin/true 2>&1) && [ -z "$$said" ] || \
	  { echo "qemu-x86_64 -cpu $(CPU): $${said:-fails}"; exit 1; }
	@way=$$(qemu-x86_64 -cpu '$(CPU)' $(BUILD)/verider_scan_way) && echo "$(CPU): the scans take the $$way way" && \
	  { [ -z "$(WAY)" ] || [ "$$way" = "$(WAY)" ] || { echo "expected the $(WAY) way"; exit 1; }; }
	@cd $(BUILD) && VERIDER_EMULATOR="qemu-x86_64 -cpu $(CPU)" ctest --output-on-failure -j $(TEST_JOBS) -L e2e -E '$(EMULATED_E2E_LEFT_OUT)'
	@$(call print_skipped,$(BUILD))

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# in its own build directory; any report fails the run.
SANITIZE_BUILD ?= build-sanitize
SANITIZER_OPTIONS = halt_on_error=1:abort_on_error=0:print_stacktrace=1
sanitize:
	@ASAN_OPTIONS=$(SANITIZER_OPTIONS):detect_leaks=1 UBSAN_OPTIONS=$(SANITIZER_OPTIONS) \
	  $(MAKE) --no-print-directory test BUILD=$(SANITIZE_BUILD) CMAKE_FLAGS="$(CMAKE_FLAGS) -DVERIDER_SANITIZE=ON"

# Each libFuzzer target for FUZZ_SECONDS seconds, starting from its seed
# corpus in fuzz/corpus/<target>; new inputs go to the build directory, and
# a failing input is written there too (crash-*, timeout-*).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = names line_reader run
fuzz:
	@$(MAKE) --no-print-directory configure BUILD=$(FUZZ_BUILD) CMAKE_FLAGS="-DCMAKE_CXX_COMPILER=clang++ -DVERIDER_WERROR=ON -DBUILD_TESTING=OFF -DVERIDER_FUZZ=ON"
	@cmake --build $(FUZZ_BUILD) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$target && \
	  echo "fuzzing $$target for $(FUZZ_SECONDS) s" && \
	  ASAN_OPTIONS=$(SANITIZER_OPTIONS) UBSAN_OPTIONS=$(SANITIZER_OPTIONS) \
	    $(FUZZ_BUILD)/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/$$target fuzz/corpus/$$target 2>$(FUZZ_BUILD)/fuzz_$$target.log \
	    || { tail -40 $(FUZZ_BUILD)/fuzz_$$target.log; exit 1; }; \
	  grep -E "^(stat::number_of_executed_units|Done)" $(FUZZ_BUILD)/fuzz_$$target.log; \
	done

# Times verider, and each scan way through the bench's harness, against the
# read alone, a read-and-memchr floor, dd, grep, ripgrep, awk, sed and cat on
# generated reports of every class the speed targets name, on copies, under
# xargs -P, in directories of 10 to 1,000,000 files and at start-up (see
# HACKING.md: six and a half minutes in the latest run, 4 GB and 1.1 million
# inodes in $TMPDIR; not part of make test). BENCH=quick runs every row on smaller reports and
# directories, in fewer rounds, for trying the bench.
BENCH ?=
bench: release
	@cmake --build $(RELEASE_BUILD) --target verider_ways
	@bench/run $(if $(filter quick,$(BENCH)),--quick) $(RELEASE_BUILD)/verider
