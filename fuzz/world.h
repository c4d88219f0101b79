// What a fuzz input chooses besides the files it lays out: its first
// kWorldSize bytes pick which file operation fails (and with which of the
// system's reasons; or two, the second while the run puts right what the
// first stopped), or is cut short, or finds the disk full; after which
// one the run stops as a kill would; before which one another program
// changes a data file (or puts a folder in its place) or cuts the manifest
// short; or another run that holds the folder; the name typed; the form of
// the files the run reads or writes (a file, missing, a link, a link to
// nothing, a folder, read-only, a hard link, a FIFO, a loop of links); and
// files that an interrupted run left.
// The rest of the input is the files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "tests/memory_file_system.h"

namespace fuzzing {

enum class Fault : std::uint8_t {
  none, fail_one, cut_short, full_disk, kill_after, fail_from, data_file_changed, another_run, fail_two, count
};

// The form a file the world names takes.
enum class Form : std::uint8_t {
  as_laid_out, missing, link, dangling_link, folder, read_only, hard_link, special, link_loop, count
};

struct World {
  Fault fault = Fault::none;
  // The operation counted from the run's start (its low 12 bits) and a
  // choice its high 4 bits make: which reason a failure gives, or which file
  // another program changes, and for fail_two how many operations later
  // (1 + 3 * choice) the second fails; the disk's room / 16 for full_disk.
  std::uint16_t at = 0;
  // Which name is typed, from the target's table (its low 7 bits); its high
  // bit gives the folder identities by path, as on FAT (where hard links,
  // which FAT has not, are laid out as plain files).
  std::uint8_t name = 0;
  Form forms[4] = {};         // of the target's four files, in the order of its table
  std::uint8_t leftovers = 0;  // one bit per leftover file of the target's table, and its form
};

inline constexpr std::size_t kWorldSize = 9;

// Says which property an input broke, with what the run printed, and stops.
[[noreturn]] inline void broken(const char* property, const std::string& console) {
  std::fprintf(stderr, "broken: %s\n--- console ---\n", property);
  std::fwrite(console.data(), 1, console.size(), stderr);  // NUL bytes and all
  std::abort();
}

// Takes the world off the front of `input`; a shorter input is a plain world.
inline World read_world(std::string_view& input) {
  World world;
  if (input.size() < kWorldSize) return world;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(input[i]); };
  world.fault = static_cast<Fault>(byte(0) % static_cast<std::uint8_t>(Fault::count));
  world.at = static_cast<std::uint16_t>(byte(1) | (byte(2) << 8));
  world.name = byte(3);
  for (int i = 0; i < 4; ++i) world.forms[i] = static_cast<Form>(byte(4 + i) % static_cast<std::uint8_t>(Form::count));
  world.leftovers = byte(8);
  if (world.name & 0x80)
    for (Form& form : world.forms)
      if (form == Form::hard_link) form = Form::as_laid_out;
  input.remove_prefix(kWorldSize);
  return world;
}

// The number of the name typed in the target's table of `names`.
inline std::size_t name_number(const World& world, std::size_t names) { return (world.name & 0x7Fu) % names; }
inline bool identities_by_path(const World& world) { return (world.name & 0x80) != 0; }

// A mutator's input as bytes, with a world in front even when it is shorter.
inline std::string with_world(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.size() < kWorldSize) input.insert(0, kWorldSize - input.size(), '\0');
  return input;
}

inline std::string world_bytes(const World& world) {
  std::string bytes(kWorldSize, '\0');
  bytes[0] = static_cast<char>(world.fault);
  bytes[1] = static_cast<char>(world.at & 0xFF);
  bytes[2] = static_cast<char>(world.at >> 8);
  bytes[3] = static_cast<char>(world.name);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(world.forms[i]);
  bytes[8] = static_cast<char>(world.leftovers);
  return bytes;
}

