// Writes a file at explicit positions, as the splitter writes the manifest and
// the merger the image: every write names its offset, a write may go back over
// earlier bytes (a slot's line end, a size field filled in later), and a write
// past the end extends the file with zero bytes. Writes gather in memory and
// reach the file in large runs, or at once on flush(); the first failure is
// remembered and given by close(), so no write error passes unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace platform {

class FileWriter {
 public:
  static constexpr std::size_t kDefaultBuffer = 1024 * 1024;
  // `buffer`: how many bytes gather before they are written out.
  FileWriter() = default;
  explicit FileWriter(std::size_t buffer) : buffer_(buffer) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Writes into `file`, which a FileSystem has just created empty.
  void open(std::unique_ptr<File> file);

  void put(std::uint64_t pos, const void* data, std::size_t count);
  void put(std::uint64_t pos, std::string_view text) { put(pos, text.data(), text.size()); }
  void put_byte(std::uint64_t pos, std::uint8_t byte) { put(pos, &byte, 1); }

  // Length of the file as written so far.
  std::uint64_t size() const { return flushed_ + pending_.size(); }

  // Writes out what is gathered, so that the file holds every byte put.
  void flush();

  // Writes out what is gathered and closes the file. Fails when any write,
  // or the close itself, failed (with the first failure's reason): the file
  // may then hold less than was put.
  Status close();

  // The same, with every byte put onto the device before the file is closed.
  Status sync_and_close();
  // The same, but the file stays open: `file()` then reads back what was
  // written, without opening it again by its name.
  Status sync();
  File& file() { return *file_; }

 private:
  void write_at(std::uint64_t pos, const char* data, std::size_t count);

  std::unique_ptr<File> file_;
  std::size_t buffer_ = kDefaultBuffer;
  std::uint64_t flushed_ = 0;  // bytes already handed to the file
  std::string pending_;        // the bytes from `flushed_` on
  Status failed_;              // the first failure
};

}  // namespace platform
