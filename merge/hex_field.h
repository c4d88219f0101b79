// Decoding the manifest's hexadecimal fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace sidebind {

// The value of a field's text of hexadecimal digits, either case, kept in 32
// bits (more than eight digits lose their high part). Characters that are no
// digit, a NUL among the digits too, are passed over; `bad_characters`, when
// given, counts them.
std::uint32_t hex_value(std::string_view text, int* bad_characters = nullptr);

// The same value; each character that is no digit is reported, with a wait,
// and added to `reports`. `where`, when given, says where the character at
// an index of `text` stands, on a line of its own after the report.
std::uint32_t hexs_to_hex(std::string_view text, platform::Console& console, unsigned& reports,
                          const std::function<std::string(std::size_t)>& where = {});

}  // namespace sidebind
