// Reading the manifest: its structure and its fields in one walk from the
// first byte (merge/manifest_model.h).
#include <string>

#include "formats/data_file_name.h"
#include "formats/hex_text.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/hex_field.h"
#include "merge/manifest_model.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace sidebind {

namespace {

using namespace formats;
using platform::fail;

const std::string kManifest(kManifestName);
constexpr int kLF = '\n';

constexpr const char* kFileRecordWhat = "a file record";
const std::string kDiskSpaceLabelText(kDiskSpaceLabel.substr(0, kDiskSpaceLabel.size() - 1));
const std::string kDiskSpaceWhat = "the " + kDiskSpaceLabelText + " line";
const std::string kDiskSpaceKeeps = "the line holds " + kDiskSpaceLabelText + " and the count, " +
                                    std::to_string(kDiskSpaceSlot.width) + " characters in all";

std::string digits_text(std::uint32_t digits) {
  return std::to_string(digits) + (digits == 1 ? " digit" : " digits");
}

// What a side record's line is called in a message, and what keeps it at its
// width, from what it holds. The second "[????]" line shares its label with
// the first.
std::string line_what(const SideLine& line) {
  if (line.label.empty()) return "the game name line";
  if (line.label == kUnknown2.label) return "the second " + std::string(line.label) + " line";
  return "the " + std::string(line.label) + " line";
}

std::string line_keeps(const SideLine& line) {
  if (line.label.empty())
    return "the game name keeps " + std::to_string(line.raw) + " characters; pad it with blanks";
  const std::string label(line.label);
  if (line.raw == 0) return "the line holds " + label + " and " + digits_text(line.digits);
  return "the line holds " + label + ", " + digits_text(line.digits) + " and the raw byte after them";
}

// How far past a line's place its line end is looked for, to say how much
// longer the line is.
constexpr std::uint32_t kLookAhead = 256;

std::string plural(std::uint64_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

// A byte found where a line end belongs, as the message shows it.
std::string shown_byte(int byte) {
  if (byte >= 0x20 && byte < 0x7F) return "\"" + std::string(1, static_cast<char>(byte)) + "\"";
  return "the byte " + hex_text(static_cast<std::uint32_t>(byte), 2, '0', Letters::upper) + " (hex)";
}

const std::string kSidesLabel(kSidesText.substr(0, kSideCountPos));

class ManifestReading {
 public:
  explicit ManifestReading(platform::FileReader& manifest) : manifest_(manifest) {}

  Manifest run() {
    check_encoding();
    const int side_count = manifest_.byte_or_end(kSideCountPos);
    if (side_count < 0) fail("ERROR! " + kManifest + " ends before its side count.\n");
    // Until a split's very end, the side count's place holds a blank.
    if (side_count == kSidesText[kSideCountPos])
      fail("ERROR! " + kManifest + " is from a split that did not finish. Split the image again.\n");
    side_count_ = static_cast<unsigned>(side_count);
    expect_line(0, kSidesSlot, "the " + kSidesLabel + " line",
                "the line holds " + kSidesLabel + " and one raw byte, the side count");
    // A manifest that ends with its first line has no "HEADER" line.
    read_.has_header = manifest_.byte_or_end(kHeaderLinePos) == kHeaderText[0];
    if (read_.has_header)
      expect_line(kHeaderLinePos, static_cast<std::uint32_t>(kHeaderText.size()),
                  "the " + std::string(kHeaderText) + " line", std::string(kHeaderText) + " stands alone on its line");
    std::uint64_t record = first_side_record(read_.has_header);
    read_.sides.reserve(side_count_);
    for (side_ = 0; side_ < side_count_; ++side_) {
      read_.sides.emplace_back();
      record = read_side(record, read_.sides.back());
    }
    return std::move(read_);
  }

 private:
  // Text from an editor that changed what every later position means: a
  // byte order mark, or two bytes per character.
  void check_encoding() {
    const int first = manifest_.byte_or_end(0), second = manifest_.byte_or_end(1);
    if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF))
      fail("ERROR! " + kManifest + " was saved as UTF-16 (two bytes per character); the manifest keeps one byte "
           "per character.\n Save it as ANSI, or as UTF-8 without a byte order mark.\n");
    if (first == 0xEF && second == 0xBB && manifest_.byte_or_end(2) == 0xBF)
      fail("ERROR! " + place_text({1, 1}) + ": a byte order mark (EF BB BF) stands before " + kSidesLabel +
           ".\n " + kManifest +
           " was saved as \"UTF-8 with BOM\"; save it as UTF-8 without a byte order mark, or as ANSI.\n");
  }

  bool line_end_at(std::uint64_t pos) {
    return manifest_.byte_or_end(pos) == kCR && manifest_.byte_or_end(pos + 1) == kLF;
  }

