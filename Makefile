# The two commands: `make demo` and `make test`.
BUILD ?= build

.PHONY: demo test configure

configure:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

demo: configure
	@cmake --build $(BUILD) --target verider
	@echo "verider samples/REPORT.TXT,build/SUMMARY.TXT"
	@$(BUILD)/verider samples/REPORT.TXT,$(BUILD)/SUMMARY.TXT; \
	  status=$$?; echo "exit status $$status; summary file $(BUILD)/SUMMARY.TXT:"; \
	  od -c $(BUILD)/SUMMARY.TXT | head -5; exit $$status

test: configure
	@cmake --build $(BUILD)
	@cd $(BUILD) && ctest --output-on-failure
