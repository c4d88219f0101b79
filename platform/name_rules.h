// How this platform stores and compares file names, for the checks that ask
// whether two spellings reach one file name: on Windows "04.DKA", "04.dka."
// and "Z:04.dka" all reach 04.dka. Both rules are plain functions of the
// text, so each can be tested on any platform.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The last part of `name` as POSIX stores it: everything after its last '/'.
std::string posix_name_part(std::string_view name);

// The last part of `name` as Windows stores it: after its last '/', '\' or
// drive colon, without a stream suffix (":stream", "::$DATA") and without
// trailing dots and blanks, which Windows drops.
std::string windows_name_part(std::string_view name);

// This platform's rule of the two.
std::string stored_name_part(std::string_view name);

// Whether Windows takes `name` for a stream of a file ("out.fds:notes",
// "C:\x\out.fds::$DATA"): a colon after the drive part.
bool names_a_windows_stream(std::string_view name);
// That rule on Windows; never elsewhere, where a colon is a character.
bool names_a_stream(std::string_view name);

// Whether two name parts, as stored_name_part gives them, name one file
// here: the same bytes, or on Windows the same but for letter case.
bool same_stored_name(std::string_view a, std::string_view b);

// The plain form of a Windows name, the one every check of a name uses:
// "\\?\C:\x" and "\\.\C:\x" are "C:\x", "\\?\UNC\server\share\x" is
// "\\server\share\x" (with '/' for '\' alike). Any other name is as it is;
// "\\.\COM1" stays a device's name.
std::string windows_plain_form(std::string_view name);

// Whether Windows takes `name` for a device (CON, NUL, COM1.fds, COM¹, \\.\X,
// \\?\COM10, \\?\GLOBALROOT\Device\...), in any form of the name (\\.\C:\x
// is C:\x): such a name is never opened, not even to look at it.
bool is_windows_device_name(std::string_view name);

// Whether `name` lies under a volume's own name, \\?\Volume{GUID}\, which
// Windows takes as it takes a drive letter.
bool names_a_volume(std::string_view name);

// How many continuation bytes follow the UTF-8 lead byte `lead`; 0 for an
// ASCII byte and for a byte no character starts with.
int utf8_continuation_bytes(unsigned char lead);

// Whether `bytes` are well-formed UTF-8. On Windows a name that is not is
// taken in the ANSI code page, as older programs write names.
bool is_valid_utf8(std::string_view bytes);

// A line for a message about the file `name` could not be used: on Windows,
// where no file's name holds a '?', one in a name is most likely a letter
// that the console's code page could not carry when the name was piped in,
// and the line says so. Empty for any other name, and on other systems.
std::string garbled_name_hint(std::string_view name);

// Characters that would take a name out of the current directory: folder
// separators, the end of a name, and on Windows a drive's or a stream's colon.
#if defined(_WIN32)
inline constexpr std::string_view kNotInAName("/\\:\0", 4);
#else
inline constexpr std::string_view kNotInAName("/\\\0", 3);
#endif

// Whether the character `c` can stand in a file name on this system: not a
// folder separator or NUL anywhere; on Windows not a control character or
// one of < > : " / \ | ? * either.
bool can_stand_in_a_name(char c);

// Whether names that differ only in the case of their letters are one name.
#if defined(_WIN32)
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif

}  // namespace platform
