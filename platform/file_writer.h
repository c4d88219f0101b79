// Writes a file at explicit positions, as the splitter writes the manifest and
// the merger the image: every write names its offset, a write may go back over
// earlier bytes (a slot's line end, a size field filled in later), and a write
// past the end extends the file with zero bytes. Writes gather in memory and
// reach the file in large runs; every failure is remembered and reported by
// close(), so no write error passes unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Creates `path` as raw bytes, truncating an existing file.
  bool create(const std::string& path);
  bool is_open() const { return file_ != nullptr; }

  void put(std::uint64_t pos, const void* data, std::size_t count);
  void put(std::uint64_t pos, std::string_view text) { put(pos, text.data(), text.size()); }
  void put_byte(std::uint64_t pos, std::uint8_t byte) { put(pos, &byte, 1); }

  // Length of the file as written so far.
  std::uint64_t size() const { return flushed_ + pending_.size(); }

  // Writes out what is gathered and closes the file. False when any write,
  // or the close itself, failed: the file may then hold less than was put.
  bool close();

 private:
  void write_at(std::uint64_t pos, const char* data, std::size_t count);
  void flush();

  std::FILE* file_ = nullptr;
  std::uint64_t flushed_ = 0;    // bytes already handed to the file
  std::uint64_t file_pos_ = 0;   // where the file's own position stands
  std::string pending_;          // the bytes from `flushed_` on
  bool failed_ = false;
};

}  // namespace platform
