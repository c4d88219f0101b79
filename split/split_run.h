// The splitter's run state and the small pieces that every step uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/manifest_layout.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/file_writer.h"

namespace sidecarve {

struct Run {
  platform::Console& console;
  platform::FileSystem& files;
  std::string image_name{};
  platform::FileReader image{};
  platform::FileWriter manifest{};

  std::uint32_t image_cursor = 0;     // offset of the next image byte to read
  std::uint32_t record = 0;           // manifest position of the next record
  bool has_header = false;
  unsigned side_index = 0;            // sides walked; names the current side
  std::uint32_t disk_space_used = 0;  // bytes counted on the current side
  unsigned files_walked = 0;          // on the current side; names the next data file

  // Writes `text` at the slot's start and CR LF at its end, relative to `base`.
  void write_slot(std::uint32_t base, formats::Slot slot, std::string_view text) {
    manifest.put(base + slot.pos, text);
    manifest.put(base + slot.line_end(), formats::kLineEnd);
  }
};

// Thrown once a failure has been reported and waited for; the run ends with 1.
struct Stop {};

// Shows `message`, waits, and ends the run with exit status 1.
[[noreturn]] void fail(Run& run, std::string_view message);

// Stops the run when a read of the image has failed: its bytes would
// otherwise pass for 0xFF, as bytes past the image's end do.
void stop_on_read_error(Run& run);

// Creates `name` in the current folder as a regular file of its own (a link
// found there is replaced, not written through); stops the run first when
// that name reaches the image being split.
void create_output(Run& run, platform::FileWriter& writer, const std::string& name,
                   std::string_view cannot_create);

// The steps of one side, in the order the frame takes them.
int report_disk_info(Run& run);             // returns the file amount
void start_files(Run& run);                 // "Starting files." and its wait
void walk_files(Run& run, int files_left);  // every file, hidden ones included
void report_disk_space(Run& run);           // the side's total and its record
void end_side(Run& run);                    // "End of disk side." and its wait

}  // namespace sidecarve
