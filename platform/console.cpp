/*
 * Waits for a key or prints a prompt, shows bytes with control bytes escaped, and takes a typed
 * name. read_one_line bounds and trims one line, and read_typed_name repeats it past blank ones.
 * take_typed_name then converts the result to UTF-8, refuses control bytes and decides whether
 * surrounding quotes belong to the name.
 */
#include "platform/console.h"

#include <cctype>

#include "platform/name_rules.h"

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
    if (is_control_byte(byte)) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      // The high half of the byte, then the low: 0x1B becomes \x1B.
      text.append("\\x").append(1, kDigits[byte >> 4]).append(1, kDigits[byte & 0x0F]);
    } else {
      text += c;
    }
  }
  return text;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line, as read_typed_name takes it; false when it is longer than a name can be.
bool read_one_line(std::istream& in, std::string& name) {
  name.clear();
  std::streambuf* input = in.rdbuf();
  bool whole = true;
  int c = input->sgetc();
  for (; c != std::char_traits<char>::eof() && c != '\n'; c = input->snextc()) {
    // Leaves room for the mark, which is stripped only after the loop. Stopping here leaves the
    // rest of the line unread.
    if (name.size() == kLongestTypedName + kByteOrderMark.size()) {
      whole = false;
      break;
    }
    name.push_back(static_cast<char>(c));
  }
  if (c == '\n') input->sbumpc();
  // Reading through the buffer leaves the stream's state alone, so the end is recorded here;
  // read_typed_name needs it to stop on empty input.
  if (c == std::char_traits<char>::eof()) in.setstate(std::ios::eofbit);
  if (name.starts_with(kByteOrderMark)) name.erase(0, kByteOrderMark.size());
  const auto is_blank = [](char byte) { return std::isspace(static_cast<unsigned char>(byte)) != 0; };
  while (!name.empty() && is_blank(name.back())) name.pop_back();
  std::size_t first = 0;
  while (first < name.size() && is_blank(name[first])) ++first;
  name.erase(0, first);
  // A line without the mark can still be up to three bytes too long here.
  if (name.size() > kLongestTypedName) {
    name.resize(kLongestTypedName);
    whole = false;
  }
  return whole;
}

}  // namespace

bool read_typed_name(std::istream& in, std::string& name) {
  // Lines with nothing on them come before the name, as an Enter pressed
  // too early gives them.
  for (;;) {
    if (!read_one_line(in, name)) return false;
    if (!name.empty() || in.eof()) return true;
  }
}

TypedName take_typed_name(std::istream& in, Console& console, FileSystem& files) {
  console.out.flush();
  std::string name;
  if (!read_typed_name(in, name)) return {"", TypedNameProblem::too_long};
  name = typed_name_in_utf8(std::move(name));
  if (has_control_byte(name)) return {"", TypedNameProblem::control_byte};
  const bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
  const auto a_file_has_it = [&] {
    const Result<FileStatus> found = files.status(name);
    return found.ok() && found->exists();
  };
  // The quotes go unless they can stand in a name and a file has that very name, quotes included:
  // "a b" becomes a b when there is no such file.
  if (quoted && (!can_stand_in_a_name('"') || !a_file_has_it())) name = name.substr(1, name.size() - 2);
  return {std::move(name)};
}

bool has_control_byte(std::string_view name) {
  for (const char c : name)
    if (is_control_byte(static_cast<unsigned char>(c))) return true;
  return false;
}

}  // namespace platform