  // Whether a line ends at `pos` as an editor sees it: CR LF, or LF alone.
  // A CR alone is a byte of the line, as the build reads it.
  bool any_line_end_at(std::uint64_t pos) { return manifest_.byte_or_end(pos) == kLF || line_end_at(pos); }

  ManifestPlace place_of(std::uint64_t pos) { return ManifestPlaces().at(manifest_, pos); }

  // The manifest ends before the layout does: says where it ends.
  [[noreturn]] void cut_short() {
    const ManifestPlace end = place_of(manifest_.size());
    fail("ERROR! " + kManifest + " ends too early: the record of side " + side_letter_text(side_) +
         " is cut short.\n It ends at line " + std::to_string(end.line) + ", column " + std::to_string(end.column) +
         "; restore its end, or split the image again.\n");
  }

  void expect_line(std::uint64_t start, std::uint32_t width, const std::string& what, const std::string& keeps) {
    if (line_end_at(start + width)) return;
    misplaced(start, width, what, keeps);
  }

  void expect_line(std::uint64_t start, const SideLine& line) {
    if (line_end_at(start + line.slot.width)) return;
    misplaced(start, line.slot.width, line_what(line), line_keeps(line));
  }

  // The line at `start` should end after `width` bytes and does not: says
  // where it does end, and what most likely moved its end. A manifest that
  // ends first is cut short.
  [[noreturn]] void misplaced(std::uint64_t start, std::uint32_t width, const std::string& what,
                              const std::string& keeps) {
    std::uint64_t found = start;
    while (found < start + width + kLookAhead && manifest_.byte_or_end(found) >= 0 && !any_line_end_at(found)) ++found;
    const int end_byte = manifest_.byte_or_end(found);
    if (end_byte < 0 || (end_byte == kCR && manifest_.byte_or_end(found + 1) < 0)) cut_short();
    const std::uint64_t line = place_of(start).line;
    const auto at = [line](std::uint64_t column) { return "ERROR! " + place_text({line, column}) + ": "; };
    const std::string line_words = " Line " + std::to_string(line) + " is ";
    if (end_byte == kLF)
      fail(at(found - start + 1) + "the line ends in LF alone; every line of " + kManifest +
           " ends in CR LF.\n " + kManifest +
           " was saved with LF line ends (an editor or a version control tool changed them): save it with "
           "Windows (CR LF) line ends.\n");
    if (found < start + width) {
      const std::uint64_t missing = start + width - found;
      fail(at(found - start + 1) + what + " ends here; its line end belongs at column " +
           std::to_string(width + 1) + ".\n" + line_words + plural(missing, "byte") + " shorter than " + what +
           ": " + keeps + ".\n");
    }
    const std::string longer = any_line_end_at(found) ? plural(found - start - width, "byte") + " longer" : "longer";
    fail(at(width + 1) + what + " should end here, but " +
         shown_byte(manifest_.byte_or_end(start + width)) + " stands there.\n" + line_words + longer + " than " + what +
         ": " + keeps + ".\n");
  }

  // A whole file record past the last one a side can hold: a side's file
  // numbers and file amount are one byte each.
  [[noreturn]] void one_record_too_many(std::uint64_t record) {
    const std::uint64_t at = place_of(record).line;
    const std::string line = std::to_string(at);
    fail("ERROR! " + line_text(at) + ": side " + side_letter_text(side_) + " holds " +
         std::to_string(kMaxFilesPerSide) + " file records at most, and this is record " +
         std::to_string(kMaxFilesPerSide + 1) + ".\n Remove the file records from line " + line + " on, up to the " +
         kDiskSpaceLabelText + " line.\n");
  }

  // What keeps a file record at its width: the first label found away from
  // its place follows the field that changed length.
  std::string file_record_keeps(std::uint64_t record) {
    const Number* before = &kFileNumber;
    for (const Number* next : kFileRecordNumbers) {
      if (next == &kFileNumber) continue;
      if (!label_at(record + next->pos, next->label)) {
        if (next == &kLoadAddress)
          return "the name field keeps " + std::to_string(kFileNameSize) + " characters; pad it with blanks";
        return std::string(before->label) + " keeps " + digits_text(before->digits) + " and a blank";
      }
      before = next;
    }
    return std::string(kFileType.label) + " keeps " + digits_text(kFileType.digits);
  }

