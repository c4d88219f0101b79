#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)

bool standard_input_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

// In a console window the command processor's own pause shows the prompt,
// takes one key and ends the line.
void Console::wait() {
  out.flush();
  if (wait_for_key_press) {
    std::system("PAUSE");
    return;
  }
  out << kWaitPrompt << '\n';
}

#else

bool standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }

namespace {

// The terminal's settings while a key is awaited, so that a signal that ends
// the program during the wait can hand the terminal back as it was.
struct termios saved_terminal;
volatile std::sig_atomic_t terminal_is_raw = 0;

extern "C" void restore_terminal_and_reraise(int signal_number) {
  if (terminal_is_raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// One key, no Enter needed, nothing echoed.
void read_one_key() {
  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
  struct termios raw = saved_terminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  auto old_int = std::signal(SIGINT, restore_terminal_and_reraise);
  auto old_term = std::signal(SIGTERM, restore_terminal_and_reraise);
  auto old_hup = std::signal(SIGHUP, restore_terminal_and_reraise);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    terminal_is_raw = 1;
    unsigned char key;
    ssize_t got;
    do {
      got = read(STDIN_FILENO, &key, 1);
    } while (got < 0 && errno == EINTR);  // a signal that did not end us
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_is_raw = 0;
  }
  std::signal(SIGINT, old_int);
  std::signal(SIGTERM, old_term);
  std::signal(SIGHUP, old_hup);
}

}  // namespace

void Console::wait() {
  out << kWaitPrompt;
  out.flush();
  if (wait_for_key_press) read_one_key();
  out << '\n';
}

#endif

}  // namespace platform
