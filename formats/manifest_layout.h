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
// Numbers are lower-case hexadecimal, zero-padded to their digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/hex_text.h"
#include "formats/image_layout.h"

namespace formats {

inline constexpr std::string_view kManifestName = "filelist.txt";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::uint8_t kCR = 0x0D;

// Preamble.
inline constexpr std::string_view kSidesText = "[SIDES] ";  // its blank becomes the side count
inline constexpr std::uint32_t kSideCountPos = 7;
inline constexpr std::uint32_t kSidesSlot = static_cast<std::uint32_t>(kSidesText.size());
inline constexpr std::uint32_t kPreambleSize = kSidesSlot + kLineEnd.size();  // 10
inline constexpr std::string_view kHeaderText = "HEADER";
inline constexpr std::uint32_t kHeaderLinePos = kPreambleSize;
inline constexpr std::uint32_t kHeaderLineSize = kHeaderText.size() + kLineEnd.size();  // 8
static_assert(kSidesText[kSideCountPos] == ' ');

// Where the first side record begins.
constexpr std::uint32_t first_side_record(bool has_header) {
  return kPreambleSize + (has_header ? kHeaderLineSize : 0);
}

// One line of a record: its text starts at `pos` and the CR LF stands at
// `pos + width`, whatever the text's length.
struct Slot {
  std::uint32_t pos;
  std::uint32_t width;
  constexpr std::uint32_t line_end() const { return pos + width; }
  // Where the line after this one begins.
  constexpr std::uint32_t next() const { return line_end() + static_cast<std::uint32_t>(kLineEnd.size()); }
};

// A number carried as text: its label, then its value in `digits`
// hexadecimal digits, at `pos` from the start of the record that holds it;
// in a record of its own, `raw` bytes after the digits hold the value once
// more as a raw byte.
struct Number {
  std::string_view label;
  std::uint32_t pos;
  std::uint32_t digits;
  std::uint32_t raw = 0;
  constexpr std::uint32_t digits_pos() const { return pos + static_cast<std::uint32_t>(label.size()); }
  constexpr std::uint32_t end() const { return digits_pos() + digits; }
  constexpr Slot slot() const { return {pos, end() - pos + raw}; }
};

// Bytes carried as text: a label, then two hexadecimal digits per byte, each
// pair `group` positions wide ("xx" or "xx ").
struct ByteDigits {
  std::string_view label;
  std::uint32_t pos;
  std::uint32_t bytes;
  std::uint32_t group;
  constexpr std::uint32_t digits_pos() const { return pos + static_cast<std::uint32_t>(label.size()); }
  constexpr Slot slot() const { return {pos, static_cast<std::uint32_t>(label.size()) + bytes * group}; }
};

// The side record, from P: each line right after the one before.
inline constexpr Number kMaker{"[MAKER]", 0, 2};
inline constexpr Slot kMakerSlot = kMaker.slot();
inline constexpr Slot kGameNameSlot{kMakerSlot.next(), kGameNameSize};
inline constexpr Number kVersion{"[VERSION]", kGameNameSlot.next(), 2, 1};
inline constexpr Slot kVersionSlot = kVersion.slot();
inline constexpr Number kSideNumber{"[SIDE]", kVersionSlot.next(), 1};
inline constexpr Slot kSideSlot = kSideNumber.slot();
inline constexpr Number kDiskNumber{"[DISK]", kSideSlot.next(), 1};
inline constexpr Slot kDiskSlot = kDiskNumber.slot();
inline constexpr Number kError9{"[ERROR 9]", kDiskSlot.next(), 2, 1};
inline constexpr Slot kError9Slot = kError9.slot();
inline constexpr Number kError10{"[ERROR 10]", kError9Slot.next(), 2, 1};
inline constexpr Slot kError10Slot = kError10.slot();
inline constexpr Number kBootFile{"[BOOT]", kError10Slot.next(), 2};
inline constexpr Slot kBootSlot = kBootFile.slot();
inline constexpr ByteDigits kUnknown1{"[????]", kBootSlot.next(), kUnknown1Size, 3};  // "xx " per byte
inline constexpr Slot kUnknown1Slot = kUnknown1.slot();
inline constexpr ByteDigits kRelease{"[RELEASE]", kUnknown1Slot.next(), kReleaseSize, 2};
inline constexpr Slot kReleaseSlot = kRelease.slot();
inline constexpr ByteDigits kCreated{"[CREATED]", kReleaseSlot.next(), kCreatedSize, 2};
inline constexpr Slot kCreatedSlot = kCreated.slot();
inline constexpr ByteDigits kUnknown2{"[????]", kCreatedSlot.next(), kUnknown2Size, 2};
inline constexpr Slot kUnknown2Slot = kUnknown2.slot();
inline constexpr Number kFileAmount{"[FILES]", kUnknown2Slot.next(), 2};
inline constexpr Slot kFilesSlot = kFileAmount.slot();
inline constexpr std::uint32_t kFirstFileRecord = kFilesSlot.next();

// The lines of a side record as a reading walks them, each with what it
// holds: its label, its hexadecimal digits and the raw bytes after them.
// The lines before the first "[????]" record count from P, those after it
// from Q; the game name's line has no label, only its raw bytes.
struct SideLine {
  Slot slot;
  std::string_view label;
  std::uint32_t digits;
  std::uint32_t raw;
};
constexpr SideLine line_of(const Number& number) {
  return {number.slot(), number.label, number.digits, number.raw};
}
constexpr SideLine line_of(const ByteDigits& field) { return {field.slot(), field.label, field.bytes * 2, 0}; }
inline constexpr SideLine kLinesBeforeUnknown[] = {
    line_of(kMaker),   {kGameNameSlot, "", 0, kGameNameSize}, line_of(kVersion), line_of(kSideNumber),
    line_of(kDiskNumber), line_of(kError9), line_of(kError10), line_of(kBootFile),
};
inline constexpr SideLine kLinesAfterUnknown[] = {
    line_of(kRelease), line_of(kCreated), line_of(kUnknown2), line_of(kFileAmount),
};

// The drawing above, checked.
static_assert(kGameNameSlot.pos == 11 && kVersionSlot.pos == 17 && kSideSlot.pos == 31);
static_assert(kError9Slot.pos == 49 && kError10Slot.pos == 63 && kBootSlot.pos == 78);
static_assert(kUnknown1Slot.pos == 88 && kUnknown1Slot.line_end() == 109);
static_assert(kReleaseSlot.pos == 111 && kCreatedSlot.pos == 128 && kUnknown2Slot.pos == 145);
static_assert(kFilesSlot.pos == 191 && kFirstFileRecord == 202);

// The first "[????]" record is the one whose length the merger does not
// rely on: it reads groups up to the CR that ends it (Q) and counts every
// later position from there. `pos` from P, as the merger counts it from Q.
constexpr std::uint32_t from_q(std::uint32_t pos) { return pos - kUnknown1Slot.line_end(); }

// The file record, from its first position F: one line.
inline constexpr Number kFileNumber{"[FILE]", 0, 2};  // then a blank
inline constexpr Number kFileId{"[ID]", kFileNumber.end() + 1, 2};  // then a blank
inline constexpr std::uint32_t kFileNameField = kFileId.end() + 1;  // 8 raw bytes, then a blank
inline constexpr std::uint32_t kNameBlankField = kFileNameField + kFileNameSize;
inline constexpr Number kLoadAddress{"[RAM]", kNameBlankField + 1, 4};  // then a blank
inline constexpr Number kFileSize{"[SIZE]", kLoadAddress.end() + 1, 4};  // then a blank; the merger ignores it
inline constexpr Number kFileType{"[TYPE]", kFileSize.end() + 1, 1};
inline constexpr std::uint32_t kFileRecordSlot = kFileType.end();
inline constexpr std::uint32_t kFileRecordSize = kFileRecordSlot + static_cast<std::uint32_t>(kLineEnd.size());
static_assert(kFileId.pos == 9 && kFileNameField == 16 && kLoadAddress.pos == 25);
// The file record's numbers in the order they stand, each after a blank
// but the first; the name field stands between [ID] and [RAM].
inline constexpr const Number* kFileRecordNumbers[] = {&kFileNumber, &kFileId, &kLoadAddress, &kFileSize, &kFileType};
// The widest number field's digits.
inline constexpr std::uint32_t kMostNumberDigits = kLoadAddress.digits;
static_assert(kFileSize.digits == kMostNumberDigits && kMaker.digits < kMostNumberDigits);
static_assert(kFileSize.pos == 35 && kFileType.pos == 46 && kFileRecordSize == 55);

// Disk space record: a 30-position slot with "[DISK SPACE USED] " and the
// count twice, in hexadecimal (at least two digits) and in decimal (at least
// five) in brackets; then its CR LF and an empty line.
inline constexpr std::string_view kDiskSpaceLabel = "[DISK SPACE USED] ";
inline constexpr Slot kDiskSpaceSlot{0, 30};
inline constexpr std::uint32_t kSideRecordTail = kDiskSpaceSlot.next() + static_cast<std::uint32_t>(kLineEnd.size());

// The next side record, from the CR that ends the last line the merger read
// on a side (a file record's or, without files, the "[FILES]" record's): that
// CR LF, the disk space record's slot and two more line ends lie between.
inline constexpr std::uint32_t kNextSideFromLastCR = static_cast<std::uint32_t>(kLineEnd.size()) + kSideRecordTail;

// A side record's length for `files` file records.
constexpr std::uint32_t side_record_size(std::uint32_t files) {
  return kFirstFileRecord + kFileRecordSize * files + kSideRecordTail;
}
static_assert(side_record_size(0) == 236 && side_record_size(2) == 346);
static_assert(kFilesSlot.line_end() + kNextSideFromLastCR == side_record_size(0));
static_assert(kFirstFileRecord + kFileRecordSlot + kNextSideFromLastCR == side_record_size(1));

// A number's record text: its label and its digits. A value with more
// digits than the record has keeps them all here; the line end written at
// the slot's end then covers the extra ones.
inline std::string number_text(const Number& number, std::uint32_t value) {
  return std::string(number.label) + hex_text(value, number.digits);
}

// A byte field's record text: its label and each byte's two digits, with a
// blank after each for fields whose groups are three wide.
inline std::string byte_digits_text(const ByteDigits& field, const std::uint8_t* bytes) {
  std::string text(field.label);
  for (std::uint32_t i = 0; i < field.bytes; ++i) {
    text += hex_text(bytes[i], 2);
    if (field.group == 3) text += ' ';
  }
  return text;
}

// The disk space record's text for a side's `count` of bytes.
inline std::string disk_space_text(std::uint32_t count) {
  std::string decimal = std::to_string(count);
  if (decimal.size() < 5) decimal.insert(0, 5 - decimal.size(), '0');
  return std::string(kDiskSpaceLabel) + hex_text(count, 2) + " (" + decimal + ")";
}

}  // namespace formats
