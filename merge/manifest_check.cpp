#include "merge/manifest_check.h"

#include <string>

#include "formats/hex_text.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/hex_field.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace sidebind {

namespace {

using namespace formats;
using platform::fail;

const std::string kManifest(kManifestName);
constexpr int kLF = '\n';

// One line of a side record: where it begins (from P, or from Q for the
// lines after the first "[????]" record), how wide it is up to its CR LF,
// what it is, and what keeps it at that width.
struct LineRule {
  Slot slot;
  const char* what;
  const char* keeps;
};

constexpr LineRule kLinesBeforeUnknown[] = {
    {kMakerSlot, "the [MAKER] line", "the line holds [MAKER] and 2 digits"},
    {kGameNameSlot, "the game name line", "the game name keeps 4 characters; pad it with blanks"},
    {kVersionSlot, "the [VERSION] line", "the line holds [VERSION], 2 digits and the raw byte after them"},
    {kSideSlot, "the [SIDE] line", "the line holds [SIDE] and 1 digit"},
    {kDiskSlot, "the [DISK] line", "the line holds [DISK] and 1 digit"},
    {kError9Slot, "the [ERROR 9] line", "the line holds [ERROR 9], 2 digits and the raw byte after them"},
    {kError10Slot, "the [ERROR 10] line", "the line holds [ERROR 10], 2 digits and the raw byte after them"},
    {kBootSlot, "the [BOOT] line", "the line holds [BOOT] and 2 digits"},
};

constexpr LineRule kLinesAfterUnknown[] = {
    {kReleaseSlot, "the [RELEASE] line", "the line holds [RELEASE] and 6 digits"},
    {kCreatedSlot, "the [CREATED] line", "the line holds [CREATED] and 6 digits"},
    {kUnknown2Slot, "the second [????] line", "the line holds [????] and 38 digits"},
    {kFilesSlot, "the [FILES] line", "the line holds [FILES] and 2 digits"},
};

constexpr const char* kFileRecordWhat = "a file record";
constexpr const char* kDiskSpaceWhat = "the [DISK SPACE USED] line";
constexpr const char* kDiskSpaceKeeps = "the line holds [DISK SPACE USED] and the count, 30 characters in all";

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

class LayoutCheck {
 public:
  explicit LayoutCheck(platform::FileReader& manifest) : manifest_(manifest) {}

  ManifestLayout run() {
    check_encoding();
    const int side_count = manifest_.byte_or_end(kSideCountPos);
    if (side_count < 0) fail("ERROR! " + kManifest + " ends before its side count.\n");
    // Until a split's very end, the side count's place holds a blank.
    if (side_count == kSidesText[kSideCountPos])
      fail("ERROR! " + kManifest + " is from a split that did not finish. Split the image again.\n");
    expect_line(0, kSidesSlot, "the [SIDES] line", "the line holds [SIDES] and one raw byte, the side count");
    ManifestLayout layout;
    // A manifest that ends with its first line has no "HEADER" line.
    layout.has_header = manifest_.byte_or_end(kHeaderLinePos) == kHeaderText[0];
    if (layout.has_header)
      expect_line(kHeaderLinePos, static_cast<std::uint32_t>(kHeaderText.size()), "the HEADER line",
                  "HEADER stands alone on its line");
    std::uint64_t record = first_side_record(layout.has_header);
    for (side_ = 0; side_ < static_cast<unsigned>(side_count); ++side_) {
      layout.sides.push_back(check_side(record));
      record = layout.sides.back().next_record;
    }
    return layout;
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
      fail("ERROR! " + kManifest + ", line 1, column 1: a byte order mark (EF BB BF) stands before [SIDES].\n " +
           kManifest + " was saved as \"UTF-8 with BOM\"; save it as UTF-8 without a byte order mark, or as ANSI.\n");
  }

  bool line_end_at(std::uint64_t pos) {
    return manifest_.byte_or_end(pos) == kCR && manifest_.byte_or_end(pos + 1) == kLF;
  }

  // Whether a line ends at `pos` as an editor sees it: CR LF, or LF alone.
  // A CR alone is a byte of the line, as the build reads it.
  bool any_line_end_at(std::uint64_t pos) { return manifest_.byte_or_end(pos) == kLF || line_end_at(pos); }

