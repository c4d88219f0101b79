// Builds disk images for tests from named parts: a side with these fields,
// these files, this file amount, these trailing bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct DiskFile {
  std::uint8_t number = 0;
  std::uint8_t id = 0;
  std::string name = "FILENAME";  // exactly 8 bytes
  std::uint16_t load_address = 0;
  std::uint8_t type = 0;
  std::string contents;
};

struct DiskSide {
  std::uint8_t maker = 0x01;
  std::string game_name = "ABC ";  // exactly 4 bytes
  std::uint8_t version = 0;
  std::uint8_t side_number = 0;
  std::uint8_t disk_number = 0;
  std::uint8_t error9 = 0;
  std::uint8_t error10 = 0;
  std::uint8_t boot_file = 0x0F;
  std::array<std::uint8_t, 5> unknown1{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::array<std::uint8_t, 3> release{0x59, 0x01, 0x02};
  std::array<std::uint8_t, 3> created{0x49, 0x61, 0x00};
  std::array<std::uint8_t, 19> unknown2{};
  int file_amount = -1;  // -1: the number of files
  std::vector<DiskFile> files;
  // Bytes laid right after the last file (before the zero fill).
  std::string after_files;
};

// The side's blocks back to back, then zero fill to 65500 bytes (or no fill
// when the blocks are longer).
std::string build_side(const DiskSide& side);

// An image header for `side_count` sides as the merger writes it.
std::string image_header(std::uint8_t side_count);

// An image of these sides, with or without an image header.
std::string build_image(const std::vector<DiskSide>& sides, bool with_header);

// The one-side, two-file image of the manifest's worked example.
DiskSide example_side_a();
// Its second side, holding SCREEN01 alone, side number 1.
DiskSide example_side_b();
// A side whose file amount counts two of its three files: BOOTPROG,
// CHARDATA, and EXTRA hidden behind them.
DiskSide example_side_with_hidden_file();

}  // namespace testing_support
