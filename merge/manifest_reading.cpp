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

std::string line_keeps(const SideLine& line, bool longer = false) {
  if (line.label.empty())
    return "the game name keeps " + std::to_string(line.raw) + " characters; " +
           (longer ? "shorten it to " + std::to_string(line.raw) : std::string("pad it with blanks"));
  const std::string label(line.label);
  if (line.raw == 0) return "the line holds " + label + " and " + digits_text(line.digits);
  return "the line holds " + label + ", " + digits_text(line.digits) +
         " and the raw byte after them, a NUL byte (00) where the digits are 00, which some editors drop";
}

// How far past a line's place its line end is looked for, to say how much
// longer the line is.
constexpr std::uint32_t kLookAhead = 256;

std::string plural(std::uint64_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

// A character found where a digit belongs, as a report names it; a letter
// that looks like a digit is named with the digit meant.
std::string what_stands(char c) {
  switch (c) {
    case 'O':
    case 'o':
      return std::string("The letter ") + c + ", not the digit 0,";
    case 'l':
    case 'I':
      return std::string("The letter ") + c + ", not the digit 1,";
    case ' ':
      return "A blank";
    case '\0':
      return "A NUL byte";
    default:
      break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte >= 0x7F) return "The byte " + hex_text(byte, 2, '0', Letters::upper) + " (hex)";
  return "\"" + std::string(1, c) + "\"";
}

// A byte found where a line end belongs, as the message shows it.
std::string shown_byte(int byte) {
  if (byte >= 0x20 && byte < 0x7F) return "\"" + std::string(1, static_cast<char>(byte)) + "\"";
  return "the byte " + hex_text(static_cast<std::uint32_t>(byte), 2, '0', Letters::upper) + " (hex)";
}

const std::string kSidesLabel(kSidesText.substr(0, kSideCountPos));

}  // namespace

namespace {

class ManifestReading {
 public:
  explicit ManifestReading(platform::FileReader& manifest) : manifest_(manifest) {}

  Manifest run() {
    check_encoding();
    const int side_count = manifest_.byte_or_end(kSideCountPos);
    if (side_count < 0) fail("ERROR! " + kManifest + " ends before its side count.\n");
    // Until a split's very end, the side count's place holds a blank.
    if (side_count == kSidesText[kSideCountPos])
      fail("ERROR! " + kManifest + " is from a split that did not finish: its side count, the raw byte after " +
           kSidesLabel + " (line 1, column " + std::to_string(kSideCountPos + 1) +
           "), is still the blank a split leaves until its end.\n" + quoted_line(manifest_, 0, kSideCountPos + 1) +
           " If that split was stopped, split the image again; that replaces every data file. If the byte was "
           "changed since, set it back to the number of sides, as a raw byte (02 for 2 sides), and your edits "
           "stay.\n");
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
      if (side_ > 0 && manifest_.byte_or_end(record) < 0) side_count_too_high(side_);
      read_.sides.emplace_back();
      record = read_side(record, read_.sides.back());
    }
    // A side record after the last one the count takes in would be dropped
    // from the image without a word.
    if (label_at(record, kMaker.label)) side_count_too_low(record);
    return std::move(read_);
  }

