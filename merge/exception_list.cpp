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
//
// The list is applied all or nothing, one pass over it per step, so that
// memory stays the same whatever its length:
//   1. check every entry and find its disk file;
//   2. make sure no data file to write is a file the run reads;
//   3. write each new data file beside the old one, as NAME.sidebind-new;
//   4. rename each over its data file, the old one kept as NAME.sidebind-old
//      (or NAME.sidebind-nil marking that there was none) until all are in;
//   5. remove what was kept.
// A failure in steps 3 and 4 puts every data file back as it was.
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
constexpr std::uint32_t kSeparatorColumn = kNameColumns;                      // from 0
constexpr std::uint32_t kDiskFileNameColumn = kSeparatorColumn + 1;           // 13
constexpr std::uint32_t kLine2Fields = kDiskFileNameColumn + kFileNameSize;  // 21
constexpr std::uint32_t kLine2Size = kLine2Fields + 2;                        // 23
constexpr std::size_t kLongestImageName = 4096;

// The merger's own files beside a data file while the list is applied.
std::string staged_name(const std::string& data_file) { return data_file + ".sidebind-new"; }
std::string kept_name(const std::string& data_file) { return data_file + ".sidebind-old"; }
std::string absent_mark(const std::string& data_file) { return data_file + ".sidebind-nil"; }

struct Entry {
  unsigned number = 0;  // from 1
  std::string source;
  std::string data_file;
  std::string disk_file;  // 8 bytes
  std::uint8_t side_letter = 0;
};

