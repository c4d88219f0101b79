// The merger's frame: the exception list, the dialogue, the manifest, every
// side planned, then the image built beside its target and put in place,
// and the last line, which says whether any field was reported.
#include "merge/sidebind.h"

#include <memory>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/failure_reasons.h"
#include "merge/exception_list.h"
#include "merge/file_lookup.h"
#include "merge/image_replacement.h"
#include "merge/leftovers.h"
#include "merge/manifest_model.h"
#include "merge/merge_transaction.h"
#include "merge/side_assembly.h"
#include "merge/side_plan.h"
#include "platform/failure.h"

namespace sidebind {

namespace {

using namespace formats;
using platform::fail;

void print_banner(std::ostream& out) {
  out << "sidebind, version 2\n"
      << "FDS File to write to:\n";
}

const std::string kManifest(kManifestName);

// The current folder as a message names it.
std::string this_folder(platform::Console& console, platform::FileSystem& files) {
  const platform::Result<std::string> folder = files.current_folder();
  return folder.ok() ? console.shown(*folder) : "the current folder";
}

// The manifest, read whole before the exception list or the image changes
// anything. Without a manifest there is nothing to read yet: opening it
// after the name says so.
bool read_manifest_if_there(platform::FileReader& file, Manifest& manifest, Inputs& inputs,
                            platform::FileSystem& files) {
  if (!file.open(files, kManifest).ok()) return false;
  inputs.emplace(file.identity(), kManifest);
  manifest = read_manifest(file);
  return true;
}

void open_manifest(platform::FileReader& file, Manifest& manifest, Inputs& inputs, platform::Console& console,
                   platform::FileSystem& files) {
  if (const platform::Status opened = file.open(files, kManifest); !opened.ok()) {
    std::string message = "Error opening " + kManifest + ".\n Correct spelling?\n";
    if (opened.why().cause == platform::Cause::missing)
      message += " sidebind runs in the folder where sidecarve wrote " + kManifest +
                 " and the data files; there is no " + kManifest + " in " + this_folder(console, files) + ".\n";
    else
      message += reason_line(console, files, opened, kManifest, Doing::reading);
    fail(message);
  }
  // Not there before the exception list, there now: the list does not
  // write the manifest, so another program did. Read all the same.
  inputs.emplace(file.identity(), kManifest);
  manifest = read_manifest(file);
}

void build_image(ImageReplacement& image, const Manifest& manifest, const std::vector<SidePlan>& sides,
                 platform::FileSystem& files, platform::Console& console) {
  if (manifest.has_header) {
    const auto header = image_header(static_cast<std::uint8_t>(manifest.sides.size()));
    image.write(header.data(), header.size());
  }
  SideBuilder builder(image, files, console);
  for (const SidePlan& side : sides) builder.build(side);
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

// The last line: the image is written, or the fields reported above kept
// it from being written, and the image the user had is as it was.
int finish(platform::Console& console, unsigned reports, const std::string& kept_copies_left,
           ImageReplacement& image) {
  if (reports > 0) {
    console.out << "No image was written: " << reports << (reports == 1 ? " error" : " errors")
                << " reported above; correct those fields and merge again.\n"
                << image.still_part_written();
    console.wait();
    return 1;
  }
  if (!kept_copies_left.empty()) {
    // Merged, but copies of the old data files could not be removed: the
    // next run would take them for an interrupted run's.
    console.out << "The image is written and the data files are in place, but these copies of the data files "
                   "as they were could not be removed; remove them yourself:\n"
                << kept_copies_left;
    console.wait();
    return 1;
  }
  console.out << "Program files merged successfully.\n";
  console.wait();
  return 0;
}

}  // namespace

int run(std::istream& in, platform::Console& console, platform::FileSystem& files) {
  ImageReplacement image(console, files);
  ExceptionList list;
  MergeTransaction transaction(console, files, image, list);
  unsigned reports = 0;
  std::string kept_copies_left;
  // One run at a time in a folder: the manifest, the data files and the list
  // are this run's until it ends, its undo and last wait too.
  std::unique_ptr<platform::FolderLock> lock;
  const auto failed_run = [&](const std::string& message) {
    return platform::report(console, {message + transaction.abort()});
  };
  try {
    lock = take_folder(files, kManifest, this_folder(console, files));
    // Everything is read and checked before anything changes: the manifest,
    // what earlier runs left, the list; then the name and the image's
    // target; then every side and data file is planned, and the fields that
    // are no numbers are reported.
    Inputs inputs;  // every file this run reads, which it must never write over
    platform::FileReader manifest_file;
    Manifest manifest;
    const bool manifest_read = read_manifest_if_there(manifest_file, manifest, inputs, files);
    list.read(console, files, inputs, refuse_leftovers(console, files, &ExceptionList::near_name));
    print_banner(console.out);
    const std::string typed = typed_name(in, console, files);
    if (!manifest_read) open_manifest(manifest_file, manifest, inputs, console, files);
    image.choose(typed, inputs);
    list.refuse_writing_image(console, image);
    list.keep_sources_private(console, files, image);
    const std::vector<SidePlan> sides = plan_sides({manifest, manifest_file, list, image}, console, files);
    // A field reported as invalid would go into the image as what it decoded
    // to, so nothing is written, and nothing is left to clean up whatever
    // ends the run at a report's wait.
    reports = report_bad_digits(manifest, manifest_file, console);
    if (reports == 0) {
      // Then everything is staged: the list's data files and the image
      // beside their targets; then all of it takes its place, or none of it.
      transaction.prepare();
      build_image(transaction.image(), manifest, sides, files, console);
      manifest_file.close();
      kept_copies_left = transaction.commit();
    }
  } catch (const platform::Failure& failure) {
    return failed_run(failure.message);
  } catch (const platform::ReadFailed& failed) {
    return failed_run(reading_failed(console, files, failed));
  }
  return finish(console, reports, kept_copies_left, image);
}

}  // namespace sidebind
