#include "merge/hex_field.h"

namespace sidebind {

std::uint32_t hex_value(std::string_view text, int* bad_characters) {
  std::uint32_t result = 0;  // unsigned, so that the shift wraps instead of overflowing
  int bad = 0;
  for (const char at : text) {
    const unsigned char c = static_cast<unsigned char>(at);
    if (c >= '0' && c <= '9')
      result = result * 16 + (c - '0');
    else if (c >= 'A' && c <= 'F')
      result = result * 16 + (c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      result = result * 16 + (c - 'a' + 10);
    else
      ++bad;
  }
  if (bad_characters != nullptr) *bad_characters = bad;
  return result;
}

std::uint32_t hexs_to_hex(std::string_view text, platform::Console& console, unsigned& reports) {
  int bad = 0;
  const std::uint32_t value = hex_value(text, &bad);
  reports += static_cast<unsigned>(bad);
  for (int i = 0; i < bad; ++i) {
    console.out << "ERROR! Invalid hex string " << console.shown(text) << " read!\n";
    console.wait();
  }
  return value;
}

}  // namespace sidebind
