// The disk image, byte by byte.
//
//   image:  [16-byte image header, optional] [side 0] [side 1] ...
//   side:   65500 bytes
//     +0    disk info block (56 bytes, block code 1)
//             +0 code  +1 "*NINTENDO-HVC*"  +15 maker  +16 game name (4)
//             +20 version  +21 side number  +22 disk number  +23 error 9
//             +24 error 10  +25 boot file  +26 unknown (5)  +31 release (3)
//             +34 created (3)  +37 unknown (19)
//     +56   file amount block (2 bytes, block code 2): +57 file amount
//     +58   per file, back to back:
//             B+0  file header block (16 bytes, block code 3)
//                    B+1 file number  B+2 file ID  B+3 file name (8)
//                    B+11 load address (2)  B+13 size (2)  B+15 type
//             B+16 file data block: code 4, then `size` bytes of contents
//     then  fill up to the side's 65500th byte (zeros when we write it)
//
// Multi-byte numbers are stored low byte first. Files that follow the last
// one the file amount counts, each announced by a code 3 byte, are hidden
// files; both programs carry them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace formats {

// Image header: "FDS", 0x1A, the side count, then eleven zero bytes.
inline constexpr std::uint32_t kImageHeaderSize = 16;
inline constexpr std::string_view kImageHeaderMagic{"FDS\x1A", 4};
inline constexpr std::uint32_t kImageHeaderSideCount = 4;

inline constexpr std::uint32_t kSideSize = 65500;

// Block codes.
inline constexpr std::uint8_t kDiskInfoCode = 1;
inline constexpr std::uint8_t kFileAmountCode = 2;
inline constexpr std::uint8_t kFileHeaderCode = 3;
inline constexpr std::uint8_t kFileDataCode = 4;

// Disk info block, offsets from the side start: each field right after the
// one before.
inline constexpr std::uint32_t kDiskInfoSize = 56;
inline constexpr std::string_view kDiskMagic = "*NINTENDO-HVC*";
inline constexpr std::uint32_t kDiskMagicOffset = 1;
inline constexpr std::uint32_t kMakerOffset = kDiskMagicOffset + kDiskMagic.size();  // 15
inline constexpr std::uint32_t kGameNameOffset = kMakerOffset + 1;
inline constexpr std::uint32_t kGameNameSize = 4;
inline constexpr std::uint32_t kVersionOffset = kGameNameOffset + kGameNameSize;
inline constexpr std::uint32_t kSideNumberOffset = kVersionOffset + 1;
inline constexpr std::uint32_t kDiskNumberOffset = kSideNumberOffset + 1;
inline constexpr std::uint32_t kError9Offset = kDiskNumberOffset + 1;
inline constexpr std::uint32_t kError10Offset = kError9Offset + 1;
inline constexpr std::uint32_t kBootFileOffset = kError10Offset + 1;
inline constexpr std::uint32_t kUnknown1Offset = kBootFileOffset + 1;
inline constexpr std::uint32_t kUnknown1Size = 5;
inline constexpr std::uint32_t kReleaseOffset = kUnknown1Offset + kUnknown1Size;
inline constexpr std::uint32_t kReleaseSize = 3;
inline constexpr std::uint32_t kCreatedOffset = kReleaseOffset + kReleaseSize;
inline constexpr std::uint32_t kCreatedSize = 3;
inline constexpr std::uint32_t kUnknown2Offset = kCreatedOffset + kCreatedSize;
inline constexpr std::uint32_t kUnknown2Size = 19;
static_assert(kVersionOffset == 20 && kBootFileOffset == 25 && kReleaseOffset == 31 && kUnknown2Offset == 37);
static_assert(kUnknown2Offset + kUnknown2Size == kDiskInfoSize);

// File amount block.
inline constexpr std::uint32_t kFileAmountBlockOffset = kDiskInfoSize;  // 56
inline constexpr std::uint32_t kFileAmountBlockSize = 2;
inline constexpr std::uint32_t kFileAmountOffset = kFileAmountBlockOffset + 1;  // 57

