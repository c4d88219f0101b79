// Fuzz target: hex field decoding on arbitrary text. The value is the one a
// plain decoder gives (each digit, either case, shifted in; every other
// character passed over; 32 bits kept), and every character that is no
// digit is reported once, with its wait, and nothing else is printed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "merge/hex_field.h"
#include "tests/test_support.h"

namespace {

// The value of `digit`, or -1 when it is no hexadecimal digit.
int digit_value(char digit) {
  const std::string digits = "0123456789abcdef";
  const std::string upper = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i)
    if (digit == digits[i] || digit == upper[i]) return i;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A field's digits as the manifest holds them, NUL bytes included.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ostringstream out;
  platform::Console console{out, false};
  unsigned counted = 0;
  const std::uint32_t value = sidebind::hexs_to_hex(text, console, counted);

  std::uint64_t expected_value = 0;
  std::string expected_output;
  unsigned bad = 0;
  for (const char c : text) {
    const int digit = digit_value(c);
    if (digit >= 0) {
      expected_value = (expected_value * 16 + static_cast<unsigned>(digit)) % (std::uint64_t{1} << 32);
    } else {
      ++bad;
      expected_output += "ERROR! Invalid hex string " + text + " read!\n" + std::string(testing_support::kWait);
    }
  }
  if (value != expected_value || counted != bad || out.str() != expected_output) std::abort();
  return 0;
}
