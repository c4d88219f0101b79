#include "merge/exception_entries.h"

#include <algorithm>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/text_place.h"
#include "platform/failure.h"

namespace sidebind {

namespace {

using namespace formats;
using platform::fail;

// An image name longer than any path a system takes is refused, so that
// memory stays small whatever the list's first line.
constexpr std::size_t kLongestImageName = 4096;

constexpr unsigned kMostEntries = kMaxNamedSides * kMaxFilesPerSide;

const std::string kLine2Form = " Line 2 of an entry holds the data file name filled with blanks to " +
                               std::to_string(kDataFileNameColumns) + " columns, a blank and the disk file's " +
                               std::to_string(kFileNameSize) + "-byte name.\n";

const std::string kLfAlone = "the line ends in LF alone; lines of " + std::string(kExceptionListName) +
                             " end in CR LF.\n Save it with Windows (CR LF) line ends.\n";

const std::string kCrAlone = "the line does not end in CR LF: a CR stands here without the LF after it.\n";

// How much of an entry's line is kept to show in a later message, which
// points at its start.
constexpr std::size_t kLineShown = 256;

}  // namespace

namespace {

// The message at `line` and `column` of the list, with `quote` (the line with
// its mark) after the first line of `what`.
std::string problem_at(std::uint64_t line, std::uint64_t column, const std::string& quote, const std::string& what) {
  const std::size_t first_end = what.find('\n');
  const std::size_t split = first_end == std::string::npos ? what.size() : first_end + 1;
  std::string first = what.substr(0, split);
  if (first_end == std::string::npos) first += '\n';
  return "ERROR! " + place_text(kExceptionListName, line, column) + ": " + first + quote + what.substr(split);
}

}  // namespace

std::string entry_problem(const EntryPlace& place, unsigned which, std::uint64_t column, const std::string& what) {
  return problem_at(place.line + which - 1, column,
                    quoted(which == 1 ? place.image_line : place.names_line, column), what);
}

std::string entry_problem(const EntryPlace& place, EntryField field, const std::string& what) {
  switch (field) {
    case EntryField::image_name:
      return entry_problem(place, 1, 1, what);
    case EntryField::side_letter:
      return entry_problem(place, 2, kDataFileSideLetterIndex + 1, what);
    case EntryField::disk_file:
      return entry_problem(place, 2, kDiskFileNameColumn + 1, what);
    default:
      return entry_problem(place, 2, 1, what);
  }
}

// While an entry is read, its line is quoted from the list itself: the
// image name may be longer than what the entry keeps of it.
void EntryReader::malformed(const Entry& entry, unsigned which, std::uint64_t column, const std::string& what) {
  fail(problem_at(entry.place.line + which - 1, column, quoted_line(list_, which == 1 ? pos_ : line2_, column), what));
}

// Whether nothing but line ends is left, as after the last entry of a list
// that an editor ended with an empty line or two.
bool EntryReader::only_empty_lines_from(std::uint64_t pos) {
  for (int byte; (byte = list_.byte_or_end(pos)) >= 0; ++pos)
    if (byte != kCR && byte != '\n') return false;
  return true;
}

// Line 1, the image's name, up to its CR LF; returns where line 2 begins.
std::uint64_t EntryReader::read_image_name(Entry& entry) {
  entry.source.clear();
  std::string& line = entry.place.image_line;
  line.clear();
  std::uint64_t at = pos_;
  for (int byte; (byte = list_.byte_or_end(at)) != kCR; ++at) {
    const std::uint64_t column = at - pos_ + 1;
    if (byte < 0) malformed(entry, 1, column, "the image name has no line end (CR LF) after it.\n");
    if (byte == '\n') malformed(entry, 1, column, kLfAlone);
    if (entry.source.size() == kLongestImageName)
      malformed(entry, 1, column, "the image name is longer than " + std::to_string(kLongestImageName) +
                                      " characters.\n");
    entry.source += static_cast<char>(byte);
    if (line.size() < kLineShown) line += static_cast<char>(byte);
  }
  if (list_.byte_or_end(at + 1) != '\n') malformed(entry, 1, at - pos_ + 1, kCrAlone);
  if (entry.source.empty()) malformed(entry, 1, 1, "the line is empty; it holds the name of the image to read.\n");
  return at + 2;
}

// Line 2's fields: the data file name, which a blank in columns 2 to 12
// ends, and the disk file's name.
void EntryReader::read_names(Entry& entry, std::uint64_t line2) {
  std::string& line = entry.place.names_line;
  line.clear();
  for (std::uint64_t pos = line2; line.size() < kLineShown; ++pos) {
    const int byte = list_.byte_or_end(pos);
    if (byte < 0 || byte == '\n' || (byte == kCR && list_.byte_or_end(pos + 1) == '\n')) break;
    line += static_cast<char>(byte);
  }
  // A disk file's name is 8 raw bytes, which may be LF or CR: where a line
  // end seems to fall inside the name, but CR LF stands right after the
  // name's place, the fields are taken by position.
  if (line.size() < kLine2Fields && line.size() >= kDiskFileNameColumn) {
    if (list_.byte_or_end(line2 + kLine2Fields) == kCR && list_.byte_or_end(line2 + kLine2Fields + 1) == '\n') {
      line.clear();
      for (std::uint64_t pos = line2; pos < line2 + kLine2Fields; ++pos) {
        const int byte = list_.byte_or_end(pos);
        if (byte < 0) break;
        line += static_cast<char>(byte);
      }
    }
  }
  // A line end inside the line's fields, or the list's end: the data file
  // name was filled to fewer columns than it keeps, and the disk file's
  // name would take in the line end.
  if (line.size() < kLine2Fields) {
    const std::string ends = list_.byte_or_end(line2 + line.size()) < 0 ? "the list ends here" : "the line ends here";
    malformed(entry, 2, line.size() + 1,
              ends + ", after " + std::to_string(line.size()) + " characters, " +
                  std::to_string(kLine2Fields - line.size()) + " fewer than the line keeps.\n" + kLine2Form);
  }
  // Blanks fill the data file name; a tab that an editor put in their place
  // would be read as part of the name, or as the blank after it.
  if (const std::size_t tab = line.find('\t'); tab <= kSeparatorColumn)
    malformed(entry, 2, tab + 1,
              "a tab stands here; the data file name is filled with blanks, not tabs.\n Replace the tab with "
              "blanks, so that the disk file's name starts at column " +
                  std::to_string(kDiskFileNameColumn + 1) + ".\n");
  entry.data_file.assign(1, line[0]);
  for (std::uint32_t column = 1; column < kDataFileNameColumns && line[column] != ' '; ++column)
    entry.data_file += line[column];
  if (entry.data_file.size() == kDataFileNameColumns && line[kSeparatorColumn] != ' ')
    malformed(entry, 2, kSeparatorColumn + 1,
              "the data file name does not fit in its " + std::to_string(kDataFileNameColumns) +
                  " columns: a blank belongs here.\n");
  entry.disk_file = line.substr(kDiskFileNameColumn, kFileNameSize);
  entry.side_letter = static_cast<std::uint8_t>(
      entry.data_file.size() > kDataFileSideLetterIndex ? entry.data_file[kDataFileSideLetterIndex] : 0);
}

// Line 2 ends with CR LF at columns 22 and 23, or the list ends right after
// the disk file's name; never after a CR without its LF.
void EntryReader::check_line2_end(const Entry& entry, std::uint64_t line2) {
  const int line_end = list_.byte_or_end(line2 + kLine2Fields);
  if (line_end < 0) return;
  if (line_end == '\n') malformed(entry, 2, kLine2Fields + 1, kLfAlone);
  if (line_end != kCR)
    malformed(entry, 2, kLine2Fields + 1,
              "the line should end here, after the disk file's name, but it goes on.\n" + kLine2Form);
  if (list_.byte_or_end(line2 + kLine2Fields + 1) != '\n') malformed(entry, 2, kLine2Fields + 1, kCrAlone);
}

// The list is text a user saves from an editor: a UTF-8 byte order mark
// before the first entry is passed over; a list of two bytes per character
// is named as such.
void EntryReader::start() {
  pos_ = 0;
  const int first = list_.byte_or_end(0), second = list_.byte_or_end(1);
  if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF))
    fail("ERROR! " + std::string(kExceptionListName) +
         " was saved as UTF-16 (two bytes per character); it keeps one "
         "byte per character.\n Save it as ANSI, or as UTF-8.\n");
  if (first == 0xEF && second == 0xBB && list_.byte_or_end(2) == 0xBF) pos_ = 3;
}