 private:
  // Text from an editor that changed what every later position means: a
  // byte order mark, or two bytes per character.
  void check_encoding() {
    const int first = manifest_.byte_or_end(0), second = manifest_.byte_or_end(1);
    // Two bytes per character show as a NUL beside the "[" of [SIDES], with
    // or without a byte order mark.
    const bool utf16_plain = (first == kSidesLabel[0] && second == 0) || (first == 0 && second == kSidesLabel[0]);
    if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF) || utf16_plain)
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

  // The manifest ends right after a whole side record, before the side count
  // says it does: the count, not the records, is most likely what changed.
  [[noreturn]] void side_count_too_high(unsigned sides) {
    const std::string count = hex_text(side_count_, 2, '0', Letters::upper);
    fail("ERROR! " + place_text({1, kSideCountPos + 1}) + ": the side count says " + std::to_string(side_count_) +
         " sides, but " + kManifest + " holds the records of " + std::to_string(sides) + ".\n" +
         quoted_line(manifest_, 0, kSideCountPos + 1) + " The side count is the one raw byte after " + kSidesLabel +
         " (here the byte " + count + " (hex)); set it back to the byte " + hex_text(sides, 2, '0', Letters::upper) +
         " (hex), or restore the records of the sides after side " + side_letter_text(sides - 1) + ".\n");
  }

  // Side records stand after the last one the side count takes in: the
  // count, not the records, is most likely what changed.
  [[noreturn]] void side_count_too_low(std::uint64_t next_record) {
    unsigned sides = side_count_ + 1;
    for (std::uint64_t pos = next_record + kMaker.label.size(); manifest_.byte_or_end(pos) >= 0; ++pos)
      if (line_end_at(pos) && label_at(pos + 2, kMaker.label)) ++sides;
    const std::string count = hex_text(side_count_, 2, '0', Letters::upper);
    const std::string said = side_count_ == 1 ? "1 side" : std::to_string(side_count_) + " sides";
    const std::string lost = side_count_ == 0 ? "the image would hold no side"
                                              : "the image would lose the sides after side " +
                                                    side_letter_text(side_count_ - 1);
    fail("ERROR! " + place_text({1, kSideCountPos + 1}) + ": the side count says " + said + ", but " + kManifest +
         " holds the records of " + std::to_string(sides) + "; " + lost + ".\n" +
         quoted_line(manifest_, 0, kSideCountPos + 1) + " The side count is the one raw byte after " + kSidesLabel +
         " (here the byte " + count + " (hex)); set it to the byte " + hex_text(sides, 2, '0', Letters::upper) +
         " (hex), or remove the records of the sides you mean to leave out, from line " +
         std::to_string(place_of(next_record).line) + " on.\n");
  }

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
    misplaced(start, line.slot.width, line_what(line), line_keeps(line), line_keeps(line, true));
  }

  // The line at `start` should end after `width` bytes and does not: says
  // where it does end, and what most likely moved its end. A manifest that
  // ends first is cut short.
  [[noreturn]] void misplaced(std::uint64_t start, std::uint32_t width, const std::string& what,
                              const std::string& keeps, const std::string& keeps_if_longer = "") {
    // Line ends an editor changed to CR alone, or to CR CR LF: a CR stands
    // where the line end belongs, and what follows it tells which.
    const int after_cr = manifest_.byte_or_end(start + width + 1);
    if (manifest_.byte_or_end(start + width) == kCR && after_cr >= 0 && after_cr != kLF) {
      const bool doubled = manifest_.byte_or_end(start + width + 1) == kCR && manifest_.byte_or_end(start + width + 2) == kLF;
      std::string line;
      for (std::uint64_t pos = start; pos < start + width; ++pos) line += static_cast<char>(manifest_.byte_or_ff(pos));
      fail("ERROR! " + place_text({place_of(start).line, width + 1}) + ": the line ends in " +
           (doubled ? "CR CR LF" : "CR alone") + "; every line of " + kManifest + " ends in CR LF.\n" +
           quoted(line, width + 1) + " " + kManifest + " was saved with " +
           (doubled ? "each CR doubled (an editor or a transfer added one before each CR LF)"
                    : "CR line ends (an editor changed them)") +
           ": save it with Windows (CR LF) line ends.\n");
    }
    std::uint64_t found = start;
    while (found < start + width + kLookAhead && manifest_.byte_or_end(found) >= 0 && !any_line_end_at(found)) ++found;
    const int end_byte = manifest_.byte_or_end(found);
    if (end_byte < 0 || (end_byte == kCR && manifest_.byte_or_end(found + 1) < 0)) cut_short();
    const std::uint64_t line = place_of(start).line;
    const auto at = [line](std::uint64_t column) { return "ERROR! " + place_text({line, column}) + ": "; };
    const std::string line_words = " Line " + std::to_string(line) + " is ";
    if (end_byte == kLF)
      fail(at(found - start + 1) + "the line ends in LF alone; every line of " + kManifest + " ends in CR LF.\n" +
           quoted_line(manifest_, start, found - start + 1) + " " + kManifest +
           " was saved with LF line ends (an editor or a version control tool changed them): save it with "
           "Windows (CR LF) line ends.\n");
    if (found < start + width) {
      // A line break typed inside the line: with the next line it makes one
      // line of the width the layout gives.
      const std::uint64_t next = found + (end_byte == kLF ? 1 : 2);
      const std::uint64_t rest = start + width - found;
      if (next + rest <= manifest_.size() && line_end_at(next + rest) && line_from(next).size() == rest)
        fail(at(found - start + 1) + "a line break stands inside " + what + "; with line " +
             std::to_string(line + 1) + " it makes one line of the right length.\n" +
             quoted_line(manifest_, start, found - start + 1) + " Join lines " + std::to_string(line) + " and " +
             std::to_string(line + 1) + ": remove the line break at the end of line " + std::to_string(line) + ".\n");
      const std::uint64_t missing = start + width - found;
      fail(at(found - start + 1) + what + " ends here; its line end belongs at column " +
           std::to_string(width + 1) + ".\n" + quoted_line(manifest_, start, found - start + 1) + line_words + plural(missing, "byte") + " shorter than " + what +
           ": " + keeps + ".\n");
    }
    const std::string longer = any_line_end_at(found) ? plural(found - start - width, "byte") + " longer" : "longer";
    fail(at(width + 1) + what + " should end here, but " + shown_byte(manifest_.byte_or_end(start + width)) +
         " stands there.\n" + quoted_line(manifest_, start, width + 1) + line_words + longer + " than " + what +
         ": " + (keeps_if_longer.empty() ? keeps : keeps_if_longer) + ".\n");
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

  // The bytes of the line at `start`, up to its line end (at most a few
  // hundred: a file record's line is shorter).
  std::string line_from(std::uint64_t start) {
    std::string text;
    for (std::uint64_t pos = start; text.size() < 4 * kLookAhead; ++pos) {
      const int byte = manifest_.byte_or_end(pos);
      if (byte < 0 || byte == kLF || line_end_at(pos)) break;
      text += static_cast<char>(byte);
    }
    return text;
  }

  // What moved a file record's line end, told by measuring each field of the
  // line between the labels found in it: the first field that is longer or
  // shorter than it keeps. Empty when the labels are not all there in order.
  std::string file_record_cause(std::uint64_t record) {
    const std::string line = line_from(record);
    std::size_t at[std::size(kFileRecordNumbers)] = {};
    for (std::size_t i = 1; i < std::size(kFileRecordNumbers); ++i) {
      at[i] = line.find(kFileRecordNumbers[i]->label, at[i - 1] + 1);
      if (at[i] == std::string::npos) return "";
    }
    // Digits of a number: from its label to the blank that ends them (or to
    // the line's end, for the last one).
    const auto digits_of = [&line](std::size_t from, std::size_t to) {
      const std::size_t blank = line.find(' ', from);
      return std::min(blank == std::string::npos ? line.size() : blank, to) - from;
    };
    const std::size_t file_digits = digits_of(kFileNumber.digits_pos(), at[1]);
    if (file_digits != kFileNumber.digits) return number_cause(kFileNumber, file_digits);
    const std::size_t id_from = at[1] + kFileId.label.size();
    const std::size_t id_digits = digits_of(id_from, at[2]);
    if (id_digits != kFileId.digits) return number_cause(kFileId, id_digits);
    const std::size_t name_from = id_from + id_digits + 1;
    if (at[2] >= name_from + 1) {
      const std::string name = line.substr(name_from, at[2] - 1 - name_from);
      if (name.size() != kFileNameSize) return name_cause(name);
    }
    for (std::size_t i = 2; i < std::size(kFileRecordNumbers); ++i) {
      const Number& number = *kFileRecordNumbers[i];
      const std::size_t from = at[i] + number.label.size();
      const std::size_t to = i + 1 < std::size(kFileRecordNumbers) ? at[i + 1] : line.size();
      const std::size_t digits = digits_of(from, to);
      if (digits != number.digits) return number_cause(number, digits);
    }
    return "";
  }

  static std::string number_cause(const Number& number, std::size_t digits) {
    const bool more = digits > number.digits;
    const std::size_t off = more ? digits - number.digits : number.digits - digits;
    const auto characters = [](std::size_t count) {
      return std::to_string(count) + (count == 1 ? " character" : " characters");
    };
    return std::string(number.label) + " holds " + characters(digits) + " and keeps " + digits_text(number.digits) +
           (more ? "; remove the extra " + std::string(off == 1 ? "one" : "ones")
                 : "; type the missing " + std::string(off == 1 ? "digit" : "digits"));
  }

  // A name field of another length than it keeps: said in bytes, which the
  // field counts, and in characters where they differ (an accented letter
  // in UTF-8 takes two bytes).
  static std::string name_cause(const std::string& name) {
    std::size_t characters = 0;
    std::string shown;
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80 || byte >= 0xC0) ++characters;
      shown += byte < 0x20 || byte == 0x7F ? '.' : c;
    }
    const std::string size = std::to_string(kFileNameSize);
    if (name.size() < kFileNameSize)
      return "the name field keeps " + size + " characters; pad the name \"" + shown + "\" with blanks to " + size;
    if (characters == name.size())
      return "the name \"" + shown + "\" has " + std::to_string(name.size()) + " characters and the name field keeps " +
             size + "; shorten it to " + size;
    return "the name \"" + shown + "\" has " + std::to_string(characters) + " characters but " +
           std::to_string(name.size()) + " bytes: the name field counts bytes and keeps " + size +
           ", and a letter outside plain ASCII takes two or more; shorten the name to " + size + " bytes";
  }

  // An empty line between two records of a side, where a file record or
  // the disk space record belongs, with a record right after it: it was
  // added, and nothing is missing.
  [[noreturn]] void empty_line_added(std::uint64_t line) {
    const std::uint64_t at = place_of(line).line;
    fail("ERROR! " + line_text(at) + ": an empty line stands among the records of side " + side_letter_text(side_) +
         ", where the next record belongs.\n" + quoted_line(manifest_, line, 1) + " Remove line " +
         std::to_string(at) + ": a side record has no empty line but the one after its " + kDiskSpaceLabelText +
         " line.\n");
  }

  // A tab typed into a file record, whose fields are padded with blanks:
  // named as a tab, which the line shows as a dot.
  [[noreturn]] void tab_in_file_record(std::uint64_t record, std::size_t tab) {
    const ManifestPlace place = place_of(record + tab);
    fail("ERROR! " + place_text(place) + ": a tab stands here; the fields of a file record are filled with "
         "blanks, not tabs.\n" + quoted_line(manifest_, record, tab + 1) + " Replace the tab with blanks, so that " +
         std::string(kLoadAddress.label) + " starts at column " + std::to_string(kLoadAddress.pos + 1) + ".\n");
  }

  // An empty line where a file record or the disk space record belongs: the
  // disk space record was removed, and this is the empty line that ends the
  // side.
  [[noreturn]] void disk_space_line_missing(std::uint64_t line) {
    const std::uint64_t at = place_of(line).line;
    fail("ERROR! " + line_text(at) + ": the " + kDiskSpaceLabelText + " line of side " + side_letter_text(side_) +
         " is missing; line " + std::to_string(at) + " is the empty line that ends the side.\n Put a line of " +
         kDiskSpaceLabelText + " and a count back before line " + std::to_string(at) + " (" +
         std::to_string(kDiskSpaceSlot.width) + " characters; the merge does not read the count).\n");
  }

  // What keeps a file record at its width: the field measured to be of
  // another length; else the first label found away from its place, which
  // follows the field that changed length.
  std::string file_record_keeps(std::uint64_t record) {
    if (const std::string cause = file_record_cause(record); !cause.empty()) return cause;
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
    char size[kFileSize.digits];
    for (std::uint32_t i = 0; i < kFileSize.digits; ++i)
      size[i] = static_cast<char>(manifest_.byte_or_ff(pos + kFileSize.digits_pos() + i));
    int bad = 0;
    const std::uint32_t recorded = hex_value(std::string_view(size, kFileSize.digits), &bad);
    file.recorded_size = bad == 0 ? static_cast<std::int32_t>(recorded) : -1;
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
      if (line_end_at(line)) {
        const std::uint64_t after = line + kLineEnd.size();
        if (line_end_at(after + kFileRecordSlot) || line_end_at(after + kDiskSpaceSlot.width)) empty_line_added(line);
        disk_space_line_missing(line);
      }
      if (const std::size_t tab = line_from(line).find('\t'); tab != std::string::npos && tab < kFileRecordSlot)
        tab_in_file_record(line, tab);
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
      const std::string quote = quoted_line(file, field.pos + i - (place.column - 1), place.column);
      // Built by appending: MinGW's g++ 12 warns falsely (-Wrestrict) on "lit" + string&&.
      std::string line(" ");
      return line.append(place_text(place))
          .append(": ")
          .append(what)
          .append(".\n")
          .append(quote)
          .append(" ")
          .append(what_stands(text[i]))
          .append(" stands where a hexadecimal digit belongs (0 to 9, a to f).\n");
    });
  }
  return reports;
}

std::string place_text(const ManifestPlace& place) { return place_text(kManifestName, place.line, place.column); }

std::string line_text(std::uint64_t line) { return line_text(kManifestName, line); }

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
