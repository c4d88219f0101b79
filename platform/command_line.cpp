#include "platform/command_line.h"

#include <ios>
#include <string_view>

namespace platform {

namespace {

enum class Asked { run, help, version, unknown };

// "--help" and "-h" (and on Windows "/?") ask for help, "--version" for the
// version; any other argument, or more than one, is unknown.
Asked what_is_asked(int argc, const char* const* argv) {
  if (argc <= 1) return Asked::run;
  if (argc > 2) return Asked::unknown;
  const std::string_view argument = argv[1];
  if (argument == "--help" || argument == "-h") return Asked::help;
#if defined(_WIN32)
  if (argument == "/?") return Asked::help;
#endif
  if (argument == "--version") return Asked::version;
  return Asked::unknown;
}

}  // namespace

int answer_command_line(int argc, const char* const* argv, Console& console, const Usage& usage) {
  switch (what_is_asked(argc, argv)) {
    case Asked::run:
      return -1;
    case Asked::help:
      console.out << usage.help;
      break;
    case Asked::version:
      console.out << usage.name << ' ' << usage.version << '\n';
      break;
    case Asked::unknown:
      console.out << usage.refusal;
      console.wait();
      console.out.flush();
      return 2;
  }
  console.out.flush();
  return 0;
}

int run_main(int argc, const char* const* argv, const Usage& usage, EntryPoint run) {
  set_up_process();
  std::ios::sync_with_stdio(false);
  Console console{standard_output(), standard_input_is_terminal()};
  console.escape_controls = standard_output_is_terminal();
  const int answered = answer_command_line(argc, argv, console, usage);
  if (answered >= 0) return answered;
  const int status = run(standard_input(), console, real_file_system());
  console.out.flush();
  return status;
}

}  // namespace platform
