#include <iostream>

#include "platform/command_line.h"
#include "platform/console.h"
#include "split/sidecarve.h"

namespace {

const char* const kHelp =
    "Usage: sidecarve\n"
    "Takes a Famicom Disk System disk image apart, for editing. It reads the\n"
    "image's name from standard input (type it, or: echo game.fds | sidecarve),\n"
    "then writes into the current folder filelist.txt, the manifest of every\n"
    "field, and one data file per disk file: 00.dka, 01.dka, ... for side a,\n"
    "00.dkb, ... for side b. It stops at set points until a key is pressed.\n"
    "sidebind builds the image again. The manual: man sidecarve, man sidefiles\n"
    "(on Windows, manual\\sidecarve.txt and manual\\sidefiles.txt).\n";

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  platform::Console console{platform::standard_output(), platform::standard_input_is_terminal()};
  console.escape_controls = platform::standard_output_is_terminal();
  const int answered = platform::answer_command_line(
      argc, argv, console, {"sidecarve", SIDES_VERSION, kHelp, "echo game.fds | sidecarve"});
  if (answered >= 0) return answered;
  const int status = sidecarve::run(platform::standard_input(), console);
  console.out.flush();
  return status;
}
