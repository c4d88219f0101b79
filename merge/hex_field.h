// Decoding the manifest's hexadecimal fields.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace sidebind {

// The value of a zero-terminated text of hexadecimal digits, either case. A
// character that is no digit is reported (with a wait) and passed over; the
// value is kept in 32 bits, so more than eight digits lose their high part.
std::int32_t hexs_to_hex(const char* text, platform::Console& console);

}  // namespace sidebind
