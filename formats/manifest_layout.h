// The manifest, filelist.txt: a file of fixed positions that looks like CR LF
// text. The splitter writes every record at the position given here; the
// merger reads every field at its position, never by label.
//
//   preamble     0 "[SIDES]"  7 side count (raw byte, written last)  8 CR LF
//               10 "HEADER" CR LF, only when the image has an image header
//   side record  P, once per side (P = 18 or 10 for the first side):
//     P+0   [MAKER]xx             P+9   CR LF
//     P+11  game name, 4 raw      P+15  CR LF
//     P+17  [VERSION]xx + raw     P+29  CR LF
//     P+31  [SIDE]x               P+38  CR LF
//     P+40  [DISK]x               P+47  CR LF
//     P+49  [ERROR 9]xx + raw     P+61  CR LF
//     P+63  [ERROR 10]xx + raw    P+76  CR LF
//     P+78  [BOOT]xx              P+86  CR LF
//     P+88  [????]xx xx xx xx xx  P+109 CR LF   (Q: the merger counts from this CR)
//     P+111 [RELEASE]xxxxxx       P+126 CR LF
//     P+128 [CREATED]xxxxxx       P+143 CR LF
//     P+145 [????] 38 digits      P+189 CR LF
//     P+191 [FILES]xx             P+200 CR LF
//     P+202 file records, 55 bytes each:
//       F+0 [FILE]xx_ F+9 [ID]xx_ F+16 name (8 raw) F+24 _ F+25 [RAM]xxxx_
//       F+35 [SIZE]xxxx_ F+46 [TYPE]x F+53 CR LF
//     E     disk space record, a 30-position slot   E+30 CR LF  E+32 CR LF
//   the next side record begins at E+34.
//
// Each record fills a slot: its text is written at the slot's start and the
// CR LF at the slot's end, whatever the text's length. A longer text loses its
// tail to the line end (the one-digit [SIDE], [DISK] and [TYPE] slots keep a
// value's high digit only); positions after a shorter text are holes (0x00).
#pragma once

#include <cstdint>
#include <string_view>

namespace formats {

inline constexpr std::string_view kManifestName = "filelist.txt";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::uint8_t kCR = 0x0D;

// Preamble.
inline constexpr std::string_view kSidesText = "[SIDES] ";  // its blank becomes the side count
inline constexpr std::uint32_t kSidesSlot = 8;
inline constexpr std::uint32_t kSideCountPos = 7;
inline constexpr std::uint32_t kPreambleSize = 10;
inline constexpr std::string_view kHeaderText = "HEADER";
inline constexpr std::uint32_t kHeaderLinePos = kPreambleSize;
inline constexpr std::uint32_t kHeaderLineSize = 8;  // "HEADER" CR LF

// Where the first side record begins.
constexpr std::uint32_t first_side_record(bool has_header) {
  return kPreambleSize + (has_header ? kHeaderLineSize : 0);
}

// A record of the side record: where its text starts (from P) and how many
// positions its slot holds before the CR LF.
struct Slot {
  std::uint32_t pos;
  std::uint32_t width;
  constexpr std::uint32_t line_end() const { return pos + width; }
};

inline constexpr Slot kMakerSlot{0, 9};
inline constexpr Slot kGameNameSlot{11, 4};
inline constexpr Slot kVersionSlot{17, 12};   // "[VERSION]xx" and the raw byte
inline constexpr Slot kSideSlot{31, 7};       // one digit
inline constexpr Slot kDiskSlot{40, 7};       // one digit
inline constexpr Slot kError9Slot{49, 12};    // "[ERROR 9]xx" and the raw byte
inline constexpr Slot kError10Slot{63, 13};   // "[ERROR 10]xx" and the raw byte
inline constexpr Slot kBootSlot{78, 8};
inline constexpr Slot kUnknown1Slot{88, 21};  // "[????]" and five "xx " groups
inline constexpr Slot kReleaseSlot{111, 15};
inline constexpr Slot kCreatedSlot{128, 15};
inline constexpr Slot kUnknown2Slot{145, 44};
inline constexpr Slot kFilesSlot{191, 9};
inline constexpr std::uint32_t kFirstFileRecord = 202;

// Where the merger finds each numeric field's digits, from P.
inline constexpr std::uint32_t kMakerDigits = 7;
inline constexpr std::uint32_t kVersionDigits = 26;
inline constexpr std::uint32_t kSideDigit = 37;
inline constexpr std::uint32_t kDiskDigit = 46;
inline constexpr std::uint32_t kError9Digits = 58;
inline constexpr std::uint32_t kError10Digits = 73;
inline constexpr std::uint32_t kBootDigits = 84;
inline constexpr std::uint32_t kUnknown1Groups = 94;  // groups of three: "xx "
inline constexpr std::uint32_t kGroupWidth = 3;

// From the first "[????]" record's CR on, positions count from that CR (Q),
// because that record is the one whose length the merger does not rely on.
inline constexpr std::uint32_t kUnknown1LineEnd = kUnknown1Slot.line_end();  // 109
inline constexpr std::uint32_t kReleaseDigitsFromQ = 120 - kUnknown1LineEnd;   // 11
inline constexpr std::uint32_t kCreatedDigitsFromQ = 137 - kUnknown1LineEnd;   // 28
inline constexpr std::uint32_t kUnknown2DigitsFromQ = 151 - kUnknown1LineEnd;  // 42
inline constexpr std::uint32_t kFilesDigitsFromQ = 198 - kUnknown1LineEnd;     // 89
inline constexpr std::uint32_t kFilesLineEndFromQ = kFilesSlot.line_end() - kUnknown1LineEnd;      // 91
inline constexpr std::uint32_t kFirstFileRecordFromQ = kFirstFileRecord - kUnknown1LineEnd;  // 93

// File record, from its first position F. One line: its slot ends at F+53.
inline constexpr std::uint32_t kFileRecordSize = 55;
inline constexpr std::uint32_t kFileRecordSlot = 53;
inline constexpr std::uint32_t kFileNumberField = 0;   // "[FILE]%02x "
inline constexpr std::uint32_t kFileIdField = 9;       // "[ID]%02x "
inline constexpr std::uint32_t kFileNameField = 16;    // 8 raw bytes
inline constexpr std::uint32_t kNameBlankField = 24;   // " "
inline constexpr std::uint32_t kRamField = 25;         // "[RAM]%04x "
inline constexpr std::uint32_t kSizeField = 35;        // "[SIZE]%04x "
inline constexpr std::uint32_t kTypeField = 46;        // "[TYPE]%01x", one digit
inline constexpr std::uint32_t kFileNumberDigits = 6;
inline constexpr std::uint32_t kFileIdDigits = 13;
inline constexpr std::uint32_t kRamDigits = 30;
inline constexpr std::uint32_t kTypeDigit = 52;

// Disk space record: a 30-position slot, its CR LF, then an empty line.
inline constexpr std::uint32_t kDiskSpaceSlot = 30;
inline constexpr std::uint32_t kSideRecordTail = kDiskSpaceSlot + 2 * 2;  // 34

// The next side record, from the CR that ends the last line the merger read
// on a side (a file record's or, without files, the "[FILES]" record's): that
// CR LF, the disk space record's slot and two more line ends lie between.
inline constexpr std::uint32_t kNextSideFromLastCR = 2 + kSideRecordTail;  // 36

// A side record's length for `files` file records.
constexpr std::uint32_t side_record_size(std::uint32_t files) {
  return kFirstFileRecord + kFileRecordSize * files + kSideRecordTail;
}

}  // namespace formats
