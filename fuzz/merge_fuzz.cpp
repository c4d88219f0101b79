// Fuzz target: the merger in a world the input chooses (fuzz/world.h): a
// manifest, data files, an exception list and its source image laid out as
// fuzz/merge_input.h describes, the name typed, the forms of filelist.txt,
// except.txt, 00.dka and the image's old file, leftovers of interrupted runs,
// and a fault or a kill at one file operation. Each input runs twice on
// copies of the folder: once without the fault, once with it. The whole
// console is kept. Then:
//   - a run ends with 0 or 1, with 0 exactly when its last line says the
//     files were merged;
//   - the image a merge wrote is the one a plain merger (fuzz/plain_merge.h)
//     builds from the manifest and the data files;
//   - nothing is written outside the folder;
//   - a run that ends with 1 leaves every file as it was (the image at the
//     name typed, the list's data files and every other), but for the few
//     failures whose message says the new image is in place, or names what
//     could not be put back;
//   - a faulted run that ends with 0 leaves every file as the run without
//     the fault does;
//   - after a kill, the image at the name typed is the old one or the whole
//     new one (or, written in place, the old one is kept beside it), and the
//     next run finishes or refuses the leftovers;
//   - when a data file changes during the run, the image is the old one,
//     the one built from the data file as it was, or the one built from it
//     as it is now;
//   - a new image, and a data file the list replaced, keep the old one's
//     permissions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/merge_input.h"
#include "fuzz/plain_merge.h"
#include "fuzz/world.h"
#include "merge/sidebind.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"

