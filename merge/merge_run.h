// The merger's run state and the small pieces that every step uses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formats/image_layout.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/file_writer.h"

namespace sidebind {

// Thrown once a failure has been reported and waited for; the run ends with 1.
struct Stop {};

// Shows `message`, waits, and ends the run with exit status 1.
[[noreturn]] void fail(platform::Console& console, std::string_view message);

// A data file as the measuring pass found it, for the build to read: the
// same file, of the same length, or the build stops.
struct MeasuredFile {
  std::uint64_t size = 0;
  platform::FileIdentity identity;
};

struct Run {
  platform::Console& console;
  platform::FileSystem& files;
  std::string output_name{};
  platform::FileReader manifest{};

  // Every file this run reads that must never be written over, by identity,
  // with the words that name it in a refusal: "filelist.txt", "except.txt",
  // "the image game.fds".
  std::map<platform::FileIdentity, std::string> inputs{};

  // Where the image goes: the output name, or the file its links lead to;
  // what is there now; and the file the new image is written to beside it
  // until it is whole (empty before it is created and once it is in place).
  std::string target{};
  platform::FileStatus old_image{};
  std::string staging{};
  platform::FileWriter image{};

  // What the measuring pass found: the data files of every side in the
  // order the build reads them, and how many of them each side has.
  std::vector<MeasuredFile> measured{};
  std::vector<unsigned> files_per_side{};

  std::uint32_t output = 0;        // image offset of the next byte to write
  std::uint8_t side_count = 0;
  unsigned side_index = 0;         // the side being measured or built
  std::uint32_t side_bytes = 0;    // bytes counted on the current side; decides the fill
  unsigned hex_reports = 0;        // "Invalid hex string" reports shown
  std::vector<std::uint8_t> copy_buffer{};  // carries data files into the image

  // The manifest byte at `pos`; a manifest that ends before it stops the run.
  std::uint8_t manifest_byte(std::uint64_t pos);

  // The `digits` characters at `pos`, decoded as one hexadecimal number.
  std::uint32_t hex_field(std::uint64_t pos, unsigned digits);

  void write(const void* data, std::size_t count) {
    image.put(output, data, count);
    output += static_cast<std::uint32_t>(count);
  }
  void write_byte(std::uint8_t byte) { write(&byte, 1); }
};

// Stops the run: the manifest ends before a position the merge must read.
[[noreturn]] void manifest_cut_short(Run& run);

// What `name` is; stops the run when the file system cannot say.
platform::FileStatus look_at(Run& run, const std::string& name);

// Stops the run when a read of `file` (named `name`) has failed: its bytes
// would otherwise pass for the file's end.
void stop_on_read_error(Run& run, const platform::FileReader& file, const std::string& name);

// Remembers the file at `name`, if there is one, as an input of the run.
void add_input(Run& run, const std::string& name, const std::string& words);

// Before anything is written: walks every side record and every data file
// as the build will, and stops the run at the first thing the build could
// not do whole (a manifest cut short, a data file missing, a data file that
// is the image's target, a side that does not fit). Fills in `measured`.
void measure_sides(Run& run, std::uint64_t first_record);

// Builds the side run.side_index, whose record begins at manifest position
// `record`, from the `count` data files that measuring found for it;
// returns where the next side record begins.
std::uint64_t build_side(Run& run, std::uint64_t record, const MeasuredFile* files, unsigned count);

// Takes the data files that except.txt names out of their images; silent
// when there is no except.txt. Adds except.txt and every source image to the
// run's inputs.
void extract_exceptions(Run& run);

// The image's target checked, its staging file created beside it, and, once
// every side is built, the staging file put in its place
// (merge/image_replacement.cpp).
void choose_target(Run& run);
void create_staging(Run& run);
void put_image_in_place(Run& run);
// Removes the staging file after a failure; the target stays as it was.
void discard_staging(Run& run);

}  // namespace sidebind
