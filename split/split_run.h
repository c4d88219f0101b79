// The splitter's run state and the small pieces that every step uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/manifest_layout.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/file_writer.h"

namespace sidecarve {

using platform::fail;

class SplitOutputs;

// The manifest as the splitter writes it: one record after another, each of
// its fields at an explicit position from the record's first one.
class ManifestRecords {
 public:
  platform::FileWriter& file() { return file_; }

  // The current record begins at `pos`; the next begins `size` bytes later.
  void begin_at(std::uint32_t pos) { record_ = pos; }
  void end_record(std::uint32_t size) { record_ += size; }

  // `text` at `offset` in the current record.
  void put(std::uint32_t offset, std::string_view text) { file_.put(record_ + offset, text); }
  // `text` at the slot's start and CR LF at its end: a longer text loses its
  // tail to the line end, a shorter one leaves holes.
  void put_slot(formats::Slot slot, std::string_view text) {
    put(slot.pos, text);
    put(slot.line_end(), formats::kLineEnd);
  }

 private:
  platform::FileWriter file_;
  std::uint32_t record_ = 0;
};

struct Run {
  platform::Console& console;
  platform::FileSystem& files;
  std::string image_name{};
  platform::FileReader image{};
  ManifestRecords manifest{};
  SplitOutputs* outputs = nullptr;  // where the manifest and the data files are written
};

// The side a step works on.
struct Side {
  unsigned index;       // from 0; its letter names the side's data files
  std::uint32_t start;  // image offset of its disk info block
};

// Closes a file the split wrote, synced where the file system cannot be
// synced whole before the files are put in place.
platform::Status close_output(Run& run, platform::FileWriter& writer);

// The steps of one side, in the order the frame takes them; together they
// count the side's bytes for its disk space record.
int report_disk_info(Run& run, const Side& side);  // returns the file amount
void start_files(Run& run);                        // "Starting files." and its wait
// Every file, hidden ones included; returns the bytes their blocks take.
std::uint32_t walk_files(Run& run, const Side& side, int file_amount);
void report_disk_space(Run& run, std::uint32_t used);  // the side's total and its record
void end_side(Run& run);                               // "End of disk side." and its wait

}  // namespace sidecarve
