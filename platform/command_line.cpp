#include "platform/command_line.h"

#include <string_view>

namespace platform {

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

}  // namespace platform