namespace {

using Folder = std::map<std::string, std::string>;

// The names a world may type: the usual one, data file forms, the files the
// merger reads, a staging file's name, a long name, control bytes, none, a
// name in a folder that is there and in one that is not, an image with a
// second name (which a merge writes in place), a data file stand-in's name,
// an image with a second name whose kept copy's name a folder has.
const std::string kNames[] = {
    "out.fds", "02.dka", "00.dkb", "filelist.txt", "except.txt", "src.fds", "out.fds.sidebind-tmp",
    std::string(300, 'n') + ".fds", "o\x01ut.fds", "", "linked.fds", std::string(5000, 'x'), "03.dka",
    "dir/out.fds", "gone/out.fds", "src.fds/new.fds", "dirlink/out.fds", "10.fds", "shared.fds",
    "out.fds.sidebind-new", "held.fds",
    // A name of 253 bytes in UTF-8, whose staging file's name is cut short
    // inside a character, and so before it.
    "a" + []{ std::string e; for (int i = 0; i < 124; ++i) e += "\xC3\xA9"; return e; }() + ".fds",
};
const std::string kFolderTyped = "dir/";

// The four files whose form a world chooses, and where a link among them leads.
const char* const kFormed[] = {"filelist.txt", "except.txt", "00.dka", "out.fds"};
const char* const kLinkTargets[] = {"src.fds", "filelist.txt", "src.fds", "00.dkb"};

// Files an interrupted run may have left, one per bit of the world's
// leftovers.
const char* const kLeftovers[] = {"out.fds.sidebind-tmp", "00.dka.sidebind-old", "00.dka.sidebind-new",
                                  "05.dka.sidebind-nil"};

const std::string kOldImage = "the image the user had";
constexpr std::uint32_t kOldPermissions = 0640;

void lay_out(testing_support::MemoryFileSystem& folder, const std::vector<std::string_view>& parts,
             const fuzzing::World& world) {
  if (fuzzing::identities_by_path(world)) folder.give_identities_by_path();
  for (std::size_t i = 0; i < parts.size() && i < fuzzing::kFolderNames.size(); ++i)
    if (!parts[i].empty()) folder.write(fuzzing::kFolderNames[i], parts[i]);
  folder.write("out.fds", kOldImage);
  folder.make_link("linked.fds", "out.fds");
  folder.write("shared.fds", kOldImage);
  folder.make_hard_link("shared.fds", "shared2.fds");
  folder.write("held.fds", kOldImage);
  folder.make_hard_link("held.fds", "held2.fds");
  folder.make_folder("held.fds.sidebind-old");
  folder.make_folder("dir");
  folder.make_link("dirlink", "dir");
  for (int i = 0; i < 4; ++i) fuzzing::give_form(folder, kFormed[i], world.forms[i], kLinkTargets[i]);
  // Whatever stands there now, unless the world made it read-only.
  for (int i : {2, 3})
    if (world.forms[i] != fuzzing::Form::read_only) folder.set_permissions(kFormed[i], kOldPermissions);
  // Bits 0 to 3: the leftover is there; bits 4 to 7: as a link to nothing.
  for (int bit = 0; bit < 4; ++bit) {
    if ((world.leftovers & (1u << bit)) == 0) continue;
    if (world.leftovers & (0x10u << bit))
      folder.make_link(kLeftovers[bit], "nowhere/left");
    else
      folder.write(kLeftovers[bit], "left by an earlier run");
  }
  // A disk of 1 MB: a manifest asking for many sides fills it.
  folder.set_free_space(1u << 20);
}

struct Outcome {
  int status;
  std::string console;  // whole
};

Outcome merge(testing_support::MemoryFileSystem& folder, const std::string& typed) {
  std::ostringstream console;
  const int status = testing_support::run_in_process(sidebind::run, typed, console, folder);
  return {status, console.str()};
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The folder less what a merge may take away whatever becomes of it: a
// staging file that an earlier, killed merge left.
Folder without_staged_images(Folder folder) {
  std::erase_if(folder, [](const auto& file) { return file.first.ends_with(".sidebind-tmp"); });
  return folder;
}

// Whether a copy of the image kept beside it while it was written in place,
// one the run made, holds `old_image`.
bool kept_beside(const Folder& after, const Folder& before, const std::string& old_image) {
  for (const auto& [file, bytes] : after)
    if (file.ends_with(".sidebind-old") && !before.contains(file) && bytes == old_image) return true;
  return false;
}

// Whether the run says what it did: 0 exactly when its last line says the
// files were merged.
void check_last_line(const Outcome& run) {
  if (run.status != 0 && run.status != 1) fuzzing::broken("exit status", run.console);
  const bool merged = run.console.ends_with("Program files merged successfully.\n" + std::string(testing_support::kWait));
  if ((run.status == 0) != merged) fuzzing::broken("the last line does not match the exit status", run.console);
}

// The failures that come once the new image is in place, each saying so.
bool image_in_place_but(const Outcome& run) {
  return run.status == 1 && (has(run.console, "The image is written and the data files are in place") ||
                             has(run.console, "is written, but the disk did not confirm it") ||
                             has(run.console, "the copy of the image as it was, could not be removed"));
}

// The failures whose undo could not put everything back, each naming what.
bool not_all_put_back(const Outcome& run) {
  return has(run.console, "Not every data file could be put back") ||
         has(run.console, "could not all be removed") || has(run.console, " may be incomplete: ") ||
         has(run.console, " is an incomplete copy of ") || has(run.console, " as it is, could not be removed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const fuzzing::World world = fuzzing::read_world(input);
  const std::vector<std::string_view> parts = fuzzing::split_parts(input);
  const std::string name = kNames[fuzzing::name_number(world, std::size(kNames))];
  const std::string typed = name + "\n";

  testing_support::MemoryFileSystem clean;
  lay_out(clean, parts, world);
  const Folder before = clean.contents();
  const std::string old_image = clean.found_at(name);  // the image at the name typed
  const Outcome expected = merge(clean, typed);
  const Folder clean_after = clean.contents();
  const std::string new_image = clean.found_at(name);

  check_last_line(expected);
  // A merge that succeeded wrote the image a plain merger builds from the
  // manifest and the data files as they now are.
  if (expected.status == 0) {
    const std::optional<std::string> plain =
        fuzzing::plain_merge([&clean](const std::string& file) { return clean.found_at(file); });
    if (!plain.has_value()) fuzzing::broken("a merge succeeded that the plain merger cannot build", expected.console);
    if (new_image != *plain) fuzzing::broken("the image is not the one the plain merger builds", expected.console);
  }
  for (const auto& [file, bytes] : clean_after)
    if (file.find_first_of("/\\") != std::string::npos && !before.contains(file) &&
        !(typed.starts_with(kFolderTyped) && file.starts_with(kFolderTyped)))
      fuzzing::broken("a file written outside the folder", expected.console);
  if (expected.status == 0 && typed == "out.fds\n" && world.forms[3] == fuzzing::Form::as_laid_out &&
      clean.permissions("out.fds") != kOldPermissions)
    fuzzing::broken("the new image lost the old one's permissions", expected.console);
  if (expected.status == 0 && world.forms[2] == fuzzing::Form::as_laid_out && before.contains("00.dka") &&
      clean.permissions("00.dka") != kOldPermissions)
    fuzzing::broken("a data file the list replaced lost its permissions", expected.console);
  // A merge that ends with 1 leaves every file as it was, one that reported
  // bad hex digits too, the list's data files among them; a staging file an
  // earlier run left may go.
  if (expected.status == 1 && !image_in_place_but(expected) && !not_all_put_back(expected) &&
      without_staged_images(clean_after) != without_staged_images(before))
    fuzzing::broken("a failed merge changed files", expected.console);
  if (expected.status == 1 && !image_in_place_but(expected) && clean.found_at(name) != old_image)
    fuzzing::broken("a failed merge changed the image", expected.console);
  if (world.fault == fuzzing::Fault::none) return 0;

  testing_support::MemoryFileSystem folder;
  lay_out(folder, parts, world);
  // Another program that changes 00.dka, or cuts the manifest short,
  // changes the image too when the name typed leads to the same file.
  const auto is_image = [&folder, image_file = folder.status(name)](const std::string& file) {
    const platform::Result<platform::FileStatus> other = folder.status(file);
    return image_file.ok() && other.ok() && image_file->exists() && other->exists() &&
           image_file->identity == other->identity;
  };
  const bool image_is_00 = is_image("00.dka"), image_is_manifest = is_image("filelist.txt");
  std::unique_ptr<platform::FolderLock> other_run = fuzzing::arm_fault(folder, world, folder.operations());
  const Outcome faulted = merge(folder, typed);
  other_run.reset();
  const Folder after = folder.contents();
  const std::string now = folder.found_at(name);
  if (world.fault != fuzzing::Fault::kill_after) check_last_line(faulted);

  if (fuzzing::current_folder_held(world) && faulted.status != 1)
    fuzzing::broken("a merge went on in a folder another run holds", faulted.console);
  if (fuzzing::cuts_manifest(world)) {
    // The manifest cut short while the merge reads it: the image built from
    // it as it was, or none; unless the name typed leads to the manifest,
    // which the other program then cut.
    if (image_is_manifest) return 0;
    if (faulted.status == 0 && now != new_image)
      fuzzing::broken("a merge built an image from a manifest cut short under it", faulted.console);
    if (faulted.status == 1 && !image_in_place_but(faulted) && now != old_image)
      fuzzing::broken("a failed merge changed the image", faulted.console);
    return 0;
  }
  if (world.fault == fuzzing::Fault::data_file_changed) {
    if (image_is_00) return 0;
    // Built before the change reached it, after it, or not at all.
    if (faulted.status == 1 && !image_in_place_but(faulted) && now != old_image)
      fuzzing::broken("a failed merge changed the image", faulted.console);
    if ((faulted.status == 0 || image_in_place_but(faulted)) && now != new_image) {
      // Without the list, which would take 00.dka afresh out of its image.
      (void)folder.remove("except.txt");
      const Outcome again = merge(folder, typed);
      if (again.status == 0 && folder.found_at(name) != now)
        fuzzing::broken("the image is built from neither the old nor the new data file", faulted.console);
    }
    return 0;
  }

  if (world.fault == fuzzing::Fault::kill_after) {
    // The old image, or the whole new one, nothing between; or, where the
    // image was being written in place, the old one kept beside it.
    if (now != old_image && now != new_image && !kept_beside(after, before, old_image))
      fuzzing::broken("the image is neither the old one nor the whole new one", faulted.console);
    folder.resume();
    const Outcome next = merge(folder, typed);
    if (expected.status == 0 && next.status != 0 && !has(next.console, "files that an interrupted run left"))
      fuzzing::broken("the run after a kill neither finished nor refused the leftovers", next.console);
    return 0;
  }
  if (faulted.status == 0 && without_staged_images(after) != without_staged_images(clean_after))
    fuzzing::broken("a faulted merge that succeeded left other files than the merge without the fault",
                    faulted.console);
  if (image_in_place_but(faulted) && now != new_image)
    fuzzing::broken("the image said to be in place is not", faulted.console);
  if (faulted.status == 1 && !image_in_place_but(faulted)) {
    // Written in place and not written back: the message says so of the
    // image by its name (not of a name in the list that holds those words),
    // and the old image is whole in the copy it names.
    if (has(faulted.console, "\n " + name + " may be incomplete: ")) {
      if (!kept_beside(after, before, old_image))
        fuzzing::broken("an image said to be kept is not", faulted.console);
    } else if (now != old_image) {
      fuzzing::broken("a failed merge changed the image", faulted.console);
    }
    if (!not_all_put_back(faulted) && without_staged_images(after) != without_staged_images(before))
      fuzzing::broken("a failed merge changed files", faulted.console);
  }
  return 0;
}

// Mutations that know the input's structure: the world's fields, one part
// (a file) at a time, and the manifest's 55-byte file records copied,
// dropped or cut, so that most inputs get past the first checks.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::minstd_rand random(seed);
  std::string input = fuzzing::with_world(data, size);
  std::string world = input.substr(0, fuzzing::kWorldSize);
  std::vector<std::string> parts;
  for (std::string_view part : fuzzing::split_parts(std::string_view(input).substr(fuzzing::kWorldSize)))
    parts.emplace_back(part);

  switch (random() % 4) {
    case 0: {  // a field of the world
      const std::size_t field = random() % fuzzing::kWorldSize;
      // Operations are counted in the hundreds: the high byte's low bits
      // stay small; its high bits choose a reason or the file changed.
      world[field] = static_cast<char>(field == 2 ? (random() % 16) << 4 | random() % 4 : random() % 256);
      break;
    }
    case 1: {  // one file, mutated alone
      std::string& part = parts[random() % parts.size()];
      const std::size_t room = std::max<std::size_t>(part.size() * 2 + 64, 256);
      std::string buffer = part;
      buffer.resize(room);
      buffer.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(buffer.data()), part.size(), room));
      part = buffer;
      break;
    }
    case 2: {  // the manifest's records: one copied, dropped or cut
      std::string& manifest = parts[0];
      const std::size_t record = 55;
      if (manifest.size() < 2 * record) break;
      const std::size_t at = 18 + 202 + record * (random() % ((manifest.size() - 220) / record + 1));
      if (at + record > manifest.size()) break;
      const std::string chosen = manifest.substr(at, record);
      const unsigned how = random() % 3;
      if (how == 0) manifest.insert(at, chosen);
      if (how == 1) manifest.erase(at, record);
      if (how == 2) manifest.resize(at + random() % record);
      break;
    }
    default:
      return LLVMFuzzerMutate(data, size, max_size);
  }
  std::string mutated = world + fuzzing::join_parts(parts);
  if (mutated.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::copy(mutated.begin(), mutated.end(), data);
  return mutated.size();
}
