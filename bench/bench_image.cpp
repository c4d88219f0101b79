/*
 * Fills each side from one seeded random stream, drawing a file's size and then its bytes, and
 * leaves the image's layout to build_image.
 */
#include "bench/bench_image.h"

#include <random>
#include <vector>

#include "formats/image_layout.h"
#include "tests/image_builder.h"

namespace bench {

std::string make_bench_image() {
  using testing_support::DiskFile;
  using testing_support::DiskSide;
  constexpr int kSides = 150;
  constexpr std::size_t kFilledTo = 64000;
  // The fixed seed and raw draws, with no library distribution, repeat on every standard library;
  // an added or moved draw changes all that follow.
  std::mt19937 random(20261216);
  std::vector<DiskSide> sides(kSides);
  for (int s = 0; s < kSides; ++s) {
    DiskSide& side = sides[s];
    side.side_number = static_cast<std::uint8_t>(s % 2);
    // Disk numbers wrap after 16: s = 33 gives side 1 of disk 0.
    side.disk_number = static_cast<std::uint8_t>(s / 2 % 16);
    std::size_t used = formats::kFirstFileHeader;
    for (int n = 0;; ++n) {
      const std::size_t size = random() % 3001;
      // The first file that would pass kFilledTo ends the side, below its 65500 bytes.
      if (used + formats::kFileOverhead + size > kFilledTo) break;
      DiskFile file;
      file.number = static_cast<std::uint8_t>(n);
      file.id = static_cast<std::uint8_t>(n);
      // Eight characters, as the name field needs: n = 27 gives "FILEBB  ".
      file.name = "FILE" + std::string(1, static_cast<char>('A' + n / 26 % 26)) +
                  std::string(1, static_cast<char>('A' + n % 26)) + "  ";
      file.load_address = static_cast<std::uint16_t>(0x6000 + n * 0x100);
      file.type = static_cast<std::uint8_t>(n % 3);
      file.contents.resize(size);
      for (char& c : file.contents) c = static_cast<char>(random() & 0xFF);
      side.files.push_back(std::move(file));
      used += formats::kFileOverhead + size;
    }
    // Every third side hides its last file behind the file amount.
    if (s % 3 == 0) side.file_amount = static_cast<int>(side.files.size()) - 1;
  }
  return testing_support::build_image(sides, true);
}

}  // namespace bench
