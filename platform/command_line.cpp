#include "platform/command_line.h"

#include <ios>
#include <string_view>

namespace platform {

namespace {

enum class Asked { run, help, version, unknown, dropped };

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
#if defined(_WIN32)
  // A file dropped on the .exe arrives as its one argument, a full path:
  // the person who dropped it has no console open, so the answer speaks of
  // one, not of standard input.
  if (!argument.empty() && argument[0] != '-' && argument[0] != '/') return Asked::dropped;
#endif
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
    case Asked::dropped:
      console.out << usage.name << " does not open a file dropped on it or named after it: it asks for the image's "
                  << "name once it runs.\nOpen a console in the image's folder, type " << usage.name
                  << ", then the image's name when it asks. README.txt shows how.\n";
      console.wait();
      console.out.flush();
      return 2;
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