  bool label_at(std::uint64_t pos, std::string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i)
      if (manifest_.byte_or_end(pos + i) != static_cast<unsigned char>(label[i])) return false;
    return true;
  }

  // The value of the `digits` characters at `pos`; a character that is no
  // digit is passed over and the field noted for its report.
  std::uint32_t number(std::uint64_t pos, std::uint32_t digits, std::string_view label, unsigned file) {
    char text[kMostNumberDigits];
    for (std::uint32_t i = 0; i < digits; ++i) text[i] = static_cast<char>(manifest_.byte_or_ff(pos + i));
    int bad = 0;
    const std::uint32_t value = hex_value(std::string_view(text, digits), &bad);
    if (bad > 0)
      read_.bad_digits.push_back({.pos = pos,
                                     .label = label,
                                     .digits = digits,
                                     .side = static_cast<std::uint16_t>(side_),
                                     .file = static_cast<std::uint16_t>(file)});
    return value;
  }

  std::uint8_t number_byte(std::uint64_t record, const Number& field, unsigned file = BadDigits::kNoFile) {
    return static_cast<std::uint8_t>(number(record + field.digits_pos(), field.digits, field.label, file));
  }

  // A field of digit pairs, one byte each, at `digits`.
  void digit_pairs(std::uint64_t digits, const ByteDigits& field, std::vector<std::uint8_t>& out) {
    for (std::uint32_t i = 0; i < field.bytes; ++i)
      out.push_back(static_cast<std::uint8_t>(number(digits + field.group * i, 2, field.label, BadDigits::kNoFile)));
  }

  void raw(std::uint64_t pos, std::uint32_t count, std::uint8_t* out) {
    for (std::uint32_t i = 0; i < count; ++i) out[i] = manifest_.byte_or_ff(pos + i);
  }

  // The first "[????]" record: groups of two digits and a blank up to the
  // CR at a group's start, Q, each group one byte. Returns Q.
  std::uint64_t read_first_unknown(std::uint64_t record, std::vector<std::uint8_t>& out) {
    for (std::uint64_t group = record + kUnknown1.digits_pos();; group += kUnknown1.group) {
      const int first = manifest_.byte_or_end(group);
      if (first < 0) cut_short();
      // The record ends at a CR at a group's start, whatever follows it; the
      // next lines' places then tell whether it was one.
      if (first == kCR) return group;
      for (std::uint32_t i = 0; i < kUnknown1.group; ++i) {
        if (manifest_.byte_or_end(group + i) < 0) cut_short();
        if (any_line_end_at(group + i)) {
          const std::uint32_t width = static_cast<std::uint32_t>(group - record - kUnknown1.pos);
          misplaced(record + kUnknown1.pos, width + kUnknown1.group,
                    "the first " + std::string(kUnknown1.label) + " line",
                    "its groups are two digits and a blank each, the last one too");
        }
      }
      out.push_back(static_cast<std::uint8_t>(number(group, 2, kUnknown1.label, BadDigits::kNoFile)));
    }
  }

  // The disk info block's fields, each line checked before it is decoded.
  // Returns Q.
  std::uint64_t read_disk_info(std::uint64_t record, SideRecord& side) {
    for (const SideLine& line : kLinesBeforeUnknown) expect_line(record + line.slot.pos, line);
    std::vector<std::uint8_t>& info = side.disk_info;
    info.reserve(kDiskInfoSize);
    info.push_back(number_byte(record, kMaker));
    info.resize(info.size() + kGameNameSize);
    raw(record + kGameNameSlot.pos, kGameNameSize, info.data() + info.size() - kGameNameSize);
    for (const Number* field : {&kVersion, &kSideNumber, &kDiskNumber, &kError9, &kError10, &kBootFile})
      info.push_back(number_byte(record, *field));
    const std::uint64_t q = read_first_unknown(record, info);
    for (const SideLine& line : kLinesAfterUnknown) expect_line(q + from_q(line.slot.pos), line);
    for (const ByteDigits* field : {&kRelease, &kCreated, &kUnknown2})
      digit_pairs(q + from_q(field->digits_pos()), *field, info);
    return q;
  }

  void read_file_record(std::uint64_t pos, SideRecord& side) {
    const unsigned index = static_cast<unsigned>(side.files.size());
    FileRecord& file = side.files.emplace_back();
    file.pos = pos;
    file.number = number_byte(pos, kFileNumber, index);
    file.id = number_byte(pos, kFileId, index);
    raw(pos + kFileNameField, kFileNameSize, file.name.data());
    file.load_address = static_cast<std::uint16_t>(
        number(pos + kLoadAddress.digits_pos(), kLoadAddress.digits, kLoadAddress.label, index));
    file.type = number_byte(pos, kFileType, index);
  }

  // One side record from P; returns where the next one begins.
  std::uint64_t read_side(std::uint64_t record, SideRecord& side) {
    const std::uint64_t q = read_disk_info(record, side);
    side.files_pos = q + from_q(kFilesSlot.pos);
    const std::size_t reported_before = read_.bad_digits.size();
    side.file_amount = number_byte(q - kUnknown1Slot.line_end(), kFileAmount);  // counted from Q
    const bool amount_read = read_.bad_digits.size() == reported_before;
    const bool last = side_ + 1 == side_count_;

    std::uint64_t line = q + from_q(kFirstFileRecord);
    for (;; line += kFileRecordSize) {
      const bool more_room = side.files.size() < kMaxFilesPerSide;
      if (line_end_at(line + kDiskSpaceSlot.width)) break;
      if (more_room && line_end_at(line + kFileRecordSlot)) {
        read_file_record(line, side);
        continue;
      }
      // The manifest may end where the last side's disk space record
      // would begin: nothing after the last file record is read.
      if (manifest_.byte_or_end(line) < 0 && last) {
        if (amount_read) check_amount(side);
        return line;
      }
      if (manifest_.byte_or_end(line) < 0) cut_short();
      if (!more_room && line_end_at(line + kFileRecordSlot)) one_record_too_many(line);
      const bool disk_space = label_at(line, kDiskSpaceLabel.substr(0, 6)) || !more_room;
      if (disk_space) misplaced(line, kDiskSpaceSlot.width, kDiskSpaceWhat, kDiskSpaceKeeps);
      misplaced(line, kFileRecordSlot, kFileRecordWhat, file_record_keeps(line));
    }
    // The disk space record, then an empty line; the last one may be gone.
    const std::uint64_t empty_line = line + kDiskSpaceSlot.next();
    if (!(last && manifest_.byte_or_end(empty_line) < 0))
      expect_line(empty_line, 0, "the empty line after " + kDiskSpaceLabelText, "it holds nothing but its line end");
    // A [FILES] field with a character that is no digit is reported as
    // such: the count it decodes to is not what the user meant.
    if (amount_read) check_amount(side);
    return line + kSideRecordTail;
  }

  // The file amount and the file records agree: one record for each
  // counted file, and more only for hidden files, which follow counted ones.
  void check_amount(const SideRecord& side) {
    const unsigned amount = side.file_amount;
    const std::size_t records = side.files.size();
    const bool too_few = amount > 0 && records < amount;
    const bool unread = amount == 0 && records > 0;
    if (!too_few && !unread) return;
    const std::string where = "ERROR! " + line_text(place_of(side.files_pos).line) + ": ";
    const std::string letter = side_letter_text(side_);
    const std::string files(kFileAmount.label);
    if (too_few)
      fail(where + files + " counts " + plural(amount, "file") + " on side " + letter + ", but its side record holds " +
           plural(records, "file record") + ".\n Add the missing records, or lower " + files +
           " to the number of counted files.\n");
    fail(where + files + " counts no files on side " + letter + ", but its side record holds " +
         plural(records, "file record") + ", which would not be read.\n Set " + files +
         " to the number of counted files, or remove the records.\n");
  }

  platform::FileReader& manifest_;
  Manifest read_;
  unsigned side_count_ = 0;
  unsigned side_ = 0;
};

}  // namespace

