// The exception list, except.txt (formats/exception_list_layout.h), read
// entry by entry, and the disk file each entry names found in its image: the
// side's file header blocks are walked from its first one, and the first
// whose name matches wins, hidden files included. An entry that does not
// have the list's form, a read that fails or a disk file not found ends the
// run (platform/failure.h).
#pragma once

#include <cstdint>
#include <map>
#include <vector>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/file_reader.h"

namespace sidebind {

struct Entry {
  unsigned number = 0;  // from 1
  std::string source;
  std::string data_file;
  std::string disk_file;  // 8 bytes
  std::uint8_t side_letter = 0;
};

// "ERROR! except.txt, entry N: " and `what`, for the entry numbered `number`.
std::string entry_problem(unsigned number, const std::string& what);

class EntryReader {
 public:
  explicit EntryReader(platform::FileReader& list) : list_(list) {}

  // The next entry; false when the list is done.
  bool next(Entry& entry);

 private:
  void start();
  bool only_empty_lines_from(std::uint64_t pos);
  std::uint64_t read_image_name(Entry& entry);
  void read_names(Entry& entry, std::uint64_t line2);
  void check_line2_end(const Entry& entry, std::uint64_t line2);

  platform::FileReader& list_;
  std::uint64_t pos_ = 0;
  unsigned number_ = 0;
};

// Where a disk file's contents lie in its image.
struct Found {
  std::uint64_t contents = 0;
  std::uint32_t size = 0;
};

// The disk files of one side of an image by name, each walked once from the
// side's first file header block; the first of a name wins, hidden files
// included.
class SideFiles {
 public:
  // Reads side `letter` of `image`, when the image has that side.
  void read(platform::FileReader& image, std::uint8_t letter);
  bool present() const { return present_; }
  const Found* find(const std::string& disk_file) const;
  // The names of the side's files in the side's order, each once, up to the
  // first block that is no file header block.
  const std::vector<std::string>& names() const { return names_; }

 private:
  bool present_ = false;
  std::map<std::string, Found> files_;
  std::vector<std::string> names_;
};

}  // namespace sidebind
