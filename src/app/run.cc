#include "app/run.h"

#include <new>
#include <string_view>

#include "app/failure_line.h"
#include "app/main_routine.h"
#include "files/files.h"
#include "output/line_end.h"
#include "output/print.h"
#include "output/screen.h"
#include "platform/exit_status.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/taken_over.h"

namespace verider {

namespace {

void console_text(Dos& dos, std::string_view text) {
  for (const char c : text) dos.console_output(static_cast<uint8_t>(c));
}

// Function 40h on handle 1, unchecked as DOS leaves it.
void standard_output_text(Dos& dos, std::string_view text) {
  (void)dos.write(kStdout, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void console_hex4(Dos& dos, uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) dos.console_output(static_cast<uint8_t>(kDigits[(value >> shift) & 0xF]));
}

void failure_report(Dos& dos, uint16_t error, uint16_t offset) {
  console_text(dos, kLineEnd);
  console_text(dos, messages::error_text(error));
  if (is_memory_damage(error)) {
    // Damaged memory has no location worth telling.
    console_text(dos, kLineEnd);
    return;
  }
  console_text(dos, messages::kIn);
  console_text(dos, messages::kModule);
  console_text(dos, messages::kModuleName);
  console_text(dos, messages::kAtAddress);
  console_hex4(dos, kCodeSegment);
  console_text(dos, ":");
  console_hex4(dos, offset);
  console_text(dos, kLineEnd);
}

// A handle is the console when DOS reports a character device that is the
// console input or output device; anything else counts as redirected.
bool is_redirected(Dos& dos, Handle handle) {
  const DosResult<uint16_t> info = dos.device_info(handle);
  if (!info) return true;
  return (info.value() & device_bits::kCharacterDevice) == 0 ||
         (info.value() & (device_bits::kConsoleInput | device_bits::kConsoleOutput)) == 0;
}

// Prints the text of NO87 (without its leading blanks) before anything else.
// Returns whether NO87 is set at all: then no coprocessor is used.
bool show_no87(Dos& dos) {
  constexpr std::string_view kNo87 = "NO87=";
  for (const std::string& entry : dos.environment()) {
    if (entry.compare(0, kNo87.size(), kNo87) != 0) continue;
    std::string_view value = std::string_view(entry).substr(kNo87.size());
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (!value.empty()) {
      standard_output_text(dos, value);
      standard_output_text(dos, kLineEnd);
    }
    return true;
  }
  return false;
}

void key_prompt(Dos& dos) {
  console_text(dos, kLineEnd);
  console_text(dos, messages::kHitAnyKey);
  (void)dos.flush_and_wait_key();
  dos.flush_keyboard();
  console_text(dos, kLineEnd);
}

// The number of the run-time error that ends `step`, 0 when it ends
// normally (no error has the number 0); running out of host memory is
// error 7.
template <class F>
uint16_t failure_of(F&& step) {
  try {
    step();
  } catch (const RunTimeError& error) {
    return error.number;
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
  return 0;
}

// The run from the take-over of the interrupt handlers to the process end.
int start_and_run(Platform& platform, TakenOver& taken_over) {
  Dos& dos = platform.dos;
  taken_over.note_divide_error();
  const bool no87 = show_no87(dos);
  taken_over.take_floating_point(!no87 && (platform.bios.equipment_list() & equipment::kCoprocessor) != 0);
  taken_over.take_break_exit();
  taken_over.take_traps();
  const bool redirected_output = is_redirected(dos, kStdout);
  const bool redirected_input = is_redirected(dos, kStdin);
  taken_over.switch_break_checking_off();

  Files files(dos, platform.bios);
  // A console that cannot show the display gets the screen's bytes as
  // redirected output would.
  const ScreenOutput screen_output = redirected_output || !platform.bios.console_shows_display()
                                         ? ScreenOutput::redirected
                                         : ScreenOutput::display;
  Screen screen(dos, platform.bios, screen_output);
  Printer printer(files, screen);
  MainRoutine routine{dos, files, printer};

  // From here on every failure takes the failure path; a host that runs out
  // of memory fails the step the main routine stands at.
  uint8_t exit_code = exit_status::kSuccess;
  uint16_t failure = failure_of([&] {
    exit_code = main_routine(routine).exit_code;
    // The normal end closes whatever is still open, as a failure does.
    files.close_all();
  });
  // The first failure is what ended the run, whatever the closing adds.
  const FailureLine ended_with = failure != 0                           ? run_time_error_line(failure, routine.site)
                                 : exit_code == exit_status::kNotFound ? routine.not_found
                                                                       : FailureLine{};
  if (failure != 0) {
    exit_code = exit_status::kFailure;
    // A failure while the files are closed is reported too, and the closing
    // goes on with whatever is still open.
    for (;;) {
      failure_report(dos, failure, routine.site);
      const uint16_t again = failure_of([&] { files.close_all(); });
      if (again == 0) break;
      failure = again;
    }
  }
  // After damaged memory the run ends at once: no key is awaited, and the
  // BREAK setting and the display are left as they are.
  if (!is_memory_damage(failure)) {
    if (failure != 0 && !redirected_output && !redirected_input) key_prompt(dos);
    screen.give_back();
    taken_over.give_back_break_checking();
  }
  taken_over.give_back_vectors();
  if (!ended_with.empty()) dos.tell_failure(ended_with.text());
  dos.terminate(exit_code);
  return exit_code;
}

}  // namespace

int run(Platform& platform) {
  Dos& dos = platform.dos;
  const DosVersion version = dos.version();
  if (version.major < 2) {
    // DOS 1 knows no exit status.
    dos.terminate(exit_status::kSuccess);
    return exit_status::kSuccess;
  }
  if (version.major == 2 && version.minor < 10) {
    console_text(dos, kLineEnd);
    console_text(dos, messages::kRunTimeError);
    console_text(dos, messages::kR6004);
    console_text(dos, kLineEnd);
    console_text(dos, messages::kDosTooOld);
    dos.terminate(exit_status::kFailure);
    return exit_status::kFailure;
  }
  TakenOver taken_over(dos, kCodeSegment);
  try {
    return start_and_run(platform, taken_over);
  } catch (const std::bad_alloc&) {
    // Out of memory before the main routine could start, or in the end
    // sequence: what was taken over goes back and the process ends, and the
    // caller tells why.
    taken_over.give_back_break_checking();
    taken_over.give_back_vectors();
    dos.terminate(exit_status::kFailure);
    throw;
  }
}

}  // namespace verider
