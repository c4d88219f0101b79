/*
 * Hands the command line to platform::run_main with the program's name, version and two fixed
 * texts, and passes sidecarve::run uncalled as the work to do; run_main's result becomes the exit
 * status.
 */
#include "platform/command_line.h"
#include "split/sidecarve.h"

namespace {

// The manifest's and data files' names are spelt out by hand here, so a change to kManifestName or
// data_file_name() must be repeated in this text.
const char* const kHelp =
    "Usage: sidecarve\n"
    "Takes a Famicom Disk System disk image apart, for editing. It reads the\n"
    "image's name from standard input (type it, or: echo game.fds | sidecarve),\n"
    "then writes into the current folder filelist.txt, the manifest of every\n"
    "field, and one data file per disk file: 00.dka, 01.dka, ... for side a,\n"
    "00.dkb, ... for side b. It stops at set points until a key is pressed.\n"
    "sidebind builds the image again. The manual: man sidecarve, man sidefiles\n"
    "(on Windows, manual\\sidecarve.txt and manual\\sidefiles.txt).\n";

const char* const kRefusal =
    "sidecarve takes no arguments; it reads the image's name from standard input.\n"
    "Type sidecarve and then the name, or: echo game.fds | sidecarve. See sidecarve --help.\n";

}  // namespace

int main(int argc, char** argv) {
  return platform::run_main(argc, argv, {"sidecarve", SIDES_VERSION, kHelp, kRefusal}, sidecarve::run);
}
