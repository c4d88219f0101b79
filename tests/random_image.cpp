#include "tests/random_image.h"

#include <random>
#include <vector>

#include "tests/image_builder.h"

namespace testing_support {

namespace {

class Dice {
 public:
  explicit Dice(std::uint32_t seed) : engine_(seed) {}
  unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(engine_); }
  bool one_in(unsigned n) { return below(n) == 0; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }

  // Mostly letters, sometimes CR, LF, a control byte or a high byte.
  std::string name(std::size_t length) {
    static const char kOdd[] = {'\r', '\n', '\0', '\x1f', '\x05', '\x7f', '\xff', ' '};
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
      text += one_in(5) ? kOdd[below(sizeof kOdd)] : static_cast<char>('A' + below(26));
    return text;
  }
  std::string bytes(std::size_t length) {
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(byte());
    return text;
  }
  // A one-digit field: now and then 16 or more.
  std::uint8_t small_value() { return one_in(4) ? byte() : static_cast<std::uint8_t>(below(16)); }

 private:
  std::mt19937 engine_;
};

DiskSide random_side(Dice& dice) {
  DiskSide side;
  side.maker = dice.byte();
  side.game_name = dice.name(4);
  side.version = dice.byte();
  side.side_number = dice.small_value();
  side.disk_number = dice.small_value();
  side.error9 = dice.byte();
  side.error10 = dice.byte();
  side.boot_file = dice.byte();
  for (auto& b : side.unknown1) b = dice.byte();
  for (auto& b : side.release) b = dice.byte();
  for (auto& b : side.created) b = dice.byte();
  for (auto& b : side.unknown2) b = dice.one_in(2) ? 0 : dice.byte();

  const unsigned files = dice.below(7);
  for (unsigned i = 0; i < files; ++i) {
    DiskFile file;
    file.number = static_cast<std::uint8_t>(i);
    file.id = dice.byte();
    file.name = dice.name(8);
    file.load_address = static_cast<std::uint16_t>(dice.below(0x10000));
    file.type = dice.small_value();
    file.contents = dice.one_in(5) ? "" : dice.bytes(dice.below(3000));
    side.files.push_back(file);
  }
  // Usually the files declared; sometimes fewer (hidden files behind them),
  // none at all, or more than there are.
  switch (dice.below(6)) {
    case 0: side.file_amount = files == 0 ? 0 : static_cast<int>(dice.below(files)); break;
    case 1: side.file_amount = 0; break;
    case 2: side.file_amount = static_cast<int>(files + 1 + dice.below(5)); break;
    default: side.file_amount = -1; break;
  }
  // Junk after the last file; a 0x03 there would make one more hidden file.
  if (dice.one_in(4)) {
    side.after_files = dice.bytes(1 + dice.below(40));
    if (side.after_files[0] == '\x03') side.after_files[0] = '\x00';
  }
  return side;
}

}  // namespace

std::string random_image(std::uint32_t seed) {
  Dice dice(seed);
  std::vector<DiskSide> sides(1 + dice.below(3));
  for (DiskSide& side : sides) side = random_side(dice);
  const bool header = dice.below(3) != 0;
  std::string image = build_image(sides, header);
  if (header && dice.one_in(4)) image[4] = static_cast<char>(dice.byte());  // a wrong side count
  if (dice.one_in(5)) {
    // Cut the last side short: mostly in its fill, sometimes in its files.
    const std::size_t last = image.size() - 65500;
    image.resize(last + 1 + dice.below(dice.one_in(3) ? 65499 : 3000));
  }
  return image;
}

}  // namespace testing_support