// The first file header block follows the two blocks above.
inline constexpr std::uint32_t kFirstFileHeader = kDiskInfoSize + kFileAmountBlockSize;  // 58

// File header block, offsets from its first byte B.
inline constexpr std::uint32_t kFileHeaderSize = 16;
inline constexpr std::uint32_t kFileNumberOffset = 1;
inline constexpr std::uint32_t kFileIdOffset = kFileNumberOffset + 1;
inline constexpr std::uint32_t kFileNameOffset = kFileIdOffset + 1;
inline constexpr std::uint32_t kFileNameSize = 8;
inline constexpr std::uint32_t kLoadAddressOffset = kFileNameOffset + kFileNameSize;  // 11
inline constexpr std::uint32_t kFileSizeOffset = kLoadAddressOffset + 2;
inline constexpr std::uint32_t kFileTypeOffset = kFileSizeOffset + 2;
inline constexpr std::uint32_t kFileDataCodeOffset = kFileHeaderSize;        // 16
inline constexpr std::uint32_t kContentsOffset = kFileDataCodeOffset + 1;   // 17
static_assert(kFileTypeOffset + 1 == kFileHeaderSize);

// What one file occupies on a side besides its contents.
inline constexpr std::uint32_t kFileOverhead = kContentsOffset;  // 17

// Sides are named 'a', 'b', ... by their index; the letter is one byte, so
// only the indexes that keep it at or below 0xFF can be named.
inline constexpr std::uint8_t kFirstSideLetter = 0x61;  // 'a'
inline constexpr unsigned kMaxNamedSides = 0x100 - kFirstSideLetter;  // 159

// The letter of side `index` (from 0, below kMaxNamedSides).
constexpr std::uint8_t side_letter(unsigned index) {
  return static_cast<std::uint8_t>(kFirstSideLetter + index);
}

// The same letter as text, as messages name the side.
inline std::string side_letter_text(unsigned index) { return std::string(1, static_cast<char>(side_letter(index))); }

// The index of the side named `letter`, or -1 when no side has that letter.
constexpr int side_index(std::uint8_t letter) {
  return letter < kFirstSideLetter ? -1 : letter - kFirstSideLetter;
}

// Data file numbers are two hex digits, so a side holds at most 256 files.
inline constexpr unsigned kMaxFilesPerSide = 0x100;

// Offset of side `n`'s first byte.
constexpr std::uint32_t side_start(std::uint8_t n, bool has_header) {
  return n * kSideSize + (has_header ? kImageHeaderSize : 0);
}

// The file header block that follows the one at `block` whose size field is `size`.
constexpr std::uint32_t next_file_header(std::uint32_t block, std::uint32_t size) {
  return block + kContentsOffset + size;
}

// The 16 bytes of an image header for `side_count` sides.
constexpr std::array<std::uint8_t, kImageHeaderSize> image_header(std::uint8_t side_count) {
  std::array<std::uint8_t, kImageHeaderSize> header{};
  for (std::size_t i = 0; i < kImageHeaderMagic.size(); ++i)
    header[i] = static_cast<std::uint8_t>(kImageHeaderMagic[i]);
  header[kImageHeaderSideCount] = side_count;
  return header;
}

// Two header tests on an image's first byte, a loose one and a strict one.
// A headerless image starts with the disk info block's code 0x01.
//
// Loose, as a split takes an image: any first byte above 0x40 means a
// header. `first_byte` is -1 when the image has no byte at all, which reads
// as 0xFF and so counts as a header.
constexpr bool header_by_byte_above_40(int first_byte) {
  const int value = first_byte < 0 ? 0xFF : first_byte;
  return value > 0x40;
}

// Strict, as the exception list reads a source image: only an "F" (of
// "FDS") means a header.
constexpr bool header_by_letter_f(int first_byte) {
  return first_byte == 'F';
}

// Reads a little-endian 16-bit number.
constexpr std::uint32_t le16(std::uint8_t low, std::uint8_t high) {
  return low + 256u * high;
}

}  // namespace formats
