// Letter case in the names the programs give and check, for a file system
// that takes "0A.DKA" and "0a.dka" for one name: those names are ASCII, so
// only ASCII letters are folded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace formats {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `name` with its ASCII letters in lower case.
inline std::string ascii_lower_case(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

// Whether `name` ends with `suffix`, which is in lower case; with
// `ignore_case`, in any case of its letters.
inline bool ends_with(std::string_view name, std::string_view suffix, bool ignore_case) {
  if (!ignore_case || name.size() < suffix.size()) return name.ends_with(suffix);
  const std::string_view end = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (ascii_lower(end[i]) != suffix[i]) return false;
  return true;
}

}  // namespace formats
