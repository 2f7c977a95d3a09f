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

.PHONY: demo test install configure release sanitize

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

test: override CMAKE_FLAGS += -DVERIDER_WERROR=ON -DBUILD_TESTING=ON
test: configure
	@cmake --build $(BUILD)
	@cd $(BUILD) && ctest --output-on-failure

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# in its own build directory; any report fails the run.
SANITIZE_BUILD ?= build-sanitize
SANITIZER_OPTIONS = halt_on_error=1:abort_on_error=0:print_stacktrace=1
sanitize:
	@$(MAKE) --no-print-directory configure BUILD=$(SANITIZE_BUILD) CMAKE_FLAGS="-DVERIDER_WERROR=ON -DBUILD_TESTING=ON -DVERIDER_SANITIZE=ON"
	@cmake --build $(SANITIZE_BUILD)
	@cd $(SANITIZE_BUILD) && ASAN_OPTIONS=$(SANITIZER_OPTIONS):detect_leaks=1 UBSAN_OPTIONS=$(SANITIZER_OPTIONS) \
	  ctest --output-on-failure
