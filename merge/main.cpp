#include <iostream>

#include "merge/sidebind.h"
#include "platform/command_line.h"
#include "platform/console.h"

namespace {

const char* const kHelp =
    "Usage: sidebind\n"
    "Builds a Famicom Disk System disk image from filelist.txt and the data\n"
    "files that sidecarve wrote into the current folder, each file's size taken\n"
    "from its data file, after taking the files that except.txt names afresh\n"
    "out of existing images. It reads the image's name from standard input\n"
    "(type it, or: echo new.fds | sidebind) and replaces that image whole, or\n"
    "leaves it as it was. It stops at set points until a key is pressed.\n"
    "The manual: man sidebind, man sidefiles (on Windows, manual\\sidebind.txt\n"
    "and manual\\sidefiles.txt).\n";

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  platform::Console console{platform::standard_output(), platform::standard_input_is_terminal()};
  console.escape_controls = platform::standard_output_is_terminal();
  switch (platform::what_is_asked(argc, argv)) {
    case platform::Asked::help:
      console.out << kHelp;
      console.out.flush();
      return 0;
    case platform::Asked::version:
      console.out << "sidebind " SIDES_VERSION "\n";
      console.out.flush();
      return 0;
    case platform::Asked::unknown:
      // The wait keeps a console window opened for the program readable.
      console.out << "sidebind takes no arguments; it reads the image's name from standard input.\n"
                     "Type sidebind and then the name, or: echo new.fds | sidebind. See sidebind --help.\n";
      console.wait();
      console.out.flush();
      return 2;
    case platform::Asked::run:
      break;
  }
  const int status = sidebind::run(platform::standard_input(), console);
  console.out.flush();
  return status;
}
