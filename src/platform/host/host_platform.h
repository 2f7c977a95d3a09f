#pragma once
// The machine verider runs on under Linux: the console, and the host DOS
// and BIOS services that share it, with the signal dispositions of a run.
// It sits on the host's rooms, sys (system calls, signals) < console < dos,
// which stay out of this header.

#include "platform/platform.h"

namespace verider {

/// The whole process: a command line (the arguments joined by single blanks)
/// longer than the 126 bytes DOS passes is refused with a message on
/// standard error and status 2 before anything is read or written;
/// otherwise the host platform is made and runs `program`. The status is the
/// program's own, unless standard output lost bytes to anything but a closed
/// pipe (a standard output closed at start loses every byte), which is told
/// once on standard error after the run and makes it 3 (a run-time error
/// keeps 255). A failure the program told is written on standard error
/// last, in one line, when standard output is no terminal and standard
/// error is neither standard output's file nor where the report went
/// already. No message goes to standard error when it leads into one of the
/// run's files. No memory for making the platform: a
/// message on standard error and status 255. Nothing ends with an uncaught
/// exception: when not even an exception fits in memory, the run ends at
/// once with the message and 255, its summary's waiting bytes written and
/// the terminal given back.
int run_on_host(int argc, char** argv, int (*program)(Platform&));

}  // namespace verider
