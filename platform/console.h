// The console both programs talk through: one text stream, and the wait for a
// key press that stops a run at set points so the user can read what it said.
#pragma once

#include <ostream>

namespace platform {

inline constexpr const char* kWaitPrompt = "Press any key to continue . . . ";

struct Console {
  std::ostream& out;
  // True when standard input is a terminal: the wait then takes one key press.
  // Otherwise (a pipe, a file, /dev/null) it shows the prompt and goes on, so
  // scripted runs never hang.
  bool wait_for_key_press;

  // Prints the prompt, waits as above, then ends the line.
  void wait();
};

// Whether standard input is a terminal that a key can be read from.
bool standard_input_is_terminal();

}  // namespace platform
