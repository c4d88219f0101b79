// What the command line asks of a program that takes no arguments: nothing
// (the usual run), its help, its version, or something it does not take.
#pragma once

#include <istream>
#include <string_view>

#include "platform/console.h"
#include "platform/file_system.h"

namespace platform {

// What a program says of itself on its command line.
struct Usage {
  std::string_view name;     // "sidecarve"
  std::string_view version;  // "2.0"
  std::string_view help;     // the whole --help text
  std::string_view refusal;  // what an argument it does not take is told
};

// Answers the command line: the help or the version, without a wait (exit
// status 0); any other argument with its refusal and the wait, which keeps a
// console window opened for the program readable (exit status 2). Returns
// -1 when there is no argument and the program is to run.
int answer_command_line(int argc, const char* const* argv, Console& console, const Usage& usage);

// A program's entry point, as both programs have one: the name from `in`,
// the console, the current folder through `files`; returns the exit status.
using EntryPoint = int (*)(std::istream& in, Console& console, FileSystem& files);

// The whole of a program's main(): the console on standard output (waiting
// for a key when standard input is a terminal, escaping control bytes when
// standard output is one), the command line answered, then `run` on
// standard input and the real file system.
int run_main(int argc, const char* const* argv, const Usage& usage, EntryPoint run);

}  // namespace platform
