// The wait on a POSIX terminal: the terminal is put into raw mode (no echo,
// no Enter needed) for one key, and handed back as it was however the wait
// ends, a signal included.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "platform/console.h"
#include "platform/name_rules.h"

namespace platform {

namespace {

// How long the bytes after a key's first one may take to arrive: a terminal
// sends an arrow key or a multi-byte character all at once, so a gap this
// long means the key is over (an Esc press alone, say).
constexpr int kRestOfKeyMilliseconds = 50;

// The terminal as it was before the wait, and as the wait wants it. The
// signal handlers below use them, so they live at namespace scope.
struct termios saved_terminal;
struct termios raw_terminal;
volatile std::sig_atomic_t terminal_is_raw = 0;

void hand_terminal_back() { tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal); }

// The files to remove when a signal ends the run at a wait, one after
// another, each ended by a NUL, the list by an empty name; kept in a plain
// array, as a signal handler may only read it. Room for a split's every
// staging file, or one image's name of any length.
char unfinished_files[256 * 1024];
std::size_t unfinished_used = 0;

// Removes each file of the list; only calls a signal handler may make.
void remove_unfinished_files() {
  for (std::size_t at = 0; unfinished_files[at] != '\0';) {
    unlink(unfinished_files + at);
    while (unfinished_files[at] != '\0') ++at;
    ++at;
  }
}

void unblock(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// A signal whose default action ends the program: the terminal goes back as
// it was (and a file of no further use goes), then the signal does what it
// would have done.
extern "C" void on_ending_signal(int signal_number) {
  if (terminal_is_raw) hand_terminal_back();
  remove_unfinished_files();
  std::signal(signal_number, SIG_DFL);
  unblock(signal_number);
  std::raise(signal_number);
}

extern "C" void on_stop_signal(int signal_number);

void catch_signal(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read below sees EINTR and looks again
  sigaction(signal_number, &action, nullptr);
}

// SIGTSTP (Ctrl-Z), and SIGTTIN and SIGTTOU: the terminal goes back to the
// shell as it was while we are stopped; once continued, the wait takes up
// raw mode again.
extern "C" void on_stop_signal(int signal_number) {
  if (terminal_is_raw) hand_terminal_back();
  std::signal(signal_number, SIG_DFL);
  unblock(signal_number);
  std::raise(signal_number);  // stops here until SIGCONT
  catch_signal(signal_number, on_stop_signal);
  if (terminal_is_raw) tcsetattr(STDIN_FILENO, TCSANOW, &raw_terminal);
}

// SIGCONT, after any stop (SIGSTOP too, which cannot be caught): raw mode
// again, and the prompt shown again, since the shell has written over the
// screen meanwhile.
extern "C" void on_continue_signal(int) {
  if (!terminal_is_raw) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw_terminal);
  const ssize_t shown = write(STDOUT_FILENO, kWaitPrompt, std::strlen(kWaitPrompt));
  (void)shown;  // nothing to do if the terminal is gone
}

// Every signal whose default action ends the program, and those that stop it.
constexpr int kEndingSignals[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGXFSZ, SIGPIPE, SIGABRT, SIGTRAP, SIGSYS,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The handlers above, for as long as the terminal is raw.
class SignalsDuringWait {
 public:
  SignalsDuringWait() {
    std::size_t slot = 0;
    for (const int signal_number : kEndingSignals) save(signal_number, on_ending_signal, slot++);
    for (const int signal_number : kStopSignals) save(signal_number, on_stop_signal, slot++);
    save(SIGCONT, on_continue_signal, slot++);
  }
  ~SignalsDuringWait() {
    std::size_t slot = 0;
    for (const int signal_number : kEndingSignals) sigaction(signal_number, &previous_[slot++], nullptr);
    for (const int signal_number : kStopSignals) sigaction(signal_number, &previous_[slot++], nullptr);
    sigaction(SIGCONT, &previous_[slot++], nullptr);
  }
  SignalsDuringWait(const SignalsDuringWait&) = delete;
  SignalsDuringWait& operator=(const SignalsDuringWait&) = delete;

 private:
  void save(int signal_number, void (*handler)(int), std::size_t slot) {
    sigaction(signal_number, nullptr, &previous_[slot]);
    // A signal the program was started ignoring stays ignored.
    if (previous_[slot].sa_handler != SIG_IGN) catch_signal(signal_number, handler);
  }
  struct sigaction previous_[std::size(kEndingSignals) + std::size(kStopSignals) + 1];
};

// One byte from the terminal; -1 when none comes within `milliseconds`
// (-1: wait for ever), or the input has ended.
int next_byte(int milliseconds) {
  for (;;) {
    if (milliseconds >= 0) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&input, 1, milliseconds);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
    }
    unsigned char byte;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;  // a signal that did not end us
    return -1;
  }
}