// Gives `name` the form `form`; `link_target` is where a link leads.
inline void give_form(testing_support::MemoryFileSystem& folder, const std::string& name, Form form,
                      const std::string& link_target) {
  const std::string bytes = folder.read(name);
  const bool there = folder.contents().contains(name);
  switch (form) {
    case Form::as_laid_out:
    case Form::count:
      return;
    case Form::missing:
      (void)folder.remove(name);
      return;
    case Form::link:
      (void)folder.remove(name);
      folder.make_link(name, link_target);
      return;
    case Form::dangling_link:
      (void)folder.remove(name);
      folder.make_link(name, "nowhere/" + name);
      return;
    case Form::folder:
      (void)folder.remove(name);
      folder.make_folder(name);
      return;
    case Form::read_only:
      if (!there) folder.write(name, bytes);
      folder.set_permissions(name, 0444);
      return;
    case Form::hard_link:
      if (!folder.contents().contains(link_target)) return;
      (void)folder.remove(name);
      folder.make_hard_link(link_target, name);
      return;
    case Form::special:
      (void)folder.remove(name);
      folder.make_special(name);
      return;
    case Form::link_loop:
      (void)folder.remove(name);
      folder.make_link(name, name + ".loop");
      folder.make_link(name + ".loop", name);
      return;
  }
}

inline constexpr std::uint16_t kOperationBits = 0x0FFF;
inline unsigned choice(const World& world) { return world.at >> 12; }
// Whether another program cuts the manifest short, not 00.dka.
inline bool cuts_manifest(const World& world) {
  return world.fault == Fault::data_file_changed && choice(world) >= 1 && choice(world) <= 4;
}

// Whether the world's other run holds the current folder (else the folder
// "dir", which only a name typed in it takes).
inline bool current_folder_held(const World& world) {
  return world.fault == Fault::another_run && world.at % 2 == 0;
}

// Sets up the world's fault, with operations counted from `start` on.
// Returns the lock of another run, held until the caller lets it go.
[[nodiscard]] inline std::unique_ptr<platform::FolderLock> arm_fault(testing_support::MemoryFileSystem& folder,
                                                                   const World& world, std::uint64_t start) {
  const std::uint64_t at = start + (world.at & kOperationBits) + 1;
  folder.shift_reasons(choice(world));
  switch (world.fault) {
    case Fault::none:
    case Fault::count:
      return nullptr;
    case Fault::another_run:
      return folder.take_folder_of(current_folder_held(world) ? "x" : "dir/x").lock;
    case Fault::fail_one:
      folder.fail_operation(at);
      return nullptr;
    case Fault::fail_two:
      folder.fail_operation(at);
      folder.fail_operation_too(at + 1 + 3 * choice(world));
      return nullptr;
    case Fault::cut_short:
      folder.cut_short(at);
      return nullptr;
    case Fault::full_disk:
      folder.set_free_space(std::uint64_t{world.at} * 16);
      return nullptr;
    case Fault::kill_after:
      folder.halt_after(at - 1);
      return nullptr;
    case Fault::fail_from:
      folder.fail_from(at);
      return nullptr;
    case Fault::data_file_changed:
      // 00.dka grown in place, replaced by a new file, removed, or replaced
      // by a folder, by the operation's number (choice 0) or by the choice
      // from 5 on; or, by choices 1 to 4, the manifest cut short in place before
      // its side count, inside the first side record, by half, or by its
      // last byte.
      folder.before_operation(at, [&folder, how = choice(world) >= 5 ? (choice(world) - 5) % 4 : world.at % 4,
                                   cut = cuts_manifest(world) ? choice(world) : 0] {
        if (cut != 0) {
          const std::uint64_t size = folder.read("filelist.txt").size();
          const std::uint64_t sizes[] = {7, 100, size / 2, size - 1};
          folder.cut_in_place("filelist.txt", sizes[cut - 1]);
        } else if (how == 0) {
          folder.append("00.dka", "+");
        } else if (how == 1) {
          folder.write("00.dka", folder.read("00.dka") + "+");
        } else {
          (void)folder.remove("00.dka");
          if (how == 3) folder.make_folder("00.dka");
        }
      });
      return nullptr;
  }
  return nullptr;
}

}  // namespace fuzzing
