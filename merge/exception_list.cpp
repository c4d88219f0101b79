// The exception list, except.txt: before the merge, chosen data files are
// taken afresh out of existing images. Each entry is two CR LF lines:
//
//   line 1  the source image's name, up to the CR
//   line 2  columns 1-12 the data file name (blank-filled), 13 a separator,
//           14-21 the disk file's 8-byte name as stored, 22-23 CR LF
//
// The data file name's sixth character is the side letter. The disk file is
// found by walking the side's file header blocks from its first one; the
// first whose name matches wins, hidden files included.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/merge_run.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"

namespace sidebind {

namespace {

using namespace formats;

constexpr const char* kListName = "except.txt";
constexpr std::uint32_t kNameColumns = 12;
constexpr std::uint32_t kDiskFileNameColumn = 13;  // from the start of line 2
constexpr std::uint32_t kLine2Fields = kDiskFileNameColumn + kFileNameSize;  // 21
constexpr std::uint32_t kLine2Size = kLine2Fields + 2;                        // 23

struct Entry {
  std::string source;
  std::string data_file;
  std::string disk_file;  // 8 bytes
};

// Reads the entry at `pos`; returns where the next one begins.
std::uint64_t read_entry(platform::Console& console, platform::FileReader& list, std::uint64_t pos,
                         Entry& entry) {
  entry.source.clear();
  std::uint64_t at = pos;
  for (int byte; (byte = list.byte_at(at)) != kCR; ++at) {
    if (byte < 0)
      fail(console, "ERROR! except.txt: the entry at byte " + std::to_string(pos) +
                        " has no line end after its image name.\n");
    entry.source += static_cast<char>(byte);
  }
  const std::uint64_t line2 = at + 2;
  if (list.byte_at(line2 + kLine2Fields - 1) < 0)
    fail(console, "ERROR! except.txt: the entry for " + entry.source + " is cut short.\n");

  // A blank in columns 2 to 12 ends the data file name.
  entry.data_file.assign(1, static_cast<char>(list.read_byte(line2)));
  for (std::uint32_t column = 1; column < kNameColumns; ++column) {
    const char c = static_cast<char>(list.read_byte(line2 + column));
    if (c == ' ') break;
    entry.data_file += c;
  }
  entry.disk_file.resize(kFileNameSize);
  list.read(line2 + kDiskFileNameColumn, reinterpret_cast<std::uint8_t*>(entry.disk_file.data()),
            kFileNameSize);
  return line2 + kLine2Size;
}

// Characters that would take a name out of the current directory: folder
// separators, the end of a name, and on Windows a drive's colon.
#if defined(_WIN32)
const std::string kNotInAName("/\\:\0", 4);
#else
const std::string kNotInAName("/\\\0", 3);
#endif

// The entry names a file to create in the current directory: nothing else.
void refuse_unsafe_name(platform::Console& console, const Entry& entry) {
  const std::string& name = entry.data_file;
  const bool unsafe = name.size() < kDataFileNameSize || name == "." || name == ".." ||
                      name.find_first_of(kNotInAName) != std::string::npos;
  if (unsafe)
    fail(console, "ERROR! except.txt: " + name +
                      " is not a data file name (at least six characters, no folder).\n");
}

// Finds the disk file on its side and returns its contents.
std::vector<std::uint8_t> find_disk_file(platform::Console& console, const Entry& entry,
                                         std::uint8_t side_letter) {
  platform::FileReader image;
  if (!image.open(entry.source))
    fail(console, "ERROR! except.txt: cannot open the image " + entry.source + ".\n");

  const bool has_header = exception_list_sees_header(image.byte_at(0));
  const std::string no_side = "ERROR! except.txt: the image " + entry.source + " has no side " +
                              std::string(1, static_cast<char>(side_letter)) + ".\n";
  if (side_letter < kFirstSideLetter) fail(console, no_side);
  const std::uint64_t side = side_start(static_cast<std::uint8_t>(side_letter - kFirstSideLetter), has_header);
  if (side >= image.size()) fail(console, no_side);

  // The search ends at the side's end or the image's, whichever comes first.
  const std::uint64_t limit = std::min<std::uint64_t>(side + kSideSize, image.size());
  for (std::uint64_t block = side + kFirstFileHeader; block < limit;) {
    std::string name(kFileNameSize, '\0');
    image.read(block + kFileNameOffset, reinterpret_cast<std::uint8_t*>(name.data()), kFileNameSize);
    const std::uint32_t size = le16(image.read_byte(block + kFileSizeOffset),
                                    image.read_byte(block + kFileSizeOffset + 1));
    if (name == entry.disk_file) {
      std::vector<std::uint8_t> contents(size);
      image.read(block + kContentsOffset, contents.data(), size);
      return contents;
    }
    block = next_file_header(static_cast<std::uint32_t>(block), size);
  }
  fail(console, "ERROR! except.txt: " + entry.disk_file + " is not on side " +
                    std::string(1, static_cast<char>(side_letter)) + " of " + entry.source + ".\n");
}

void write_data_file(platform::Console& console, const std::string& name,
                     const std::vector<std::uint8_t>& contents) {
  platform::FileWriter data_file;
  if (!data_file.create(name)) fail(console, "ERROR! except.txt: cannot create " + name + ".\n");
  data_file.put(0, contents.data(), contents.size());
  if (!data_file.close())
    fail(console, "Error writing " + name + ".\n Not enough disk space?\n");
}

}  // namespace

void extract_exceptions(platform::Console& console) {
  platform::FileReader list;
  if (!list.open(kListName)) return;
  console.out << "Exceptions list found!\n";

  Entry entry;
  for (std::uint64_t pos = 0; list.byte_at(pos) >= 0;) {
    pos = read_entry(console, list, pos, entry);
    const std::uint8_t side_letter = static_cast<std::uint8_t>(
        entry.data_file.size() > kDataFileSideLetterIndex ? entry.data_file[kDataFileSideLetterIndex] : 0);
    console.out << '[' << entry.data_file << "]\n"
                << "Side:" << static_cast<char>(side_letter) << '\n';
    refuse_unsafe_name(console, entry);
    // The disk file is found before the data file is touched, so a failed
    // entry leaves an existing data file as it was.
    const std::vector<std::uint8_t> contents = find_disk_file(console, entry, side_letter);
    write_data_file(console, entry.data_file, contents);
  }
}

}  // namespace sidebind
