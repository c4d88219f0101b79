// The console both programs talk through: one text stream, and the wait for a
// key press that stops a run at set points so the user can read what it said.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"

namespace platform {

inline constexpr const char* kWaitPrompt = "Press any key to continue . . . ";

struct Console {
  std::ostream& out;
  // True when standard input is a terminal: the wait then takes one key press.
  // Otherwise (a pipe, a file, /dev/null) it shows the prompt and goes on, so
  // scripted runs never hang.
  bool wait_for_key_press;
  // True when standard output is a terminal: bytes that come from files
  // (names, fields, manifest text) are then shown through shown(), so that
  // none of them can drive the terminal. Into a file or a pipe every byte
  // goes as it is.
  bool escape_controls = false;
  // Run first at every wait, whether a key is awaited or not: a program puts
  // everything it has written so far into its files here, so that ending it
  // at a wait (Ctrl-C, a closed window, a signal) loses nothing written.
  std::function<void()> before_wait = nullptr;

  // Prints the prompt, waits as above, then ends the line.
  void wait();

  // `bytes` from a file, as this console shows them: on a terminal each
  // control byte (below 0x20, and 0x7F) as \xNN, as `ls` shows such names;
  // otherwise as they are.
  std::string shown(std::string_view bytes) const;
};

// Sets what a console does before each wait, for as long as it lives.
class BeforeEachWait {
 public:
  BeforeEachWait(Console& console, std::function<void()> action)
      : console_(console), previous_(std::exchange(console.before_wait, std::move(action))) {}
  ~BeforeEachWait() { console_.before_wait = std::move(previous_); }
  BeforeEachWait(const BeforeEachWait&) = delete;
  BeforeEachWait& operator=(const BeforeEachWait&) = delete;

 private:
  Console& console_;
  std::function<void()> previous_;
};

// The longest file name either program takes from standard input.
inline constexpr std::size_t kLongestTypedName = 4096;

// Reads one line, as a user types a name or a script echoes one (empty
// lines before it passed over): up to the end of the line or of the input, never more than kLongestTypedName bytes
// of it, so that no input can fill memory. A byte order mark at its start
// (an editor's, before a piped name) is dropped, and so are the blanks
// around the name; blanks inside it stay, so "Mystery Castle (Japan).fds"
// is one name. False when the line is longer; `name` then holds its first
// bytes.
bool read_typed_name(std::istream& in, std::string& name);

// `bytes` with each control byte (below 0x20, and 0x7F) written as \xNN, as
// `ls` shows such names: none of them can then drive a terminal, or hide
// what follows it.
std::string escape_control_bytes(std::string_view bytes);

// Why what was typed gives no name to use: a name that is longer than
// kLongestTypedName, or that holds a control byte (which could only come
// from a script gone wrong, and would cut the name short).
enum class TypedNameProblem { none, too_long, control_byte };

struct TypedName {
  std::string name;
  TypedNameProblem problem = TypedNameProblem::none;
};

// The name typed, read as read_typed_name reads it, or the problem that
// keeps it from being used, which the program words.
// A name in double quotes, as a file manager's "copy as path" or a file
// dragged into a console gives it, loses them, unless a file by the quoted
// name itself exists (where a name can hold '"').
// Everything written to `console` so far, the prompt above all, is shown
// before the first byte is read: the name is read byte by byte from the
// stream's buffer, which flushes nothing by itself.
TypedName take_typed_name(std::istream& in, Console& console, FileSystem& files);

// A control byte: below 0x20, or 0x7F. No name shows one as itself.
constexpr bool is_control_byte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Whether `name` holds a control byte, NUL included:
// no file name a user types has one.
bool has_control_byte(std::string_view name);

// A file that is of no use once the run is ended, such as an image still
// being written: a signal or console event that ends the run at a wait
// removes it first. An empty name: none. It replaces any named before.
void remove_if_interrupted(const std::string& name);
// One more such file, kept with those named before (a split's staging
// files, one per file it writes).
void also_remove_if_interrupted(const std::string& name);

// Sets the process up for a run: on POSIX a write past a file size limit
// (ulimit -f) then fails and is reported like any failed write, instead of
// ending the program without a word and leaving a file cut short.
void set_up_process();

// Whether standard input is a terminal that a key can be read from.
bool standard_input_is_terminal();

// Whether standard output is a terminal, which control bytes could drive.
bool standard_output_is_terminal();

// A name read from a pipe or a file, in UTF-8: on Windows, a name that is
// not valid UTF-8 is taken in the console's input code page when the program
// has a console (cmd writes `echo` into a pipe in it, after `chcp`), and in
// the ANSI code page otherwise. Elsewhere names are bytes, kept as they are.
std::string typed_name_in_utf8(std::string bytes);

// The stream for standard input. On Windows a console's input is read as
// the console gives it and handed over as UTF-8.
std::istream& standard_input();

// The stream for the console: standard output, written so that every byte
// reaches the console as it is, NUL and other control bytes included.
std::ostream& standard_output();

// Shows the prompt on `out`, takes one key press from the terminal (the
// whole key: every byte an arrow key or a multi-byte character sends) and
// ends the line.
void await_key_press(std::ostream& out);

}  // namespace platform
