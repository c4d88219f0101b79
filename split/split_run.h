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
  std::string image_name;
  platform::FileReader image;
  platform::FileWriter manifest;

  std::uint32_t image_cursor = 0;   // offset of the next image byte to read
  std::uint32_t record = 0;         // manifest position of the next record
  bool has_header = false;
  std::uint8_t side_index = 0;      // sides finished
  std::uint8_t side_letter = formats::kFirstSideLetter;
  std::uint32_t side_count = 0;     // sides walked
  std::uint32_t disk_space_used = 0;  // bytes counted on the current side
  unsigned files_walked = 0;        // on the current side; names the next data file

  // The byte at the image cursor, 0xFF past the image's end; the cursor moves on.
  std::uint8_t next_byte() { return image.read_byte(image_cursor++); }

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

// Creates `name` in the current folder as a regular file of its own (a link
// found there is replaced, not written through); stops the run first when
// that name reaches the image being split.
void create_output(Run& run, platform::FileWriter& writer, const std::string& name,
                   std::string_view cannot_create);

// Steps of one side, in order.
int report_disk_info(Run& run);             // returns the file amount
void walk_files(Run& run, int files_left);  // ends the side too

}  // namespace sidecarve
