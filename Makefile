# The two commands: `make demo` and `make test`.
BUILD ?= build
# make test builds with warnings as errors; a user's own cmake build does not.
CMAKE_FLAGS ?=

.PHONY: demo test configure

configure:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

demo: configure
	@cmake --build $(BUILD) --target verider
	@echo '$$ verider samples/REPORT.TXT,$(BUILD)/SUMMARY.TXT   (echo shown through iconv, code page 437 to UTF-8)'
	@bash -c 'set -o pipefail; $(BUILD)/verider samples/REPORT.TXT,$(BUILD)/SUMMARY.TXT | iconv -f CP437 -t UTF-8 | tr -d "\r"'
	@echo "summary file $(BUILD)/SUMMARY.TXT: $$(wc -c < $(BUILD)/SUMMARY.TXT) bytes, CR LF line ends, code page 437"

test: CMAKE_FLAGS += -DVERIDER_WERROR=ON
test: configure
	@cmake --build $(BUILD)
	@cd $(BUILD) && ctest --output-on-failure
