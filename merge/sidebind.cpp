// The merger's frame: the exception list, the dialogue, the manifest, every
// side planned, then the image built beside its target and put in place,
// and the last line, which says whether any field was reported.
#include "merge/sidebind.h"

#include <string>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/failure_reasons.h"
#include "merge/hex_field.h"
#include "merge/leftovers.h"
#include "merge/merge_run.h"
#include "merge/side_assembly.h"
#include "merge/side_plan.h"

namespace sidebind {

namespace {

using namespace formats;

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

// The manifest's structure checked whole before the exception list or the
// image changes anything. Without a manifest there is nothing to check yet:
// opening it after the name says so.
void check_manifest(Run& run) {
  if (!run.manifest.file().open(run.files, kManifest).ok()) return;
  run.inputs.emplace(run.manifest.file().identity(), kManifest);
  run.layout = check_manifest_layout(run.manifest.file());
}

void open_manifest(Run& run) {
  if (run.manifest.file().is_open()) return;
  if (const platform::Status opened = run.manifest.file().open(run.files, kManifest); !opened.ok()) {
    std::string message = "Error opening " + kManifest + ".\n Correct spelling?\n";
    if (opened.why().cause == platform::Cause::missing)
      message += " sidebind runs in the folder where sidecarve wrote " + kManifest +
                 " and the data files; there is no " + kManifest + " in " + this_folder(run.console, run.files) + ".\n";
    else
      message += reason_line(run.console, run.files, opened, kManifest, Doing::reading);
    fail(message);
  }
  // Not there before the exception list, there now: the list does not
  // write the manifest, so another program did. Checked all the same.
  run.inputs.emplace(run.manifest.file().identity(), kManifest);
  run.layout = check_manifest_layout(run.manifest.file());
}

void write_image_header(Run& run) {
  if (!run.layout.has_header) return;
  const auto header = image_header(static_cast<std::uint8_t>(run.layout.sides.size()));
  run.image.write(header.data(), header.size());
}

void build_sides(Run& run, const std::vector<SidePlan>& sides) {
  SideBuilder builder(run.manifest, run.image, run.files, run.console);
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

// The last line says whether the image was written: after a field reported
// as invalid it was not, and the image the user had is as it was.
int finish(Run& run, const std::string& kept_copies_left) {
  const unsigned reports = run.manifest.report_count();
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

platform::FileStatus look_at(platform::Console& console, platform::FileSystem& files, const std::string& name) {
  const platform::Result<platform::FileStatus> found = files.status(name);
  if (!found.ok())
    fail("ERROR! Cannot look up " + name + ".\n" + reason_line(console, files, found.status(), name, Doing::reading));
  return *found;
}

void add_input(Run& run, const std::string& name, const std::string& words) {
  const platform::FileStatus found = look_at(run.console, run.files, name);
  if (found.exists()) run.inputs.emplace(found.identity, words);
}

std::unique_ptr<platform::FolderLock> take_folder(platform::FileSystem& files, const std::string& name,
                                                  const std::string& shown) {
  platform::TakenFolder taken = files.take_folder_of(name);
  if (taken.busy)
    fail("ERROR! Another run of sidecarve or sidebind is working in " + shown + "; let it finish, then run again.\n");
  return std::move(taken.lock);
}

int run(std::istream& in, platform::Console& console, platform::FileSystem& files) {
  Run state{.console = console, .files = files};
  std::string kept_copies_left;
  const auto failed_run = [&](const std::string& message) {
    state.image.discard();  // the image's target stays as it was
    return platform::report(console, {message + undo_exceptions(state)});
  };
  try {
    // One run at a time in a folder: the manifest, the data files and the
    // list are this run's until it ends.
    state.folder_lock = take_folder(files, kManifest, this_folder(console, files));
    // Everything is checked before anything changes: the manifest, what
    // earlier runs left, the list; then the name and the image's target.
    check_manifest(state);
    refuse_leftovers(state);
    check_exceptions(state);
    print_banner(console.out);
    const std::string typed = typed_name(in, console, files);
    open_manifest(state);
    state.image.choose(typed, state.inputs);
    refuse_list_over_image(state);
    // Then everything is staged: the list's data files and the image
    // beside their targets, built from the staged data files.
    stage_exceptions(state);
    const std::vector<SidePlan> sides = plan_sides(state);
    state.image.create();
    write_image_header(state);
    build_sides(state, sides);
    state.manifest.file().close();
    // Then all of it takes its place, or none of it: a field reported as
    // invalid would go into the image as what it decoded to, so the image
    // and the data files the user had stay instead.
    if (state.manifest.report_count() == 0) {
      commit_exceptions(state);
      state.image.commit();
      kept_copies_left = remove_kept_copies(state);
    } else {
      state.image.discard();
      const std::string not_back = undo_exceptions(state, false);
      if (!not_back.empty()) fail("ERROR! The data files the list had staged could not all be removed." + not_back);
    }
  } catch (const platform::Failure& failure) {
    return failed_run(failure.message);
  } catch (const platform::ReadFailed& failed) {
    return failed_run(reading_failed(console, files, failed));
  }
  return finish(state, kept_copies_left);
}

}  // namespace sidebind
