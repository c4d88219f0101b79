// The console on Windows. The wait reads one key from the console itself
// (no command processor runs). A name typed at the console is read as the
// console gives it, in UTF-16, and handed to the program as UTF-8; bytes from
// a pipe or a file are handed over as they are. Output to a console window
// is written in UTF-16, valid UTF-8 as such and any other byte as the
// console's code page shows it, so names appear as typed; output to a pipe
// or a file is written byte for byte, with CR LF line ends made here (a
// text-mode write would drop everything after a NUL byte).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/key_press.h"
#include "platform/name_rules.h"

namespace platform {

namespace {

bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// The length of the UTF-8 sequence that starts `text` (at most `size`
// bytes), or 0 when no valid sequence starts there.
std::size_t utf8_sequence(const char* text, std::size_t size) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : static_cast<std::size_t>(utf8_continuation_bytes(lead)) + 1;
  return length <= size && is_valid_utf8(std::string_view(text, length)) ? length : 0;
}

class ConsoleBuffer : public std::streambuf {
 public:
  ConsoleBuffer() : console_(is_console(STD_OUTPUT_HANDLE)) {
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
    std::string text = std::move(held_);
    held_.clear();
    for (const char* at = pbase(); at != pptr(); ++at) {
      if (*at == '\n') text += '\r';
      text += *at;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return console_ ? to_console(text) : to_file(text);
  }

 private:
  int to_file(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const int put = _write(1, text.data() + done, static_cast<unsigned>(text.size() - done));
      if (put <= 0) return -1;
      done += static_cast<std::size_t>(put);
    }
    return 0;
  }

  // UTF-8 as it is; a run of bytes that is not UTF-8 (a name from except.txt
  // in the ANSI code page, say) in the ANSI code page, as the file calls take
  // such a name, and as a whole, so that a character of two bytes stays one.
  int to_console(const std::string& text) {
    std::wstring wide;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t length = utf8_sequence(text.data() + at, text.size() - at);
      // A sequence cut by the end of the buffer waits for its other bytes.
      if (length == 0 && cut_at_end(text, at)) {
        held_ = text.substr(at);
        break;
      }
      std::size_t take = length;
      if (length == 0) {
        take = 1;
        while (at + take < text.size() && utf8_sequence(text.data() + at + take, text.size() - at - take) == 0 &&
               !cut_at_end(text, at + take))
          ++take;
      }
      append_wide(wide, text.data() + at, take, length == 0 ? CP_ACP : CP_UTF8);
      at += take;
    }
    DWORD written = 0;
    return wide.empty() || WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide.data(), static_cast<DWORD>(wide.size()),
                                         &written, nullptr)
               ? 0
               : -1;
  }

  static void append_wide(std::wstring& wide, const char* bytes, std::size_t count, UINT code_page) {
    const int size = static_cast<int>(count);
    const int units = MultiByteToWideChar(code_page, 0, bytes, size, nullptr, 0);
    if (units <= 0) return;
    const std::size_t start = wide.size();
    wide.resize(start + static_cast<std::size_t>(units));
    MultiByteToWideChar(code_page, 0, bytes, size, wide.data() + start, units);
  }

  // Whether a UTF-8 sequence starts at `at` that the end of `text` cuts short.
  static bool cut_at_end(const std::string& text, std::size_t at) {
    return text.size() - at < 4 && static_cast<unsigned char>(text[at]) >= 0xC2 &&
           is_valid_utf8_prefix(text.substr(at));
  }

  // Whether `bytes` could still become a valid sequence with more bytes.
  static bool is_valid_utf8_prefix(const std::string& bytes) {
    for (const std::string tail : {"\x80", "\x80\x80", "\x80\x80\x80"})
      if (is_valid_utf8(bytes + tail)) return true;
    return false;
  }

  bool console_;
  std::string held_;
  char buffer_[8192];
};

// Standard input from a console: each line as the console gives it, turned
// into UTF-8.
class ConsoleInput : public std::streambuf {
 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    wchar_t units[1024];
    DWORD got = 0;
    if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), units, 1024, &got, nullptr) || got == 0)
      return traits_type::eof();
    const int length = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(got), nullptr, 0, nullptr, nullptr);
    text_.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(got), text_.data(), length, nullptr, nullptr);
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return text_.empty() ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
};

std::vector<std::string> unfinished_files;

// Ctrl-C, Ctrl-Break or a closed console window during a wait: the file of
// no further use goes (should it stay, the next merge to the image removes
// it), and the run ends there with exit status 1, as a failure does, so that
// a script's "if errorlevel 1" sees it; Windows' own end for Ctrl-C,
// STATUS_CONTROL_C_EXIT, is a negative number that test misses.
BOOL WINAPI on_console_event(DWORD) {
  for (const std::string& name : unfinished_files) (void)real_file_system().remove(name);
  TerminateProcess(GetCurrentProcess(), 1);
  return TRUE;
}

}  // namespace

void remove_if_interrupted(const std::string& name) {
  unfinished_files.clear();
  also_remove_if_interrupted(name);
}

void also_remove_if_interrupted(const std::string& name) {
  if (!name.empty()) unfinished_files.push_back(name);
}

std::string typed_name_in_utf8(std::string bytes) {
  if (bytes.empty() || is_valid_utf8(bytes)) return bytes;
  const UINT console_code_page = GetConsoleCP();
  const UINT code_page = console_code_page != 0 ? console_code_page : CP_ACP;
  const int size = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (units <= 0) return bytes;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), units);
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(), length, nullptr, nullptr);
  return text;
}

// A file size limit is POSIX's; nothing to set up here.
void set_up_process() {}

bool standard_input_is_terminal() { return is_console(STD_INPUT_HANDLE); }

bool standard_output_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

std::ostream& standard_output() {
  static ConsoleBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

std::istream& standard_input() {
  if (is_console(STD_INPUT_HANDLE)) {
    static ConsoleInput buffer;
    static std::istream stream(&buffer);
    return stream;
  }
  _setmode(_fileno(stdin), _O_BINARY);
  return std::cin;
}

// The prompt, then one key press read from the console: the first key
// pressed down that is not a modifier alone, with the records that belong
// to the same key (platform/key_press.h).
void await_key_press(std::ostream& out) {
  // Caught before the prompt shows: a Ctrl-C pressed the moment it is seen
  // removes the unfinished file as well.
  SetConsoleCtrlHandler(on_console_event, TRUE);
  out << kWaitPrompt;
  out.flush();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  KeyPress key;
  for (bool pressed = false; !pressed;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(input, &record, 1, &got) || got == 0) break;
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    pressed = key.take({.down = event.bKeyDown != FALSE,
                        .key = event.wVirtualKeyCode,
                        .unit = static_cast<char16_t>(event.uChar.UnicodeChar),
                        .alt = (event.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0});
  }
  SetConsoleCtrlHandler(on_console_event, FALSE);
  out << '\n';
}

}  // namespace platform