bool EntryReader::next(Entry& entry) {
  if (number_ == 0) start();
  if (only_empty_lines_from(pos_)) return false;
  // No list needs more entries than there can be data files: a longer one
  // is refused before it costs time or memory.
  if (number_ == kMostEntries)
    fail("ERROR! " + std::string(kExceptionListName) + " holds more than " + std::to_string(kMostEntries) +
         " entries, more than there can be data files (" + std::to_string(kMaxNamedSides) + " sides of " +
         std::to_string(kMaxFilesPerSide) + ").\n");
  entry.number = ++number_;
  // Entries stand one after another, two lines each.
  entry.place.line = 2 * static_cast<std::uint64_t>(entry.number) - 1;
  const std::uint64_t line2 = line2_ = read_image_name(entry);
  read_names(entry, line2);
  check_line2_end(entry, line2);
  pos_ = line2 + kLine2Size;
  return true;
}

void SideFiles::read(platform::FileReader& image, std::uint8_t letter) {
  const bool has_header = header_by_letter_f(image.byte_or_end(0));
  const int index = side_index(letter);
  const std::uint64_t side = index < 0 ? 0 : side_start(static_cast<std::uint8_t>(index), has_header);
  if (index < 0 || side >= image.size()) return;
  present_ = true;
  // The walk ends at the side's end or the image's, whichever comes first.
  const std::uint64_t limit = std::min<std::uint64_t>(side + kSideSize, image.size());
  bool listing = true;  // names are listed up to the first block that is no file header
  for (std::uint64_t block = side + kFirstFileHeader; block < limit;) {
    listing = listing && image.byte_or_end(block) == kFileHeaderCode;
    std::string name(kFileNameSize, '\0');
    image.read(block + kFileNameOffset, reinterpret_cast<std::uint8_t*>(name.data()), kFileNameSize);
    const std::uint32_t size =
        le16(image.byte_or_ff(block + kFileSizeOffset), image.byte_or_ff(block + kFileSizeOffset + 1));
    if (files_.emplace(name, Found{block + kContentsOffset, size}).second && listing) names_.push_back(std::move(name));
    block = next_file_header(static_cast<std::uint32_t>(block), size);
  }
}

const Found* SideFiles::find(const std::string& disk_file) const {
  const auto found = files_.find(disk_file);
  return found == files_.end() ? nullptr : &found->second;
}

}  // namespace sidebind
