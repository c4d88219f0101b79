// What a fuzz input chooses besides the files it lays out: its first
// kWorldSize bytes pick which file operation fails (or is cut short, or
// finds the disk full), after which one the run stops as a kill would, or
// before which one another program changes a data file (or puts a folder in
// its place); the name typed; the form of the files the run reads or writes
// (a file, missing, a link, a link to nothing, a folder, read-only, a hard
// link, a FIFO, a loop of links); and files that an interrupted run left.
// The rest of the input is the files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/memory_file_system.h"

namespace fuzzing {

enum class Fault : std::uint8_t {
  none, fail_one, cut_short, full_disk, kill_after, fail_from, data_file_changed, count
};

// The form a file the world names takes.
enum class Form : std::uint8_t {
  as_laid_out, missing, link, dangling_link, folder, read_only, hard_link, special, link_loop, count
};

struct World {
  Fault fault = Fault::none;
  std::uint16_t at = 0;       // the operation counted from the run's start; the disk's room / 16 for full_disk
  std::uint8_t name = 0;      // which name is typed, from the target's table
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
  input.remove_prefix(kWorldSize);
  return world;
}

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
      folder.remove(name);
      return;
    case Form::link:
      folder.remove(name);
      folder.make_link(name, link_target);
      return;
    case Form::dangling_link:
      folder.remove(name);
      folder.make_link(name, "nowhere/" + name);
      return;
    case Form::folder:
      folder.remove(name);
      folder.make_folder(name);
      return;
    case Form::read_only:
      if (!there) folder.write(name, bytes);
      folder.set_permissions(name, 0444);
      return;
    case Form::hard_link:
      if (!folder.contents().contains(link_target)) return;
      folder.remove(name);
      folder.make_hard_link(link_target, name);
      return;
    case Form::special:
      folder.remove(name);
      folder.make_special(name);
      return;
    case Form::link_loop:
      folder.remove(name);
      folder.make_link(name, name + ".loop");
      folder.make_link(name + ".loop", name);
      return;
  }
}

// Sets up the world's fault, with operations counted from `start` on.
inline void arm_fault(testing_support::MemoryFileSystem& folder, const World& world, std::uint64_t start) {
  const std::uint64_t at = start + world.at + 1;
  switch (world.fault) {
    case Fault::none:
    case Fault::count:
      return;
    case Fault::fail_one:
      folder.fail_operation(at);
      return;
    case Fault::cut_short:
      folder.cut_short(at);
      return;
    case Fault::full_disk:
      folder.set_free_space(std::uint64_t{world.at} * 16);
      return;
    case Fault::kill_after:
      folder.halt_after(start + world.at);
      return;
    case Fault::fail_from:
      folder.fail_from(at);
      return;
    case Fault::data_file_changed:
      // Grown in place, replaced by a new file, removed, or replaced by a
      // folder, by `at`.
      folder.before_operation(at, [&folder, how = world.at % 4] {
        if (how == 0) {
          folder.append("00.dka", "+");
        } else if (how == 1) {
          folder.write("00.dka", folder.read("00.dka") + "+");
        } else {
          folder.remove("00.dka");
          if (how == 3) folder.make_folder("00.dka");
        }
      });
      return;
  }
}

}  // namespace fuzzing
