/*
 * Turns hexadecimal text into a 32-bit number, passing over characters that are no digit. The
 * quiet decoder counts them; the reporting one takes its value from that decoder, then walks the
 * text again to print a message and wait for each.
 */
#include "merge/hex_field.h"

namespace sidebind {

namespace {

// The digit's value, or -1 for a character that is no hexadecimal digit.
int digit_value(char character) {
  const unsigned char c = static_cast<unsigned char>(character);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// For example, "1G2" gives 0x12, which is 18, with one bad character; empty text gives 0 and none.
std::uint32_t hex_value(std::string_view text, int* bad_characters) {
  std::uint32_t result = 0;  // unsigned, so that the shift wraps instead of overflowing
  int bad = 0;
  for (const char c : text) {
    const int digit = digit_value(c);
    if (digit >= 0)
      result = result * 16 + static_cast<std::uint32_t>(digit);
    else
      ++bad;
  }
  if (bad_characters != nullptr) *bad_characters = bad;
  return result;
}

std::uint32_t hexs_to_hex(std::string_view text, platform::Console& console, unsigned& reports,
                          const std::function<std::string(std::size_t)>& where) {
  int bad = 0;
  const std::uint32_t value = hex_value(text, &bad);
  // Added to, not set, so one counter can run over many fields.
  reports += static_cast<unsigned>(bad);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (digit_value(text[i]) >= 0) continue;
    console.out << "ERROR! Invalid hex string " << console.shown(text) << " read!\n";
    if (where) console.out << where(i);
    console.wait();
  }
  return value;
}

}  // namespace sidebind
