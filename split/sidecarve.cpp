// The splitter's frame: the dialogue, the image and the manifest, the header
// test, and the walk over the disk sides.
#include "split/sidecarve.h"

#include <memory>
#include <string>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "formats/name_case.h"
#include "formats/unfinished_image.h"
#include "platform/file_identity.h"
#include "platform/name_rules.h"
#include "split/failure_reasons.h"
#include "split/split_outputs.h"
#include "split/split_run.h"

namespace sidecarve {

namespace {

using namespace formats;

void print_banner(std::ostream& out) {
  out << "sidecarve, Sequential File Numbering Version.\n"
      << "FDS image filename\n"
      << " (best if filenames don't have spaces)\n";
}

// The current folder as a message names it.
std::string this_folder(platform::Console& console, platform::FileSystem& files) {
  const platform::Result<std::string> folder = files.current_folder();
  return folder.ok() ? console.shown(*folder) : "the current folder";
}

// The image's name as typed; what cannot be a name ends the run. The other
// program words these the same: platform/ words no message, and neither
// program links the other.
std::string typed_name(std::istream& in, platform::Console& console, platform::FileSystem& files) {
  platform::TypedName typed = platform::take_typed_name(in, console, files);
  if (typed.problem == platform::TypedNameProblem::too_long)
    fail("ERROR! The name typed is longer than " + std::to_string(platform::kLongestTypedName) + " characters.\n");
  if (typed.problem == platform::TypedNameProblem::control_byte)
    fail("ERROR! The name typed holds a control character; type the image's name alone.\n");
  return std::move(typed.name);
}

// A copy that a merge writing the image in place keeps beside it while it
// writes: where one stands, that merge was stopped, and the image may be
// part-written. It is not split as if it were whole.
void refuse_part_written_image(Run& run) {
  const platform::Result<std::string> target = run.files.final_name(run.image_name);
  if (!target.ok()) return;  // the image's opening says why
  const std::string kept = beside_image(*target, platform::stored_name_part(*target), kKeptCopySuffix,
                                        static_cast<std::uint32_t>(platform::digest_of(*target)));
  const platform::Result<platform::FileStatus> found = run.files.status(kept);
  if (!found.ok() || (!found->exists() && !found->is_link)) return;
  const std::string shown = run.console.shown(kept);
  fail("ERROR! " + shown + " is beside " + run.image_name + ": a merge writing " + run.image_name +
       " in place was stopped, and " + run.image_name + " may be part-written.\n Merge again to finish it; or, to "
       "split the image as it was, copy " + shown + " over " + run.image_name + " and remove the copy.\n");
}

void open_image(Run& run) {
  // What a merge that was killed left is no image to split.
  if (is_unfinished_image_name(platform::stored_name_part(run.image_name)))
    fail("ERROR! " + run.image_name + " is an image that a merge did not finish; merge again or remove it.\n");
  if (!run.image_name.empty()) refuse_part_written_image(run);
  const platform::Status opened = run.image.open(run.files, run.image_name);
  if (!opened.ok()) {
    std::string message = "Error opening file." + run.image_name + "\n Correct spelling?\n";
    // The name is read whole, blanks included: say which name was looked
    // for, and where.
    if (run.image_name.empty())
      message += " No name was typed.\n";
    else if (opened.why().cause == platform::Cause::missing)
      message += " Cannot find \"" + run.image_name + "\" in " + this_folder(run.console, run.files) + ".\n" +
                 platform::garbled_name_hint(run.image_name);
    else
      message += reason_line(run, opened, run.image_name, true);
    fail(message);
  }
}

void create_manifest(Run& run) {
  const std::string name(kManifestName);
  std::string upper = name;  // as the message has always spelt it
  for (char& c : upper) c = ascii_upper(c);
  run.outputs->stage(name, run.manifest.file(), "Error opening " + upper + ".\n Is " + name + " read-only?\n");
  run.manifest.file().put(0, kSidesText);
  run.manifest.file().put(kSidesSlot, kLineEnd);
  run.manifest.begin_at(first_side_record(false));
}

// Only the image's first byte decides: above 0x40 means an image header.
// Returns whether there is one.
bool recognise_header(Run& run) {
  if (!header_by_byte_above_40(run.image.byte_or_end(0))) return false;
  run.console.out << "HEADER\n";
  run.manifest.file().put(kHeaderLinePos, kHeaderText);
  run.manifest.file().put(kHeaderLinePos + kHeaderText.size(), kLineEnd);
  run.manifest.begin_at(first_side_record(true));
  return true;
}

// A side exists when the image holds its first byte, however short it is.
bool side_exists(Run& run, const Side& side) { return run.image.byte_or_end(side.start) >= 0; }

void walk_side(Run& run, const Side& side) {
  const int file_amount = report_disk_info(run, side);
  start_files(run);
  const std::uint32_t files_used = walk_files(run, side, file_amount);
  report_disk_space(run, kDiskInfoSize + kFileAmountBlockSize + files_used);
  end_side(run);
}

// A side whose data files cannot be named ends the split before it.
void refuse_unnamed_side(unsigned index) {
  const SideNaming naming = side_naming(index, platform::can_stand_in_a_name);
  if (naming == SideNaming::named) return;
  const std::string side = "ERROR! Disk side " + std::to_string(index + 1) + " cannot be named";
  if (naming == SideNaming::past_last_letter)
    fail(side + "; at most " + std::to_string(kMaxNamedSides) + " sides can be split.\n");
  fail(side + ": its letter \"" + side_letter_text(index) + "\" cannot stand in a file name on this system; at most " +
       std::to_string(index) + " sides can be split here.\n");
}

// Returns how many sides there were.
unsigned walk_sides(Run& run, bool has_header) {
  for (unsigned index = 0;; ++index) {
    const Side side{index, side_start(static_cast<std::uint8_t>(index), has_header)};
    if (!side_exists(run, side)) return index;
    refuse_unnamed_side(side.index);
    walk_side(run, side);
  }
}

// The side count goes into the manifest's byte 7, which held a blank until
// now, and the manifest is closed.
void write_side_count(Run& run, unsigned side_count) {
  run.manifest.file().put_byte(kSideCountPos, static_cast<std::uint8_t>(side_count));
  if (const platform::Status closed = close_output(run, run.manifest.file()); !closed.ok())
    fail(writing_failed(std::string(kManifestName)) + reason_line(run, closed, std::string(kManifestName)));
}

}  // namespace

platform::Status close_output(Run& run, platform::FileWriter& writer) {
  return run.files.can_sync_file_system() ? writer.close() : writer.sync_and_close();
}

int run(std::istream& in, platform::Console& console, platform::FileSystem& files) {
  Run state{.console = console, .files = files};
  SplitOutputs outputs(state);
  state.outputs = &outputs;
  // The manifest is gathered in memory between waits; at every wait it goes
  // to the file, so a run ended there keeps every record written so far.
  const platform::BeforeEachWait save(console, [&state] { state.manifest.file().flush(); });
  print_banner(console.out);
  unsigned side_count = 0;
  // One run at a time in a folder: the manifest and the data files are this
  // run's until it ends, its last wait included.
  std::unique_ptr<platform::FolderLock> folder_lock;
  try {
    platform::TakenFolder taken = files.take_folder_of(std::string(formats::kManifestName));
    if (taken.busy)
      fail("ERROR! Another run of sidecarve or sidebind is working in " + this_folder(console, files) +
           "; let it finish, then run again.\n");
    if (!taken.failure.ok())
      fail("ERROR! Cannot open " + this_folder(console, files) + " (" + taken.failure.why().words +
           "): a run holds the folder it writes in, so that no other run works there meanwhile, and needs to read "
           "it for that. Work in a folder you may read.\n");
    folder_lock = std::move(taken.lock);
    state.image_name = typed_name(in, console, files);
    open_image(state);
    outputs.clear_the_way();
    create_manifest(state);
    try {
      side_count = walk_sides(state, recognise_header(state));
    } catch (const platform::ReadFailed& failed) {
      fail(reading_failed(state, failed));
    }
    write_side_count(state, side_count);
    // Whole before the last wait, so a run ended there (Ctrl-C, a closed
    // console window) leaves a complete split.
    outputs.commit();
  } catch (const platform::Failure& failure) {
    // Nothing the split wrote is put in place; the message says what
    // failed, and that the files are as they were.
    (void)state.manifest.file().close();
    return platform::report(console, {failure.message + outputs.abort()});
  }
  console.out << "Sides " << side_count << '\n';
  console.wait();
  return 0;
}

}  // namespace sidecarve
