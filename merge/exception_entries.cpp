#include "merge/exception_entries.h"

#include <algorithm>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "platform/failure.h"

namespace sidebind {

namespace {

using namespace formats;
using platform::fail;

// An image name longer than any path a system takes is refused, so that
// memory stays small whatever the list's first line.
constexpr std::size_t kLongestImageName = 4096;

constexpr unsigned kMostEntries = kMaxNamedSides * kMaxFilesPerSide;

const std::string kLine2Form = "It holds the data file name filled with blanks to " +
                               std::to_string(kDataFileNameColumns) + " columns, a blank and the disk file's " +
                               std::to_string(kFileNameSize) + "-byte name.\n";

const std::string kLfAlone = " ends in LF alone; lines of " + std::string(kExceptionListName) +
                             " end in CR LF.\n Save it with Windows (CR LF) line ends.\n";

[[noreturn]] void malformed(const Entry& entry, const std::string& what) { fail(entry_problem(entry.number, what)); }

// Line `which` (1 or 2) of an entry, as an editor counts the list's lines:
// entries stand one after another, two lines each.
std::string line_of(const Entry& entry, unsigned which) {
  return "line " + std::to_string(2 * (entry.number - 1) + which);
}

}  // namespace

std::string entry_problem(unsigned number, const std::string& what) {
  return "ERROR! " + std::string(kExceptionListName) + ", entry " + std::to_string(number) + ": " + what;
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
  std::uint64_t at = pos_;
  for (int byte; (byte = list_.byte_or_end(at)) != kCR; ++at) {
    if (byte < 0) malformed(entry, "the image name has no line end (CR LF) after it.\n");
    if (byte == '\n') malformed(entry, line_of(entry, 1) + kLfAlone);
    if (entry.source.size() == kLongestImageName)
      malformed(entry, "the image name is longer than " + std::to_string(kLongestImageName) + " characters.\n");
    entry.source += static_cast<char>(byte);
  }
  if (list_.byte_or_end(at + 1) != '\n') malformed(entry, line_of(entry, 1) + " does not end in CR LF.\n");
  if (entry.source.empty()) malformed(entry, line_of(entry, 1) + ", the image name, is empty.\n");
  return at + 2;
}

// Line 2's fields: the data file name, which a blank in columns 2 to 12
// ends, and the disk file's name.
void EntryReader::read_names(Entry& entry, std::uint64_t line2) {
  if (list_.byte_or_end(line2 + kLine2Fields - 1) < 0)
    malformed(entry, line_of(entry, 2) + " is cut short. " + kLine2Form);
  // A line end inside the line's fields: the data file name was filled to
  // fewer columns than it keeps, and the disk file's name would take in the
  // line end.
  for (std::uint32_t column = 0; column < kLine2Fields; ++column) {
    const int byte = list_.byte_or_end(line2 + column);
    if (byte == '\n' || (byte == kCR && list_.byte_or_end(line2 + column + 1) == '\n'))
      malformed(entry, line_of(entry, 2) + " is " + std::to_string(column) + " characters long, " +
                           std::to_string(kLine2Fields - column) + " fewer than it keeps. " + kLine2Form);
  }
  entry.data_file.assign(1, static_cast<char>(list_.byte_or_ff(line2)));
  for (std::uint32_t column = 1; column < kDataFileNameColumns; ++column) {
    const char c = static_cast<char>(list_.byte_or_ff(line2 + column));
    if (c == ' ') break;
    entry.data_file += c;
  }
  if (entry.data_file.size() == kDataFileNameColumns && list_.byte_or_ff(line2 + kSeparatorColumn) != ' ')
    malformed(entry, "the data file name does not fit in its " + std::to_string(kDataFileNameColumns) + " columns.\n");
  entry.disk_file.resize(kFileNameSize);
  list_.read(line2 + kDiskFileNameColumn, reinterpret_cast<std::uint8_t*>(entry.disk_file.data()), kFileNameSize);
  entry.side_letter = static_cast<std::uint8_t>(
      entry.data_file.size() > kDataFileSideLetterIndex ? entry.data_file[kDataFileSideLetterIndex] : 0);
}

// Line 2 ends with CR LF at columns 22 and 23, or the list ends right after
// the disk file's name; never after a CR without its LF.
void EntryReader::check_line2_end(const Entry& entry, std::uint64_t line2) {
  const int line_end = list_.byte_or_end(line2 + kLine2Fields);
  if (line_end < 0) return;
  if (line_end == '\n') malformed(entry, line_of(entry, 2) + kLfAlone);
  if (line_end != kCR)
    malformed(entry,
              line_of(entry, 2) + " is longer than " + std::to_string(kLine2Fields) + " characters. " + kLine2Form);
  if (list_.byte_or_end(line2 + kLine2Fields + 1) != '\n')
    malformed(entry, line_of(entry, 2) + " does not end in CR LF.\n");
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
  const std::uint64_t line2 = read_image_name(entry);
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
