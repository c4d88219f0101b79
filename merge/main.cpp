/*
 * Passes the command line, the program's fixed texts and the merge's entry point, sidebind::run,
 * to platform::run_main, whose result becomes the exit status.
 */
#include "merge/sidebind.h"
#include "platform/command_line.h"

namespace {

// The literals join into one string, so each line needs its own \n.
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

const char* const kRefusal =
    "sidebind takes no arguments; it reads the image's name from standard input.\n"
    "Type sidebind and then the name, or: echo new.fds | sidebind. See sidebind --help.\n";

}  // namespace

int main(int argc, char** argv) {
  // The two texts have the same type: swapped, they would still compile, and each would show in
  // the other's place.
  return platform::run_main(argc, argv, {"sidebind", SIDES_VERSION, kHelp, kRefusal}, sidebind::run);
}
