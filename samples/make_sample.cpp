// Writes samples/sample.fds: a small headered image of two sides, with a
// hidden file on the first, made from the tests' image builder so that the
// sample shipped in the repository can be made again at any time.
#include <iostream>
#include <string>

#include "tests/image_builder.h"
#include "tests/test_support.h"

using namespace testing_support;

namespace {
std::string pattern(std::size_t count, unsigned seed) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>((i * 31 + seed * 17) & 0xFF);
  return bytes;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_sample OUTPUT.fds\n";
    return 2;
  }
  DiskSide a;
  a.maker = 0xA4;
  a.game_name = "SMPL";
  a.boot_file = 1;
  a.file_amount = 3;
  a.files = {
      {.number = 0, .id = 0, .name = "KYODAKU-", .load_address = 0x2800, .type = 2,
       .contents = pattern(224, 1)},
      {.number = 1, .id = 1, .name = "MAINPROG", .load_address = 0x6000, .type = 0,
       .contents = pattern(1200, 2)},
      {.number = 2, .id = 2, .name = "TILES   ", .load_address = 0x0000, .type = 1,
       .contents = pattern(512, 3)},
      {.number = 3, .id = 3, .name = "SAVEDATA", .load_address = 0x6800, .type = 0,
       .contents = pattern(64, 4)},  // hidden: the file amount counts three
  };
  DiskSide b = a;
  b.side_number = 1;
  b.file_amount = -1;
  b.files = {{.number = 0, .id = 0x10, .name = "STAGE-01", .load_address = 0x7000, .type = 0,
              .contents = pattern(2048, 5)}};
  write_file(argv[1], build_image({a, b}, true));
  return 0;
}
