// The splitter's frame: the dialogue, the image and the manifest, the header
// test, and the walk over the disk sides.
#include "split/sidecarve.h"

#include <memory>
#include <optional>
#include <string>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "formats/name_case.h"
#include "formats/working_names.h"
#include "platform/file_identity.h"
#include "platform/name_rules.h"
#include "replace/kept_image.h"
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
// writes: where one that holds the image as it was stands, that merge was
// stopped, and the image may be part-written. It is not split as if it were
// whole. A copy the merge never finished (the image's first bytes at most)
// says the image is whole: the split goes on, and the next merge to the
// image removes the copy.
void refuse_part_written_image(Run& run, const std::string& target) {
  const replace::KeptImageFound kept = replace::look_for_kept_image(run.files, target);
  const std::string shown = run.console.shown(kept.name);
  if (kept.what == replace::KeptImage::image_before)
    fail("ERROR! " + shown + " is beside " + run.image_name + ": a merge writing " + run.image_name +
         " in place was stopped, and " + run.image_name + " may be part-written.\n Merge again to finish it; or, to "
         "split the image as it was, copy " + shown + " over " + run.image_name + " and remove the copy.\n");
  if (kept.what == replace::KeptImage::unreadable && kept.failed_name != kept.name)
    fail("ERROR! " + shown + " is beside " + run.image_name + ", and " + run.image_name +
         " cannot be read to tell whether a merge writing it in place left it part-written.\n" +
         reason_line(run, kept.failure, run.image_name, true));
  if (kept.what == replace::KeptImage::unreadable && kept.found.exists())
    fail("ERROR! " + shown + " is beside " + run.image_name + ": a merge writing " + run.image_name +
         " in place may have been stopped, and the copy cannot be read to tell whether " + run.image_name +
         " is whole.\n" + reason_line(run, kept.failure, kept.name, true));
}

// A name either program gives a file of its own while it works (a staging
// file, a kept copy, a mark) is no image: the run that made it may remove it
// or rename it over another file, and a split of it would take its bytes
// for the user's image.
void refuse_working_name(Run& run, const std::string& name) {
  const std::string part = platform::stored_name_part(name);
  const std::optional<ParsedWorkingName> parsed = parse_working_name(part, platform::kNamesIgnoreCase);
  if (!parsed) return;
  const std::string which = name == run.image_name
                                ? run.image_name
                                : run.image_name + " leads to " + run.console.shown(name) + ", which";
  // What a merge that was killed left is no image to split.
  if (parsed->kind == WorkingName::unfinished_image)
    fail("ERROR! " + which + " is an image that a merge did not finish; merge again or remove it.\n");
  fail("ERROR! " + which + " has the form of a name sidecarve or sidebind gives a file of its own while it " +
       "works; no image is split under it. To split what it holds, copy it to another name first.\n");
}

void open_image(Run& run) {
  refuse_working_name(run, run.image_name);
  // The file the name leads to, when it can be found; the image's opening
  // says why when it cannot.
  if (!run.image_name.empty()) {
    if (const platform::Result<std::string> target = run.files.final_name(run.image_name); target.ok()) {
      refuse_working_name(run, *target);
      refuse_part_written_image(run, *target);
    }
  }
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
