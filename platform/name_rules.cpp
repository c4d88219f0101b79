#include "platform/name_rules.h"

#include <algorithm>

namespace platform {

namespace {

// Names are compared and devices recognised in ASCII case alone, as Windows
// does for the names it reserves. (formats/name_case.h folds the names the
// programs give; platform/ takes nothing from formats/.)
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string posix_name_part(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string windows_name_part(std::string_view name) {
  // "\\?\C:\x" and "C:x" alike: the last separator or the drive's colon.
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  // What follows a colon names a stream of the file, not another file.
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) name = name.substr(0, colon);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return std::string(name);
}

std::string windows_plain_form(std::string_view name) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "\\?\" or "\\.\", in either separator.
  const bool prefixed = name.size() >= 4 && separator(name[0]) && separator(name[1]) &&
                        (name[2] == '?' || name[2] == '.') && separator(name[3]);
  if (!prefixed) return std::string(name);
  const std::string_view rest = name.substr(4);
  if (rest.size() >= 3 && letter(rest[0]) && rest[1] == ':' && separator(rest[2])) return std::string(rest);
  if (name[2] == '?' && rest.size() > 4 && ascii_lower(rest[0]) == 'u' && ascii_lower(rest[1]) == 'n' &&
      ascii_lower(rest[2]) == 'c' && separator(rest[3]))
    return std::string(name.substr(0, 2)) + std::string(rest.substr(4));
  return std::string(name);
}

bool names_a_volume(std::string_view name) {
  constexpr std::string_view kVolume = "Volume{";
  if (!name.starts_with("\\\\?\\") && !name.starts_with("//?/")) return false;
  const std::string_view rest = name.substr(4);
  if (rest.size() < kVolume.size()) return false;
  for (std::size_t i = 0; i < kVolume.size(); ++i)
    if (ascii_lower(rest[i]) != ascii_lower(kVolume[i])) return false;
  const std::size_t close = rest.find('}');
  return close != std::string_view::npos &&
         (close + 1 == rest.size() || rest[close + 1] == '\\' || rest[close + 1] == '/');
}

bool names_a_windows_stream(std::string_view name) {
  for (const std::string_view prefix : {"\\\\?\\", "//?/", "\\\\.\\", "//./"})
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && letter(name[0]) && name[1] == ':') name.remove_prefix(2);
  return name.find(':') != std::string_view::npos;
}

bool names_a_stream(std::string_view name) {
#if defined(_WIN32)
  return names_a_windows_stream(name);
#else
  (void)name;
  return false;
#endif
}

bool is_windows_device_name(std::string_view typed) {
  // In its plain form, a name in the \\?\ or \\.\ form of a drive's or a
  // share's path is that path; what stays in such a form names a device
  // (\\.\COM3, \\?\COM10, \\?\GLOBALROOT\Device\...), but for a volume's
  // own name (\\?\Volume{GUID}\...), under which files lie as under a drive.
  const std::string plain = windows_plain_form(typed);
  const std::string_view name = plain;
  if (name.starts_with("\\\\.\\") || name.starts_with("//./")) return true;
  if (name.starts_with("\\\\?\\") || name.starts_with("//?/")) return !names_a_volume(name);
  std::string part = windows_name_part(name);
  // The device is named by what comes before the first dot, trailing
  // blanks dropped, in any case: "nul.txt" and "Com1 .fds" are devices too.
  part = part.substr(0, part.find('.'));
  while (!part.empty() && part.back() == ' ') part.pop_back();
  for (char& c : part) c = ascii_lower(c);
  if (part == "con" || part == "prn" || part == "aux" || part == "nul" || part == "conin$" || part == "conout$")
    return true;
  if (!part.starts_with("com") && !part.starts_with("lpt")) return false;
  // COM0 to COM9, and COM¹ to COM³ with superscript digits, in UTF-8.
  const std::string_view number = std::string_view(part).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

int utf8_continuation_bytes(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t more = static_cast<std::size_t>(utf8_continuation_bytes(lead));
    if (more == 0) return false;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    if (i + more >= bytes.size()) return false;  // cut short
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}

bool can_stand_in_a_name(char c) {
#if defined(_WIN32)
  return static_cast<unsigned char>(c) >= 0x20 && std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos;
#else
  return c != '/' && c != '\0';
#endif
}

bool same_stored_name(std::string_view a, std::string_view b) {
  if constexpr (!kNamesIgnoreCase) {
    return a == b;
  } else {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
  }
}

std::string garbled_name_hint(std::string_view name) {
#if defined(_WIN32)
  // The \\?\ form's own question mark is no letter.
  const std::string plain = windows_plain_form(name);
  const std::string_view rest = std::string_view(plain).starts_with("\\\\?\\") ? std::string_view(plain).substr(4)
                                                                                 : std::string_view(plain);
  if (rest.find('?') != std::string_view::npos)
    return " A ? in the name may stand for a letter that the console's code page could not carry when the name "
           "was piped in: run chcp 65001 first, or type the name when the program asks.\n";
#else
  (void)name;
#endif
  return "";
}

std::string stored_name_part(std::string_view name) {
#if defined(_WIN32)
  return windows_name_part(name);
#else
  return posix_name_part(name);
#endif
}

}  // namespace platform
