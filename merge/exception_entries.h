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

// Where an entry stands in except.txt, kept with what is made of it, so
// that a message at any step can point at the entry's lines.
struct EntryPlace {
  std::uint64_t line = 0;  // of its first line, as an editor counts the file's lines
  // Its two lines as they stand, without their line ends: their first 256
  // bytes, as far as they were read.
  std::string image_line;
  std::string names_line;
};

// The parts of an entry a message points at.
enum class EntryField {
  image_name,   // line 1
  data_file,    // line 2, from column 1
  side_letter,  // line 2, the data file name's sixth character
  disk_file,    // line 2, from column 14
};

struct Entry {
  unsigned number = 0;  // from 1
  EntryPlace place;
  std::string source;
  std::string data_file;
  std::string disk_file;  // 8 bytes
  std::uint8_t side_letter = 0;
};

// "ERROR! except.txt, line L, column C: " and the first line of `what`,
// then the line with a mark under the column, then the rest of `what`.
std::string entry_problem(const EntryPlace& place, EntryField field, const std::string& what);
// The same at line `which` (1 or 2) of the entry, column `column`.
std::string entry_problem(const EntryPlace& place, unsigned which, std::uint64_t column, const std::string& what);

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
  [[noreturn]] void malformed(const Entry& entry, unsigned which, std::uint64_t column, const std::string& what);

  platform::FileReader& list_;
  std::uint64_t pos_ = 0;    // where the entry being read begins
  std::uint64_t line2_ = 0;  // and its second line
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
