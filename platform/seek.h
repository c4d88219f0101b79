// Positioning a stream at a 64-bit offset: long is 32 bits on Windows.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

inline bool seek_to(std::FILE* file, std::uint64_t pos) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<long long>(pos), SEEK_SET) == 0;
#else
  return std::fseek(file, static_cast<long>(pos), SEEK_SET) == 0;
#endif
}

// The offset of the file's end, or -1 when it has none (a pipe, a device).
inline long long end_of(std::FILE* file) {
#if defined(_WIN32)
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  return _ftelli64(file);
#else
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  return std::ftell(file);
#endif
}

}  // namespace platform
