#include "platform/console.h"

#include <cctype>

#include "formats/hex_text.h"
#include "platform/failure.h"

namespace platform {

void Console::wait() {
  if (before_wait) before_wait();
  if (wait_for_key_press) {
    await_key_press(out);
    return;
  }
  out << kWaitPrompt << '\n';
  out.flush();
}

std::string Console::shown(std::string_view bytes) const {
  return escape_controls ? escape_control_bytes(bytes) : std::string(bytes);
}

std::string escape_control_bytes(std::string_view bytes) {
  if (!has_control_byte(bytes)) return std::string(bytes);
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      text += "\\x" + formats::hex_text(byte, 2, '0', formats::Letters::upper);
    else
      text += c;
  }
  return text;
}

bool read_typed_name(std::istream& in, std::string& word) {
  word.clear();
  std::streambuf* input = in.rdbuf();
  const auto is_blank = [](int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  int c = input->sgetc();
  while (c != std::char_traits<char>::eof() && is_blank(c)) c = input->snextc();
  while (c != std::char_traits<char>::eof() && !is_blank(c)) {
    if (word.size() == kLongestTypedName) return false;
    word.push_back(static_cast<char>(c));
    c = input->snextc();
  }
  if (c == std::char_traits<char>::eof()) in.setstate(std::ios::eofbit);
  return true;
}

std::string take_typed_name(std::istream& in, Console& console) {
  console.out.flush();
  std::string name;
  if (!read_typed_name(in, name))
    fail("ERROR! The name typed is longer than " + std::to_string(kLongestTypedName) + " characters.\n");
  if (has_control_byte(name)) fail("ERROR! The name typed holds a control character; type the image's name alone.\n");
  return name;
}

bool has_control_byte(std::string_view name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace platform