void rest_of_character(int lead) {
  for (int i = utf8_continuation_bytes(static_cast<unsigned char>(lead)); i > 0; --i)
    if (next_byte(kRestOfKeyMilliseconds) < 0) return;
}

// After an Esc: a control sequence (ESC [ ... final byte: arrows, F5 and up,
// Home, Delete), an SS3 sequence (ESC O x: F1 to F4, the keypad), the Linux
// console's function keys (ESC [ [ x), or Alt with a key (ESC x).
void rest_of_escape_sequence() {
  const int second = next_byte(kRestOfKeyMilliseconds);
  if (second < 0) return;  // the Esc key alone
  if (second == 'O') {
    next_byte(kRestOfKeyMilliseconds);
    return;
  }
  if (second != '[') {
    rest_of_character(second);
    return;
  }
  for (int count = 0; count < 32; ++count) {
    const int byte = next_byte(kRestOfKeyMilliseconds);
    if (byte < 0) return;
    if (count == 0 && byte == '[') {
      next_byte(kRestOfKeyMilliseconds);
      return;
    }
    if (byte >= 0x40 && byte <= 0x7E) return;  // the final byte
  }
}

void read_one_key() {
  const int first = next_byte(-1);
  if (first == 0x1B)
    rest_of_escape_sequence();
  else if (first >= 0)
    rest_of_character(first);
}

}  // namespace

std::string typed_name_in_utf8(std::string bytes) { return bytes; }

void remove_if_interrupted(const std::string& name) {
  unfinished_used = 0;
  unfinished_files[0] = '\0';
  also_remove_if_interrupted(name);
}

void also_remove_if_interrupted(const std::string& name) {
  // A name that finds no room is not removed by a signal; the next run that
  // writes it removes it. A name with a NUL names no file.
  if (name.empty() || name.find('\0') != std::string::npos) return;
  if (unfinished_used + name.size() + 2 > sizeof unfinished_files) return;
  std::memcpy(unfinished_files + unfinished_used, name.data(), name.size());
  unfinished_used += name.size();
  unfinished_files[unfinished_used++] = '\0';
  unfinished_files[unfinished_used] = '\0';
}

void set_up_process() { std::signal(SIGXFSZ, SIG_IGN); }

bool standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::ostream& standard_output() { return std::cout; }

std::istream& standard_input() { return std::cin; }

void await_key_press(std::ostream& out) {
  // Caught before the prompt shows: a Ctrl-C pressed the moment it is seen
  // removes the unfinished file as well.
  SignalsDuringWait signals;
  out << kWaitPrompt;
  out.flush();
  if (tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
    raw_terminal = saved_terminal;
    raw_terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw_terminal.c_cc[VMIN] = 1;
    raw_terminal.c_cc[VTIME] = 0;
    terminal_is_raw = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_terminal) == 0) read_one_key();
    terminal_is_raw = 0;
    hand_terminal_back();
  }
  out << '\n';
}

}  // namespace platform
