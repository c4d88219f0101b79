#include "merge/hex_field.h"

namespace sidebind {

std::int32_t hexs_to_hex(const char* text, platform::Console& console) {
  std::uint32_t result = 0;  // unsigned, so that the shift wraps instead of overflowing
  for (const char* at = text; *at != '\0'; ++at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (c >= '0' && c <= '9')
      result = result * 16 + (c - '0');
    else if (c >= 'A' && c <= 'F')
      result = result * 16 + (c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      result = result * 16 + (c - 'a' + 10);
    else {
      console.out << "ERROR! Invalid hex string " << text << " read!\n";
      console.wait();
    }
  }
  return static_cast<std::int32_t>(result);
}

}  // namespace sidebind
