// The splitter's frame: the dialogue, the image and the manifest, the header
// test, and the walk over the disk sides.
#include "split/sidecarve.h"

#include <string>

#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "formats/unfinished_image.h"
#include "platform/name_rules.h"
#include "split/split_run.h"

namespace sidecarve {

namespace {

using namespace formats;

void print_banner(std::ostream& out) {
  out << "sidecarve, Sequential File Numbering Version.\n"
      << "FDS image filename\n"
      << " (best if filenames don't have spaces)\n";
}

// The name typed: one word of a bounded length, with no control byte, which
// could only come from a script gone wrong and would cut the name short.
void read_image_name(Run& run, std::istream& in) {
  if (!platform::read_typed_name(in, run.image_name))
    fail(run, "ERROR! The name typed is longer than " + std::to_string(platform::kLongestTypedName) +
                  " characters.\n");
  if (platform::has_control_byte(run.image_name))
    fail(run, "ERROR! The name typed holds a control character; type the image's name alone.\n");
}

void open_image(Run& run) {
  // What a merge that was killed left is no image to split.
  if (is_unfinished_image_name(platform::stored_name_part(run.image_name)))
    fail(run, "ERROR! " + run.image_name + " is an image that a merge did not finish; merge again or remove it.\n");
  if (!run.image.open(run.files, run.image_name))
    fail(run, "Error opening file." + run.image_name + "\n Correct spelling?\n");
}

void create_manifest(Run& run) {
  create_output(run, run.manifest, std::string(kManifestName),
                "Error opening FILELIST.TXT.\n Is filelist.txt read-only?\n");
  run.manifest.put(0, kSidesText);
  run.manifest.put(kSidesSlot, kLineEnd);
  run.record = first_side_record(false);
}

// Only the image's first byte decides: above 0x40 means an image header.
void recognise_header(Run& run) {
  run.has_header = splitter_sees_header(run.image.byte_at(0));
  if (!run.has_header) return;
  run.console.out << "HEADER\n";
  run.manifest.put(kHeaderLinePos, kHeaderText);
  run.manifest.put(kHeaderLinePos + kHeaderText.size(), kLineEnd);
  run.record = first_side_record(true);
  run.image_cursor = kImageHeaderSize;
}

// A side exists when the image holds its first byte, however short it is.
bool side_exists(Run& run) { return run.image.byte_at(run.image_cursor) >= 0; }

void walk_sides(Run& run) {
  for (;;) {
    const bool exists = side_exists(run);
    stop_on_read_error(run);  // a read that failed must not pass for the image's end
    if (!exists) break;
    if (run.side_index == kMaxNamedSides)
      fail(run, "ERROR! Disk side " + std::to_string(kMaxNamedSides + 1) +
                    " cannot be named; at most " + std::to_string(kMaxNamedSides) +
                    " sides can be split.\n");
    // On Windows the 28th side's letter, "|", cannot stand in a file name.
    const char letter = static_cast<char>(side_letter(run.side_index));
    if (!platform::can_stand_in_a_name(letter))
      fail(run, "ERROR! Disk side " + std::to_string(run.side_index + 1) + " cannot be named: its letter \"" +
                    std::string(1, letter) + "\" cannot stand in a file name on this system; at most " +
                    std::to_string(run.side_index) + " sides can be split here.\n");
    const int file_amount = report_disk_info(run);
    stop_on_read_error(run);
    start_files(run);
    walk_files(run, file_amount);
    report_disk_space(run);
    end_side(run);

    ++run.side_index;
    run.disk_space_used = 0;
    run.image_cursor = side_start(static_cast<std::uint8_t>(run.side_index), run.has_header);
  }
}

// The side count, in the manifest's byte 7 and then on the console. The
// manifest is whole and closed before the last wait, so a run ended there
// (Ctrl-C, a closed console window) leaves a complete split.
int finish(Run& run) {
  run.manifest.put_byte(kSideCountPos, static_cast<std::uint8_t>(run.side_index));
  if (!run.manifest.close()) {
    run.console.out << "Error writing " << kManifestName << ".\n Not enough disk space?\n";
    run.console.wait();
    return 1;
  }
  run.console.out << "Sides " << run.side_index << '\n';
  run.console.wait();
  return 0;
}

}  // namespace

void fail(Run& run, std::string_view message) {
  run.console.out << message;
  run.console.wait();
  throw Stop{};
}

void stop_on_read_error(Run& run) {
  if (run.image.read_failed()) fail(run, "Error reading " + run.image_name + ".\n");
}

void create_output(Run& run, platform::FileWriter& writer, const std::string& name,
                   std::string_view cannot_create) {
  // The same file, not the same name: a hard link or a symbolic link to the
  // image is the image too.
  const platform::FileStatus existing = run.files.status(name);
  if (!existing.known()) fail(run, cannot_create);
  if (existing.exists() && existing.identity == run.image.identity())
    fail(run, "ERROR! Writing " + name + " would overwrite the image " + run.image_name + ".\n");
  if (!writer.open(run.files.create_fresh(name))) fail(run, cannot_create);
}

int run(std::istream& in, platform::Console& console, platform::FileSystem& files) {
  Run state{.console = console, .files = files};
  // The manifest is gathered in memory between waits; at every wait it goes
  // to the file, so a run ended there keeps every record written so far.
  const platform::BeforeEachWait save(console, [&state] { state.manifest.flush(); });
  print_banner(console.out);
  try {
    read_image_name(state, in);
    open_image(state);
    create_manifest(state);
    recognise_header(state);
    walk_sides(state);
  } catch (const Stop&) {
    state.manifest.close();  // what was written stays, side count still blank
    return 1;
  }
  return finish(state);
}

}  // namespace sidecarve
