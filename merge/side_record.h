// Finding one's way through a side record, as both the measuring of a side
// and its building do: where the first "[????]" record ends (Q, from which
// every later position counts), and the file records one after another,
// hidden files included.
#pragma once

#include <cstdint>
#include <string>

#include "formats/manifest_layout.h"
#include "merge/merge_run.h"
#include "platform/file_reader.h"

namespace sidebind {

// Where the first "[????]" record of the side record at `record` ends: the
// CR at the start of one of its groups; -1 when the manifest ends first.
std::int64_t first_unknown_end(platform::FileReader& manifest, std::uint64_t record);

// The hidden file probe: whether data file `number` of the side exists, as a
// regular file, so that one more file follows the side's counted ones.
bool hidden_file_follows(Run& run, unsigned number, std::uint8_t side_letter);

// The file records of one side, in order: one per counted file, then one per
// hidden file for as long as the hidden file probe finds the next data file.
class FileRecords {
 public:
  FileRecords(Run& run, std::uint64_t q, int file_amount);

  bool more() const { return files_left_ > 0; }
  // The current file record's first position, and the data file it goes with.
  std::uint64_t record() const { return record_; }
  const std::string& data_file() const { return data_file_; }
  // On to the next file record; after the last counted one (and after each
  // hidden one) the probe decides whether there is one.
  void next();
  // Where the next side record begins, once the files are walked.
  std::uint64_t next_side_record() const { return last_line_end_ + formats::kNextSideFromLastCR; }

 private:
  Run& run_;
  std::uint8_t side_letter_;
  std::uint64_t record_;
  std::uint64_t last_line_end_;  // the CR of the last line read: [FILES], then each file record
  unsigned number_ = 0;
  int files_left_;
  std::string data_file_;
};

}  // namespace sidebind
