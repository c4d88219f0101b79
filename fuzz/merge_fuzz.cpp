// Fuzz target: the merger in a world the input chooses (fuzz/world.h): a
// manifest, data files, an exception list and its source image laid out as
// fuzz/merge_input.h describes, the name typed, the forms of filelist.txt,
// except.txt, 00.dka and the image's old file, leftovers of interrupted runs,
// and a fault or a kill at one file operation. Each input runs twice on
// copies of the folder: once without the fault, once with it. Then:
//   - a run ends with 0 or 1, and never with 0 after an ERROR! line;
//   - nothing is written outside the folder;
//   - a list that fails and says "No data file was changed" changed nothing,
//     and one that fails before the merge's banner changed no file at all;
//   - a merge that fails leaves the image's old file as it was;
//   - after a kill, the image's name holds the old image or the whole new
//     one, and the next run finishes or refuses the leftovers;
//   - when a data file changes during the run, the image is the old one,
//     the one built from the data file as it was, or the one built from it
//     as it is now;
//   - a new image, and a data file the list replaced, keep the old one's
//     permissions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "fuzz/console_head.h"
#include "fuzz/merge_input.h"
#include "fuzz/world.h"
#include "merge/sidebind.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"

namespace {

using Folder = std::map<std::string, std::string>;

// The names a world may type: the usual one, data file forms, the files the
// merger reads, a staging file's name, a long name, control bytes, none, a
// name in a folder that is there and in one that is not.
const std::string kNames[] = {
    "out.fds", "02.dka", "00.dkb", "filelist.txt", "except.txt", "src.fds", "out.fds.sidebind-tmp",
    std::string(300, 'n') + ".fds", "o\x01ut.fds", "", "linked.fds", std::string(5000, 'x'), "03.dka",
    "dir/out.fds", "gone/out.fds", "src.fds/new.fds", "dirlink/out.fds", "10.fds",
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
  for (std::size_t i = 0; i < parts.size() && i < fuzzing::kFolderNames.size(); ++i)
    if (!parts[i].empty()) folder.write(fuzzing::kFolderNames[i], parts[i]);
  folder.write("out.fds", kOldImage);
  folder.make_link("linked.fds", "out.fds");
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
  std::string console;  // its first 4096 bytes
};

Outcome merge(testing_support::MemoryFileSystem& folder, const std::string& typed) {
  fuzzing::ConsoleHead head(4096);
  std::ostream console(&head);
  const int status = testing_support::run_in_process(sidebind::run, typed, console, folder);
  return {status, head.text()};
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The image's old file: what out.fds led to before the run.
std::string old_target(const Folder& before) {
  const auto found = before.find("out.fds");
  return found == before.end() ? "" : found->second;
}

// The folder less what a merge may take away whatever becomes of it: a
// staging file that an earlier, killed merge left.
Folder without_staged_images(Folder folder) {
  std::erase_if(folder, [](const auto& file) { return file.first.ends_with(".sidebind-tmp"); });
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const fuzzing::World world = fuzzing::read_world(input);
  const std::vector<std::string_view> parts = fuzzing::split_parts(input);
  const std::string typed = kNames[world.name % std::size(kNames)] + "\n";

  testing_support::MemoryFileSystem clean;
  lay_out(clean, parts, world);
  const Folder before = clean.contents();
  const Outcome expected = merge(clean, typed);
  const Folder clean_after = clean.contents();

  if (expected.status != 0 && expected.status != 1) fuzzing::broken("exit status", expected.console);
  if (expected.status == 0 && has(expected.console, "\nERROR!")) fuzzing::broken("success after ERROR!", expected.console);
  for (const auto& [name, bytes] : clean_after)
    if (name.find_first_of("/\\") != std::string::npos && !before.contains(name) &&
        !(typed.starts_with(kFolderTyped) && name.starts_with(kFolderTyped)))
      fuzzing::broken("a file written outside the folder", expected.console);
  if (expected.status == 0 && typed == "out.fds\n" && world.forms[3] == fuzzing::Form::as_laid_out &&
      clean.permissions("out.fds") != kOldPermissions)
    fuzzing::broken("the new image lost the old one's permissions", expected.console);
  if (expected.status == 0 && world.forms[2] == fuzzing::Form::as_laid_out && before.contains("00.dka") &&
      clean.permissions("00.dka") != kOldPermissions)
    fuzzing::broken("a data file the list replaced lost its permissions", expected.console);
  const bool list_failed = expected.status == 1 && !has(expected.console, "sidebind, version 2\n");
  if (list_failed && clean_after != before) fuzzing::broken("a failed list changed files", expected.console);
  // A merge that ends with 1 keeps the old image, one that reported bad hex
  // digits too; but for one whose image and data files are in place and
  // that could not remove every kept copy, which it names, and ends with 1.
  const auto merged_but_kept = [](const Outcome& run) {
    return run.status == 1 && has(run.console, "The image is written and the data files are in place");
  };
  if (expected.status == 1 && !list_failed && !merged_but_kept(expected) &&
      old_target(clean_after) != old_target(before))
    fuzzing::broken("a failed merge changed the image", expected.console);
  if (world.fault == fuzzing::Fault::none) return 0;

  testing_support::MemoryFileSystem folder;
  lay_out(folder, parts, world);
  fuzzing::arm_fault(folder, world, folder.operations());
  const Outcome faulted = merge(folder, typed);
  const Folder after = folder.contents();
  if (faulted.status != 0 && faulted.status != 1) fuzzing::broken("exit status", faulted.console);
  if (faulted.status == 0 && has(faulted.console, "\nERROR!")) fuzzing::broken("success after ERROR!", faulted.console);

  if (world.fault == fuzzing::Fault::data_file_changed) {
    // Built before the change reached it, after it, or not at all.
    const std::string now = old_target(after);
    if (faulted.status == 1 && !merged_but_kept(faulted) && now != old_target(before))
      fuzzing::broken("a failed merge changed the image", faulted.console);
    if ((faulted.status == 0 || merged_but_kept(faulted)) && now != old_target(clean_after)) {
      // Without the list, which would take 00.dka afresh out of its image.
      folder.remove("except.txt");
      const Outcome again = merge(folder, typed);
      if (again.status == 0 && old_target(folder.contents()) != now)
        fuzzing::broken("the image is built from neither the old nor the new data file", faulted.console);
    }
    return 0;
  }

  // The image's name: the old image, or the whole new one, nothing between.
  const std::string now = old_target(after);
  if (now != old_target(before) && now != old_target(clean_after))
    fuzzing::broken("the image is neither the old one nor the whole new one", faulted.console);

  if (world.fault == fuzzing::Fault::kill_after) {
    folder.resume();
    const Outcome next = merge(folder, typed);
    if (expected.status == 0 && next.status != 0 && !has(next.console, "files that an interrupted run left"))
      fuzzing::broken("the run after a kill neither finished nor refused the leftovers", next.console);
    return 0;
  }
  // The one failure after the image is in place: the folder could not be
  // synced, and the message says the new image is there.
  const bool in_place_unconfirmed = has(faulted.console, "is written, but the disk did not confirm it");
  if (in_place_unconfirmed && old_target(after) != old_target(clean_after))
    fuzzing::broken("the image said to be in place is not", faulted.console);
  if (merged_but_kept(faulted) && old_target(after) != old_target(clean_after))
    fuzzing::broken("the image said to be in place is not", faulted.console);
  if (faulted.status == 1 && !in_place_unconfirmed && !merged_but_kept(faulted)) {
    if (old_target(after) != old_target(before)) fuzzing::broken("a failed merge changed the image", faulted.console);
    if (has(faulted.console, "No data file was changed.") &&
        without_staged_images(after) != without_staged_images(before))
      fuzzing::broken("\"No data file was changed\", but files changed", faulted.console);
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
      // Operations are counted in the hundreds: the high byte stays small.
      world[field] = static_cast<char>(field == 2 ? random() % 4 : random() % 256);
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
