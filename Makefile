# The two commands: `make demo` and `make test`.
BUILD ?= build

.PHONY: demo test configure

configure:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

demo: configure
	@cmake --build $(BUILD) --target verider
	@echo '$$ verider samples/REPORT.TXT,$(BUILD)/SUMMARY.TXT   (echo shown through iconv, code page 437 to UTF-8)'
	@bash -c 'set -o pipefail; $(BUILD)/verider samples/REPORT.TXT,$(BUILD)/SUMMARY.TXT | iconv -f CP437 -t UTF-8 | tr -d "\r"'
	@echo "summary file $(BUILD)/SUMMARY.TXT: $$(wc -c < $(BUILD)/SUMMARY.TXT) bytes, CR LF line ends, code page 437"

test: configure
	@cmake --build $(BUILD)
	@cd $(BUILD) && ctest --output-on-failure
