// Reads a file at explicit positions, as both programs read the image and the
// manifest: every read names its offset. A window of the file is kept in
// memory, so reading byte after byte costs no system call per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Opens `path` as raw bytes; false when it cannot be read (a folder cannot).
  bool open(const std::string& path);
  void close();

  std::uint64_t size() const { return size_; }

  // The byte at `pos`, or -1 when the file holds no byte there.
  int byte_at(std::uint64_t pos);

  // The byte at `pos`; past the end of the file every byte reads as 0xFF.
  std::uint8_t read_byte(std::uint64_t pos) {
    const int byte = byte_at(pos);
    return byte < 0 ? 0xFF : static_cast<std::uint8_t>(byte);
  }

  // `count` bytes from `pos` on, 0xFF for those past the end of the file.
  void read(std::uint64_t pos, std::uint8_t* out, std::size_t count);

 private:
  bool load_window(std::uint64_t pos);
  std::size_t read_from_file(std::uint64_t pos, std::uint8_t* out, std::size_t count);

  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t file_pos_ = 0;  // where the file's own position stands
  std::vector<std::uint8_t> window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_size_ = 0;
};

}  // namespace platform
