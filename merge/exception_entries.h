// The exception list, except.txt (formats/exception_list_layout.h), read
// entry by entry, and the disk file each entry names found in its image: the
// side's file header blocks are walked from its first one, and the first
// whose name matches wins, hidden files included.
//
// Nothing here stops the run: a problem comes back as the message to show,
// so that whoever walks the list can first undo what it has done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "merge/merge_run.h"
#include "platform/file_reader.h"

namespace sidebind {

struct Entry {
  unsigned number = 0;  // from 1
  std::string source;
  std::string data_file;
  std::string disk_file;  // 8 bytes
  std::uint8_t side_letter = 0;
};

// A name as the console shows it whole: a control byte, which could hide
// what follows it, is written as \xNN.
std::string visible(std::string_view name);

// "ERROR! except.txt, entry N: " and `what`.
std::string entry_problem(const Entry& entry, const std::string& what);

class EntryReader {
 public:
  explicit EntryReader(platform::FileReader& list) : list_(list) {}

  // The next entry; false when the list is done or at a problem: an entry
  // that does not have the list's form, or a read that failed.
  bool next(Entry& entry);
  // Why next() gave false; empty when the list was simply done.
  const std::string& problem() const { return problem_; }

 private:
  bool only_empty_lines_from(std::uint64_t pos);
  int byte_at(std::uint64_t pos);
  bool malformed(const Entry& entry, const std::string& what);

  platform::FileReader& list_;
  std::uint64_t pos_ = 0;
  unsigned number_ = 0;
  std::string problem_;
};

// Where a disk file's contents lie in its image.
struct Found {
  std::uint64_t contents = 0;
  std::uint32_t size = 0;
};

// Opens the entry's image into `image` and finds its disk file on its side;
// returns the problem, empty when the file was found.
std::string find_disk_file(Run& run, const Entry& entry, platform::FileReader& image, Found& found);

}  // namespace sidebind