  // The manifest ends before the layout does: says where it ends.
  [[noreturn]] void cut_short() {
    const ManifestPlace end = manifest_place(manifest_, manifest_.size());
    fail("ERROR! " + kManifest + " ends too early: the record of side " +
         side_letter_text(side_) + " is cut short.\n It ends at line " +
         std::to_string(end.line) + ", column " + std::to_string(end.column) +
         "; restore its end, or split the image again.\n");
  }

  void expect_line(std::uint64_t start, std::uint32_t width, const char* what, const std::string& keeps) {
    if (line_end_at(start + width)) return;
    misplaced(start, width, what, keeps);
  }

  // The line at `start` should end after `width` bytes and does not: says
  // where it does end, and what most likely moved its end. A manifest that
  // ends first is cut short.
  [[noreturn]] void misplaced(std::uint64_t start, std::uint32_t width, const char* what, const std::string& keeps) {
    std::uint64_t found = start;
    while (found < start + width + kLookAhead && manifest_.byte_or_end(found) >= 0 && !any_line_end_at(found)) ++found;
    const int end_byte = manifest_.byte_or_end(found);
    if (end_byte < 0 || (end_byte == kCR && manifest_.byte_or_end(found + 1) < 0)) cut_short();
    const std::uint64_t line = manifest_place(manifest_, start).line;
    const std::string at = "ERROR! " + kManifest + ", line " + std::to_string(line) + ", column ";
    const std::string line_words = " Line " + std::to_string(line) + " is ";
    if (end_byte == kLF)
      fail(at + std::to_string(found - start + 1) + ": the line ends in LF alone; every line of " + kManifest +
           " ends in CR LF.\n " + kManifest +
           " was saved with LF line ends (an editor or a version control tool changed them): save it with "
           "Windows (CR LF) line ends.\n");
    if (found < start + width) {
      const std::uint64_t missing = start + width - found;
      fail(at + std::to_string(found - start + 1) + ": " + what + " ends here; its line end belongs at column " +
           std::to_string(width + 1) + ".\n" + line_words + plural(missing, "byte") + " shorter than " + what +
           ": " + keeps + ".\n");
    }
    const std::string longer = any_line_end_at(found) ? plural(found - start - width, "byte") + " longer" : "longer";
    fail(at + std::to_string(width + 1) + ": " + what + " should end here, but " +
         shown_byte(manifest_.byte_or_end(start + width)) + " stands there.\n" + line_words + longer + " than " + what +
         ": " + keeps + ".\n");
  }

  // A whole file record past the last one a side can hold: a side's file
  // numbers and file amount are one byte each.
  [[noreturn]] void one_record_too_many(std::uint64_t record) {
    const std::string line = std::to_string(manifest_place(manifest_, record).line);
    fail("ERROR! " + kManifest + ", line " + line + ": side " + side_letter_text(side_) + " holds " +
         std::to_string(kMaxFilesPerSide) + " file records at most, and this is record " +
         std::to_string(kMaxFilesPerSide + 1) + ".\n Remove the file records from line " + line +
         " on, up to the [DISK SPACE USED] line.\n");
  }

  // What keeps a file record at its width: the first label found away from
  // its place follows the field that changed length.
  std::string file_record_keeps(std::uint64_t record) {
    struct Next {
      const Number* label;
      const char* keeps;
    };
    const Next fields[] = {
        {&kFileId, "[FILE] keeps 2 digits and a blank"},
        {&kLoadAddress, "the name field keeps 8 characters; pad it with blanks"},
        {&kFileSize, "[RAM] keeps 4 digits and a blank"},
        {&kFileType, "[SIZE] keeps 4 digits and a blank"},
    };
    for (const Next& next : fields) {
      if (!label_at(record + next.label->pos, next.label->label)) return next.keeps;
    }
    return "[TYPE] keeps 1 digit";
  }

  bool label_at(std::uint64_t pos, std::string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i)
      if (manifest_.byte_or_end(pos + i) != static_cast<unsigned char>(label[i])) return false;
    return true;
  }

  // The first "[????]" record: groups of two digits and a blank up to the
  // CR at a group's start, Q. Returns Q.
  std::uint64_t check_first_unknown(std::uint64_t record) {
    for (std::uint64_t group = record + kUnknown1.digits_pos();; group += kUnknown1.group) {
      const int first = manifest_.byte_or_end(group);
      if (first < 0) cut_short();
      // The build ends the record at a CR at a group's start, whatever
      // follows it; the next lines' places then tell whether it was one.
      if (first == kCR) return group;
      for (std::uint32_t i = 0; i < kUnknown1.group; ++i) {
        if (manifest_.byte_or_end(group + i) < 0) cut_short();
        if (any_line_end_at(group + i)) {
          const std::uint32_t width = static_cast<std::uint32_t>(group - record - kUnknown1.pos);
          misplaced(record + kUnknown1.pos, width + kUnknown1.group, "the first [????] line",
                    "its groups are two digits and a blank each, the last one too");
        }
      }
    }
  }

