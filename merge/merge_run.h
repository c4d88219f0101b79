// The merger's run state and the small pieces that every step uses.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/image_layout.h"
#include "merge/manifest_check.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/file_writer.h"

namespace sidebind {

using platform::fail;

// The manifest as the merger reads it: bytes and numbers at explicit
// positions. The layout check has found every position read, in the
// manifest as it was opened; one that shrinks under the run is a read error.
class ManifestReader {
 public:
  explicit ManifestReader(platform::Console& console) : console_(console) {}

  platform::FileReader& file() { return file_; }
  std::uint8_t side_count() const { return side_count_; }
  void set_side_count(std::uint8_t count) { side_count_ = count; }
  // The side whose record the next reads belong to, from 0; and the file
  // record among them, from 0 (none: the side record's own fields).
  void begin_side(unsigned index) {
    side_index_ = index;
    file_index_ = kNoFile;
  }
  void begin_file(unsigned index) { file_index_ = index; }

  // The byte at `pos`.
  std::uint8_t byte(std::uint64_t pos) { return static_cast<std::uint8_t>(file_.byte_at(pos)); }
  // The `digits` characters at `pos` (at most kMostNumberDigits), decoded as
  // one hexadecimal number; each report of a bad character names the field
  // by its `label` and says where it stands.
  std::uint32_t number(std::uint64_t pos, unsigned digits, std::string_view label);
  // How many "Invalid hex string" reports were shown.
  unsigned reports() const { return reports_; }

 private:
  static constexpr unsigned kNoFile = ~0u;
  // Where the character at `pos` stands, as a report's second line says it.
  std::string where(std::uint64_t pos, std::string_view label);

  platform::Console& console_;
  platform::FileReader file_;
  std::uint8_t side_count_ = 0;
  unsigned side_index_ = 0;
  unsigned file_index_ = kNoFile;
  unsigned reports_ = 0;
  ManifestPlaces places_;  // where each report's field stands
};

// The new image, written byte after byte from its first.
class ImageWriter {
 public:
  platform::FileWriter& file() { return file_; }
  void write(const void* data, std::size_t count) {
    file_.put(written_, data, count);
    written_ += static_cast<std::uint32_t>(count);
  }
  void write_byte(std::uint8_t byte) { write(&byte, 1); }
  // How many bytes are written so far: where the next one goes.
  std::uint32_t written() const { return written_; }

 private:
  platform::FileWriter file_;
  std::uint32_t written_ = 0;
};

// A data file the exception list writes, as it was before the list changed
// anything. The commit and the undo walk these, not the list, so that
// putting things back never depends on reading the list once more.
struct ListedDataFile {
  unsigned entry = 0;  // the number, from 1, of the last entry that names it
  std::string data_file;
  bool existed = false;
  platform::FileIdentity identity;
  std::uint32_t permissions = 0;
};

struct Run {
  platform::Console& console;
  platform::FileSystem& files;
  std::string output_name{};
  ManifestReader manifest{console};
  // Each side record's layout, as checked before anything else.
  std::vector<SideLayout> layout{};

  // Every file this run reads that must never be written over, by identity,
  // with the words that name it in a refusal: "filelist.txt", "except.txt",
  // "the image game.fds".
  std::map<platform::FileIdentity, std::string> inputs{};

  // Where the image goes: the output name, or the file its links lead to;
  // what is there now; and the file the new image is written to beside it
  // until it is whole (empty before it is created and once it is in place).
  std::string target{};
  platform::FileStatus old_image{};
  std::string staging{};
  ImageWriter image{};
  // Whether the new image is written into the old one's own file, for the
  // old one's other names to see it, or because the new file could not be
  // made the user's as the old one is; and the copy of the old image kept
  // beside it meanwhile, and whether an interrupted run left that copy.
  bool in_place = false;
  std::string kept_image{};
  bool kept_image_left = false;

  // What the measuring pass found: the data files of every side in the
  // order the build reads them, and how many of them each side has. The
  // build reads the same files, of the same lengths, or stops.
  std::vector<platform::FileStatus> measured{};
  std::vector<unsigned> files_per_side{};

  std::vector<std::uint8_t> copy_buffer{};  // carries data files into the image

  // except.txt, open while the run lasts; the data files it writes; and
  // whether their new contents are staged (or in place, with the old ones
  // kept), so that a failure puts them back.
  platform::FileReader exception_list{};
  std::vector<ListedDataFile> listed{};
  std::set<std::string> staged_data_files{};  // the names of those in `listed`
  bool list_staged = false;
  bool image_in_place = false;  // after which the list is never undone

  // The current folder, and the image's when it is another, held for this
  // run alone.
  std::unique_ptr<platform::FolderLock> folder_lock{};
  std::unique_ptr<platform::FolderLock> image_folder_lock{};
};

// Takes the folder of `name` for the run; another run there ends this one,
// saying which folder (`shown`) is in use.
std::unique_ptr<platform::FolderLock> take_folder(platform::FileSystem& files, const std::string& name,
                                                  const std::string& shown);

// What `name` is; fails when the file system cannot say.
platform::FileStatus look_at(Run& run, const std::string& name);

// Remembers the file at `name`, if there is one, as an input of the run.
void add_input(Run& run, const std::string& name, const std::string& words);

// Before anything is written: walks every side record and every data file
// as the build will, and fails at the first thing the build could not do
// whole (a manifest cut short, a data file missing, a data file that is the
// image's target, a side that does not fit). Fills in `measured`.
void measure_sides(Run& run, std::uint64_t first_record);

// Before the exception list writes anything: every file record has its data
// file, there now or among `coming` (those the list writes), and no data
// file follows a side's last record. Measuring checks the same once the
// list is in.
void check_data_files(Run& run, const std::set<std::string>& coming);

// Builds side `side` (from 0), whose record begins at manifest position
// `record`, from the `count` data files that measuring found for it;
// returns where the next side record begins.
std::uint64_t build_side(Run& run, unsigned side, std::uint64_t record, const platform::FileStatus* files,
                         unsigned count);

// The exception step (merge/exception_list.cpp), one transaction with the
// image: silent when there is no except.txt.
// Before the banner: every entry read and checked, its disk file found,
// each data file's state noted; except.txt and every source image become
// inputs of the run. Nothing is written.
void check_exceptions(Run& run);
// Once the image's target is known: no entry may write the image.
void refuse_list_over_image(Run& run);
// Each listed data file's new contents written and synced beside it, after
// the records and data files are checked to agree with what the list writes.
void stage_exceptions(Run& run);
// The file the merge reads for `data_file`: its staged new contents while
// the list is staged, the data file itself otherwise.
std::string data_file_to_read(const Run& run, const std::string& data_file);
// Just before the image takes its place: each staged data file renamed over
// its data file, the old one kept beside it, and the folder synced.
void commit_exceptions(Run& run);
// Once the image is in place: the kept copies go. Returns a line for each
// that could not be removed.
std::string remove_kept_copies(Run& run);
// After a failure: every listed data file put back as it was; or, once the
// image is in place, left in place with the old ones kept beside them.
// Returns what to add to the failure's message: nothing when the list had
// staged nothing, or, unless `say_when_all_back`, when every data file is
// back.
std::string undo_exceptions(Run& run, bool say_when_all_back = true);

// The image's target checked, its staging file created beside it, and, once
// every side is built, the staging file put in its place
// (merge/image_replacement.cpp).
void choose_target(Run& run);
void create_staging(Run& run);
void put_image_in_place(Run& run);
// Removes the staging file after a failure; the target stays as it was.
void discard_staging(Run& run);

}  // namespace sidebind
