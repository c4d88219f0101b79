#include "platform/name_rules.h"

namespace platform {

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

std::string stored_name_part(std::string_view name) {
#if defined(_WIN32)
  return windows_name_part(name);
#else
  return posix_name_part(name);
#endif
}

}  // namespace platform
