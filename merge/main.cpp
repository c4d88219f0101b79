#include <iostream>

#include "merge/sidebind.h"
#include "platform/console.h"

int main() {
  std::ios::sync_with_stdio(false);
  platform::Console console{platform::standard_output(), platform::standard_input_is_terminal()};
  console.escape_controls = platform::standard_output_is_terminal();
  const int status = sidebind::run(platform::standard_input(), console);
  console.out.flush();
  return status;
}