  SideLayout check_side(std::uint64_t record) {
    SideLayout side{.record = record};
    for (const LineRule& rule : kLinesBeforeUnknown)
      expect_line(record + rule.slot.pos, rule.slot.width, rule.what, rule.keeps);
    const std::uint64_t q = check_first_unknown(record);
    side.q = q;
    for (const LineRule& rule : kLinesAfterUnknown)
      expect_line(q + from_q(rule.slot.pos), rule.slot.width, rule.what, rule.keeps);

    char digits[kMostNumberDigits + 1] = {};
    for (std::uint32_t i = 0; i < kFileAmount.digits; ++i)
      digits[i] = static_cast<char>(manifest_.byte_or_ff(q + from_q(kFileAmount.digits_pos()) + i));
    const unsigned amount = static_cast<std::uint8_t>(hex_value(std::string_view(digits, kFileAmount.digits)));
    side.file_amount = amount;

    side.first_file = q + from_q(kFirstFileRecord);
    std::uint64_t line = side.first_file;
    for (;; line += kFileRecordSize) {
      const bool more_room = side.file_records < kMaxFilesPerSide;
      if (line_end_at(line + kDiskSpaceSlot.width)) break;
      if (more_room && line_end_at(line + kFileRecordSlot)) {
        ++side.file_records;
        continue;
      }
      // The manifest may end where the last side's disk space record
      // would begin: nothing after the last file record is read.
      if (manifest_.byte_or_end(line) < 0 && side_ + 1 == side_count()) {
        side.next_record = line;
        check_amount(side, q, amount);
        return side;
      }
      if (manifest_.byte_or_end(line) < 0) cut_short();
      if (!more_room && line_end_at(line + kFileRecordSlot)) one_record_too_many(line);
      const bool disk_space = label_at(line, kDiskSpaceLabel.substr(0, 6)) || !more_room;
      if (disk_space) misplaced(line, kDiskSpaceSlot.width, kDiskSpaceWhat, kDiskSpaceKeeps);
      misplaced(line, kFileRecordSlot, kFileRecordWhat, file_record_keeps(line));
    }
    // The disk space record, then an empty line; the last one may be gone.
    const std::uint64_t empty_line = line + kDiskSpaceSlot.next();
    const bool last = side_ + 1 == side_count();
    if (!(last && manifest_.byte_or_end(empty_line) < 0))
      expect_line(empty_line, 0, "the empty line after [DISK SPACE USED]", "it holds nothing but its line end");
    side.next_record = line + kSideRecordTail;
    check_amount(side, q, amount);
    return side;
  }

  // The file amount and the file records agree: one record for each
  // counted file, and more only for hidden files, which follow counted ones.
  void check_amount(const SideLayout& side, std::uint64_t q, unsigned amount) {
    const bool too_few = amount > 0 && side.file_records < amount;
    const bool unread = amount == 0 && side.file_records > 0;
    if (!too_few && !unread) return;
    const std::string where = "ERROR! " + kManifest + ", line " +
                              std::to_string(manifest_place(manifest_, q + from_q(kFilesSlot.pos)).line) + ": ";
    const std::string letter = side_letter_text(side_);
    if (too_few)
      fail(where + "[FILES] counts " + plural(amount, "file") + " on side " + letter + ", but its side record holds " +
           plural(side.file_records, "file record") + ".\n Add the missing records, or lower [FILES] to the number "
           "of counted files.\n");
    fail(where + "[FILES] counts no files on side " + letter + ", but its side record holds " +
         plural(side.file_records, "file record") + ", which would not be read.\n Set [FILES] to the number of "
         "counted files, or remove the records.\n");
  }

  unsigned side_count() { return static_cast<std::uint8_t>(manifest_.byte_or_ff(kSideCountPos)); }

  platform::FileReader& manifest_;
  unsigned side_ = 0;
};

}  // namespace

ManifestLayout check_manifest_layout(platform::FileReader& manifest) { return LayoutCheck(manifest).run(); }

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
