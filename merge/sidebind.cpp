// The merger's frame: the exception list, the dialogue, the manifest, every
// side measured, then the image built beside its target and put in place,
// and the last line, which says whether any field was reported.
#include "merge/sidebind.h"

#include <string>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/hex_field.h"
#include "merge/leftovers.h"
#include "merge/failure_reasons.h"
#include "merge/merge_run.h"

namespace sidebind {

namespace {

using namespace formats;

void print_banner(std::ostream& out) {
  out << "sidebind, version 2\n"
      << "FDS File to write to:\n";
}

const std::string kManifest(kManifestName);

// The manifest's structure checked whole before the exception list or the
// image changes anything. Without a manifest there is nothing to check yet:
// opening it after the name says so.
void check_manifest(Run& run) {
  if (!run.manifest.file().open(run.files, kManifest)) return;
  run.inputs.emplace(run.manifest.file().identity(), kManifest);
  run.layout = check_manifest_layout(run.manifest.file());
}

void open_manifest(Run& run) {
  if (run.manifest.file().is_open()) return;
  if (!run.manifest.file().open(run.files, kManifest)) {
    std::string message = "Error opening " + kManifest + ".\n Correct spelling?\n";
    if (run.files.status(kManifest).kind == platform::FileKind::missing)
      message += " sidebind runs in the folder where sidecarve wrote " + kManifest +
                 " and the data files; there is no " + kManifest + " in " +
                 run.console.shown(run.files.current_folder()) + ".\n";
    else
      message += reason_line(run, kManifest, Doing::reading);
    fail(message);
  }
  // Not there before the exception list, there now: the list does not
  // write the manifest, so another program did. Checked all the same.
  run.inputs.emplace(run.manifest.file().identity(), kManifest);
  run.layout = check_manifest_layout(run.manifest.file());
}

// The side count, the raw byte at position 7; and whether the manifest has
// its "HEADER" line. Returns where the first side record begins.
std::uint64_t read_side_count(Run& run) {
  platform::FileReader& manifest = run.manifest.file();
  run.manifest.set_side_count(run.manifest.byte(kSideCountPos));
  // A manifest that ends with its first line has no "HEADER" line.
  const bool has_header = manifest.byte_at(kHeaderLinePos) == kHeaderText[0];
  return first_side_record(has_header);
}

void write_image_header(Run& run, std::uint64_t first_record) {
  if (first_record == first_side_record(false)) return;
  const auto header = image_header(run.manifest.side_count());
  run.image.write(header.data(), header.size());
}

void build_sides(Run& run, std::uint64_t record) {
  const platform::FileStatus* data_files = run.measured.data();
  for (unsigned side = 0; side < run.manifest.side_count(); ++side) {
    const unsigned count = run.files_per_side[side];
    record = build_side(run, side, record, data_files, count);
    data_files += count;
  }
}

// The last line says whether the image was written: after a field reported
// as invalid it was not, and the image the user had is as it was.
int finish(Run& run, const std::string& kept_copies_left) {
  const unsigned reports = run.manifest.reports();
  if (reports == 0 && !kept_copies_left.empty()) {
    // Merged, but copies of the old data files could not be removed: the
    // next run would take them for an interrupted run's.
    run.console.out << "The image is written and the data files are in place, but these copies of the data files "
                       "as they were could not be removed; remove them yourself:\n"
                    << kept_copies_left;
    run.console.wait();
    return 1;
  }
  if (reports == 0) {
    run.console.out << "Program files merged successfully.\n";
    run.console.wait();
    return 0;
  }
  run.console.out << "No image was written: " << reports << (reports == 1 ? " error" : " errors")
                  << " reported above; correct those fields and merge again.\n";
  run.console.wait();
  return 1;
}

}  // namespace

std::uint32_t ManifestReader::number(std::uint64_t pos, unsigned digits, std::string_view label) {
  char text[kMostNumberDigits] = {};
  for (unsigned i = 0; i < digits; ++i) text[i] = static_cast<char>(byte(pos + i));
  const std::string_view field(text, digits);
  return hexs_to_hex(field, console_, reports_, [&](std::size_t i) { return where(pos + i, label); });
}

std::string ManifestReader::where(std::uint64_t pos, std::string_view label) {
  const ManifestPlace place = places_.at(file_, pos);
  const std::string letter(1, static_cast<char>(side_letter(side_index_)));
  std::string what = "the " + std::string(label) + " field of side " + letter;
  if (file_index_ != kNoFile)
    what = "the " + std::string(label) + " field of file record " + std::to_string(file_index_ + 1) + " (" +
           data_file_name(static_cast<std::uint8_t>(file_index_), side_letter(side_index_)) + ") of side " + letter;
  return " " + kManifest + ", line " + std::to_string(place.line) + ", column " + std::to_string(place.column) +
         ": " + what + ".\n";
}

platform::FileStatus look_at(Run& run, const std::string& name) {
  const platform::FileStatus found = run.files.status(name);
  if (!found.known()) fail("ERROR! Cannot look up " + name + ".\n");
  return found;
}

void add_input(Run& run, const std::string& name, const std::string& words) {
  const platform::FileStatus found = look_at(run, name);
  if (found.exists()) run.inputs.emplace(found.identity, words);
}

std::unique_ptr<platform::FolderLock> take_folder(platform::FileSystem& files, const std::string& name,
                                                  const std::string& shown) {
  platform::TakenFolder taken = files.take_folder_of(name);
  if (taken.busy)
    fail("ERROR! Another run of sidecarve or sidebind is working in " + shown +
         "; let it finish, then run again.\n");
  return std::move(taken.lock);
}

int run(std::istream& in, platform::Console& console, platform::FileSystem& files) {
  Run state{.console = console, .files = files};
  std::string kept_copies_left;
  try {
    // One run at a time in a folder: the manifest, the data files and the
    // list are this run's until it ends.
    state.folder_lock = take_folder(files, kManifest, console.shown(files.current_folder()));
    // Everything is checked before anything changes: the manifest, what
    // earlier runs left, the list; then the name and the image's target.
    check_manifest(state);
    refuse_leftovers(state);
    check_exceptions(state);
    print_banner(console.out);
    state.output_name = platform::take_typed_name(in, console, files);
    open_manifest(state);
    const std::uint64_t first_record = read_side_count(state);
    choose_target(state);
    refuse_list_over_image(state);
    // Then everything is staged: the list's data files and the image
    // beside their targets, built from the staged data files.
    stage_exceptions(state);
    measure_sides(state, first_record);
    create_staging(state);
    write_image_header(state, first_record);
    build_sides(state, first_record);
    state.manifest.file().close();
    // Then all of it takes its place, or none of it: a field reported as
    // invalid would go into the image as what it decoded to, so the image
    // and the data files the user had stay instead.
    if (state.manifest.reports() == 0) {
      commit_exceptions(state);
      put_image_in_place(state);
      kept_copies_left = remove_kept_copies(state);
    } else {
      discard_staging(state);
      const std::string not_back = undo_exceptions(state, false);
      if (!not_back.empty())
        fail("ERROR! The data files the list had staged could not all be removed." + not_back);
    }
  } catch (const platform::Failure& failure) {
    discard_staging(state);  // the image's target stays as it was
    return platform::report(console, {failure.message + undo_exceptions(state)});
  }
  return finish(state, kept_copies_left);
}

}  // namespace sidebind
