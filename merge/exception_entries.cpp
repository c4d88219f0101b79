#include "merge/exception_entries.h"

#include <algorithm>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"

namespace sidebind {

namespace {

using namespace formats;

// An image name longer than any path a system takes is refused, so that
// memory stays small whatever the list's first line.
constexpr std::size_t kLongestImageName = 4096;

const std::string kLine2Form = "It holds the data file name filled with blanks to " +
                               std::to_string(kDataFileNameColumns) + " columns, a blank and the disk file's " +
                               std::to_string(kFileNameSize) + "-byte name.\n";

std::string reading_problem(std::string_view name) { return "Error reading " + std::string(name) + ".\n"; }

}  // namespace

std::string visible(std::string_view name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x" + hex_digits(byte, 2);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string entry_problem(const Entry& entry, const std::string& what) {
  return "ERROR! except.txt, entry " + std::to_string(entry.number) + ": " + what;
}

bool EntryReader::malformed(const Entry& entry, const std::string& what) {
  if (problem_.empty()) problem_ = entry_problem(entry, what);
  return false;
}

// The list's byte at `pos`, -1 past its end; a read that failed is a problem,
// never the list's end.
int EntryReader::byte_at(std::uint64_t pos) {
  const int byte = list_.byte_at(pos);
  if (byte < 0 && list_.read_failed() && problem_.empty()) problem_ = reading_problem(kExceptionListName);
  return byte;
}

// Whether nothing but line ends is left, as after the last entry of a list
// that an editor ended with an empty line or two.
bool EntryReader::only_empty_lines_from(std::uint64_t pos) {
  for (int byte; (byte = byte_at(pos)) >= 0; ++pos)
    if (byte != kCR && byte != '\n') return false;
  return true;
}

bool EntryReader::next(Entry& entry) {
  if (!problem_.empty() || only_empty_lines_from(pos_)) return false;
  entry.number = ++number_;

  entry.source.clear();
  std::uint64_t at = pos_;
  for (int byte; (byte = byte_at(at)) != kCR; ++at) {
    if (!problem_.empty()) return false;
    if (byte < 0) return malformed(entry, "the image name has no line end (CR LF) after it.\n");
    if (byte == '\n') return malformed(entry, "line 1 ends in LF alone; lines of except.txt end in CR LF.\n");
    if (entry.source.size() == kLongestImageName)
      return malformed(entry, "the image name is longer than " + std::to_string(kLongestImageName) +
                                  " characters.\n");
    entry.source += static_cast<char>(byte);
  }
  if (byte_at(at + 1) != '\n') return malformed(entry, "line 1 does not end in CR LF.\n");
  if (entry.source.empty()) return malformed(entry, "line 1, the image name, is empty.\n");

  const std::uint64_t line2 = at + 2;
  if (byte_at(line2 + kLine2Fields - 1) < 0) return malformed(entry, "line 2 is cut short. " + kLine2Form);
  // A blank in columns 2 to 12 ends the data file name.
  entry.data_file.assign(1, static_cast<char>(list_.read_byte(line2)));
  for (std::uint32_t column = 1; column < kDataFileNameColumns; ++column) {
    const char c = static_cast<char>(list_.read_byte(line2 + column));
    if (c == ' ') break;
    entry.data_file += c;
  }
  if (entry.data_file.size() == kDataFileNameColumns && list_.read_byte(line2 + kSeparatorColumn) != ' ')
    return malformed(entry, "the data file name does not fit in its " + std::to_string(kDataFileNameColumns) +
                                " columns.\n");
  entry.disk_file.resize(kFileNameSize);
  list_.read(line2 + kDiskFileNameColumn, reinterpret_cast<std::uint8_t*>(entry.disk_file.data()),
             kFileNameSize);
  entry.side_letter = static_cast<std::uint8_t>(
      entry.data_file.size() > kDataFileSideLetterIndex ? entry.data_file[kDataFileSideLetterIndex] : 0);

  // Line 2 ends with CR LF at columns 22 and 23, or the list ends there.
  const int line_end = byte_at(line2 + kLine2Fields);
  const int after = byte_at(line2 + kLine2Fields + 1);
  if (list_.read_failed()) {
    if (problem_.empty()) problem_ = reading_problem(kExceptionListName);
    return false;
  }
  if (line_end == '\n') return malformed(entry, "line 2 ends in LF alone; lines of except.txt end in CR LF.\n");
  if (line_end >= 0 && line_end != kCR)
    return malformed(entry, "line 2 is longer than " + std::to_string(kLine2Fields) + " characters. " + kLine2Form);
  // The list may end right after the disk file name, but not after a CR
  // without its LF.
  if (line_end == kCR && after != '\n') return malformed(entry, "line 2 does not end in CR LF.\n");
  pos_ = line2 + kLine2Size;
  return true;
}

std::string find_disk_file(Run& run, const Entry& entry, platform::FileReader& image, Found& found) {
  if (!image.open(run.files, entry.source))
    return entry_problem(entry, "cannot open the image " + visible(entry.source) + ".\n");

  const bool has_header = exception_list_sees_header(image.byte_at(0));
  const std::string side_name = visible(std::string(1, static_cast<char>(entry.side_letter)));
  const int index = side_index(entry.side_letter);
  const std::uint64_t side = index < 0 ? 0 : side_start(static_cast<std::uint8_t>(index), has_header);
  if (image.read_failed()) return reading_problem(visible(entry.source));
  if (index < 0 || side >= image.size())
    return entry_problem(entry, "the image " + visible(entry.source) + " has no side " + side_name + ".\n");

  // The search ends at the side's end or the image's, whichever comes first.
  const std::uint64_t limit = std::min<std::uint64_t>(side + kSideSize, image.size());
  for (std::uint64_t block = side + kFirstFileHeader; block < limit;) {
    std::string name(kFileNameSize, '\0');
    image.read(block + kFileNameOffset, reinterpret_cast<std::uint8_t*>(name.data()), kFileNameSize);
    const std::uint32_t size = le16(image.read_byte(block + kFileSizeOffset),
                                    image.read_byte(block + kFileSizeOffset + 1));
    if (image.read_failed()) return reading_problem(visible(entry.source));
    if (name == entry.disk_file) {
      found = {block + kContentsOffset, size};
      return "";
    }
    block = next_file_header(static_cast<std::uint32_t>(block), size);
  }
  return entry_problem(entry, visible(entry.disk_file) + " is not on side " + side_name + " of " +
                                  visible(entry.source) + ".\n");
}

}  // namespace sidebind
