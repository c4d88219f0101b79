// The merge as one transaction, on a file system in memory that records
// every call that may change the folder: whatever the merge refuses or
// reports, it does so before the first file is created; and MergeTransaction
// stages, commits and undoes the list's data files and the image together.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "merge/exception_list.h"
#include "merge/image_replacement.h"
#include "merge/merge_transaction.h"
#include "merge/sidebind.h"
#include "platform/failure.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"
#include "tests/worked_examples.h"

namespace {

using namespace testing_support;

// A two-side image split in memory (00.dka to 02.dka, 02.dka a hidden file,
// and 00.dkb), and src.fds, an image of the same sides whose 00.dka differs.
void split_folder(MemoryFileSystem& files) {
  files.write("game.fds", build_image({example_side_with_hidden_file(), example_side_b()}, true));
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n", files).status, 0);
  DiskSide other = example_side_with_hidden_file();
  other.files[0].contents = std::string(40, 'N');
  files.write("src.fds", build_image({other, example_side_b()}, true));
}

// A side record of no files, as the splitter writes it.
std::string empty_side_record() {
  return example_side_record_head('0') + "[FILES]00\r\n" + "[DISK SPACE USED] 3a (00058)\0\0\r\n\r\n"s;
}

// The manifest of one side with `records` copies of a file record.
std::string manifest_with_records(unsigned records) {
  std::string manifest = "[SIDES]\x01\r\n"s + example_side_record_head('0') + "[FILES]01\r\n";
  for (unsigned i = 0; i < records; ++i) manifest += kScreenRecord;
  return manifest + "[DISK SPACE USED] 3a (00058)\0\0\r\n\r\n"s;
}

// Each refusal and each report comes before the merge creates, renames or
// removes anything, with an exception list in the folder that would
// otherwise stage its data files first.
TEST(MergeTransaction, EveryRefusalComesBeforeTheFirstFileIsWritten) {
  const std::string list = entry("src.fds", "00.dka", "BOOTPROG");
  struct Row {
    const char* name;
    std::function<void(MemoryFileSystem&)> change;
    std::string ending;
  };
  const Row rows[] = {
      {"a bad digit with a list",
       [](MemoryFileSystem& f) {
         std::string manifest = f.read("filelist.txt");
         manifest[18 + 7] = 'O';  // the letter O for the maker code's first digit
         f.write("filelist.txt", manifest);
       },
       "ERROR! Invalid hex string O1 read!\n filelist.txt, line 3, column 8: the [MAKER] field of side a.\n"
       "  [MAKER]O1\n         ^\n The letter O, not the digit 0, stands where a hexadecimal digit belongs (0 to 9, "
       "a to f).\n" + kWait + "No image was written: 1 error reported above; correct those fields and merge again.\n"},
      {"a bad digit and a missing data file: the refusal alone",
       [](MemoryFileSystem& f) {
         std::string manifest = f.read("filelist.txt");
         manifest[18 + 7] = 'O';
         f.write("filelist.txt", manifest);
         (void)f.remove("01.dka");
       },
       "ERROR! Cannot open file 01.dka!.\n Line 17 of filelist.txt is the record of 01.dka, file 2 of side a; there is "
       "no 01.dka: put it back.\n"},
      {"a list entry that overfills its side",
       [](MemoryFileSystem& f) {
         DiskSide big = example_side_with_hidden_file();
         big.files[0].contents = std::string(65450, 'B');
         f.write("src.fds", build_image({big}, true));
       },
       "ERROR! Disk side a needs 65579 bytes, 79 more than a disk side holds.\n Make its data files, 00.dka to 02.dka, "
       "79 bytes shorter in all.\n"},
      {"160 sides with a list",
       [](MemoryFileSystem& f) {
         std::string manifest = "[SIDES]\xA0\r\n"s;
         for (int side = 0; side < 160; ++side) manifest += empty_side_record();
         f.write("filelist.txt", manifest);
       },
       "ERROR! Disk side 160 cannot be named; at most 159 sides can be built.\n"},
      {"a 257th file record",
       [](MemoryFileSystem& f) { f.write("filelist.txt", manifest_with_records(257)); },
       "ERROR! filelist.txt, line 271: side a holds 256 file records at most, and this is record 257.\n"
       " Remove the file records from line 271 on, up to the [DISK SPACE USED] line.\n"},
      {"a list entry for the data file after a side's last record",
       [](MemoryFileSystem& f) { f.write("except.txt", entry("src.fds", "03.dka", "BOOTPROG")); },
       "ERROR! except.txt, line 2, column 1: 03.dka has no file record: the last file record of side a in filelist.txt "
       "is built from 02.dka. "
       "Add a record for it, or remove the entry.\n  03.dka       BOOTPROG\n  ^\n"},
      {"a list entry for a side its image does not have",
       [](MemoryFileSystem& f) { f.write("except.txt", entry("src.fds", "00.dkc", "BOOTPROG")); },
       "ERROR! except.txt, line 2, column 6: the image src.fds has no side c.\n  00.dkc       BOOTPROG\n       ^\n"},
      {"a list entry for a name no record has",
       [](MemoryFileSystem& f) { f.write("except.txt", entry("src.fds", "titlea.bin", "BOOTPROG")); },
       "ERROR! except.txt, line 2, column 1: titlea.bin is no data file: data files are named 00.dka, 01.dka and so on, as "
       "their file records in filelist.txt are numbered. Correct the name, or remove the entry.\n"
       "  titlea.bin   BOOTPROG\n  ^\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryFileSystem files;
    split_folder(files);
    files.write("except.txt", list);
    row.change(files);
    const std::map<std::string, std::string> before = files.contents();
    const std::size_t changes_before = files.changes().size();
    const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.console.find(row.ending), std::string::npos) << run.console;
    // A refusal is shown alone; bad digits are reported when nothing else is wrong.
    if (row.ending.find("Invalid hex") == std::string::npos) {
      EXPECT_EQ(run.console.find("Invalid hex"), std::string::npos) << run.console;
    }
    EXPECT_EQ(std::vector<std::string>(files.changes().begin() + static_cast<long>(changes_before),
                                       files.changes().end()),
              std::vector<std::string>{});
    EXPECT_TRUE(files.contents() == before);
  }
}

// The transaction on its own: staged, then undone, every data file and the
// image are as they were and nothing of the merger's own is left; staged,
// then committed, the list's data file and the image are in place and what
// was kept of the old data file is gone.
TEST(MergeTransaction, PreparedThenAbortedOrCommitted) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "aborted");
    MemoryFileSystem files;
    split_folder(files);
    files.write("except.txt", entry("src.fds", "00.dka", "BOOTPROG") + entry("src.fds", "00.dkb", "SCREEN01"));
    (void)files.remove("00.dkb");  // made anew by the list
    files.write("out.fds", "the old image");
    const std::map<std::string, std::string> before = files.contents();
    std::ostringstream out;
    platform::Console console{out, false};
    sidebind::Inputs inputs;
    sidebind::ExceptionList list;
    sidebind::ImageReplacement image(console, files);
    list.read(console, files, inputs, {});
    image.choose("out.fds", inputs);
    sidebind::MergeTransaction transaction(console, files, image, list);
    transaction.prepare();
    transaction.image().write("new image", 9);
    EXPECT_EQ(files.read("00.dka"), before.at("00.dka"));  // staged beside it, not yet in place
    if (!commit) {
      EXPECT_EQ(transaction.abort(), " No data file was changed.\n");
      EXPECT_EQ(files.contents(), before);
      continue;
    }
    EXPECT_EQ(transaction.commit(), "");
    std::map<std::string, std::string> expected = before;
    expected["00.dka"] = std::string(40, 'N');
    expected["00.dkb"] = example_side_b().files[0].contents;
    expected["out.fds"] = "new image";
    EXPECT_EQ(files.contents(), expected);
  }
}

}  // namespace
