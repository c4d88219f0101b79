// Decoding the manifest's hexadecimal fields.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace sidebind {

// The value of a zero-terminated text of hexadecimal digits, either case,
// kept in 32 bits (more than eight digits lose their high part). Characters
// that are no digit are passed over; `bad_characters`, when given, counts
// them.
std::uint32_t hex_value(const char* text, int* bad_characters = nullptr);

// The same value; each character that is no digit is reported, with a wait,
// and added to `reports`.
std::uint32_t hexs_to_hex(const char* text, platform::Console& console, unsigned& reports);

}  // namespace sidebind
