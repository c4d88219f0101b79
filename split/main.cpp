#include <iostream>

#include "platform/console.h"
#include "split/sidecarve.h"

int main() {
  std::ios::sync_with_stdio(false);
  platform::Console console{platform::standard_output(), platform::standard_input_is_terminal()};
  console.escape_controls = platform::standard_output_is_terminal();
  const int status = sidecarve::run(platform::standard_input(), console);
  console.out.flush();
  return status;
}
