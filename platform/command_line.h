// What the command line asks of a program that takes no arguments: nothing
// (the usual run), its help, its version, or something it does not take.
#pragma once

namespace platform {

enum class Asked { run, help, version, unknown };

// "--help" and "-h" (and on Windows "/?") ask for help, "--version" for the
// version; any other argument, or more than one, is unknown.
Asked what_is_asked(int argc, const char* const* argv);

}  // namespace platform
