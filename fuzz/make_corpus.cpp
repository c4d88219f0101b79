// Writes the fuzz targets' seed corpus from the tests' fixtures:
//   make_fuzz_corpus DIR   ->  DIR/split/*, DIR/merge/*, DIR/hex/*
// Each split and merge seed starts with its world (fuzz/world.h). The seeds
// are small, so that fuzzing spends its time on inputs that run fast; a few
// large ones reach what needs size (a read window reloaded, an overfull
// side, a manifest of many sides). Every stage of the exception list is
// reached: entries name disk files that are on their sides.
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "formats/manifest_layout.h"
#include "fuzz/merge_input.h"
#include "fuzz/world.h"
#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/memory_file_system.h"
#include "tests/random_image.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using fuzzing::Fault;
using fuzzing::Form;
using fuzzing::World;

// The folder a split of `image` leaves, as merge fuzz parts.
std::string split_as_merge_input(const std::string& image, const std::string& except = "",
                                 const std::string& source = "") {
  testing_support::MemoryFileSystem folder;
  folder.write("image.fds", image);
  run_in_process(sidecarve::run, "image.fds\n", folder);
  std::vector<std::string> parts;
  for (const std::string& name : fuzzing::kFolderNames) {
    if (name == "except.txt")
      parts.push_back(except);
    else if (name == "src.fds")
      parts.push_back(source);
    else
      parts.push_back(folder.read(name));
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return fuzzing::join_parts(parts);
}

// Side a's first [VERSION] digit in a manifest with a HEADER line.
constexpr std::size_t kVersionDigit = formats::first_side_record(true) + formats::kVersion.digits_pos();
static_assert(kVersionDigit == 10 + 8 + 26);

// The reason shifts besides none: with them a failure at any operation
// comes with each of the ten reasons (one of them no reason at all).
constexpr std::initializer_list<std::uint16_t> kOtherReasons = {1, 2, 3, 4, 5, 6, 7, 8, 9};

World with_fault(Fault fault, std::uint16_t at) {
  World world;
  world.fault = fault;
  world.at = at;
  return world;
}

// How many file operations a plain merge (or split) of `files` makes, in a
// folder whose identities come from paths when `by_path`.
std::uint64_t operations(bool merge, const std::string& files, const std::string& typed, bool by_path = false) {
  std::string_view input(files);
  testing_support::MemoryFileSystem folder;
  if (by_path) folder.give_identities_by_path();
  if (merge) {
    const std::vector<std::string_view> parts = fuzzing::split_parts(input);
    for (std::size_t i = 0; i < parts.size() && i < fuzzing::kFolderNames.size(); ++i)
      if (!parts[i].empty()) folder.write(fuzzing::kFolderNames[i], parts[i]);
    folder.write("out.fds", "old");
    folder.make_folder("dir");
    folder.write("shared.fds", "old");
    folder.make_hard_link("shared.fds", "shared2.fds");
  } else {
    folder.write("image.fds", files);
  }
  const std::uint64_t start = folder.operations();
  const RunResult run = run_in_process(merge ? sidebind::run : sidecarve::run, typed, folder);
  if (run.status != 0) std::cerr << "a plain run of a seed failed:\n" << run.console;
  return folder.operations() - start;
}

class Corpus {
 public:
  explicit Corpus(const fs::path& folder) : folder_(folder) { fs::create_directories(folder); }
  void add(const std::string& name, const World& world, const std::string& files) {
    write_file(folder_ / name, fuzzing::world_bytes(world) + files);
  }
  // A seed for every fault of every kind at every operation of a plain run,
  // which types the name numbered `typed` in the target's table (`name_typed`).
  void every_fault(const std::string& name, bool merge, const std::string& files, std::uint8_t typed = 0,
                   const std::string& name_typed = "") {
    const std::string line = name_typed.empty() ? (merge ? "out.fds\n" : "image.fds\n") : name_typed + "\n";
    const std::uint64_t count = operations(merge, files, line, (typed & 0x80) != 0);
    for (std::uint64_t at = 0; at <= count; ++at)
      for (const Fault fault : {Fault::fail_one, Fault::cut_short, Fault::kill_after, Fault::fail_from,
                                Fault::data_file_changed}) {
        World world = with_fault(fault, static_cast<std::uint16_t>(at));
        world.name = typed;
        add(name + "_fault" + std::to_string(static_cast<int>(fault)) + "_at" + std::to_string(at), world, files);
      }
    for (std::uint16_t room : {0, 4, 16, 64, 200})
      add(name + "_full_disk_" + std::to_string(room), with_fault(Fault::full_disk, room), files);
    // Another run in the current folder, and in the folder dir.
    for (std::uint16_t held : {0, 1}) {
      World world = with_fault(Fault::another_run, held);
      world.name = typed;
      add(name + "_another_run" + std::to_string(held), world, files);
    }
  }
  // 00.dka changed under a merge each of four ways at each operation.
  void every_change(const std::string& name, const std::string& files) {
    const std::uint64_t count = operations(true, files, "out.fds\n");
    for (std::uint64_t at = 0; at <= count; ++at)
      for (std::uint16_t way = 5; way <= 8; ++way)
        add(name + "_changed" + std::to_string(way - 5) + "_at" + std::to_string(at),
            with_fault(Fault::data_file_changed, static_cast<std::uint16_t>(way << 12 | at)), files);
  }
  // The manifest cut short under a merge four ways, at each operation up to
  // `operations`.
  void manifest_cut(const std::string& name, const std::string& files, std::uint64_t operations,
                    std::uint8_t typed = 0) {
    for (std::uint64_t at = 0; at <= operations; ++at)
      for (std::uint16_t way = 1; way <= 4; ++way) {
        World world = with_fault(Fault::data_file_changed, static_cast<std::uint16_t>(way << 12 | at));
        world.name = typed;
        add(name + "_manifest_cut" + std::to_string(way) + "_at" + std::to_string(at), world, files);
      }
  }
  // A failure at every operation of a plain run, once for each of the
  // reason shifts `shifts` (by its number alone an operation would always
  // fail with the same one of the ten reasons a system gives).
  // With `by_path`, in a folder whose identities come from paths.
  void every_failure(const std::string& name, bool merge, const std::string& files,
                     std::initializer_list<std::uint16_t> shifts, bool by_path = false) {
    const std::uint64_t count = operations(merge, files, merge ? "out.fds\n" : "image.fds\n", by_path);
    for (std::uint64_t at = 0; at <= count; ++at)
      for (const std::uint16_t shift : shifts) {
        World world = with_fault(Fault::fail_one, static_cast<std::uint16_t>(shift << 12 | at));
        world.name = by_path ? 0x80 : 0;
        add(name + "_fail_at" + std::to_string(at) + "_reason" + std::to_string(shift), world, files);
      }
  }
  // Every operation failing from one on, as with a disk gone, from each
  // operation of a plain run and with each reason the first failure gives.
  void every_fail_from(const std::string& name, bool merge, const std::string& files, std::uint8_t typed = 0,
                       const std::string& name_typed = "") {
    const std::string line = name_typed.empty() ? (merge ? "out.fds\n" : "image.fds\n") : name_typed + "\n";
    const std::uint64_t count = operations(merge, files, line);
    for (std::uint64_t at = 0; at <= count; ++at)
      for (std::uint16_t shift = 0; shift < 10; ++shift) {
        World world = with_fault(Fault::fail_from, static_cast<std::uint16_t>(shift << 12 | at));
        world.name = typed;
        add(name + "_fail_from" + std::to_string(at) + "_reason" + std::to_string(shift), world, files);
      }
  }
  // Two failures: one at every operation of a plain run, and one in each of
  // the 16 places after it that fail_two can name, where the run is putting
  // right what the first stopped.
  void every_second_failure(const std::string& name, bool merge, const std::string& files, std::uint8_t typed = 0,
                            const std::string& name_typed = "") {
    const std::string line = name_typed.empty() ? (merge ? "out.fds\n" : "image.fds\n") : name_typed + "\n";
    const std::uint64_t count = operations(merge, files, line, (typed & 0x80) != 0);
    for (std::uint64_t at = 0; at <= count; ++at)
      for (std::uint16_t later = 0; later < 16; ++later) {
        World world = with_fault(Fault::fail_two, static_cast<std::uint16_t>(later << 12 | at));
        world.name = typed;
        add(name + "_fail_at" + std::to_string(at) + "_and_" + std::to_string(1 + 3 * later) + "_later", world, files);
      }
  }
  // every_fault's faults, in a world laid out as `laid_out` says.
  void every_fault_in(const std::string& name, const World& laid_out, const std::string& files) {
    const std::uint64_t count = operations(true, files, "out.fds\n");
    for (std::uint64_t at = 0; at <= count; ++at)
      for (const Fault fault : {Fault::fail_one, Fault::cut_short, Fault::kill_after, Fault::fail_from}) {
        World world = laid_out;
        world.fault = fault;
        world.at = static_cast<std::uint16_t>(at);
        add(name + "_fault" + std::to_string(static_cast<int>(fault)) + "_at" + std::to_string(at), world, files);
      }
  }
  // A seed for every name typed, and every form of every formed file.
  void every_name_and_form(const std::string& name, std::size_t names, const std::string& files) {
    for (std::uint8_t n = 1; n < names; ++n) {
      World world;
      world.name = n;
      add(name + "_name" + std::to_string(n), world, files);
    }
    for (int file = 0; file < 4; ++file)
      for (std::uint8_t form = 1; form < static_cast<std::uint8_t>(Form::count); ++form) {
        World world;
        world.forms[file] = static_cast<Form>(form);
        add(name + "_file" + std::to_string(file) + "_form" + std::to_string(form), world, files);
      }
  }

 private:
  fs::path folder_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_corpus DIR\n";
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  const DiskSide a = example_side_a(), b = example_side_b();
  DiskSide hidden = example_side_with_hidden_file();

  // Split seeds: small images (a side cut short is still walked), a few large.
  Corpus split(root / "split");
  const std::string small = build_image({hidden}, true).substr(0, 16 + 58 + 17 * 3 + 400);
  const std::map<std::string, std::string> images = {
      {"small_hidden", small},
      {"one_side_cut", build_image({a}, false).substr(0, 400)},
      {"cut_short", build_image({a}, false).substr(0, 200)},
      {"empty", ""},
      {"two_sides_headered", build_image({a, b}, true)},
      {"random_1", random_image(1)},
      {"random_7", random_image(7)},
  };
  for (const auto& [name, image] : images) split.add(name, World{}, image);
  // Control bytes in the disk info's fields, shown in brackets; and 257
  // files on one side (255 counted, two hidden), one more than names allow.
  DiskSide controls = a;
  controls.unknown1 = {0x00, 0x1F, 0x20, 0x7F, 0x0A};
  controls.created = {0x1B, 0x00, 0x07};
  split.add("control_bytes", World{}, build_image({controls}, false).substr(0, 400));
  DiskSide crowded;
  crowded.file_amount = 255;
  crowded.files.resize(257);
  split.add("257_files", World{}, build_image({crowded}, false).substr(0, 58 + 257 * 17 + 1));
  split.every_fault("small_hidden", false, small);
  split.every_failure("small_hidden", false, small, kOtherReasons);
  split.every_fail_from("small_hidden", false, small);
  split.every_name_and_form("small_hidden", 9, small);
  // The image filled with zeros to 160 sides (split_fuzz.cpp): the 160th
  // side has no letter.
  World to_160_sides;
  to_160_sides.leftovers = 0xA0;
  split.add("160_sides", to_160_sides, small);

  // Merge seeds: the split of a small two-side image, with and without an
  // exception list that replaces one data file and makes another.
  Corpus merge(root / "merge");
  DiskSide small_a = a, small_b = b;
  small_a.files[0].contents = std::string(20, 'S');
  small_b.files[0].contents = std::string(10, 'B');
  hidden.files[0].contents = "boot";
  const std::string two_sides = build_image({small_a, small_b}, true);
  // The source image cut after its first side's files: the list searches
  // no further than the image's end.
  const std::string source = build_image({hidden}, true).substr(0, 300);
  const std::string plain = split_as_merge_input(two_sides);
  const std::string listed = split_as_merge_input(
      two_sides, entry("src.fds", "00.dka", "BOOTPROG") + entry("src.fds", "05.dka", "CHARDATA"), source);
  merge.add("plain", World{}, plain);
  merge.add("exception_list", World{}, listed);
  merge.add("exception_list_hidden_file", World{}, split_as_merge_input(two_sides, entry("src.fds", "01.dka", "EXTRA   "), source));
  merge.add("exception_list_not_on_side", World{}, split_as_merge_input(two_sides, entry("src.fds", "01.dkb", "MAINPROG"), source));
  merge.add("exception_list_cr_alone", World{}, split_as_merge_input(two_sides, "src.fds\r00.dka       BOOTPROG\r\n", source));
  // Lists that fail their checks, one way each.
  const std::map<std::string, std::string> failing_lists = {
      {"control_byte", entry("src.fds", "0\x01.dka", "BOOTPROG")},
      {"short_name", entry("src.fds", "abc", "BOOTPROG")},
      {"manifest_as_data_file", entry("src.fds", "filelist.txt", "BOOTPROG")},
      {"source_as_data_file", entry("src.fds", "src.fds", "BOOTPROG")},
      {"unfinished_source", entry("x.sidebind-tmp", "00.dka", "BOOTPROG")},
      {"line_2_too_long", "src.fds\r\n00.dka       BOOTPROGX\r\n"},
      {"line_1_lf", "src.fds\n00.dka       BOOTPROG\r\n"},
      {"no_such_file", entry("src.fds", "00.dka", "NOFILE  ")},
      {"name_too_long", std::string(5000, 's') + "\r\n"},
      {"empty_image_name", "\r\n00.dka       BOOTPROG\r\n"},
      {"slash_in_name", entry("src.fds", "sub/00.dka", "BOOTPROG")},
      {"list_as_data_file", entry("src.fds", "except.txt", "BOOTPROG")},
      {"delete_byte", entry("src.fds", "0\x7f.dka", "BOOTPROG")},
      {"no_line_end", "src.fds"},
      {"line_2_cut", "src.fds\r\n00.dka   "},
      {"line_2_lf", "src.fds\r\n00.dka       BOOTPROG\n"},
      {"line_2_cr_alone", "src.fds\r\n00.dka       BOOTPROG\r"},
      {"side_below_a", entry("src.fds", "00.dk_", "BOOTPROG")},
      {"no_such_source", entry("nosuch.fds", "00.dka", "BOOTPROG")},
  };
  // A disk file on side b of a whole two-side image: the image is read
  // past its first window.
  DiskSide hidden_b = hidden;
  hidden_b.side_number = 1;
  const std::string side_b_listed =
      split_as_merge_input(two_sides, entry("src.fds", "00.dkb", "CHARDATA"), build_image({hidden, hidden_b}, true));
  merge.add("exception_list_side_b", World{}, side_b_listed);
  // The same entry, with the image another name of 00.dkb.
  World image_is_00_dkb;
  image_is_00_dkb.forms[3] = Form::hard_link;
  merge.add("exception_list_writes_the_image", image_is_00_dkb, side_b_listed);
  // The list may end right after the last disk file name.
  merge.add("exception_list_no_last_line_end", World{},
            split_as_merge_input(two_sides, "src.fds\r\n00.dka       BOOTPROG", source));
  for (const auto& [name, list] : failing_lists)
    merge.add("exception_list_" + name, World{}, split_as_merge_input(two_sides, list, source));

  // Edits to whole records and line ends, as a user makes them in an editor:
  // each told as what it is before anything is written.
  {
    std::vector<std::string> parts;
    for (std::string_view part : fuzzing::split_parts(plain)) parts.emplace_back(part);
    const std::string manifest = parts[0];
    const std::size_t first = manifest.find("[FILE]00");
    const std::size_t record_size = formats::kFileRecordSize;
    const std::string record = manifest.substr(first, record_size);
    const auto with_manifest = [&parts](const std::string& edited, int gone_data_file = -1) {
      std::vector<std::string> edited_parts = parts;
      edited_parts[0] = edited;
      if (gone_data_file >= 0) edited_parts[static_cast<std::size_t>(gone_data_file)].clear();
      return fuzzing::join_parts(edited_parts);
    };
    const auto replaced_all = [](std::string text, const std::string& from, const std::string& to) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
      return text;
    };
    std::string deleted = manifest, doubled = manifest, swapped = manifest, empty_line = manifest;
    deleted.erase(first, record_size);
    doubled.insert(first, record);
    swapped.replace(first, 2 * record_size, manifest.substr(first + record_size, record_size) + record);
    empty_line.insert(first + record_size, "\r\n");
    std::string lowered = manifest, zero = manifest, longer_name = manifest, tabbed = manifest;
    lowered[formats::kSideCountPos] = 1;
    zero[formats::kSideCountPos] = 0;
    longer_name.insert(formats::first_side_record(true) + formats::kGameNameSlot.pos + formats::kGameNameSize, "E");
    tabbed.replace(tabbed.find("MAINPROG [RAM]"), 14, "MAIN\t[RAM]");
    merge.add("record_deleted", World{}, with_manifest(deleted));
    merge.add("record_typed_twice", World{}, with_manifest(doubled));
    merge.add("records_swapped", World{}, with_manifest(swapped));
    merge.add("record_dropped_with_its_data_file", World{}, with_manifest(deleted, 3));
    merge.add("side_count_lowered", World{}, with_manifest(lowered));
    merge.add("side_count_zero", World{}, with_manifest(zero));
    merge.add("empty_line_among_records", World{}, with_manifest(empty_line));
    merge.add("cr_line_ends", World{}, with_manifest(replaced_all(manifest, "\r\n", "\r")));
    merge.add("cr_cr_lf_line_ends", World{}, with_manifest(replaced_all(manifest, "\r\n", "\r\r\n")));
    merge.add("game_name_longer", World{}, with_manifest(longer_name));
    merge.add("tab_in_file_record", World{}, with_manifest(tabbed));
  }

  // A bad hex digit (the version, G1), a split that did not finish, and the
  // image a hard link to a data file.
  std::string bad_digit = plain;
  bad_digit[kVersionDigit] = 'G';
  merge.add("bad_hex_digit", World{}, bad_digit);
  // A bad hex digit with a list that stages data files: the undo after the
  // report, failing at each of its steps too.
  std::vector<std::string> listed_parts;
  for (std::string_view part : fuzzing::split_parts(listed)) listed_parts.emplace_back(part);
  listed_parts[0][kVersionDigit] = 'G';
  merge.every_failure("bad_hex_digit_with_list", true, fuzzing::join_parts(listed_parts), {0});
  std::vector<std::string> unfinished;
  for (std::string_view part : fuzzing::split_parts(plain)) unfinished.emplace_back(part);
  unfinished[0][7] = ' ';  // the side count still the blank
  unfinished[0].resize(unfinished[0].size() - 40);
  merge.add("unfinished_split", World{}, fuzzing::join_parts(unfinished));
  World hard_linked;
  hard_linked.forms[3] = Form::hard_link;
  merge.add("image_hard_linked_to_a_data_file", hard_linked, plain);

  // Each leftover as a file, then as a link that leads nowhere.
  for (unsigned bits = 1; bits < 0x100; bits <<= 1) {
    World world;
    world.leftovers = static_cast<std::uint8_t>(bits < 0x10 ? bits : bits | bits >> 4);
    merge.add("exception_list_leftover" + std::to_string(world.leftovers), world, listed);
  }
  // Each leftover beside a data file that is a link to nothing.
  for (unsigned bits = 1; bits < 0x10; bits <<= 1) {
    World world;
    world.leftovers = static_cast<std::uint8_t>(bits);
    world.forms[2] = Form::dangling_link;
    merge.add("exception_list_leftover" + std::to_string(bits) + "_data_file_dangling", world, listed);
  }
  // A data file that is a link to nothing, replaced by the list, and a
  // fault at every operation: the undo puts the link back.
  World dangling_data_file;
  dangling_data_file.forms[2] = Form::dangling_link;
  merge.every_fault_in("exception_list_data_file_dangling", dangling_data_file, listed);
  // Where files are known by their paths, a list whose new data file is as
  // long as the one it replaces: only the bytes tell whether the undo put
  // the old one back.
  DiskSide same_length = hidden;
  same_length.files[0].contents = std::string(20, 'N');  // as 00.dka, 20 bytes
  merge.every_second_failure("same_length_by_path", true,
                             split_as_merge_input(two_sides, entry("src.fds", "00.dka", "BOOTPROG"),
                                                  build_image({same_length}, true).substr(0, 300)),
                             0x80);
  // Two entries for one data file, and a data file linked to the source.
  const std::string twice = split_as_merge_input(
      two_sides, entry("src.fds", "00.dka", "BOOTPROG") + entry("src.fds", "00.dka", "CHARDATA") +
                     entry("src.fds", "05.dka", "EXTRA   "), source);
  merge.add("exception_list_twice", World{}, twice);
  merge.every_fault("exception_list_twice", true, twice);
  for (const Form form : {Form::link, Form::hard_link}) {
    World linked;
    linked.forms[2] = form;
    merge.add("exception_list_data_file_linked_to_source" + std::to_string(static_cast<int>(form)), linked, listed);
  }

  // Manifests: too short for a side count, cut inside the first [????]
  // record, cut with a side count set, two bad digits in one field.
  std::vector<std::string> parts;
  for (std::string_view part : fuzzing::split_parts(plain)) parts.emplace_back(part);
  const auto with_manifest = [&parts](const std::string& manifest) {
    std::vector<std::string> changed = parts;
    changed[0] = manifest;
    return fuzzing::join_parts(changed);
  };
  merge.add("manifest_before_side_count", World{}, with_manifest(parts[0].substr(0, 7)));
  merge.add("manifest_cut_in_first_unknown", World{}, with_manifest(parts[0].substr(0, 18 + 100)));
  merge.add("manifest_cut_short", World{}, with_manifest(parts[0].substr(0, parts[0].size() - 40)));
  std::string two_bad = parts[0];
  two_bad.replace(18 + 7, 2, "ZZ");
  merge.add("two_bad_digits", World{}, with_manifest(two_bad));
  std::string nul_digit = parts[0];
  nul_digit[18 + 27] = '\0';
  merge.add("nul_among_digits", World{}, with_manifest(nul_digit));

  // Manifests an editor broke, one way each, that the structure check
  // names; and edits that keep the structure.
  const auto edited = [&parts](const std::string& find, int nth, std::size_t cut, const std::string& text) {
    std::string manifest = parts[0];
    std::size_t at = manifest.find(find);
    for (int i = 0; i < nth; ++i) at = manifest.find(find, at + 1);
    manifest.replace(at, cut, text);
    return manifest;
  };
  std::string lf = parts[0];
  std::erase(lf, '\r');
  std::string utf16 = "\xFF\xFE";
  for (const char c : parts[0]) utf16 += std::string{c, '\0'};
  const std::pair<const char*, std::string> broken[] = {
      {"lf_line_ends", lf},
      {"byte_order_mark", "\xEF\xBB\xBF" + parts[0]},
      {"utf16", utf16},
      {"file_name_shorter", edited("MAINPROG", 0, 8, "MAINP")},
      {"address_longer", edited("[RAM]", 0, 5, "[RAM]6")},
      {"label_shorter", edited("[RELEASE]", 1, 9, "[RELESE]")},
      {"side_line_longer", edited("[MAKER]", 0, 7, "[MAKER]0")},
      {"first_unknown_cut", edited("[????]", 0, 9, "[????]ff f")},
      {"first_unknown_six_groups", edited("[????]", 0, 6, "[????]00 ")},
      {"file_amount_above_records", edited("[FILES]", 0, 9, "[FILES]05")},
      {"file_amount_none_over_records", edited("[FILES]", 0, 9, "[FILES]00")},
      {"disk_space_longer", edited("[DISK SPACE USED]", 0, 1, "[[")},
      {"empty_line_filled", edited("\r\n\r\n[MAKER]", 0, 4, "\r\nx\r\n")},
      {"last_disk_space_gone", parts[0].substr(0, parts[0].rfind("[DISK SPACE"))},
      {"cut_in_a_file_record", parts[0].substr(0, parts[0].find("MAINPROG"))},
      {"type_longer", edited("[TYPE]", 0, 6, "[TYPE]0")},
      {"bad_digit_in_a_file_record", edited("[RAM]", 2, 8, "[RAM]2G0")},
  };
  for (const auto& [name, manifest] : broken) merge.add("manifest_" + std::string(name), World{}, with_manifest(manifest));
  // The manifest cut at each line end of its first side record and its
  // first file record, before the CR and after it, and with a CR alone
  // there; a byte past ASCII, and DEL, in a label.
  const std::size_t first_records_end = parts[0].find("[FILE]", parts[0].find("[FILE]") + 1);
  for (std::size_t at = parts[0].find("\r\n"); at < first_records_end; at = parts[0].find("\r\n", at + 2)) {
    const std::string where = std::to_string(at);
    merge.add("manifest_cut_before_line_end_" + where, World{}, with_manifest(parts[0].substr(0, at)));
    merge.add("manifest_cut_after_cr_" + where, World{}, with_manifest(parts[0].substr(0, at + 1)));
    std::string cr_alone = parts[0];
    cr_alone[at + 1] = '\r';
    merge.add("manifest_cr_alone_" + where, World{}, with_manifest(cr_alone));
  }
  // The manifest cut at every length, as an editor or a full disk might leave
  // it; and each line end turned into a byte past ASCII.
  for (std::size_t length = 8; length < parts[0].size(); ++length)
    merge.add("manifest_length_" + std::to_string(length), World{}, with_manifest(parts[0].substr(0, length)));
  for (std::size_t at = parts[0].find("\r\n"); at != std::string::npos; at = parts[0].find("\r\n", at + 2)) {
    std::string high = parts[0];
    high[at] = '\x80';
    merge.add("manifest_high_byte_at_line_end_" + std::to_string(at), World{}, with_manifest(high));
  }
  for (std::size_t at = parts[0].find("\r\n"); at != std::string::npos; at = parts[0].find("\r\n", at + 2)) {
    std::string longer = parts[0];
    longer.insert(at, "\x80");
    merge.add("manifest_high_byte_before_line_end_" + std::to_string(at), World{}, with_manifest(longer));
  }
  // A line longer than the structure check looks past its end (256 bytes),
  // with a CR, the manifest's last byte, right where it stops looking.
  for (std::size_t at = parts[0].find("\r\n"); at < first_records_end; at = parts[0].find("\r\n", at + 2))
    merge.add("manifest_long_line_cut_after_cr_" + std::to_string(at), World{},
              with_manifest(parts[0].substr(0, at) + std::string(256, 'x') + "\r"));
  merge.add("manifest_disk_space_line_longer", World{},
            with_manifest(edited("[DISK SPACE USED]", 0, 17, "[DISK SPACE USED]0")));
  merge.add("manifest_high_byte_in_label", World{}, with_manifest(edited("[MAKER]", 0, 2, "[\x80")));
  merge.add("manifest_delete_in_label", World{}, with_manifest(edited("[MAKER]", 0, 2, "[\x7F")));
  // Data files and records that disagree: a stray data file after side a's
  // last record, a counted one missing, a hidden one missing.
  std::vector<std::string> stray = parts;
  stray.resize(std::max<std::size_t>(stray.size(), 6));
  stray[5] = "stray";
  merge.add("stray_data_file", World{}, fuzzing::join_parts(stray));
  std::vector<std::string> missing = parts;
  missing[4] = "";
  merge.add("counted_data_file_missing", World{}, fuzzing::join_parts(missing));
  std::vector<std::string> hidden_gone;
  const std::string hidden_split = split_as_merge_input(build_image({hidden}, true));
  for (std::string_view part : fuzzing::split_parts(hidden_split)) hidden_gone.emplace_back(part);
  hidden_gone[5] = "";
  merge.add("hidden_data_file_missing", World{}, fuzzing::join_parts(hidden_gone));
  // The same with a list, whose check finds them before it writes anything.
  std::vector<std::string> listed_parts_now;
  for (std::string_view part : fuzzing::split_parts(listed)) listed_parts_now.emplace_back(part);
  listed_parts_now.resize(std::max<std::size_t>(listed_parts_now.size(), 6));
  std::vector<std::string> listed_stray = listed_parts_now, listed_missing = listed_parts_now;
  listed_stray[5] = "stray";
  listed_missing[4] = "";
  merge.add("exception_list_stray_data_file", World{}, fuzzing::join_parts(listed_stray));
  merge.add("exception_list_counted_data_file_missing", World{}, fuzzing::join_parts(listed_missing));
  // Lists as editors save them: a byte order mark, UTF-16.
  const std::string one_entry = entry("src.fds", "00.dka", "BOOTPROG");
  std::string wide_list = "\xFF\xFE";
  for (const char c : one_entry) wide_list += std::string{c, '\0'};
  merge.add("exception_list_byte_order_mark", World{}, split_as_merge_input(two_sides, "\xEF\xBB\xBF" + one_entry, source));
  merge.add("exception_list_utf16", World{}, split_as_merge_input(two_sides, wide_list, source));
  // Marks that only begin like those.
  for (const auto& [name, mark] : std::map<std::string, std::string>{{"utf16_big_endian", "\xFE\xFF"},
                                                                     {"ff_alone", "\xFF"},
                                                                     {"fe_alone", "\xFE"},
                                                                     {"half_a_byte_order_mark", "\xEF\xBB"},
                                                                     {"ef_alone", "\xEF"}}) {
    merge.add("exception_list_" + name, World{}, split_as_merge_input(two_sides, mark + one_entry, source));
    merge.add("manifest_" + name, World{}, with_manifest(mark + parts[0]));
  }

  merge.every_fault("plain", true, plain);
  merge.every_change("plain", plain);
  // The manifest cut short under a merge whose typed name is the manifest's.
  merge.manifest_cut("manifest_typed", plain, 2, 3);
  // Another program at work on 00.dka while it is a folder.
  World changed_folder = with_fault(Fault::data_file_changed, 0);
  changed_folder.forms[2] = Form::folder;
  merge.add("data_file_changed_folder", changed_folder, plain);
  merge.every_fault("exception_list", true, listed);
  merge.every_name_and_form("exception_list", 22, listed);  // merge_fuzz.cpp types 22 names
  merge.every_failure("exception_list", true, listed, kOtherReasons);
  merge.every_second_failure("exception_list", true, listed);
  // The same where files are known by their paths, as on FAT: the undo
  // tells by a data file's bytes whether it is back.
  merge.every_failure("exception_list_by_path", true, listed, {0, 3}, true);
  merge.every_second_failure("exception_list_by_path", true, listed, 0x80);
  // A data file read short while its bytes are taken, and each form of
  // each file, where files are known by their paths.
  merge.every_fault("exception_list_by_path", true, listed, 0x80);
  for (int file = 0; file < 4; ++file)
    for (std::uint8_t form = 1; form < static_cast<std::uint8_t>(Form::count); ++form) {
      World world;
      world.name = 0x80;
      world.forms[file] = static_cast<Form>(form);
      merge.add("exception_list_by_path_file" + std::to_string(file) + "_form" + std::to_string(form), world, listed);
    }
  // A disk gone from any operation on, for an image in the folder dir (the
  // 14th name): what its messages say of that folder.
  merge.every_fail_from("dir_image", true, plain, 13, "dir/out.fds");
  // A list of no entries, failing at every operation: nothing is staged,
  // nothing kept.
  merge.every_fault("empty_list", true, split_as_merge_input(two_sides, "\r\n", source));
  // A list that makes the data file right after side a's last record.
  merge.add("exception_list_makes_next_data_file", World{},
            split_as_merge_input(two_sides, entry("src.fds", "02.dka", "BOOTPROG"), source));
  // An image with a second name, written in place: shared.fds, the 19th.
  merge.every_fault("in_place", true, plain, 18, "shared.fds");
  merge.every_second_failure("in_place", true, plain, 18, "shared.fds");

  // Large merge seeds: a side that does not fit, a manifest of many sides.
  DiskSide big = a;
  big.files[0].contents = std::string(40000, 'x');
  merge.add("two_sides_headered", World{}, split_as_merge_input(build_image({a, b}, true)));
  std::string overfull = split_as_merge_input(build_image({big}, false));
  overfull += std::string(30000, 'y');  // 01.dka, the last part, grows past the side
  merge.add("overfull_side", World{}, overfull);
  // One file that fills its side exactly, and one a byte longer.
  DiskSide one_file = a;
  one_file.files.resize(1);
  one_file.files[0].contents = std::string(65500 - 58 - 17, 'f');
  merge.add("side_exactly_full", World{}, split_as_merge_input(build_image({one_file}, false)));
  std::string one_byte_over = split_as_merge_input(build_image({one_file}, false));
  one_byte_over += "+";
  merge.add("side_one_byte_over", World{}, one_byte_over);
  merge.add("random_7", World{}, split_as_merge_input(random_image(7)));
  // A manifest longer than a read window of the manifest (64 KB): five
  // sides of 255 empty files, its data files not there. Cut short under the
  // run between the structure check and the walk, which reads it afresh.
  DiskSide crowded_side;
  crowded_side.file_amount = 255;
  crowded_side.files.resize(255);
  std::vector<DiskSide> crowded_sides(5, crowded_side);
  for (std::uint8_t i = 0; i < 5; ++i) crowded_sides[i].side_number = i;
  const std::string long_manifest{fuzzing::split_parts(split_as_merge_input(build_image(crowded_sides, false)))[0]};
  merge.manifest_cut("long_manifest", long_manifest, 6);
  std::string many_sides = "[SIDES]\xa0\r\n";
  DiskSide empty_side;
  empty_side.file_amount = 0;
  const std::string empty_record = split_as_merge_input(build_image({empty_side}, false)).substr(10, 236);
  for (int n = 0; n < 160; ++n) many_sides += empty_record;
  merge.add("160_sides", World{}, many_sides);
  // A side of 256 file records, all a side can name, and a 257th where its
  // disk space record should be.
  DiskSide full_side;
  full_side.file_amount = 255;
  full_side.files.resize(256);
  std::string full_manifest{fuzzing::split_parts(split_as_merge_input(build_image({full_side}, false)))[0]};
  const std::size_t disk_space = full_manifest.rfind("[DISK SPACE");
  full_manifest.insert(disk_space, full_manifest.substr(disk_space - formats::kFileRecordSize, formats::kFileRecordSize));
  merge.add("257_file_records", World{}, full_manifest);

  fs::create_directories(root / "hex");
  const std::map<std::string, std::string> texts = {
      {"lower", "1f"}, {"upper", "01F"}, {"address", "2800"}, {"bad", "1G2"},
      {"high_bytes", "\xff\xff"}, {"long", "123456789abcdef"}, {"between", " @:`g"}};
  for (const auto& [name, text] : texts) write_file(root / "hex" / name, text);
  return 0;
}