Manifest read_manifest(platform::FileReader& manifest) { return ManifestReading(manifest).run(); }

unsigned report_bad_digits(const Manifest& manifest, platform::FileReader& file, platform::Console& console) {
  unsigned reports = 0;
  ManifestPlaces places;  // the fields come in the manifest's order
  for (const BadDigits& field : manifest.bad_digits) {
    char text[kMostNumberDigits];
    for (std::uint32_t i = 0; i < field.digits; ++i) text[i] = static_cast<char>(file.byte_or_ff(field.pos + i));
    const std::string letter = side_letter_text(field.side);
    const std::string label(field.label);
    std::string what = "the " + label + " field of side " + letter;
    if (field.file != BadDigits::kNoFile)
      what = "the " + label + " field of file record " + std::to_string(field.file + 1) + " (" +
             data_file_name(static_cast<std::uint8_t>(field.file), side_letter(field.side)) + ") of side " + letter;
    hexs_to_hex(std::string_view(text, field.digits), console, reports, [&](std::size_t i) {
      const ManifestPlace place = places.at(file, field.pos + i);
      // Built by appending: MinGW's g++ 12 warns falsely (-Wrestrict) on "lit" + string&&.
      std::string line(" ");
      return line.append(place_text(place)).append(": ").append(what).append(".\n");
    });
  }
  return reports;
}

std::string place_text(const ManifestPlace& place) {
  return line_text(place.line) + ", column " + std::to_string(place.column);
}

std::string line_text(std::uint64_t line) { return kManifest + ", line " + std::to_string(line); }

ManifestPlace ManifestPlaces::at(platform::FileReader& manifest, std::uint64_t pos) {
  if (pos < counted_to_) *this = ManifestPlaces();
  for (; counted_to_ < pos; ++counted_to_) {
    if (manifest.byte_or_end(counted_to_) == kLF) {
      ++line_;
      line_start_ = counted_to_ + 1;
    }
  }
  return {line_, pos - line_start_ + 1};
}

}  // namespace sidebind
