/*
 * Builds Famicom Disk System images as byte strings from plain descriptions of their sides.
 * build_image puts down an optional 16-byte header, then appends what build_side makes of each
 * side in order. Nothing is shared between calls, and the example sides are returned by value, so
 * a caller can alter one before building it.
 */
#include "tests/image_builder.h"

#include <stdexcept>

namespace testing_support {

namespace {
constexpr std::size_t kSideSize = 65500;
}

std::string build_side(const DiskSide& side) {
  // Names are written with no length or padding of their own, so a wrong size would shift every
  // later byte.
  if (side.game_name.size() != 4) throw std::invalid_argument("game name must be 4 bytes");
  std::string out;
  out += '\x01';
  out += "*NINTENDO-HVC*";
  out += static_cast<char>(side.maker);
  out += side.game_name;
  for (std::uint8_t byte : {side.version, side.side_number, side.disk_number, side.error9,
                            side.error10, side.boot_file})
    out += static_cast<char>(byte);
  for (std::uint8_t byte : side.unknown1) out += static_cast<char>(byte);
  for (std::uint8_t byte : side.release) out += static_cast<char>(byte);
  for (std::uint8_t byte : side.created) out += static_cast<char>(byte);
  for (std::uint8_t byte : side.unknown2) out += static_cast<char>(byte);
  out += '\x02';
  // A negative file_amount means the real number of files; any other value is written as given, so
  // the count can disagree with the files that follow.
  out += static_cast<char>(side.file_amount < 0 ? side.files.size() : side.file_amount);
  for (const DiskFile& file : side.files) {
    if (file.name.size() != 8) throw std::invalid_argument("file name must be 8 bytes");
    out += '\x03';
    out += static_cast<char>(file.number);
    out += static_cast<char>(file.id);
    out += file.name;
    out += static_cast<char>(file.load_address & 0xFF);
    out += static_cast<char>(file.load_address >> 8);
    // Low byte first, as with the address: 224 bytes of contents give E0 00. Only the low 16 bits
    // of the size are kept.
    out += static_cast<char>(file.contents.size() & 0xFF);
    out += static_cast<char>((file.contents.size() >> 8) & 0xFF);
    out += static_cast<char>(file.type);
    out += '\x04';
    out += file.contents;
  }
  out += side.after_files;
  // Zeros fill a short side to 65500 bytes, after_files included. A longer one is not cut, so in
  // an image the sides after it start later.
  if (out.size() < kSideSize) out.resize(kSideSize, '\0');
  return out;
}

std::string image_header(std::uint8_t side_count) {
  std::string header("FDS\x1A", 4);
  header += static_cast<char>(side_count);
  // 4 + 1 + 11 makes 16 bytes.
  header.append(11, '\0');
  return header;
}

std::string build_image(const std::vector<DiskSide>& sides, bool with_header) {
  std::string image = with_header ? image_header(static_cast<std::uint8_t>(sides.size())) : "";
  for (const DiskSide& side : sides) image += build_side(side);
  return image;
}

namespace {
// Seed 1 gives 1, 8, 15 and so on; as 7 is odd, no value comes back within 256 bytes, so a shifted
// or misplaced piece shows.
std::string counting_bytes(std::size_t count, unsigned seed) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>((i * 7 + seed) & 0xFF);
  return bytes;
}
}  // namespace

DiskSide example_side_a() {
  DiskSide side;
  side.files = {
      {.number = 0, .id = 0, .name = "SCREEN01", .load_address = 0x2800, .type = 2,
       .contents = counting_bytes(224, 1)},
      {.number = 1, .id = 0x10, .name = "MAINPROG", .load_address = 0x6000, .type = 0,
       .contents = counting_bytes(60, 2)},
  };
  return side;
}

DiskSide example_side_b() {
  DiskSide side = example_side_a();
  side.side_number = 1;
  // Keeps SCREEN01 alone.
  side.files.resize(1);
  return side;
}

DiskSide example_side_with_hidden_file() {
  DiskSide side;
  // One fewer than the three files below, so EXTRA is present but not counted.
  side.file_amount = 2;
  side.files = {
      {.number = 0, .id = 0, .name = "BOOTPROG", .load_address = 0x6000, .type = 0,
       .contents = std::string(32, 'b')},
      {.number = 1, .id = 0x10, .name = "CHARDATA", .load_address = 0, .type = 1,
       .contents = std::string(16, 'c')},
      {.number = 2, .id = 0x11, .name = "EXTRA   ", .load_address = 0x2000, .type = 2,
       .contents = "xyz!"},
  };
  return side;
}

}  // namespace testing_support
