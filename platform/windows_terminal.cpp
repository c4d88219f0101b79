// The console on Windows: the command processor's own PAUSE for the wait, and
// standard output written in binary mode with CR LF line ends made here. A
// text-mode write to a console window drops everything after a NUL byte in
// it, and a file name or a disk info field may well hold one.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <string>

#include "platform/console.h"

namespace platform {

namespace {

class ConsoleBuffer : public std::streambuf {
 public:
  ConsoleBuffer() {
    _setmode(_fileno(stdout), _O_BINARY);
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  ~ConsoleBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    std::string text;
    text.reserve(static_cast<std::size_t>(pptr() - pbase()) + 64);
    for (const char* at = pbase(); at != pptr(); ++at) {
      if (*at == '\n') text += '\r';
      text += *at;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    for (std::size_t done = 0; done < text.size();) {
      const int put = _write(1, text.data() + done, static_cast<unsigned>(text.size() - done));
      if (put <= 0) return -1;
      done += static_cast<std::size_t>(put);
    }
    return 0;
  }

 private:
  char buffer_[8192];
};

std::string unfinished_file;

// Ctrl-C, Ctrl-Break or a closed console window during a wait: the file of
// no further use goes, then Windows ends the program as it would have.
BOOL WINAPI on_console_event(DWORD) {
  if (!unfinished_file.empty()) DeleteFileA(unfinished_file.c_str());
  return FALSE;
}

}  // namespace

void remove_if_interrupted(const std::string& name) { unfinished_file = name; }

bool standard_input_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

bool standard_output_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

std::ostream& standard_output() {
  static ConsoleBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

// In a console window the command processor's own pause shows the prompt,
// takes one key and ends the line.
void await_key_press(std::ostream& out) {
  out.flush();
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::system("PAUSE");
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

}  // namespace platform
