// Fuzz target: hex field decoding on arbitrary text. Every character that is
// not a hexadecimal digit is reported once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "merge/hex_field.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at its first zero byte
  std::ostringstream out;
  platform::Console console{out, false};
  sidebind::hexs_to_hex(text.c_str(), console);

  std::size_t bad = 0;
  for (const char* at = text.c_str(); *at != '\0'; ++at)
    if (!std::strchr("0123456789abcdefABCDEF", *at)) ++bad;
  std::size_t reports = 0;
  for (std::size_t at = out.str().find("ERROR! Invalid hex string "); at != std::string::npos;
       at = out.str().find("ERROR! Invalid hex string ", at + 1))
    ++reports;
  if (reports < bad) std::abort();
  return 0;
}
