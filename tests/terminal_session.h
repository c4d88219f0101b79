// A program run on a pseudo-terminal, as a user runs it in a terminal
// window: the terminal is its standard input, output and error and its
// controlling terminal, and the program runs as a foreground job under a
// small stand-in for a shell, so that Ctrl-Z can stop it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace testing_support {

class TerminalSession {
 public:
  // Starts `program` in the current folder.
  explicit TerminalSession(const std::string& program) : TerminalSession(std::vector<std::string>{program}) {}
  // Starts `command` (a program and its arguments: a launcher such as
  // wine64, then the program it starts) in the current folder.
  explicit TerminalSession(const std::vector<std::string>& command);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Keys pressed, as the terminal would send them; "\x03" is Ctrl-C.
  void type(const std::string& keys);
  // Everything the program has shown so far (the terminal adds CRs).
  std::string shown();
  // Waits until `text` has been shown, as terminal_text() gives what was
  // shown; false after `seconds`.
  bool await_shown(const std::string& text, int seconds = 120);
  // How many times the wait's prompt has been shown so far.
  int prompts();
  // Waits until the prompt has been shown `count` times in all; false after two minutes.
  bool await_prompts(int count);
  // Waits until the terminal is in the wait's raw mode (no line editing),
  // or out of it; false after two minutes.
  bool await_raw(bool raw);
  // The terminal's settings now, and as they were when the program started.
  termios settings();
  const termios& starting_settings() const { return starting_; }
  // Bytes typed that nobody has read: what a shell would find afterwards.
  int unread_input();

  void signal(int signal_number);
  // Waits until the program is stopped (Ctrl-Z); false after two minutes.
  bool await_stopped();
  // Waits for the program to end: its exit status, or 128 + the signal that ended it.
  int await_end();

 private:
  int master_ = -1;
  int terminal_ = -1;  // the program's side, kept open to look at its settings
  pid_t shell_ = -1;   // the stand-in for a shell
  pid_t program_ = -1;
  termios starting_{};
  std::string shown_;
};

// What a terminal shows, as text: control sequences (cursor moves, colours)
// and CRs taken out, blanks at the ends of lines too, since a console may
// draw those as cursor moves.
std::string terminal_text(const std::string& shown);

// Whether two terminal settings are the same in every flag and control character.
bool same_settings(const termios& a, const termios& b);

}  // namespace testing_support
