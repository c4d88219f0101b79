// Finding one's way through a side record, as both the measuring of a side
// and its building do: where the first "[????]" record ends (Q, from which
// every later position counts), and the file records one after another.
#pragma once

#include <cstdint>
#include <string>

#include "formats/manifest_layout.h"
#include "merge/merge_run.h"

namespace sidebind {

// Where the first "[????]" record of the side record at `record` ends: the
// CR at the start of one of its groups.
std::uint64_t first_unknown_end(ManifestReader& manifest, std::uint64_t record);

// How many groups, one image byte each, the first "[????]" record holds.
std::uint64_t first_unknown_groups(std::uint64_t record, std::uint64_t q);

// The side's file amount, from its "[FILES]" record, counted from Q.
std::uint8_t file_amount(ManifestReader& manifest, std::uint64_t q);

// The file records of one side, in order from the first one: the counted
// files' records, then the hidden files'.
class FileRecords {
 public:
  FileRecords(std::uint64_t q, std::uint8_t side_letter);

  // The current file record's first position, its number on the side, and
  // the data file it goes with.
  std::uint64_t record() const { return record_; }
  unsigned number() const { return number_; }
  std::string data_file() const;
  // On to the next file record; the one just passed has been read.
  void next();
  // Where the next side record begins, once the files are walked.
  std::uint64_t next_side_record() const { return last_line_end_ + formats::kNextSideFromLastCR; }

 private:
  std::uint8_t side_letter_;
  std::uint64_t record_;
  std::uint64_t last_line_end_;  // the CR of the last line read: [FILES], then each file record
  unsigned number_ = 0;
};

}  // namespace sidebind