// A name as the console shows it whole: a control byte, which could hide
// what follows it, is written as \xNN.
std::string visible(std::string_view name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      const char digits[] = "0123456789abcdef";
      shown += "\\x";
      shown += digits[byte >> 4];
      shown += digits[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}

[[noreturn]] void fail_entry(Run& run, const Entry& entry, const std::string& what) {
  fail(run.console, "ERROR! except.txt, entry " + std::to_string(entry.number) + ": " + what);
}

// Reads the list's entries one after another.
class EntryReader {
 public:
  EntryReader(Run& run, platform::FileReader& list) : run_(run), list_(list) {}

  // The next entry; false when the list is done. Stops the run at an entry
  // that does not have the list's form.
  bool next(Entry& entry) {
    if (only_empty_lines_from(pos_)) return false;
    entry.number = ++number_;

    entry.source.clear();
    std::uint64_t at = pos_;
    for (int byte; (byte = list_.byte_at(at)) != kCR; ++at) {
      if (byte < 0) malformed(entry, "the image name has no line end (CR LF) after it.\n");
      if (byte == '\n') malformed(entry, "line 1 ends in LF alone; lines of except.txt end in CR LF.\n");
      if (entry.source.size() == kLongestImageName)
        malformed(entry, "the image name is longer than " + std::to_string(kLongestImageName) +
                             " characters.\n");
      entry.source += static_cast<char>(byte);
    }
    if (list_.byte_at(at + 1) != '\n') malformed(entry, "line 1 does not end in CR LF.\n");
    if (entry.source.empty()) malformed(entry, "line 1, the image name, is empty.\n");

    const std::uint64_t line2 = at + 2;
    if (list_.byte_at(line2 + kLine2Fields - 1) < 0)
      malformed(entry, "line 2 is cut short. It holds the data file name filled with blanks to "
                       "12 columns, a blank and the disk file's 8-byte name.\n");
    // A blank in columns 2 to 12 ends the data file name.
    entry.data_file.assign(1, static_cast<char>(list_.read_byte(line2)));
    for (std::uint32_t column = 1; column < kNameColumns; ++column) {
      const char c = static_cast<char>(list_.read_byte(line2 + column));
      if (c == ' ') break;
      entry.data_file += c;
    }
    if (entry.data_file.size() == kNameColumns && list_.read_byte(line2 + kSeparatorColumn) != ' ')
      malformed(entry, "the data file name does not fit in its 12 columns.\n");
    entry.disk_file.resize(kFileNameSize);
    list_.read(line2 + kDiskFileNameColumn, reinterpret_cast<std::uint8_t*>(entry.disk_file.data()),
               kFileNameSize);
    entry.side_letter = static_cast<std::uint8_t>(
        entry.data_file.size() > kDataFileSideLetterIndex ? entry.data_file[kDataFileSideLetterIndex] : 0);

    // Line 2 ends with CR LF at columns 22 and 23, or the list ends there.
    const int line_end = list_.byte_at(line2 + kLine2Fields);
    const int after = list_.byte_at(line2 + kLine2Fields + 1);
    if (line_end == '\n') malformed(entry, "line 2 ends in LF alone; lines of except.txt end in CR LF.\n");
    if (line_end >= 0 && (line_end != kCR || (after >= 0 && after != '\n')))
      malformed(entry, "line 2 is longer than 21 characters. It holds the data file name filled "
                       "with blanks to 12 columns, a blank and the disk file's 8-byte name.\n");
    pos_ = line2 + kLine2Size;
    return true;
  }

 private:
  // Whether nothing but line ends is left, as after the last entry of a list
  // that an editor ended with an empty line or two.
  bool only_empty_lines_from(std::uint64_t pos) {
    for (int byte; (byte = list_.byte_at(pos)) >= 0; ++pos)
      if (byte != kCR && byte != '\n') return false;
    return true;
  }

  [[noreturn]] void malformed(const Entry& entry, const std::string& what) { fail_entry(run_, entry, what); }

  Run& run_;
  platform::FileReader& list_;
  std::uint64_t pos_ = 0;
  unsigned number_ = 0;
};

// Characters that would take a name out of the current directory: folder
// separators, the end of a name, and on Windows a drive's colon.
#if defined(_WIN32)
const std::string kNotInAName("/\\:\0", 4);
#else
const std::string kNotInAName("/\\\0", 3);
#endif

// The entry names a data file to create in the current directory: nothing
// else, and neither of the two files the merger reads by their fixed names.
void refuse_unsafe_name(Run& run, const Entry& entry) {
  const std::string& name = entry.data_file;
  const bool unsafe = name.size() < kDataFileNameSize || name == "." || name == ".." ||
                      name.find_first_of(kNotInAName) != std::string::npos;
  if (unsafe)
    fail_entry(run, entry, visible(name) + " is not a data file name (at least six characters, no folder).\n");
  if (name == kManifestName || name == kListName)
    fail_entry(run, entry, "writing " + name + " would overwrite " + name + ".\n");
}

// Where a disk file's contents lie in its image.
struct Found {
  std::uint64_t contents = 0;
  std::uint32_t size = 0;
};

// Opens the entry's image into `image` and finds its disk file on its side.
Found find_disk_file(Run& run, const Entry& entry, platform::FileReader& image) {
  if (!image.open(run.files, entry.source))
    fail_entry(run, entry, "cannot open the image " + visible(entry.source) + ".\n");

  const bool has_header = exception_list_sees_header(image.byte_at(0));
  const std::string side_name = visible(std::string(1, static_cast<char>(entry.side_letter)));
  const int index = side_index(entry.side_letter);
  const std::uint64_t side = index < 0 ? 0 : side_start(static_cast<std::uint8_t>(index), has_header);
  if (index < 0 || side >= image.size())
    fail_entry(run, entry, "the image " + visible(entry.source) + " has no side " + side_name + ".\n");

  // The search ends at the side's end or the image's, whichever comes first.
  const std::uint64_t limit = std::min<std::uint64_t>(side + kSideSize, image.size());
  for (std::uint64_t block = side + kFirstFileHeader; block < limit;) {
    std::string name(kFileNameSize, '\0');
    image.read(block + kFileNameOffset, reinterpret_cast<std::uint8_t*>(name.data()), kFileNameSize);
    const std::uint32_t size = le16(image.read_byte(block + kFileSizeOffset),
                                    image.read_byte(block + kFileSizeOffset + 1));
    if (name == entry.disk_file) return {block + kContentsOffset, size};
    block = next_file_header(static_cast<std::uint32_t>(block), size);
  }
  fail_entry(run, entry, visible(entry.disk_file) + " is not on side " + side_name + " of " +
                             visible(entry.source) + ".\n");
}

// Step 1: every entry read, checked and its disk file found; each source
// image becomes an input of the run.
void check_entries(Run& run, platform::FileReader& list) {
  EntryReader entries(run, list);
  for (Entry entry; entries.next(entry);) {
    run.console.out << '[' << visible(entry.data_file) << "]\n"
                    << "Side:" << visible(std::string(1, static_cast<char>(entry.side_letter))) << '\n';
    refuse_unsafe_name(run, entry);
    platform::FileReader image;
    find_disk_file(run, entry, image);
    run.inputs.emplace(image.identity(), "the image " + visible(entry.source));
  }
}

// Step 2: no name this step writes reaches a file the run reads, whatever
// links lead there.
void refuse_to_overwrite_inputs(Run& run, platform::FileReader& list) {
  EntryReader entries(run, list);
  for (Entry entry; entries.next(entry);) {
    const std::string& data_file = entry.data_file;
    for (const std::string& name : {data_file, staged_name(data_file), kept_name(data_file), absent_mark(data_file)}) {
      const platform::FileStatus found = run.files.status(name);
      const auto input = found.exists() ? run.inputs.find(found.identity) : run.inputs.end();
      if (input != run.inputs.end())
        fail_entry(run, entry, "writing " + visible(name) + " would overwrite " + input->second + ".\n");
    }
    const platform::FileStatus target = run.files.status(data_file);
    if (target.kind == platform::FileKind::folder && !target.is_link)
      fail_entry(run, entry, "cannot create " + visible(data_file) + "; a folder has that name.\n");
  }
}

bool name_exists(Run& run, const std::string& name) {
  const platform::FileStatus found = run.files.status(name);
  return found.exists() || found.is_link;
}

// Removes every staged data file: the list's data files stay as they were.
void discard_staged(Run& run, platform::FileReader& list) {
  EntryReader entries(run, list);
  for (Entry entry; entries.next(entry);)
    if (name_exists(run, staged_name(entry.data_file))) run.files.remove(staged_name(entry.data_file));
}

// Step 3: each entry's disk file written whole beside its data file. A later
// entry for the same data file writes over an earlier one's, so the later
// one wins.
void stage_data_files(Run& run, platform::FileReader& list) {
  EntryReader entries(run, list);
  for (Entry entry; entries.next(entry);) {
    platform::FileReader image;
    const Found found = find_disk_file(run, entry, image);
    std::vector<std::uint8_t> contents(found.size);
    image.read(found.contents, contents.data(), contents.size());
    const std::string staged = staged_name(entry.data_file);
    std::string problem;
    if (image.read_failed()) {
      problem = "Error reading " + visible(entry.source) + ".\n";
    } else {
      platform::FileWriter data_file;
      if (!data_file.open(run.files.create_fresh(staged))) {
        problem = "ERROR! except.txt, entry " + std::to_string(entry.number) + ": cannot create " +
                  visible(staged) + ".\n";
      } else {
        data_file.put(0, contents.data(), contents.size());
        if (!data_file.close()) problem = "Error writing " + visible(entry.data_file) + ".\n Not enough disk space?";
      }
    }
    if (!problem.empty()) {
      discard_staged(run, list);
      fail(run.console, problem + " No data file was changed.\n");
    }
  }
}

// Undoes step 4 for the entries up to `last`: each data file replaced gets
// its old self back, each one that did not exist goes again.
void put_back(Run& run, platform::FileReader& list, unsigned last) {
  EntryReader entries(run, list);
  for (Entry entry; entries.next(entry) && entry.number <= last;) {
    const std::string& data_file = entry.data_file;
    if (name_exists(run, absent_mark(data_file))) {
      if (!name_exists(run, staged_name(data_file))) run.files.remove(data_file);
      run.files.remove(absent_mark(data_file));
    } else if (name_exists(run, kept_name(data_file))) {
      run.files.rename(kept_name(data_file), data_file);
    }
  }
}

// Step 4: each staged data file renamed over its data file, the old one
// kept aside until every data file of the list is in.
void replace_data_files(Run& run, platform::FileReader& list) {
  EntryReader entries(run, list);
  for (Entry entry; entries.next(entry);) {
    const std::string& data_file = entry.data_file;
    const std::string staged = staged_name(data_file);
    if (!name_exists(run, staged)) continue;  // an earlier entry for the same data file took it
    bool done;
    if (name_exists(run, data_file)) {
      done = run.files.rename(data_file, kept_name(data_file));
    } else {
      platform::FileWriter mark;
      done = mark.open(run.files.create_fresh(absent_mark(data_file))) && mark.close();
    }
    done = done && run.files.rename(staged, data_file);
    if (!done) {
      put_back(run, list, entry.number);
      discard_staged(run, list);
      fail_entry(run, entry, "cannot replace " + visible(data_file) + ".\n No data file was changed.\n");
    }
  }
}

// Step 5. What cannot be removed stays: every data file is new already.
void remove_kept(Run& run, platform::FileReader& list) {
  EntryReader entries(run, list);
  for (Entry entry; entries.next(entry);) {
    for (const std::string& name : {kept_name(entry.data_file), absent_mark(entry.data_file)})
      if (name_exists(run, name)) run.files.remove(name);
  }
}

}  // namespace

void extract_exceptions(Run& run) {
  if (!run.files.status(kListName).exists()) return;
  platform::FileReader list;
  if (!list.open(run.files, kListName))
    fail(run.console, std::string("ERROR! ") + kListName + " cannot be read as a file.\n");
  run.console.out << "Exceptions list found!\n";
  run.inputs.emplace(list.identity(), kListName);
  add_input(run, std::string(kManifestName), std::string(kManifestName));

  // Every entry's disk file is found before any data file is touched, so a
  // list that fails leaves every data file as it was.
  check_entries(run, list);
  refuse_to_overwrite_inputs(run, list);
  stage_data_files(run, list);
  replace_data_files(run, list);
  remove_kept(run, list);
}

}  // namespace sidebind
