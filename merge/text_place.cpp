#include "merge/text_place.h"

#include "formats/manifest_layout.h"

namespace sidebind {

namespace {

// How much of a long line is shown: up to 100 bytes before the mark and 20
// after it.
constexpr std::uint64_t kShownBefore = 100;
constexpr std::uint64_t kShownAfter = 20;

}  // namespace

std::string place_text(std::string_view file, std::uint64_t line, std::uint64_t column) {
  return line_text(file, line) + ", column " + std::to_string(column);
}

std::string line_text(std::string_view file, std::uint64_t line) {
  return std::string(file) + ", line " + std::to_string(line);
}

// Bytes that would drive a terminal are shown as dots, and the mark counts
// a UTF-8 character as one column, as the terminal shows it.
std::string quoted(std::string_view line, std::uint64_t column) {
  const std::uint64_t from = column > kShownBefore ? column - kShownBefore : 0;
  std::string text = "  ", mark = "  ";
  for (std::uint64_t at = from; at < line.size() && at < from + kShownBefore + kShownAfter; ++at) {
    const auto byte = static_cast<unsigned char>(line[at]);
    text += byte < 0x20 || byte == 0x7F ? '.' : static_cast<char>(byte);
    if (at + 1 < column && !(byte >= 0x80 && byte < 0xC0)) mark += ' ';
  }
  return text + "\n" + mark + "^\n";
}

std::string quoted_line(platform::FileReader& file, std::uint64_t line_start, std::uint64_t column) {
  // Only what is shown is read: a line may be as long as the file.
  const std::uint64_t from = column > kShownBefore ? line_start + column - kShownBefore : line_start;
  std::string line;
  for (std::uint64_t pos = from; pos < from + kShownBefore + kShownAfter; ++pos) {
    const int byte = file.byte_or_end(pos);
    if (byte < 0 || byte == '\n' || (byte == formats::kCR && file.byte_or_end(pos + 1) == '\n')) break;
    line += static_cast<char>(byte);
  }
  return quoted(line, column - (from - line_start));
}

}  // namespace sidebind
